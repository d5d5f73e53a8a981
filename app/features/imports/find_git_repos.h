#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

namespace zorvik {

// The git repositories below a folder: their paths (absolute, as found, sorted by
// UTF-16 code units) and whether the search stopped at its limit.
struct GitRepoSearch {
    QStringList paths;
    bool truncated = false;
};

namespace git_repo_search {
// Repositories are found at depths 0 to `maxDepth` below the root.
constexpr int maxDepth = 4;
// The search stops at once when one more than this would be recorded.
constexpr int maxRepositories = 500;
}  // namespace git_repo_search

// Searches breadth first, level by level in sorted order: a folder whose ".git"
// exists as anything (folder, file, or link that resolves) is a repository and is not
// entered; other folders are listed, without hidden ones and "node_modules". Links
// are followed, but every real folder is visited once, so a link back into the tree
// ends and two links to one folder list it once. A folder that cannot be listed
// gives what was listed before the failure. Never fails: a missing root gives
// nothing. `beforeListing` (tests only) runs before each folder is listed.
GitRepoSearch findGitReposNow(const QString& root, const std::function<void(const QString&)>& beforeListing = {});

// findGitReposNow on a background worker.
QFuture<GitRepoSearch> findGitRepos(const QString& root);

}  // namespace zorvik
