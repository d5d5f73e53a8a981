#pragma once

// One step of an on-disk rebase made by the merge every other operation shares,
// in the place of the library's own merge of the step.

#include "core/git/libgit2_support.h"

#include <string>
#include <vector>

namespace zorvik::git {

// Applies step `index` of the open rebase as git's rebase applies it: the step's
// commit merged onto HEAD (its parent the ancestor) by mergeTrees, the merged tree
// checked out with `checkout` (whose labels name the sides on the markers), the
// conflicts recorded in the index as git records them, and the rebase's state
// moved on to the step, `rebase` reopened there; `merged` takes the merged tree.
// Answers 0 or the library's error code (its message left as the library's last
// error).
int applyRebaseStep(git_repository* repo, Rebase& rebase, size_t index, const git_checkout_options& checkout,
                    git_oid& merged);

// The paths whose entries differ between two trees. A checkout from one to the
// other limited to them writes what the whole checkout writes, while the whole
// one looks at every file of the working tree and every entry of the index, as
// git's two-tree move does not: on a large tree that look is most of a step.
class ChangedPaths {
public:
    ChangedPaths(git_repository* repo, const git_tree* from, const git_tree* to);
    ChangedPaths(const ChangedPaths&) = delete;
    ChangedPaths& operator=(const ChangedPaths&) = delete;

    bool empty() const { return _paths.empty(); }
    // `options` limited to the paths; unchanged when there are none, since an
    // empty list means every path to libgit2. The answer points into this object.
    git_checkout_options limit(const git_checkout_options& options);

private:
    std::vector<std::string> _paths;
    std::vector<char*> _pointers;
};

}  // namespace zorvik::git
