#pragma once

// A signed-in user on a temporary cloud database (real SQLite) with the registry
// store over it, and readers that look at the documents through the admin API.

#include "features/repositories/repo_entry.h"
#include "features/repositories/repository_store.h"
#include "platform/cloud/cloud_errors.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <exception>
#include <ostream>

namespace zorvik {
inline void PrintTo(const DeviceClone& c, std::ostream* os) {
    *os << "{" << c.deviceId.toStdString() << ", \"" << c.path.toStdString() << "\"}";
}
inline bool operator==(const DeviceClone& a, const DeviceClone& b) {
    return a.deviceId == b.deviceId && a.path == b.path;
}
}  // namespace zorvik

namespace zorvik::test {

// The real store; it only notes the size of every batch it commits.
class RecordingRepositoryStore : public RepositoryStore {
public:
    using RepositoryStore::RepositoryStore;
    QList<int> commits;

protected:
    QFuture<int> _commit(cloud::WriteBatch& batch) override {
        commits << batch.size();
        return RepositoryStore::_commit(batch);
    }
};

class Registry {
public:
    explicit Registry(const QString& email = QStringLiteral("ada@example.com")) : cloud(email) {}

    QString repoPath(const QString& id) const { return cloud.repoPath(id); }
    QString clonePath(const QString& id, const QString& device) const {
        return repoPath(id) + QStringLiteral("/clones/") + device;
    }
    std::optional<cloud::CloudMap> document(const QString& path) { return cloud.admin().document(path); }
    std::optional<cloud::CloudMap> entryDocument(const QString& id) { return document(repoPath(id)); }
    void seed(const QString& id, const cloud::CloudMap& data) { cloud.admin().setDocument(repoPath(id), data); }

    // The first list that a new subscription delivers; rethrows its error.
    QList<RepoEntry> list() {
        std::optional<QList<RepoEntry>> got;
        std::exception_ptr error;
        QObject context;
        cloud::CloudListener listener = store.watch(
            cloud.uid, &context, [&](const QList<RepoEntry>& entries) { got = entries; },
            [&](std::exception_ptr e) { error = e; });
        if (!waitUntil([&] { return got.has_value() || bool(error); })) throw std::runtime_error("no registry list");
        if (error) std::rethrow_exception(error);
        return *got;
    }
    QStringList names() {
        QStringList result;
        for (const RepoEntry& e : list()) result << e.name();
        return result;
    }
    int documentCount() { return run(store._collection(cloud.uid).get()).size(); }

    SignedInCloud cloud;
    RecordingRepositoryStore store{cloud.app->store()};
};

}  // namespace zorvik::test
