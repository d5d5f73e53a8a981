#pragma once

// Checkouts that write what git writes where attributes are concerned.
//
// git converts a file on its way to the working tree with the attributes of the
// tree being checked out (the new index first, the working tree's files after).
// libgit2's checkout looks them up on disk first and in the index second, and
// neither holds the new tree's ".gitattributes" before the checkout has written
// them: files that sort before a folder's ".gitattributes" (names starting with a
// blank, "!", "#", "+" or "-") and that file itself were converted without them.
// libgit2's own "ident" expands only the first "$Id$" of a file, where git expands
// every one: the engine puts git's in its place (filter_drivers.h), and expands the
// keywords itself where a filter list is loaded without the blob's id.

#include "core/git/libgit2_support.h"

#include <string>
#include <vector>

namespace zorvik::git {

// Checks HEAD's tree out into the working tree of a clone (which holds nothing
// but the git folder yet) and writes the index. The index is filled from the tree
// before anything is written, so every lookup of attributes sees the new tree's.
// Files are written by several threads at once. A tree that a folder of the same
// name shadows, a file system that ignores case, or a platform without the POSIX
// calls takes libgit2's checkout (checkoutKeepingFolders) followed by
// rewriteWithTreeAttributes.
void checkoutClone(git_repository* repo);

// After libgit2 checked out `paths` of `tree` (files or whole folders, relative to
// the working tree), writes again every file of them whose bytes differ from what
// git writes with the attributes now in place, and renews its stat data in the
// index. Does nothing when none of them is an attribute file: libgit2 then
// converted with the attributes the tree has.
void rewriteWithTreeAttributes(git_repository* repo, const git_tree* tree, const std::vector<std::string>& paths);

// Whether no filter (line ends, ident, a configured driver) can convert any file
// of `paths` of `tree` on its way to the working tree: no attribute file in the
// index, the tree's files, the working tree's folders on their way, the git
// folder, the user's or the system's place, and no line-end conversion
// configured. `paths` are files (or absent from `tree`) but those also named in
// `folders`, which are folders of `tree` taken whole. libgit2's checkout then
// needs no filter list per file, whose attribute lookups resolve the file's whole
// path once per filter.
bool filtersCannotApply(git_repository* repo, const git_tree* tree, const std::vector<std::string>& paths,
                        const std::vector<std::string>& folders);

// The bytes git writes to the working tree for `content` (the blob `id`) at
// `path`: "ident" expanded as git expands it, then the other filters that the
// attributes of `path`, as `repo` looks them up now, give.
std::string worktreeBytes(git_repository* repo, const char* path, const git_oid& id, const char* content,
                          size_t size);

// The boolean setting `name` of `repo`; `fallback` where it is not set or not a
// boolean.
bool configFlag(git_repository* repo, const char* name, bool fallback);

// git's "ident" on the way to the working tree: every "$Id$" and "$Id: ... $"
// (without a line break or an inner blank) becomes "$Id: <id> $".
std::string expandIdent(const char* content, size_t size, const git_oid& id);

}  // namespace zorvik::git
