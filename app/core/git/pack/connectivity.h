#pragma once

// Whether everything the refs a transfer is about to write lead to is here, asked
// as git asks it before it writes them (rev-list --objects <tips> --not --all):
// from the new tips down to what the existing refs reach. Only that is taken as
// complete: an object that is merely here (left by a transfer that failed, or by
// a program that was stopped) is walked like one that just arrived. Each object
// must be the kind that names it: a folder entry a tree, a file or link entry a
// blob, a commit's tree a tree; a submodule's commit is not looked for. The walk
// keeps its own stack, so a tree nested however deep costs memory, not the
// thread's stack. Engine-internal.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

// The first fault found below `tips` in git's words ("did not receive expected
// object <id>", "object <id> is a commit, not a blob"), or none. Without
// `walkHistory` only the tips and the objects their tags name are looked at:
// for a pack known to hold everything its objects name, in a repository that
// held nothing before.
std::optional<std::string> disconnection(git_repository* repo, const std::vector<git_oid>& tips,
                                         bool walkHistory = true);

}  // namespace zorvik::git
