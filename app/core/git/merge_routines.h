#pragma once

// Routines of merging and applying commits that the merge, rebase, cherry-pick,
// revert and pull operations share. They run inside the calling operation's
// worker on the repository it has opened.

#include "core/git/git_models.h"
#include "core/git/integration.h"
#include "core/git/libgit2_support.h"

#include <QString>

namespace zorvik::git {

// git_merge.cpp

// Fails with trackedChanges when a tracked file has changes (untracked files do
// not count).
void requireTrackedClean(git_repository* repo);

// The guard before a real merge: rebaseRunning, mergeRunning, then dirtyTree for
// changes to tracked files.
void requireCleanForMerge(git_repository* repo);

// Merges the commit of `other` into HEAD (index and working tree, merge head and
// message written, nothing committed): mergeStarted or mergeConflicts. The
// conflict markers name the other side as `side` says.
PullOutcome startMerge(git_repository* repo, git_reference* other, OtherSide side);

// The refusals that several operations share, with their fixed texts.
GitOperationException noCommitsError();
GitOperationException mergeRunningError();
GitOperationException applyConflictError(const git_oid* commit);

// Fails with branchMissing unless `fullRefName` names an existing local or remote
// branch; answers that reference.
Reference requireBranchRef(git_repository* repo, const QString& fullRefName);

// git_apply.cpp

// Refuses (before anything changes) when moving the working tree from `from` to
// `to` would overwrite an untracked file, as git refuses it; ignored files may be
// replaced.
void requireNoUntrackedInTheWay(git_repository* repo, git_tree* from, git_tree* to);

}  // namespace zorvik::git
