/*
 * Windows versions of the working-stat calls. Each reports nothing (none or false) and WorkingRoot
 * stays closed, so callers keep libgit2's own path.
 */
#include "core/git/index/working_stat.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<WorkingStat> workingStat(const QByteArray&) { return std::nullopt; }

bool workingId(git_repository*, const QByteArray&, const char*, bool, bool, git_oid&) { return false; }

bool unreadableFile(const QByteArray&) { return false; }

bool workingIdAt(git_repository*, int, const char*, bool, bool, git_oid&) { return false; }

bool unreadableFileAt(int, const char*) { return false; }

// Leaves _fd at -1, so isOpen is false and every *At call answers none or false.
WorkingRoot::WorkingRoot(const QByteArray&) {}

WorkingRoot::~WorkingRoot() = default;

std::optional<WorkingStat> workingStatAt(const WorkingRoot&, const QByteArray&) { return std::nullopt; }

bool readWorkingContentAt(const WorkingRoot&, const char*, bool, std::string&, size_t) { return false; }

// Every path counts as fitting, so no caller is steered away from libgit2's whole-path calls.
bool wholePathFits(const std::string&) { return true; }

std::optional<size_t> longestNameIn(const std::string&) { return std::nullopt; }

}  // namespace zorvik::git

#endif
