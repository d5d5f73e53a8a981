#include "core/git/index/working_stat.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<WorkingStat> workingStat(const QByteArray&) { return std::nullopt; }

bool workingId(git_repository*, const QByteArray&, const char*, bool, bool, git_oid&) { return false; }

bool unreadableFile(const QByteArray&) { return false; }

}  // namespace zorvik::git

#endif
