#include "core/git/index/working_stat.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<WorkingStat> workingStat(const QByteArray&) { return std::nullopt; }

bool workingId(git_repository*, const QByteArray&, const char*, bool, bool, git_oid&) { return false; }

bool unreadableFile(const QByteArray&) { return false; }

bool workingIdAt(git_repository*, int, const char*, bool, bool, git_oid&) { return false; }

bool unreadableFileAt(int, const char*) { return false; }

}  // namespace zorvik::git

#endif
