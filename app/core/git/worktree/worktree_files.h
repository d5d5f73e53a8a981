#pragma once

// Writing files into the working tree where libgit2's checkout does not: large
// files from the object store, restored large files, ".gitignore". A committed
// symbolic link must never redirect such a write outside the working tree, so a
// write goes to a temporary file created exclusively beside the target (never
// through a link) and is renamed over the target only when neither the target
// nor any folder on its way below the working tree is a link. Folders that are
// missing on the way are created.
//
// The platform seam: worktree_files_posix.cpp walks the folders with openat and
// O_NOFOLLOW; worktree_files_other.cpp checks each step with std::filesystem.

#include "core/git/git_errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zorvik::git {

// Where the new content comes from: the bytes themselves or a file to copy.
struct WorkingFileSource {
    static WorkingFileSource bytes(QByteArray content) { return {std::move(content), {}}; }
    static WorkingFileSource file(QString path) { return {{}, std::move(path)}; }

    QByteArray content;
    QString copyFrom;  // empty: take `content`
};

enum class WorkingFileWrite { written, blockedByLink };

// Replaces (or creates) the file at `path` ("/"-separated, relative) below the
// working-tree folder `workdir` with the source's content; executable files get
// the execute bits that the umask allows, as git checks them out. Answers
// blockedByLink, and writes nothing, when the target or a folder on its way is a
// symbolic link. A path that leaves the working tree fails with invalidPath;
// file-system failures escape as std::runtime_error with the system's text.
WorkingFileWrite writeWorkingFile(const QString& workdir, const QString& path, const WorkingFileSource& source,
                                  bool executable = false);

// True when the entry at `path` or a folder on its way below `workdir` is a
// symbolic link (nothing is followed).
bool linkOnTheWay(const QString& workdir, const QString& path);

// The error for files that were left alone because of a link on their way.
GitOperationException linkedPathError(const QStringList& paths);

// git's refusal to stage `path` (relative to the working tree), which lies beyond
// a symbolic link: a folder on its way is a link.
GitOperationException beyondLinkError(const QString& path);

}  // namespace zorvik::git
