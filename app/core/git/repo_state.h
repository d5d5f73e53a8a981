#pragma once

// Small readers of what a merge or a rebase leaves in the git directory, and the
// guards that refuse an operation during a rebase or on a detached HEAD. They run
// inside the calling operation's worker on the repository it has opened.

#include "core/git/git_models.h"
#include "core/git/libgit2_support.h"

#include <QList>
#include <QString>

#include <optional>
#include <tuple>
#include <vector>

namespace zorvik::git {

bool isMergeInProgress(git_repository* repo);
bool isRebaseInProgress(git_repository* repo);
// Fails with rebaseRunning while a rebase is in progress.
void requireNoRebase(git_repository* repo);
// MERGE_MSG trimmed (its first 256 KiB, in whole lines), or none when there is
// no such file or it is not a regular file.
std::optional<QString> readMergeMessage(git_repository* repo);
// The commits named in MERGE_HEAD, in file order (empty without the file).
std::vector<Commit> mergeParents(git_repository* repo);
// The running rebase, whether this engine or the git program started it; the
// empty state when its folder cannot be read, none when none runs.
std::optional<RebaseState> readRebaseState(git_repository* repo);
// The folder of the running rebase ("rebase-merge" or "rebase-apply" in the git
// directory), or empty.
QString rebaseFolder(git_repository* repo);
// The full name of the branch the running rebase will move, or none (no rebase,
// or one started on a detached HEAD). It counts as checked out meanwhile.
std::optional<QString> rebasingBranch(git_repository* repo);
struct CheckedOutBranch {
    QString name;    // full name
    QString folder;  // of the worktree, as git names it
};
// The branches the repository's worktrees have checked out, the main one's first:
// where HEAD names one, and on a detached HEAD the branch a running rebase or
// bisection will return to, as git counts them before it lets a fetch write a
// branch. A bare repository's HEAD names none.
QList<CheckedOutBranch> checkedOutBranches(git_repository* repo);
// HEAD's reference; fails with detachedHead on a detached HEAD.
Reference requireBranch(git_repository* repo);
// Fails with headMissing when HEAD (or the branch it names) points at an object
// the repository does not hold. An unborn branch, whose ref does not exist at
// all, passes: that is a repository without commits, not a damaged one.
void requireHeadObject(git_repository* repo);
// Path of `name` inside the git directory.
QString gitFile(git_repository* repo, const QString& name);
// The name without a leading "refs/heads/" or "refs/remotes/".
QString shortRefName(const QString& name);

struct Tracking {
    int ahead = 0;
    int behind = 0;
    QString upstream;  // short name
};
// Ahead/behind against the upstream of the local branch `ref`; none when it has
// no usable upstream.
std::optional<Tracking> tracking(git_repository* repo, git_reference* ref);

}  // namespace zorvik::git
