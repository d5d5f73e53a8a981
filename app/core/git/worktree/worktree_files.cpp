/*
 * Detects symbolic links on the way from the working-tree folder to a path, and builds the two
 * errors that report a write or a staging refused because of such a link.
 */
#include "core/git/worktree/worktree_files.h"

#include "core/git/worktree/fs_support.h"

namespace zorvik::git {

bool linkOnTheWay(const QString& workdir, const QString& path) {
    QString prefix = workdir.endsWith(u'/') ? workdir : workdir + u'/';
    // Empty parts are skipped, so "a//b/" checks "a" and then "a/b". An empty path checks nothing
    // and answers false.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        prefix += part;
        switch (entryType(prefix)) {
        case std::filesystem::file_type::symlink: return true;
        case std::filesystem::file_type::directory: break;
        default: return false;  // missing or a file: nothing further can be a link
        }
        prefix += u'/';
    }
    return false;
}

GitOperationException linkedPathError(const QStringList& paths) {
    // The joined list is both the tail of the message and the error's single argument.
    const QString list = paths.join(QStringLiteral(", "));
    return GitOperationException(
        QStringLiteral("Nicht geschrieben, weil die Datei oder einer ihrer Ordner ein symbolischer Link ist: ") + list,
        GitErrorKind::linkedPath, {list});
}

GitOperationException beyondLinkError(const QString& path) {
    return GitOperationException(QStringLiteral("'%1' is beyond a symbolic link").arg(path), GitErrorKind::beyondLink,
                                 {path});
}

}  // namespace zorvik::git
