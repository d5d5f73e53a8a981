#pragma once

// libgit2 looks the "diff" attribute up for every file and side whose content a
// diff compares. In a repository with a working tree each lookup first resolves
// the file's folder through the file system (realpath, one readlink per folder of
// the whole path) and asks whether the path is a folder; for a commit of 10,000
// files that is most of the listing's time. A bare handle on the same git folder
// reads the same attribute files (the index's, the repository's, the user's and
// the system's) without touching the working tree. It is used only where its
// lookups provably answer alike: see attributesReadAlike.

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QList>

namespace zorvik::git {

// A bare handle on `repo`'s git folder sharing `repo`'s index object; empty for a
// bare repository (which needs none), a linked worktree, a working tree that
// cannot be read plainly (see plainAttributeFiles) or whose file system ignores
// case (core.ignorecase), or when it cannot be opened.
Repository bareAttributeView(git_repository* repo);

// True when lookups of the attributes of `paths` in the bare `view` answer what
// they answer in `repo`. They do when the working tree adds nothing: on the way to
// every path each folder's ".gitattributes" is either missing from the working
// tree or the very blob the index holds for it, no folder on the way and no path is
// a link, no path is a folder (a pattern for folders would match it), and the top
// folder's rules (working tree or index) define no macros (which only the working
// tree's top folder may). The files outside the working tree are read alike by both.
bool attributesReadAlike(git_repository* repo, git_repository* view, const QList<QByteArray>& paths);

}  // namespace zorvik::git
