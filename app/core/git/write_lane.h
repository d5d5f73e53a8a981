#pragma once

// One writer at a time per repository. Every engine operation that changes the
// index or the refs of a repository holds the repository's write lane while it
// reads, changes and writes them, so that two such operations never read the same
// index and each write back only its own change. The lane is keyed by the common
// git folder, which linked worktrees share. Reading operations take no lane and
// stay parallel.

#include "core/git/libgit2_support.h"
#include "core/git/index/index_lock.h"

#include <memory>
#include <mutex>

namespace zorvik::git {

class WriteLane {
public:
    // Waits until the repository's lane is free and holds it, then re-reads the
    // index of `repo` when another writer changed it since it was loaded. The same
    // thread may hold the lane more than once.
    explicit WriteLane(git_repository* repo);
    // For a repository that has not loaded its index (the caller reads the index
    // file itself): nothing to re-read, and loading it here would cost a full read.
    struct IndexNotLoaded {};
    WriteLane(git_repository* repo, IndexNotLoaded);
    ~WriteLane();

    WriteLane(const WriteLane&) = delete;
    WriteLane& operator=(const WriteLane&) = delete;

private:
    std::shared_ptr<std::recursive_mutex> _lane;
    std::unique_lock<std::recursive_mutex> _hold;
};

// The repository's lane when it is free at this moment, for a write that is worth
// doing only when nobody waits for it (held() says whether it was free). Unlike
// WriteLane it does not re-read the index: the caller checks what it writes over.
class WriteLaneAttempt {
public:
    explicit WriteLaneAttempt(git_repository* repo);
    ~WriteLaneAttempt();

    WriteLaneAttempt(const WriteLaneAttempt&) = delete;
    WriteLaneAttempt& operator=(const WriteLaneAttempt&) = delete;

    bool held() const { return _hold.owns_lock(); }

private:
    std::shared_ptr<std::recursive_mutex> _lane;
    std::unique_lock<std::recursive_mutex> _hold;
};

// Like onRepo, for an operation that writes: the work runs while the lane is held.
template <typename Work>
auto onRepoWrite(const QString& path, Work&& work) {
    return onRepo(path, [work = std::forward<Work>(work)](git_repository* repo) mutable {
        const WriteLane lane(repo);
        return work(repo);
    });
}

// Like onRepoWrite, for an operation that changes the index through libgit2: the
// work runs inside an IndexWrite (index_lock.h), so that the index's lock is
// taken before anything is read or changed.
// The index is not loaded first: the scope gives libgit2 a copy of its own, also
// of an index that libgit2 could not read as git left it (index.skipHash).
template <typename Work>
auto onIndexWrite(const QString& path, Work&& work) {
    return onRepo(path, [work = std::forward<Work>(work)](git_repository* repo) mutable {
        const WriteLane lane(repo, WriteLane::IndexNotLoaded{});
        return writingIndex(repo, [&] { return work(repo); });
    });
}

}  // namespace zorvik::git
