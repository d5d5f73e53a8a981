#include "core/git/index/index_lock.h"

#include "core/git/git_errors.h"
#include "core/git/sha1.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_file.h"
#include "core/git/index/process_alive.h"

#include <git2.h>
#include <git2/sys/repository.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

namespace zorvik::git {

namespace {

constexpr qsizetype kHashSize = 20;

[[noreturn]] void lockFailed(const QString& lockFile, const QFile& lock, int openError) {
    // git's words, so that whoever knows git's message knows this one.
    if (openError == EEXIST || QFileInfo::exists(lockFile) ||
        entryType(lockFile) != std::filesystem::file_type::not_found) {
        throw LibGit2Exception(
            GIT_ELOCKED, GIT_ERROR_INDEX,
            QStringLiteral("Unable to create '%1': File exists.\n\n"
                           "Another git process seems to be running in this repository, e.g.\n"
                           "an editor opened by 'git commit'. Please make sure all processes\n"
                           "are terminated then try again. If it still fails, a git process\n"
                           "may have crashed in this repository earlier:\n"
                           "remove the file manually to continue.")
                .arg(QDir::toNativeSeparators(lockFile)));
    }
    throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                           QStringLiteral("Unable to create '%1': %2").arg(QDir::toNativeSeparators(lockFile), lock.errorString()));
}

QString privatePrefix(const QString& indexFile, const QString& tag) {
    return QStringLiteral("%1.%2-").arg(QFileInfo(indexFile).fileName(), tag);
}

}  // namespace

IndexLock::IndexLock(const QString& indexFile) : IndexLock(indexFile, Taken{}) {
    if (!_lock.isOpen()) lockFailed(_lockFile, _lock, _openError);
}

IndexLock::IndexLock(const QString& indexFile, Taken)
    : _indexFile(indexFile), _lockFile(indexFile + QStringLiteral(".lock")), _lock(_lockFile) {
    // NewOnly is O_CREAT|O_EXCL (CREATE_NEW on Windows): never an existing file,
    // never through a link.
    errno = 0;
    if (!_lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        _openError = errno;
        _done = true;
        return;
    }
    _onExit = ExitCleanup(ExitCleanup::Kind::file, _lockFile.toStdString());
}

std::unique_ptr<IndexLock> IndexLock::tryTake(const QString& indexFile) {
    std::unique_ptr<IndexLock> lock(new IndexLock(indexFile, Taken{}));
    if (!lock->_lock.isOpen()) return nullptr;
    return lock;
}

IndexLock::~IndexLock() {
    if (_done) return;
    _lock.close();
    // Off the exit list in the same moment as the name goes: a moment later it may
    // be another process's lock.
    _onExit.releaseAfter([&] { QFile::remove(_lockFile); });
}

void IndexLock::requireHeld() const {
    // Once put in place or given up, the lock file's name is free for anyone: a
    // second attempt would write the index unlocked and remove another's lock.
    if (_done) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_INDEX,
                               QStringLiteral("failed to write index '%1': its lock is no longer held").arg(_indexFile));
    }
}

QByteArray IndexLock::readIndex() const {
    QFile f(_indexFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool IndexLock::indexHolds(const QByteArray& bytes) const {
    QFile f(_indexFile);
    if (!f.open(QIODevice::ReadOnly) || f.size() != bytes.size()) return false;
    QByteArray piece(qsizetype(1) << 16, Qt::Uninitialized);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qint64 n = f.read(piece.data(), std::min<qint64>(piece.size(), bytes.size() - at));
        if (n <= 0 || std::memcmp(piece.constData(), bytes.constData() + at, size_t(n)) != 0) return false;
        at += qsizetype(n);
    }
    // Nothing was added behind the bytes meanwhile.
    char more = 0;
    return f.read(&more, 1) == 0;
}

void IndexLock::commit(const QByteArray& bytes, const std::function<void(const QString&)>& beforeRename) {
    commitWith([&](QFile& file) { return file.write(bytes) == bytes.size(); }, beforeRename);
}

void IndexLock::commitWith(const std::function<bool(QFile&)>& write,
                           const std::function<void(const QString&)>& beforeRename) {
    requireHeld();
    const bool written = write(_lock) && _lock.flush();
    const QString reason = _lock.errorString();
    _lock.close();
    // The index keeps its mode (a shared repository's group bits among them).
    if (written && QFileInfo::exists(_indexFile)) QFile::setPermissions(_lockFile, QFile::permissions(_indexFile));
    if (written && beforeRename) beforeRename(_lockFile);
    std::error_code ec;
    _done = true;
    const bool ended = !_onExit.releaseAfter([&] {
        if (written) std::filesystem::rename(toFsPath(_lockFile), toFsPath(_indexFile), ec);
        if (!written || ec) QFile::remove(_lockFile);
    });
    if (!written || ec || ended) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                               QStringLiteral("failed to write index '%1': %2")
                                   .arg(_indexFile, !written ? reason
                                                    : ended  ? QStringLiteral("the program is ending")
                                                             : QString::fromLocal8Bit(ec.message())));
    }
}

