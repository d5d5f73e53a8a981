#pragma once

// Line-by-line authorship of one file, worked out the way the git program's
// default blame does it: starting at the newest commit, lines that a commit did
// not change are handed on to its parents, following the file across whole-file
// renames (not lines moved or copied between files); the lines left are that
// commit's. A shallow history ends at its boundary commits.

#include "core/git/libgit2_support.h"

#include <QByteArray>

#include <vector>

namespace zorvik::git {

// For each of the first `lineCount` lines of `path` in `newest`, the commit that
// last changed it. libgit2's errors pass unchanged.
std::vector<git_oid> blameLineCommits(git_repository* repo, const git_oid& newest,
                                      const QByteArray& path, int lineCount);

}  // namespace zorvik::git
