#pragma once

// git's "index.lock", held as git holds it: taken before the index is read and
// released only when the new index is in place, so that no other writer (the git
// program, another handle) changes the index between the read and the write and
// has its change undone. The new content is written into the lock file itself and
// renamed over the index, or a file of the caller's (libgit2's result) is renamed
// there while the lock is held.
//
// Also the engine's private files beside the index: created new (exclusively,
// never through an existing file or link) under names nobody can guess, and those
// that a killed process left behind removed.

#include "core/git/exit_cleanup.h"
#include "core/git/index/index_model.h"

#include <git2.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace zorvik::git {

class IndexLock {
public:
    // Takes "<indexFile>.lock". Throws LibGit2Exception (GIT_ELOCKED) with git's
    // words when another process holds it, another error when it cannot be made.
    explicit IndexLock(const QString& indexFile);
    // None when the lock is held or cannot be made; never throws.
    static std::unique_ptr<IndexLock> tryTake(const QString& indexFile);
    // Removes the lock file unless the new index was put in place.
    ~IndexLock();

    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

    const QString& indexFile() const { return _indexFile; }

    // The index file's bytes now (the lock keeps other writers away); empty when
    // there is none.
    QByteArray readIndex() const;
    // Whether the index file holds exactly `bytes` now; read a piece at a time, so
    // that a large index is not held twice.
    bool indexHolds(const QByteArray& bytes) const;

    // Writes `bytes` into the lock file and renames it over the index;
    // `beforeRename` sees the written lock file first. Throws a LibGit2Exception on
    // failure, with the index as it was.
    void commit(const QByteArray& bytes, const std::function<void(const QString&)>& beforeRename = {});
    // The same, for content that `write` writes into the lock file a piece at a
    // time; it returns false when a write failed.
    void commitWith(const std::function<bool(QFile& lockFile)>& write,
                    const std::function<void(const QString&)>& beforeRename = {});
    // Puts `file` (beside the index) in place of the index, releasing the lock.
    void commitFile(const QString& file);

private:
    struct Taken {};
    IndexLock(const QString& indexFile, Taken);
    void requireHeld() const;

    QString _indexFile;
    QString _lockFile;
    QFile _lock;
    // Why the lock could not be made, where the system tells (errno; 0 otherwise):
    // a lock that another process releases a moment later was still in the way.
    int _openError = 0;
    bool _done = false;
    ExitCleanup _onExit;  // the lock goes with a program ended while it holds it
};

// Takes the lock of `repo`'s index (see the constructor); refuses a repository
// without a working tree as git does ("this operation must be run in a work tree").
std::unique_ptr<IndexLock> lockWorkingIndex(git_repository* repo);

// libgit2's index of `repo` for a change under `lock`: libgit2 reads and writes the
// index file only unlocked, so `repo` is given a private copy of it (with a hash
// where git skipped it, which libgit2 needs); commit() puts what libgit2 wrote
// there in place of the index, as git would write it.
//
// libgit2 judges racily clean entries by the time of the file it loaded, the
// fresh copy, against which none is: commit() smudges them by the time of the
// index that was read, as git does.
class PrivateIndex {
public:
    PrivateIndex(git_repository* repo, IndexLock& lock);
    ~PrivateIndex();

    PrivateIndex(const PrivateIndex&) = delete;
    PrivateIndex& operator=(const PrivateIndex&) = delete;

    // After git_index_write on `repo`'s index: the written copy becomes the index.
    // A copy that holds what was read still leaves the index as it is.
    void commit();
    // Entries the operation brought into the working tree on purpose, as git does:
    // their skip-worktree flag is not put back.
    void bringInside(const std::vector<QByteArray>& paths);

private:
    // libgit2 rebuilds entries without the skip-worktree flag where it reads a
    // tree into the index (a reset, a checkout, a stash); git keeps the flag on
    // every path that stays. Put back on the written copy.
    void keepSkipWorktree();
    // The constructor's work once the copy's name is taken.
    void fill(QFile& file);

    git_repository* _repo;
    IndexLock& _lock;
    QString _file;
    ExitCleanup _fileOnExit;
    ExitCleanup _fileLockOnExit;  // libgit2's lock of the copy while it writes it
    QByteArray _copiedHash;                 // the copy's trailing hash as it was made
    std::vector<IndexModelEntry> _racy;     // the racily clean entries of the index read
    std::vector<QByteArray> _skipWorktree;  // the paths the index read kept outside the working tree
};

