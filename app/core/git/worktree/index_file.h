#pragma once

// Reading git's index file directly, where loading the whole index through
// libgit2 (every entry parsed, the file hashed with a collision-detecting SHA-1)
// costs more than the work at hand: the walk over its entries that the stat
// refresh patches, and a narrow index of one path for a one-file diff.

#include "core/git/libgit2_support.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace zorvik::git {

// One entry as it lies in the file: its offset (the stat data comes first), its
// flags and its whole path.
struct IndexFileEntry {
    qsizetype offset = 0;
    quint16 flags = 0;
    bool extended = false;  // carries extended flags (intent to add, skip-worktree)
    const QByteArray& path;
};

// Calls `visit` for every entry of the index file in `data` (versions 2 to 4, in
// the order of the file). False when the bytes are not such an index.
bool forEachIndexEntry(const char* data, qsizetype size, const std::function<void(const IndexFileEntry&)>& visit);

// An index of its own holding only the entry of `path` (stage 0) and the entries
// of the ".gitattributes" files on its way, read from `repo`'s index file. The entry's stat data is cleared, so a diff against it
// reads the working file rather than trusting stat data. None when the file is
// missing or not understood, or when `path` is conflicted or carries extended
// flags: the caller then loads the whole index.
std::optional<Index> narrowIndex(git_repository* repo, const QByteArray& path);

}  // namespace zorvik::git
