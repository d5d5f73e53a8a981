#pragma once

// Large files inside the repository: which paths are large files, the local object
// store under the git directory, hashing of working files, pointers in the index,
// diffs and status, and the working files that still hold pointers. Everything here
// runs synchronously on the worker of the calling operation, on the repository it
// has opened.

#include "core/git/git_models.h"
#include "core/git/libgit2_support.h"
#include "core/git/lfs/lfs_pointer.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace zorvik::git {

class StatusMap;

// The git attribute "filter" of `path` is "lfs" (working-tree attribute files
// first, then the index's).
bool isLfsPath(git_repository* repo, const QString& path);

// Index entries whose working file is still a pointer, with that pointer.
QList<std::pair<QString, LfsPointer>> pendingLfsFiles(git_repository* repo);

// The pointer change of a diff whose lines are pointer text, or none.
std::optional<LfsDiff> lfsDiffOfHunks(const QList<DiffHunk>& hunks);

// For a changed working file that is a large file with real content: the indexed
// pointer (if any) and the pointer of the working content; none otherwise.
std::optional<LfsDiff> lfsWorkdirChange(git_repository* repo, git_index* index, const QString& path);

// Pointer of a file's content, hashed in chunks of 1 MiB.
LfsPointer hashFile(const QString& file);

// The pointer that the index holds for `path`, or none.
std::optional<LfsPointer> indexedPointer(git_repository* repo, git_index* index, const QString& path);

// Clears the working-tree-modified bit of large files whose content hashes to the
// indexed pointer; drops keys left without bits.
StatusMap withoutLfsContentChanges(git_repository* repo, const StatusMap& map);

// Stores the working file of a large-file path in the object store and stages its
// pointer; false when `path` is no large file or its working file is still a
// pointer. Writing the index is the caller's business.
bool stageLfsFile(git_repository* repo, git_index* index, const QString& path);

// After a folder was added to the index: turns the large files below `prefix` whose
// index entry holds the content into pointer entries.
void convertLfsFiles(git_repository* repo, git_index* index, const QString& prefix);

// Pointers of the commits reachable from `tip` but from no "origin" remote branch,
// in the order of their first appearance (topological walk).
QList<LfsPointer> lfsPointersToPush(git_repository* repo, const QString& tip);

// Replaces each working file by its object from the store (skipping objects the
// store lacks); answers the number of files replaced.
int materializeLfsFiles(git_repository* repo, const QList<std::pair<QString, LfsPointer>>& files);

// Records the size and time of the replaced working files in their index entries,
// so that git compares their content (through its filter) instead of taking the
// changed size for a change; the index is written when anything changed. Only a
// cache of file facts is touched: a failure leaves git to find out by itself.
void refreshReplacedEntries(git_repository* repo, const QStringList& paths);

// The object's file in the store below `gitDir`.
QString lfsObjectFile(const QString& gitDir, const QString& oid);
// The git directory of the object store: the common git directory without
// trailing separators.
QString lfsGitDir(git_repository* repo);

}  // namespace zorvik::git
