#pragma once

// Stash push (untracked files included) in one pass over the working tree. The
// library's own push scans the whole tree four times (a status, an untracked
// scan, an index-to-working-tree diff and a forced checkout of HEAD with removal
// of untracked files); this one takes one status and then touches only the
// changed paths: the index's tree (from its cached subtrees), the working tree's
// tree as an update of it, the untracked files' tree, and a reset of just those
// paths. It writes the same commits and the same stash entry as the library.
//
// Either way the push runs in git's order: the stash's commits, then refs/stash
// with its log entry, and only then the index and the working tree back to HEAD.
// Each file goes back by a new file written beside it and renamed over it, never
// by moving the user's file away, so that whatever stops the push (a cancel, a
// driver that fails, a signal, a kill) each change is in the working tree or in
// the stash. Stopped before the record, the push has changed nothing; stopped
// after it, the stash stands and the failure is reported.

#include "core/git/libgit2_support.h"
#include "core/git/stash_landing.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace zorvik::git {

// Pushes a stash of `repo` as git_stash_save with GIT_STASH_INCLUDE_UNTRACKED
// does; `message` may be null. False, with nothing changed, where it leaves the
// work to the library: no first commit, nothing to stash, conflicts, submodules,
// index entries with extended flags, untracked nested repositories.
bool pushStashInOnePass(git_repository* repo, const git_signature* stasher, const char* message);

// The library's stash (git_stash_save with GIT_STASH_INCLUDE_UNTRACKED) for what
// the one pass leaves to it: libgit2 makes the commits, the engine records them
// and brings back to HEAD what the stash holds, as for the one pass. A tracked
// file the user replaced by a symbolic link is stashed as the link, as git does,
// and HEAD's file replaces the link, never written through it; a folder replaced
// by a link is refused, as git refuses it.
void pushStashWithLibrary(git_repository* repo, const git_signature* stasher, const char* message);

// The entries of `repo`'s index outside the working tree (skip-worktree). Where
// their files are absent, as a sparse checkout leaves them, a stash's apply leaves
// them absent, as git's does, unless the stash changes them; libgit2's writes them
// all back. leaveAbsent() removes again each file whose entry the apply left as it
// was, and the folders made for it. A file the stash changes stays, with the
// stash's content, and its entry is inside the working tree from then on, as git
// leaves it. (A file that is there libgit2 does not write: the pop then keeps
// the stash, as what did not land.)
class AbsentOutsideKept {
public:
    explicit AbsentOutsideKept(git_repository* repo);
    void leaveAbsent(const StashChanges& changes);

private:
    struct Outside {
        QByteArray path;
        git_oid id;
        bool absent;
    };
    git_repository* _repo;
    std::vector<Outside> _entries;
    std::vector<QString> _absentFolders;  // deepest last
};

}  // namespace zorvik::git
