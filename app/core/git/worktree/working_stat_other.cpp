/*
 * Built only for _WIN32, where every path yields no stat.
 */
#include "core/git/worktree/working_stat.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<WorkingStat> workingStat(const QByteArray&) { return std::nullopt; }

}  // namespace zorvik::git

#endif
