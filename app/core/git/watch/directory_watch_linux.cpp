// inotify behind DirectoryWatch. inotify is not recursive: every folder gets its own
// watch, folders that appear later are added as their creation is read, and a queue
// overflow is passed on so that the listener can treat everything as changed.

#include "core/git/watch/directory_watch.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace zorvik {

namespace {

// Links to folders are not followed below the root: a link back up the tree would
// otherwise add watches without end.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint32_t kRootMask = kFolderMask & ~uint32_t(IN_DONT_FOLLOW);

class InotifyWatch final : public DirectoryWatch {
public:
    static std::unique_ptr<DirectoryWatch> create(const QString& folder, Listener listener) {
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return nullptr;
        std::unique_ptr<InotifyWatch> watch(new InotifyWatch(fd, folder, std::move(listener)));
        if (!watch->addTree(watch->_root, true)) return nullptr;
        return watch;
    }

    ~InotifyWatch() override {
        *_alive = false;
        // The notifier may be the sender that is being delivered right now.
        _notifier->setEnabled(false);
        _notifier->disconnect();
        _notifier.release()->deleteLater();
        ::close(_fd);
    }

private:
    struct PendingMove {
        uint32_t cookie;
        QString path;
    };

    InotifyWatch(int fd, const QString& folder, Listener listener)
        : _fd(fd),
          _root(QDir::cleanPath(folder)),
          _listener(std::move(listener)),
          _alive(std::make_shared<bool>(true)),
          _notifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                         [this] { readEvents(); });
    }

    bool addFolder(const QString& path, bool isRoot) {
        const QByteArray native = QFile::encodeName(path);
        const int wd = inotify_add_watch(_fd, native.constData(), isRoot ? kRootMask : kFolderMask);
        if (wd < 0) return false;
        _paths.insert(wd, path);
        return true;
    }

    // The watch is placed before the folder is listed, so a subfolder created in
    // between is either listed or reported.
    bool addTree(const QString& path, bool isRoot = false) {
        if (!addFolder(path, isRoot)) return false;
        const QStringList children =
            QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System |
                                 QDir::NoSymLinks);
        for (const QString& child : children) addTree(path + u'/' + child);
        return true;
    }

    void removeTree(const QString& path) {
        const QString prefix = path + u'/';
        for (auto it = _paths.begin(); it != _paths.end();) {
            if (it.value() == path || it.value().startsWith(prefix)) {
                inotify_rm_watch(_fd, it.key());
                it = _paths.erase(it);
            } else {
                ++it;
            }
        }
    }

    void flushMove(std::vector<DirectoryEvent>& out) {
        if (!_pendingMove) return;
        out.push_back({DirectoryEvent::Kind::removed, _pendingMove->path, {}});
        _pendingMove.reset();
    }

    void handle(const inotify_event& ev, std::vector<DirectoryEvent>& out) {
        if (ev.mask & IN_Q_OVERFLOW) {
            flushMove(out);
            out.push_back({DirectoryEvent::Kind::overflowed, _root, {}});
            // Folders created while events were dropped are not watched yet.
            addTree(_root, true);
            return;
        }
        if (ev.mask & IN_IGNORED) {
            _paths.remove(ev.wd);
            return;
        }
        const auto folder = _paths.constFind(ev.wd);
        if (folder == _paths.constEnd() || ev.len == 0) return;
        const QString path =
            folder.value() + u'/' + QFile::decodeName(QByteArray(ev.name, qstrnlen(ev.name, ev.len)));
        const bool isDir = ev.mask & IN_ISDIR;

        if (ev.mask & IN_MOVED_TO) {
            if (isDir) addTree(path);
            if (_pendingMove && _pendingMove->cookie == ev.cookie) {
                out.push_back({DirectoryEvent::Kind::moved, _pendingMove->path, path});
                _pendingMove.reset();
            } else {
                flushMove(out);
                out.push_back({DirectoryEvent::Kind::created, path, {}});
            }
            return;
        }
        flushMove(out);
        if (ev.mask & IN_MOVED_FROM) {
            // Moved folders are watched again under their new name, if it is inside.
            if (isDir) removeTree(path);
            _pendingMove = PendingMove{ev.cookie, path};
        } else if (ev.mask & IN_CREATE) {
            if (isDir) addTree(path);
            out.push_back({DirectoryEvent::Kind::created, path, {}});
        } else if (ev.mask & IN_DELETE) {
            out.push_back({DirectoryEvent::Kind::removed, path, {}});
        } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
            out.push_back({DirectoryEvent::Kind::modified, path, {}});
        }
    }

    void readEvents() {
        std::vector<DirectoryEvent> events;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t offset = 0; offset < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*ev, events);
                offset += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        flushMove(events);
        // The listener may end this watch; nothing of it is touched after that.
        const std::shared_ptr<bool> alive = _alive;
        const Listener listener = _listener;
        for (const DirectoryEvent& event : events) {
            if (!*alive) return;
            listener(event);
        }
    }

    int _fd;
    QString _root;
    Listener _listener;
    std::shared_ptr<bool> _alive;
    std::unique_ptr<QSocketNotifier> _notifier;
    QHash<int, QString> _paths;  // watch descriptor -> folder
    std::optional<PendingMove> _pendingMove;
};

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::start(const QString& folder, Listener listener) {
    return InotifyWatch::create(folder, std::move(listener));
}

}  // namespace zorvik

#endif