void IndexLock::commitFile(const QString& file) {
    requireHeld();
    _lock.close();
    // The index keeps its mode (a shared repository's group bits among them).
    if (QFileInfo::exists(_indexFile)) QFile::setPermissions(file, QFile::permissions(_indexFile));
    std::error_code ec;
    _done = true;
    const bool ended = !_onExit.releaseAfter([&] {
        std::filesystem::rename(toFsPath(file), toFsPath(_indexFile), ec);
        QFile::remove(_lockFile);
    });
    if (ec || ended) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                               QStringLiteral("failed to write index '%1': %2")
                                   .arg(_indexFile, ended ? QStringLiteral("the program is ending")
                                                          : QString::fromLocal8Bit(ec.message())));
    }
}

std::unique_ptr<IndexLock> lockWorkingIndex(git_repository* repo) {
    if (git_repository_is_bare(repo) || !git_repository_workdir(repo)) {
        throw GitOperationException(
            QStringLiteral("Dieses Repository hat kein Arbeitsverzeichnis (bare): Hier lässt sich nichts vormerken "
                           "oder committen."));
    }
    git_buf buf = GIT_BUF_INIT;
    if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) < 0) {
        const git_error* e = git_error_last();
        const QString message = e ? QString::fromUtf8(e->message) : QString();
        git_error_clear();
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_INDEX, message);
    }
    const QString indexFile = QString::fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    return std::make_unique<IndexLock>(indexFile);
}

void requireIndexLibgit2Reads(const QByteArray& bytes) {
    const auto walk = walkIndexEntries(bytes.constData(), bytes.size(), [](const RawIndexEntry&) { return true; });
    if (!walk) return;  // libgit2 says what is wrong with it
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    for (qsizetype at = walk->extensions; at + 8 <= walk->end;) {
        const QByteArray signature = bytes.mid(at, 4);
        if (signature == "link") {
            throw GitOperationException(
                QStringLiteral("Der Index ist geteilt (core.splitIndex): So lässt er sich hier nicht lesen. "
                               "„git update-index --no-split-index“ macht ihn wieder zu einer Datei."),
                GitErrorKind::other, {QStringLiteral("core.splitIndex")});
        }
        if (signature == "sdir") {
            throw GitOperationException(
                QStringLiteral("Der Index ist ein Sparse-Index (index.sparse): So lässt er sich hier nicht lesen. "
                               "„git sparse-checkout init --no-sparse-index“ schreibt ihn wieder vollständig."),
                GitErrorKind::other, {QStringLiteral("index.sparse")});
        }
        at += 8 + qsizetype(indexBigEndian32(data + at + 4));
    }
}

void requireIndexFileLibgit2Reads(const QString& indexFile) {
    QFile file(indexFile);
    if (file.open(QIODevice::ReadOnly)) requireIndexLibgit2Reads(file.readAll());
}

bool skipHashConfigured(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return false;
    }
    // Only where it is set itself: git 2.40 and later also take it from
    // feature.manyFiles, but earlier versions (Debian 12's 2.39 among them) know no
    // index without its hash, and their fsck calls such a file corrupt.
    int skip = 0;
    if (git_config_get_bool(&skip, raw, "index.skiphash") < 0) git_error_clear();
    git_config_free(raw);
    return skip != 0;
}

namespace {
const QString kLibgit2Tag = QStringLiteral("zorvik-write");
// A conflict's stage in an entry's flags, and skip-worktree in the high byte of
// its extended flags, as the file holds them.
constexpr quint16 kStageBits = 0x3000;
constexpr quint8 kSkipWorktreeHigh = 0x40;
}  // namespace

