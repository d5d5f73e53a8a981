#include "features/imports/find_git_repos.h"

#include "core/async/worker.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace zorvik {

namespace {

// Plain comparison of UTF-16 code units, independent of the locale.
void sortPlain(QStringList& list) {
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
}

struct Folder {
    QString path;       // as found: the root's absolute path and the names below it
    QString canonical;  // the real folder, which identifies it
};

bool isRepository(const QString& folder) {
    // exists() follows a link and is false for one that leads nowhere.
    return QFileInfo::exists(folder + QStringLiteral("/.git"));
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool skipped(const QString& name) {
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("node_modules");
}

}  // namespace

GitRepoSearch findGitReposNow(const QString& root, const std::function<void(const QString&)>& beforeListing) {
    GitRepoSearch result;
    const QFileInfo rootInfo(root);
    if (root.isEmpty() || !rootInfo.isDir()) return result;
    const QString rootPath = QDir::cleanPath(rootInfo.absoluteFilePath());
    const QString rootCanonical = rootInfo.canonicalFilePath();
    if (rootCanonical.isEmpty()) return result;

    // Every real folder is entered once: a link back up the tree or a second link to
    // one folder would otherwise list it again, up to the depth limit.
    QSet<QString> seen{rootCanonical};
    QList<Folder> level{{rootPath, rootCanonical}};
    for (int depth = 0; !level.isEmpty(); ++depth) {
        QList<Folder> next;
        for (const Folder& folder : level) {
            if (isRepository(folder.path)) {
                if (result.paths.size() == git_repo_search::maxRepositories) {
                    result.truncated = true;
                    sortPlain(result.paths);
                    return result;
                }
                result.paths << folder.path;
                continue;
            }
            if (depth == git_repo_search::maxDepth) continue;
            if (beforeListing) beforeListing(folder.path);
            // A folder that cannot be listed (gone, no access) simply yields no entries.
            QDirIterator it(folder.path, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                it.next();
                const QFileInfo entry = it.fileInfo();
                const QString name = entry.fileName();
                if (skipped(name) || !entry.isDir()) continue;
                // A link is resolved; a plain folder's real path follows from its parent's
                // without another look at the disk.
                const bool link = entry.isSymbolicLink() || entry.isJunction();
                const QString canonical = link ? entry.canonicalFilePath() : joined(folder.canonical, name);
                if (canonical.isEmpty() || seen.contains(canonical)) continue;
                next.append(Folder{joined(folder.path, name), canonical});
            }
        }
        std::sort(next.begin(), next.end(), [](const Folder& a, const Folder& b) {
            return QString::compare(a.path, b.path, Qt::CaseSensitive) < 0;
        });
        // Of several paths to one folder on this level, the first in search order stays.
        level.clear();
        for (Folder& folder : next) {
            if (seen.contains(folder.canonical)) continue;
            seen.insert(folder.canonical);
            level.append(std::move(folder));
        }
    }
    sortPlain(result.paths);
    return result;
}

QFuture<GitRepoSearch> findGitRepos(const QString& root) {
    return runOnWorker([root] { return findGitReposNow(root); });
}

}  // namespace zorvik
