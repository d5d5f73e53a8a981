#pragma once

// One step of an on-disk rebase made by the merge every other operation shares,
// in the place of the library's own merge of the step.

#include "core/git/libgit2_support.h"

namespace zorvik::git {

// Applies step `index` of the open rebase as git's rebase applies it: the step's
// commit merged onto HEAD (its parent the ancestor) by mergeTrees, the merged tree
// checked out with `checkout` (whose labels name the sides on the markers), the
// conflicts recorded in the index as git records them, and the rebase's state
// moved on to the step, `rebase` reopened there. Answers 0 or the library's error
// code (its message left as the library's last error).
int applyRebaseStep(git_repository* repo, Rebase& rebase, size_t index, const git_checkout_options& checkout);

}  // namespace zorvik::git