namespace {

// The paths of the entries (stage 0) flagged skip-worktree. Only a flagged entry's
// path is put together: in an index of 100,000 entries there are usually none.
std::vector<QByteArray> skipWorktreePaths(const QByteArray& bytes) {
    std::vector<QByteArray> paths;
    const bool prefixed = bytes.size() >= 8 && indexBigEndian32(reinterpret_cast<const uchar*>(bytes.constData()) + 4) == 4;
    QByteArray path;
    walkIndexEntries(bytes.constData(), bytes.size(), [&](const RawIndexEntry& e) {
        if (prefixed) {
            path.chop(e.strip);
            path.append(e.name, e.nameLength);
        }
        if ((e.flags & 0x4000) && (e.flags & kStageBits) == 0 && (e.raw[62] & kSkipWorktreeHigh)) {
            paths.push_back(prefixed ? path : QByteArray(e.name, e.nameLength));
        }
        return true;
    });
    return paths;
}

}  // namespace

PrivateIndex::PrivateIndex(git_repository* repo, IndexLock& lock) : _repo(repo), _lock(lock) {
    removeLeftoverPrivateFiles(lock.indexFile(), kLibgit2Tag);
    QFile file;
    if (!createPrivateFile(lock.indexFile(), kLibgit2Tag, file)) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                               QStringLiteral("failed to copy index '%1': %2").arg(lock.indexFile(), file.errorString()));
    }
    _file = file.fileName();
    _fileOnExit = ExitCleanup(ExitCleanup::Kind::file, _file.toStdString());
    _fileLockOnExit = ExitCleanup(ExitCleanup::Kind::file, (_file + QStringLiteral(".lock")).toStdString());
    try {
        fill(file);
    } catch (...) {
        // No destructor runs for a constructor that throws: the copy goes here.
        file.close();
        std::error_code ec;
        std::filesystem::remove(toFsPath(_file), ec);
        throw;
    }
}

void PrivateIndex::fill(QFile& file) {
    git_repository* repo = _repo;
    IndexLock& lock = _lock;
    // The index's time, against which its entries are racily clean; under the
    // lock the file read is the one this time belongs to.
    const QDateTime indexTime = QFileInfo(lock.indexFile()).lastModified();
    std::error_code timeError;
    const auto exactTime = std::filesystem::last_write_time(toFsPath(lock.indexFile()), timeError);
    QByteArray bytes = lock.readIndex();
    requireIndexLibgit2Reads(bytes);
    if (!bytes.isEmpty() && indexTime.isValid()) _racy = racilyCleanEntries(bytes, indexTime.toSecsSinceEpoch());
    _skipWorktree = skipWorktreePaths(bytes);
    if (bytes.isEmpty()) {
        // No index yet: libgit2 starts an empty one and writes it under this name.
        file.close();
        QFile::remove(_file);
    } else {
        if (hashSkipped(bytes)) sealIndex(bytes, false);
        _copiedHash = bytes.right(kHashSize);
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                                   QStringLiteral("failed to copy index '%1': %2").arg(lock.indexFile(), file.errorString()));
        }
        file.close();
        // The copy takes the index's time, which libgit2 judges racily clean
        // entries by when it compares them with their files (a diff, the status,
        // its own smudging on writing): against a fresh time it would trust the
        // stat data of a file changed in the index's own second. The start of that
        // second, as git compares to the second: to the nanosecond libgit2 would
        // still trust a file whose time is the entry's and earlier than the index's.
        // Where the time cannot be set, nothing is trusted more than before.
        if (!timeError) {
            const std::filesystem::file_time_type second(
                std::chrono::floor<std::chrono::seconds>(exactTime.time_since_epoch()));
            std::filesystem::last_write_time(toFsPath(_file), second, timeError);
        }
    }
    git_index* raw = nullptr;
    if (git_index_open(&raw, _file.toUtf8().constData()) < 0) {
        const git_error* e = git_error_last();
        const QString message = e ? QString::fromUtf8(e->message) : QString();
        git_error_clear();
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_INDEX, message);
    }
    const bool set = git_repository_set_index(repo, raw) == 0 && git_index_set_caps(raw, GIT_INDEX_CAPABILITY_FROM_OWNER) == 0;
    git_index_free(raw);
    if (!set) {
        const git_error* e = git_error_last();
        const QString message = e ? QString::fromUtf8(e->message) : QString();
        git_error_clear();
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_INDEX, message);
    }
}

