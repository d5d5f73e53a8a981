#include "core/git/libgit2_git_service.h"

#include "core/git/libgit2_support.h"
#include "core/git/repo_state.h"

#include <QFileInfo>

namespace zorvik {

using namespace zorvik::git;

QFuture<CloneHealth> Libgit2GitService::health(const QString& path) const {
    return onOwnWorker([path]() -> CloneHealth {
        const QFileInfo info(path);  // follows links
        if (!info.isDir()) return info.exists() ? CloneHealth::notARepository : CloneHealth::missing;
        git_repository* raw = nullptr;
        // Open exactly this folder: a clone folder that lost its .git must not be
        // taken for a repository further up.
        if (git_repository_open_ext(&raw, path.toUtf8().constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                    nullptr) < 0) {
            return CloneHealth::notARepository;
        }
        Repository repo(raw);
        matchNamesByteForByte(repo.get());
        // A bare repository has no working tree to work in.
        if (git_repository_is_bare(repo.get())) return CloneHealth::notARepository;
        return CloneHealth::ok;
    });
}

QFuture<SyncSummary> Libgit2GitService::summary(const QString& path) const {
    return onRepo(path, [](git_repository* repo) -> SyncSummary {
        SyncSummary result;
        requireHeadObject(repo);
        if (git_repository_head_unborn(repo) == 1) {
            result.unborn = true;
            return result;
        }
        if (git_repository_head_detached(repo) == 1) return result;
        git_reference* raw = nullptr;
        check(git_repository_head(&raw, repo));
        Reference head(raw);
        result.branch = fromUtf8(git_reference_shorthand(head.get()));
        if (const auto t = tracking(repo, head.get())) {
            result.upstream = t->upstream;
            result.ahead = t->ahead;
            result.behind = t->behind;
        }
        return result;
    });
}

}  // namespace zorvik
