// Without lstat the stat data is not refreshed here: the status keeps libgit2's
// own refresh.

#include "core/git/worktree/stat_refresh.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<std::vector<StatCandidate>> statCandidates(git_repository*, git_index*) { return std::nullopt; }

}  // namespace zorvik::git

#endif
