#pragma once

// Engine routines around refs and checkouts that several operations share
// (branches, tags, merge, rebase, reset, cherry-pick). They run inside the
// calling operation's worker on the repository it has opened.

#include "core/git/git_models.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/checkout_preflight.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

// Resolves a commit id given as the full 40 hexadecimal digits or as an
// abbreviation of at least 4 digits to the one object with that prefix. Other
// text fails with std::invalid_argument; an unknown or ambiguous prefix fails
// with libgit2's own error.
git_oid resolveCommitId(git_repository* repo, const QString& id);

// The commit HEAD points at (libgit2's error when HEAD is unborn or broken).
Commit headCommit(git_repository* repo);

// Moves a working tree and index that hold commit `from` to commit `to` as git's
// branch switch does: without overwriting local changes (safe), only the paths whose
// entries differ between the two trees are examined and written, so local changes
// elsewhere (deleted files too) stay, and a changed file deleted locally comes back.
// Answers git_checkout_tree's result (0 when the trees are equal: nothing to do);
// a refused checkout has written nothing (see checkout_preflight.h; `kind` words
// its refusal).
int checkoutChangedPaths(git_repository* repo, const git_commit* from, const git_commit* to,
                         MoveKind kind = MoveKind::checkout);

// The same move between two trees (a cherry-pick's result over HEAD's tree).
int moveTrees(git_repository* repo, const git_tree* from, const git_tree* to, MoveKind kind = MoveKind::checkout);

// Writes the index's content of each of `paths` (stage 0) over whatever stands
// at it in the working tree, as git's checkout of paths from the index does; each
// entry replaced keeps a second name in the operation's journal until it ends.
void writeFromIndex(git_repository* repo, const std::vector<std::string>& paths);

// Writes `files` where nothing stands in the working tree (the caller has looked),
// the index left alone, as git's checkout of another index writes them (a
// stash's untracked files); each file written is noted in the operation's journal.
void writeNewFiles(git_repository* repo, const std::vector<MoveEntry>& files);

// Checks out the tree of `fullRefName`'s target over HEAD's (checkoutChangedPaths),
// then points HEAD at `fullRefName`. A refused
// checkout fails with checkoutBlocked naming `branchName`; HEAD is not moved then.
void checkoutRef(git_repository* repo, const QString& branchName, const QString& fullRefName);

// The guard before anything that switches branches: noCommits, rebaseRunning,
// mergeRunning, in this order.
void requireIdle(git_repository* repo);

// The local or remote branch of that name, or none (any lookup failure).
std::optional<Reference> findBranch(git_repository* repo, const QString& name, git_branch_t type);

// Whether `a` is `b` or an ancestor of it; a failing merge-base search counts as no.
bool isAncestor(git_repository* repo, const git_oid& a, const git_oid& b);

// The labels of the repository's refs: per commit id (40 hex digits) the labels
// that point at it, and all labels; both in label order (HEAD first, then by
// kind, then by lower-cased name). Unreadable refs and refs that do not lead to
// a commit are left out.
struct RefTable {
    QHash<QString, QList<CommitRef>> byCommit;
    QList<CommitRef> all;
};
RefTable readRefTable(git_repository* repo);

// Label order of the history and the ref sidebar.
bool refLabelLess(const CommitRef& a, const CommitRef& b);

}  // namespace zorvik::git
