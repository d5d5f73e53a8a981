// Without lstat and readdir here the status stays libgit2's.

#include "core/git/worktree/index_status.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<IndexStatus> indexStatus(git_repository*) { return std::nullopt; }

}  // namespace zorvik::git

#endif
