#pragma once

// Stash push (untracked files included) in one pass over the working tree. The
// library's own push scans the whole tree four times (a status, an untracked
// scan, an index-to-working-tree diff and a forced checkout of HEAD with removal
// of untracked files); this one takes one status and then touches only the
// changed paths: the index's tree (from its cached subtrees), the working tree's
// tree as an update of it, the untracked files' tree, and a reset of just those
// paths. It writes the same commits and the same stash entry as the library.

#include "core/git/libgit2_support.h"

namespace zorvik::git {

// Pushes a stash of `repo` as git_stash_save with GIT_STASH_INCLUDE_UNTRACKED
// does; `message` may be null. False, with nothing changed, where it leaves the
// work to the library: no first commit, nothing to stash, conflicts, submodules,
// index entries with extended flags, untracked nested repositories.
bool pushStashInOnePass(git_repository* repo, const git_signature* stasher, const char* message);

}  // namespace zorvik::git