// The one way the engine changes a working tree's index through libgit2: every
// checkout, reset, merge, stash, rebase step and conflict side runs inside one.
// As git does, the index's lock is taken before anything is read or written, so
// that a lock another program holds changes nothing (git's message names the
// file), and a change staged meanwhile waits instead of being undone. libgit2
// works on a private copy of the index (PrivateIndex), which replaces the index
// only at the end: racily clean entries smudged as git smudges them, git's form
// kept (its hash, or none under index.skipHash) and so are the skip-worktree flags.
//
// Scopes nest: an operation opens one before it reads anything, the routines it
// is made of open their own, and those join it; the outermost one commits. A
// routine that moves a ref after its checkout calls commitNow first, as git
// writes the index before it moves the ref. Another handle on the same
// repository meanwhile finds the lock taken.
class IndexWrite {
public:
    explicit IndexWrite(git_repository* repo);
    ~IndexWrite();

    IndexWrite(const IndexWrite&) = delete;
    IndexWrite& operator=(const IndexWrite&) = delete;

    // What libgit2 wrote becomes the index, and the lock is released; nothing in a
    // scope that joined another.
    void commit();
    // Ends the write open for `repo` on this thread, whichever scope opened it:
    // the index is in place when this returns. Nothing when none is open.
    static void commitNow(git_repository* repo);
    // PrivateIndex::bringInside for the write open for `repo` on this thread, if any.
    static void bringInside(git_repository* repo, const std::vector<QByteArray>& paths);
    // After a failure, in the outermost scope: what libgit2 had written by then is
    // put in place all the same, since the working tree may already hold it (an
    // error in doing so gives way to the failure being reported). Nothing in a
    // scope that joined another: the outer one decides.
    void keepAfterFailure() noexcept;
    // The working tree was put back as it was before the write open for `repo` on
    // this thread began (a checkout's journal undid it): after a failure, what
    // libgit2 wrote meanwhile describes files that are gone, and is dropped.
    static void workingTreePutBack(git_repository* repo) noexcept;

private:
    void finish();
    void release() noexcept;

    git_repository* _repo;
    IndexWrite* _outer = nullptr;  // the scope this one joined
    std::unique_ptr<IndexLock> _lock;
    std::unique_ptr<PrivateIndex> _private;
    bool _workingTreePutBack = false;
};

// Runs `work` inside an IndexWrite of `repo`, committed when it returns.
template <class Work>
auto writingIndex(git_repository* repo, Work&& work) {
    IndexWrite write(repo);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            write.commit();
        } else {
            auto result = work();
            write.commit();
            return result;
        }
    } catch (...) {
        write.keepAfterFailure();
        throw;
    }
}

// Refuses, naming the setting that made it, an index in a form git reads and
// libgit2 does not: a split index (core.splitIndex) or a sparse index
// (index.sparse). Anything else passes, also bytes that are no index at all.
void requireIndexLibgit2Reads(const QByteArray& bytes);
void requireIndexFileLibgit2Reads(const QString& indexFile);

// Whether `repo`'s index is written without its hash: only when index.skipHash is
// set to true itself (feature.manyFiles alone does not, see the definition).
bool skipHashConfigured(git_repository* repo);

// A new file beside the index `indexFile`, named after it with `tag` and this
// process's id, the rest random; created exclusively and empty, and open for
// writing in `file`. False when no such file could be made.
bool createPrivateFile(const QString& indexFile, const QString& tag, QFile& file);

// A second name (a hard link; a copy where the file system has none) for `from`,
// made the same way. Empty when neither can be made.
QString privateLink(const QString& from, const QString& indexFile, const QString& tag);

// Removes the private files beside `indexFile` named with `tag` whose process is
// gone (killed in the middle of its work).
void removeLeftoverPrivateFiles(const QString& indexFile, const QString& tag);

// Whether an index file ends in a hash of zeros (git's index.skipHash): there is
// then no checksum to compare or to verify.
bool hashSkipped(const QByteArray& bytes);

// The trailing hash of an index whose bytes before it are final: SHA-1 of them, or
// zeros when `skipHash`. False when SHA-1 is not available.
bool sealIndex(QByteArray& bytes, bool skipHash);

}  // namespace zorvik::git
