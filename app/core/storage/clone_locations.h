#pragma once

// Where clones live on this device, and how the stored clone path (the key of a
// repository on this device) becomes a working-tree folder. A clone in the default
// clone folder is stored relative to the documents folder ("Zorvik/<name>", always
// with '/'); any other clone by its absolute path.

#include "core/state/provider_container.h"
#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

class CloneLocations {
public:
    using DocumentsGetter = std::function<QFuture<QString>()>;

    explicit CloneLocations(DocumentsGetter documentsPath = &CloneLocations::_documentsPath);

    // The documents folder joined with "Zorvik".
    QFuture<QString> defaultRoot() const;
    // An absolute stored path unchanged; a relative one below the documents folder.
    // A relative path with ".." parts fails: it would leave the documents folder.
    QFuture<QString> resolve(const QString& storedPath) const;
    // A folder name that every platform accepts.
    static QString sanitizeFolderName(const QString& name);
    // The stored path of a new clone whose folder does not exist yet, below `root`
    // (the default clone folder when none is given). Only tests for existence.
    QFuture<QString> uniqueStoredPath(const QString& repositoryName,
                                      const std::optional<QString>& root = std::nullopt) const;

    // The user's documents folder; fails when the platform names none.
    static QFuture<QString> _documentsPath();

private:
    DocumentsGetter _documents;
};

// The one CloneLocations of the run, over the user's documents folder.
std::shared_ptr<CloneLocations> cloneLocations(Ref ref);
extern const Provider<std::shared_ptr<CloneLocations>> cloneLocationsProvider;

}  // namespace zorvik
