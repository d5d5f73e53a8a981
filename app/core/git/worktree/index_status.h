#pragma once

// The status of a working tree read the way git reads it, for the common case:
// the index file parsed here (no checksum pass over it: git does not verify it on
// read either), every entry's file looked at once with lstat on several threads,
// only files whose stat data leaves doubt read and hashed, the untracked files
// found by one walk over the folders, and HEAD compared with the index through the
// index's cached trees. Loading the index through libgit2 and its status pass cost
// several times as much on large trees.
//
// Whatever this does not handle is refused, and the caller takes libgit2's status:
// an index with conflicts, extended flags (sparse checkout, intent to add), assumed
// unchanged entries, submodules, extensions beyond the cached trees (split index,
// sparse index, untracked cache, file-system monitor), cached trees that are not
// valid to their root or differ from HEAD's tree, an unborn HEAD, file systems
// that ignore case or lack links, a tracked file now a folder, nested
// repositories, and anything unreadable. The rows are libgit2's, bit for bit, but
// for one case where libgit2 misses a change that git sees: a file changed in the
// second the index was written, before the index, with its stat data put back.
//
// The platform seam: index_status_posix.cpp; index_status_other.cpp refuses.

#include "core/git/worktree/stat_refresh.h"
#include "core/git/worktree/status_scanner.h"

#include <git2.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik::git {

struct IndexStatus {
    StatusMap rows;            // as libgit2's status pass lists them, before the large-file correction
    QString indexFile;         // the index file that was read
    // Its bytes as read (a view of the file's mapping, which `source` keeps): a
    // refresh is written only over exactly these.
    std::shared_ptr<QFile> source;
    QByteArray read;
    StatRefreshResult refresh; // stat data the next status need not look at again
    // Some attributes file may apply (in the tree, the repository or the user's
    // and system's): without one no file is a large-file pointer.
    bool attributes = true;
};

// The status of `repo`'s working tree, or none where libgit2's status is to run.
// While it runs, and until the caller hands the repository its own index again
// (git_repository_set_index with null), `repo` holds a small index of the
// ".gitattributes" entries and the entries of the modified files, so that
// attribute lookups and the large-file correction need not load the whole index.
std::optional<IndexStatus> indexStatus(git_repository* repo);

}  // namespace zorvik::git
