#pragma once

// Bringing another branch's commits into the checked-out branch: shared by merge
// and pull. `integrate` handles "up to date" and the fast-forward itself and hands
// a real merge to the merge engine; a pull that rebases hands over to the rebase
// engine.

#include "core/git/git_models.h"
#include "core/git/libgit2_support.h"

#include <QString>

#include <optional>
#include <string>

namespace zorvik::git {

// How the conflict markers name the other side, as git names it: the branch as
// given to a merge ("origin/feature"), the commit id for what a pull fetched.
enum class OtherSide { branch, fetched };

// Up to date, fast-forward (checkout of the other commit's tree, then the branch
// moves), or a started merge with or without conflicts.
PullOutcome integrate(git_repository* repo, git_reference* branch, git_reference* other,
                      OtherSide side = OtherSide::branch);

// The branch moves to `target` after its tree was checked out safely; a checkout
// that local changes block fails with libgit2's error and moves nothing.
// `reflog`: the message of the move in the reflogs of the branch and HEAD.
void fastForward(git_repository* repo, git_reference* branch, const git_oid* target, const char* reflog = nullptr);

// Merge engine: the clean-tree guard for a merge, then the merge itself (index and
// working tree written, merge head recorded, nothing committed).
PullOutcome startGuardedMerge(git_repository* repo, git_reference* branch, git_reference* other, OtherSide side);

// Rebase engine: rebases the checked-out branch onto `ontoFullRefName`; answers
// true when it completed, false when it stopped at a conflict. Its reflog entries
// name `action` as the command and `ontoLabel` as what it started from (by
// default the branch as a user names it).
bool startRebase(git_repository* repo, const QString& ontoFullRefName, const QString& email,
                 const QString& name, const char* action = "rebase",
                 const std::optional<std::string>& ontoLabel = std::nullopt);

}  // namespace zorvik::git
