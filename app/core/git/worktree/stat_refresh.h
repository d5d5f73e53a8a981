#pragma once

// Refreshing the stat data of an index the way git's refresh does, before a
// status: each entry's file is looked at (on several threads), a file whose stat
// data changed but whose content still hashes to the entry's object gets its new
// stat data, and the index is written once when anything changed. The status that
// follows then finds those files unchanged without reading them, in one pass.
//
// libgit2's own refresh (GIT_STATUS_OPT_UPDATE_INDEX) needs a second scan of the
// tree after a first one found files to read, and writes the whole index once per
// scanning thread.
//
// The platform seam: stat_refresh_posix.cpp reads stat data with lstat; elsewhere
// nothing is refreshed here and callers keep libgit2's refresh.

#include <git2.h>

#include <cstddef>
#include <optional>

namespace zorvik::git {

struct StatRefreshResult {
    size_t refreshed = 0;  // entries that took new stat data
    size_t hashed = 0;     // files that were read
    bool written = false;  // the index was written
};

// Refreshes `index` (the index of `repo`, loaded from its file) and writes it when
// an entry changed or a racily clean entry was confirmed. Entries that are
// conflicted, carry extended flags or are assumed unchanged, submodules, and
// files whose type, mode or size differ from the entry are left as they are:
// those are changes the status reports. None when this platform has no own
// refresh. libgit2 failures while writing raise statusUnreadable.
std::optional<StatRefreshResult> refreshStatData(git_repository* repo, git_index* index);

}  // namespace zorvik::git
