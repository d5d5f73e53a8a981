#include "core/git/watch/repo_watcher.h"

#include "core/git/index/own_index_writes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <optional>
#include <utility>

namespace zorvik {

namespace {

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

// The folder named by a ".git" file ("gitdir: <path>", relative to the working
// tree), or none when ".git" is not such a file.
QString gitDirFromFile(const QString& root) {
    QFile file(root + QStringLiteral("/.git"));
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) return {};
    const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
    static const QString prefix = QStringLiteral("gitdir:");
    if (!line.startsWith(prefix)) return {};
    const QString target = QDir::fromNativeSeparators(line.mid(prefix.size()).trimmed());
    if (target.isEmpty()) return {};
    return absoluteClean(QDir(root).absoluteFilePath(target));
}

// A linked worktree keeps its HEAD and index in its own git folder and the refs in
// the shared one that "commondir" names.
QString commonDir(const QString& gitDir) {
    QFile file(gitDir + QStringLiteral("/commondir"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString target = QDir::fromNativeSeparators(QString::fromUtf8(file.readLine(64 * 1024)).trimmed());
    if (target.isEmpty()) return {};
    return absoluteClean(QDir(gitDir).absoluteFilePath(target));
}

}  // namespace

struct RepoWatcher::KnownIndex {
    std::optional<git::IndexIdentity> identity;  // none when it could not be read
};

RepoWatcher::RepoWatcher(QString root, ChangeCallback onChange, std::chrono::milliseconds debounce)
    : _root(absoluteClean(root)),
      _onChange(std::move(onChange)),
      _debounce(debounce),
      _knownIndex(std::make_unique<KnownIndex>()) {}

RepoWatcher::~RepoWatcher() {
    dispose();
}

void RepoWatcher::start() {
    if (_disposed || _watched.contains(_root)) return;
    const QString gitDir = gitDirFromFile(_root);
    _indexFile = (gitDir.isEmpty() ? _root + QStringLiteral("/.git") : gitDir) + QStringLiteral("/index");
    // Read before the watch starts, so that every later write has an event to be
    // measured against it.
    _knownIndex->identity = git::readIndexIdentity(_indexFile);
    _watch(_root);
    if (gitDir.isEmpty()) return;
    _watch(gitDir, Folder::gitDir);
    const QString common = commonDir(gitDir);
    if (!common.isEmpty()) _watch(common, Folder::sharedGitDir);
}

void RepoWatcher::dispose() {
    _disposed = true;
    if (_timer) {
        _timer->stop();
        // dispose() may run inside the callback that the timer is delivering.
        _timer->deleteLater();
        _timer = nullptr;
    }
    _subscriptions.clear();
}

bool RepoWatcher::isPending() const {
    return _timer && _timer->isActive();
}

void RepoWatcher::_watch(const QString& folder, Folder kind) {
    if (_watched.contains(folder)) return;
    _watched.insert(folder);
    // A watch that cannot be set up is not an error: the page just gets no automatic
    // reloads.
    auto watch = DirectoryWatch::start(folder, [this, folder, kind](const DirectoryEvent& event) {
        _onEvent(event, folder, kind);
    });
    if (watch) _subscriptions.push_back({std::move(watch)});
}

void RepoWatcher::_onEvent(const DirectoryEvent& event, const QString& base, Folder kind) {
    if (_disposed) return;
    if (event.kind == DirectoryEvent::Kind::overflowed) {
        // Dropped events may have included anything, git metadata too.
        _pendingGit = true;
        _knownIndex->identity = git::readIndexIdentity(_indexFile);
    } else {
        const QString path = QDir::fromNativeSeparators(
            event.kind == DirectoryEvent::Kind::moved ? event.destination : event.path);
        if (path != base && !path.startsWith(base + u'/')) return;
        QStringList segments = path.mid(base.size()).split(u'/', Qt::SkipEmptyParts);
        if (kind == Folder::sharedGitDir && !segments.isEmpty() &&
            segments.first() != QStringLiteral("refs") && segments.first() != QStringLiteral("packed-refs")) {
            return;
        }
        if (kind != Folder::workTree) segments.prepend(QStringLiteral(".git"));
        if (segments.isEmpty()) return;
        if (segments.first() == QStringLiteral(".git")) {
            if (!_isGitDataOfInterest(segments.mid(1))) return;
            if (segments.size() == 2 && segments[1] == QStringLiteral("index") && !_indexChangedInMeaning()) return;
            _pendingGit = true;
        }
    }
    if (!_timer) {
        _timer = new QTimer();
        _timer->setSingleShot(true);
        // A coarse timer may fire up to 5% early.
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, _timer, [this] { _fire(); });
    }
    _timer->start(_debounce);
}

bool RepoWatcher::_isGitDataOfInterest(const QStringList& segments) {
    if (segments.isEmpty()) return false;
    if (segments.last().endsWith(QStringLiteral(".lock"))) return false;
    const QString& first = segments.first();
    return first == QStringLiteral("index") || first == QStringLiteral("HEAD") ||
           first == QStringLiteral("packed-refs") || first == QStringLiteral("MERGE_HEAD") ||
           first == QStringLiteral("refs");
}

bool RepoWatcher::_indexChangedInMeaning() {
    // Each event is measured against the index this watcher saw last, so a change
    // by another program counts even when our own refresh has followed it by the
    // time its event is looked at. Several events of one write (modified, then
    // attributes) find the same index and count once.
    auto now = git::readIndexIdentity(_indexFile);
    const auto before = std::exchange(_knownIndex->identity, now);
    if (!now || !before) return true;
    return *now != *before && !git::OwnIndexWrites::onlyRefreshedSince(*now, *before);
}

void RepoWatcher::_fire() {
    const bool gitChanged = _pendingGit;
    _pendingGit = false;
    // The callback may dispose of this watcher.
    const ChangeCallback callback = _onChange;
    if (callback) callback(gitChanged);
}

}  // namespace zorvik
