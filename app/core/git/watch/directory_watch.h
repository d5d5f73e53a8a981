#pragma once

// The operating system's recursive directory watching, behind one small seam so
// that each platform brings its own implementation (inotify on Linux;
// ReadDirectoryChangesW with a subtree on Windows sits beside it).

#include <QString>

#include <functional>
#include <memory>

namespace zorvik {

struct DirectoryEvent {
    enum class Kind {
        created,
        modified,
        removed,
        moved,
        // The system dropped events: anything below the folder may have changed.
        overflowed,
    };
    Kind kind = Kind::modified;
    QString path;         // absolute, '/' separators; the folder itself for overflowed
    QString destination;  // where a moved entry went; empty for other kinds
};

// One recursive subscription: every change anywhere below the folder, including in
// folders created after it started. Events arrive on the thread that started the
// watch, through its event loop. Destroying the object ends the subscription.
class DirectoryWatch {
public:
    using Listener = std::function<void(const DirectoryEvent&)>;

    virtual ~DirectoryWatch() = default;
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Starts watching `folder`; none when this platform or the folder cannot be
    // watched.
    static std::unique_ptr<DirectoryWatch> start(const QString& folder, Listener listener);

protected:
    DirectoryWatch() = default;
};

}  // namespace zorvik
