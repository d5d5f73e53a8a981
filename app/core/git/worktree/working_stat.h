#pragma once

// The stat data of one working file as git records it in the index. The platform
// seam: working_stat_posix.cpp uses lstat; elsewhere there is none, and the
// callers keep libgit2's path.

#include "core/git/worktree/index_model.h"

#include <QByteArray>

#include <optional>

namespace zorvik::git {

enum class WorkingKind { missing, file, link, folder, other };

struct WorkingStat {
    WorkingKind kind = WorkingKind::missing;
    bool executable = false;  // the owner's execute bit, which git records
    IndexStat stat;
};

// `file` is the full path in the file system's encoding. None on a platform
// without lstat.
std::optional<WorkingStat> workingStat(const QByteArray& file);

}  // namespace zorvik::git