PrivateIndex::~PrivateIndex() {
    // The repository forgets the copy: a later use loads the index file again.
    git_repository_set_index(_repo, nullptr);
    // Still under the lock (IndexWrite lets the copy go first); a copy renamed
    // into place is no longer there to remove.
    if (_file.isEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(toFsPath(_file), ec);
}

void PrivateIndex::keepSkipWorktree() {
    if (_skipWorktree.empty()) return;
    git_index* raw = nullptr;
    check(git_repository_index(&raw, _repo));
    const Index index(raw);
    check(git_index_read(index.get(), 0));
    bool changed = false;
    for (const QByteArray& path : _skipWorktree) {
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.constData(), 0);
        if (!entry || (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
        git_index_entry kept = *entry;
        kept.flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
        check(git_index_add(index.get(), &kept));
        changed = true;
    }
    if (changed) check(git_index_write(index.get()));
}

void PrivateIndex::bringInside(const std::vector<QByteArray>& paths) {
    std::erase_if(_skipWorktree,
                  [&](const QByteArray& path) { return std::find(paths.begin(), paths.end(), path) != paths.end(); });
}

void PrivateIndex::commit() {
    QFile file(_file);
    if (_copiedHash.isEmpty() && !file.exists()) return;  // no index, and libgit2 wrote none
    keepSkipWorktree();
    if (!file.open(QIODevice::ReadOnly)) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                               QStringLiteral("failed to read index '%1': %2").arg(_file, file.errorString()));
    }
    // libgit2 ends what it writes with the hash of it: the same hash, the same
    // content. Nothing changed, and git too would leave the index alone.
    const qint64 size = file.size();
    if (!_copiedHash.isEmpty() && size > kHashSize && file.seek(size - kHashSize) &&
        file.read(kHashSize) == _copiedHash) {
        return;
    }
    const bool skipHash = skipHashConfigured(_repo);
    if (_racy.empty() && !skipHash) {
        // Nothing to smudge, and libgit2's hash is the one git keeps: its file is
        // the new index as it stands, without reading and writing it once more.
        file.close();
        const QString copy = _file;
        _file.clear();
        _lock.commitFile(copy);
        return;
    }
    if (!file.seek(0)) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                               QStringLiteral("failed to read index '%1': %2").arg(_file, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    file.close();
    // Read whole: the copy goes while the lock is still held.
    if (file.remove()) _file.clear();
    // Hashed again only where its bytes changed or the hash is to be left out.
    if ((smudgeCarriedOver(_repo, bytes, _racy) || skipHash) && !sealIndex(bytes, skipHash)) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_SHA, QStringLiteral("SHA-1 is not available"));
    }
    _lock.commit(bytes);
}

bool createPrivateFile(const QString& indexFile, const QString& tag, QFile& file) {
    const QString prefix = QFileInfo(indexFile).absolutePath() + u'/' + privatePrefix(indexFile, tag) +
                           QString::number(QCoreApplication::applicationPid()) + u'-';
    for (int attempt = 0; attempt < 16; ++attempt) {
        const quint64 random = QRandomGenerator::system()->generate64();
        file.setFileName(prefix + QString::number(random, 36));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
        if (entryType(file.fileName()) == std::filesystem::file_type::not_found) return false;  // not a name clash
    }
    return false;
}

QString privateLink(const QString& from, const QString& indexFile, const QString& tag) {
    QFile file;
    if (!createPrivateFile(indexFile, tag, file)) return {};
    file.close();
    // The name is reserved by the empty file: the link replaces it. A hard link
    // cannot be made over an existing name, so it goes to a second fresh name
    // first, which nobody knows, and is renamed onto the reserved one.
    const QString name = file.fileName();
    const QString staging = name + QStringLiteral("-l");
    std::error_code ec;
    std::filesystem::create_hard_link(toFsPath(from), toFsPath(staging), ec);
    if (ec) {
        // No hard links here: a copy into the reserved file.
        QFile source(from);
        QFile target(name);
        if (source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            target.write(source.readAll()) == source.size() && target.flush()) {
            return name;
        }
        QFile::remove(name);
        return {};
    }
    std::filesystem::rename(toFsPath(staging), toFsPath(name), ec);
    if (ec) {
        QFile::remove(staging);
        QFile::remove(name);
        return {};
    }
    return name;
}

