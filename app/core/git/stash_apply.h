#pragma once

// Applying a stash as git's `stash apply` does: the stash's working tree merged
// into the index's tree by the engine's own merge (the stash's base the ancestor),
// the result written as a move of the working tree and the index, then the
// stash's untracked files. The apply of the stash panel and the one that brings
// back a rebase's autostash share it.

#include "core/git/libgit2_support.h"
#include "core/git/stash_landing.h"

namespace zorvik::git {

// Applies the stash `stash`, listed at `index`. A local change or an untracked
// file in the way refuses the apply in git's words before anything is written.
// Conflicts are left in the index and the working tree as git leaves them. With
// `drop`, the stash then goes where git's pop drops it: the merge was clean and
// everything landed. Whether the merge was clean.
bool applyStashMerge(git_repository* repo, size_t index, const git_oid& stash, bool drop);

}  // namespace zorvik::git
