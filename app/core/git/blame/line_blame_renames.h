#pragma once

// Whole-file rename detection for blame, deciding as the git program's default
// blame does: a file that a commit added takes its history from one of the files
// that the same commit deleted, chosen first by identical content, then by a
// file of the same name elsewhere that is at least 75% similar, then by the most
// similar file that is at least 50% similar. Similarity is git's: the share of
// the larger file's bytes found again in the other, counted over chunks of lines.

#include "core/git/libgit2_support.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvik::git {

struct RenameSide {
    QByteArray path;
    git_oid blob{};
    std::uint32_t mode = 0;
};

// The index in `deleted` (in path order) of the file `added` was renamed from, if
// any. Blobs are read from `repo`; libgit2's errors pass unchanged.
std::optional<std::size_t> findRenameSource(git_repository* repo, const std::vector<RenameSide>& deleted,
                                            const RenameSide& added);

}  // namespace zorvik::git