void removeLeftoverPrivateFiles(const QString& indexFile, const QString& tag) {
    // Every time, not once: a process killed while this one runs leaves its files
    // later, and the listing of the index's folder is small.
    const QString folder = QFileInfo(indexFile).absolutePath();
    const QString prefix = privatePrefix(indexFile, tag);
    const QStringList names = QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        // "<prefix><pid>-<random>", possibly with libgit2's or a link's suffix.
        const QString rest = name.mid(prefix.size());
        bool ok = false;
        const qint64 pid = rest.section(u'-', 0, 0).toLongLong(&ok);
        if (!ok || processAlive(pid)) continue;
        std::error_code ec;
        std::filesystem::remove(toFsPath(folder + u'/' + name), ec);  // a link itself, never its target
    }
}

bool hashSkipped(const QByteArray& bytes) {
    if (bytes.size() < kHashSize) return false;
    const char* tail = bytes.constData() + bytes.size() - kHashSize;
    for (qsizetype i = 0; i < kHashSize; ++i) {
        if (tail[i] != 0) return false;
    }
    return true;
}

bool sealIndex(QByteArray& bytes, bool skipHash) {
    if (bytes.size() < kHashSize) return false;
    char* tail = bytes.data() + bytes.size() - kHashSize;
    if (skipHash) {
        std::memset(tail, 0, kHashSize);
        return true;
    }
    Sha1 hash;
    hash.update(bytes.constData(), size_t(bytes.size() - kHashSize));
    hash.finish(reinterpret_cast<uint8_t*>(tail));
    return true;
}

namespace {

// The scopes that write an index on this thread, by repository handle: a scope
// opened while another one for the same handle is open joins it.
thread_local std::vector<IndexWrite*> openWrites;
thread_local std::vector<git_repository*> openRepositories;

}  // namespace

IndexWrite::IndexWrite(git_repository* repo) : _repo(repo) {
    for (size_t i = 0; i < openRepositories.size(); ++i) {
        if (openRepositories[i] == repo) {
            _outer = openWrites[i];
            return;
        }
    }
    _lock = lockWorkingIndex(repo);
    _private = std::make_unique<PrivateIndex>(repo, *_lock);
    openWrites.push_back(this);
    openRepositories.push_back(repo);
}

IndexWrite::~IndexWrite() { release(); }

void IndexWrite::release() noexcept {
    if (!_lock) return;
    for (size_t i = 0; i < openWrites.size(); ++i) {
        if (openWrites[i] == this) {
            openWrites.erase(openWrites.begin() + qsizetype(i));
            openRepositories.erase(openRepositories.begin() + qsizetype(i));
            break;
        }
    }
    _private.reset();  // the repository reads the index file again
    _lock.reset();
}

void IndexWrite::finish() {
    if (!_private) return;
    try {
        _private->commit();
    } catch (...) {
        // The lock may be given up by now: nothing is tried again under it.
        release();
        throw;
    }
    release();
}

void IndexWrite::commit() {
    if (!_outer) finish();
}

void IndexWrite::commitNow(git_repository* repo) {
    for (size_t i = 0; i < openRepositories.size(); ++i) {
        if (openRepositories[i] == repo) return openWrites[i]->finish();
    }
}

void IndexWrite::bringInside(git_repository* repo, const std::vector<QByteArray>& paths) {
    for (size_t i = 0; i < openRepositories.size(); ++i) {
        if (openRepositories[i] != repo) continue;
        IndexWrite* open = openWrites[i];
        if (open->_private) open->_private->bringInside(paths);
        return;
    }
}

void IndexWrite::workingTreePutBack(git_repository* repo) noexcept {
    for (size_t i = 0; i < openRepositories.size(); ++i) {
        if (openRepositories[i] == repo) openWrites[i]->_workingTreePutBack = true;
    }
}

void IndexWrite::keepAfterFailure() noexcept {
    if (_outer || !_private) return;
    if (_workingTreePutBack) {
        release();
        return;
    }
    try {
        _private->commit();
    } catch (...) {
        git_error_clear();
    }
    release();
}

}  // namespace zorvik::git
