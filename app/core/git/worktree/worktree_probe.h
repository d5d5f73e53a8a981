#pragma once

// Reading the working tree the way libgit2's attribute lookups see it, so that an
// operation on stored trees can tell whether those lookups may skip the working
// tree (see attribute_view.h).
//
// The platform seam: worktree_probe_posix.cpp looks with lstat and readdir; on
// other platforms nothing is known and callers keep the library's own lookups.

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

namespace zorvik::git {

// For each folder on the way to one of `paths` ("/"-separated, relative; "" is the
// top folder): the content of the ".gitattributes" file the working tree `workdir`
// (absolute, ending in "/") holds there, or nothing where there is none. No answer
// when a lookup would not follow the plain path: `workdir` is not its own real
// path, a folder on the way or a path's entry is a link, a path's entry is a folder
// or anything but a file, a ".gitattributes" is not a plain file, a path has an
// empty, "." or ".." part, or something cannot be read. Missing folders and files
// are plain (the lookups then walk the path as it is written).
std::optional<QHash<QByteArray, std::optional<QByteArray>>> plainAttributeFiles(const QByteArray& workdir,
                                                                                const QList<QByteArray>& paths);

// Whether the file system of the working tree `workdir` (absolute, ending in "/")
// tells names apart that differ only in case: true when it does, false when one
// name reaches the other's file, nothing when that cannot be seen.
std::optional<bool> namesKeepCase(const QByteArray& workdir);

}  // namespace zorvik::git
