#include "core/git/exit_cleanup.h"
#include "core/git/fetch/clone_steps.h"
#include "core/git/fetch/fetch_refs.h"
#include "core/git/integration.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/index/index_lock.h"
#include "core/git/libgit2_support.h"
#include "core/git/merge_routines.h"
#include "core/git/ref_routines.h"
#include "core/git/transport/remote_access.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/link_safe_checkout.h"
#include "core/git/repo_state.h"
#include "core/git/upstream_table.h"
#include "core/git/write_lane.h"

#include <QSet>

#include <filesystem>

namespace zorvik {

namespace git {

namespace {

// One fetch of "origin" with its configured refspecs; pruning and tags as the
// repository's configuration says (tags followed as git follows them), no proxy.
// `reflog`: git's reflog action for the refs it moves (null: "fetch origin").
// `intoCheckedOut`: a refspec may move a branch a worktree has checked out (see
// fetchFollowingTags).
void fetchOrigin(git_repository* repo, const GitCredentials* credentials, const TransferControl* control,
                 const char* reflog = nullptr, bool intoCheckedOut = false) {
    refuseBadFetchSettings(repo);
    Remote remote;
    QString url;
    std::exception_ptr lookupError;
    try {
        remote = originRemote(repo, credentials);
        url = fromUtf8(git_remote_url(remote.get()));
    } catch (...) {
        // A missing "origin" is classified like every other failure of the transfer.
        lookupError = std::current_exception();
    }
    network(credentials, NetworkOptions{url, control, {}}, [&](const NetworkSetup& setup) {
        if (lookupError) std::rethrow_exception(lookupError);
        git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
        setup.applyTo(options);
        options.proxy_opts.type = GIT_PROXY_NONE;
        fetchFollowingTags(repo, remote.get(), options, reflog, intoCheckedOut);
    });
}

GitOperationException noUpstream(const QString& name) {
    return GitOperationException(
        QStringLiteral("Der Branch %1 hat keinen Upstream, bitte zuerst auf dem Remote anlegen.").arg(name),
        GitErrorKind::noUpstream, {name});
}

// The branch's upstream resolved to its commit; null when there is none or its
// remote branch is gone.
Reference readUpstream(git_reference* branch) {
    const Reference ref = branchUpstream(git_reference_owner(branch), branch);
    if (!ref) return {};
    git_reference* resolved = nullptr;
    if (git_reference_resolve(&resolved, ref.get()) < 0) return {};
    return Reference(resolved);
}

Reference upstreamOf(git_repository* repo, git_reference* branch) {
    const QString name = fromUtf8(git_reference_shorthand(branch));
    git_reference* local = nullptr;
    if (git_branch_lookup(&local, repo, name.toUtf8().constData(), GIT_BRANCH_LOCAL) < 0) throw noUpstream(name);
    Reference localRef(local);
    Reference upstream = readUpstream(localRef.get());
    if (!upstream) throw noUpstream(name);
    return upstream;
}

bool canFastForward(git_repository* repo, const git_oid* from, const git_oid* to) {
    if (git_oid_equal(from, to)) return true;
    git_oid base;
    if (git_merge_base(&base, repo, from, to) < 0) return false;
    return git_oid_equal(&base, from);
}

bool isAbsent(const std::optional<QString>& value) {
    return !value || value->isEmpty();
}

PullOutcome integrateFetched(git_repository* repo, git_reference* branch, git_reference* upstream,
                             PullMode mode, const std::optional<QString>& email,
                             const std::optional<QString>& name) {
    if (mode == PullMode::merge) return integrate(repo, branch, upstream, OtherSide::fetched);
    const git_oid* tip = git_reference_target(branch);
    const git_oid* upstreamTip = git_reference_target(upstream);
    git_oid base;
    check(git_merge_base(&base, repo, tip, upstreamTip));
    if (git_oid_equal(&base, upstreamTip)) return PullOutcome::upToDate;
    if (git_oid_equal(&base, tip)) return integrate(repo, branch, upstream, OtherSide::fetched);
    if (mode == PullMode::fastForwardOnly) {
        throw GitOperationException(
            QStringLiteral("Lokale und entfernte Commits sind auseinandergelaufen. Bitte mergen oder neu aufsetzen."),
            GitErrorKind::pullDiverged);
    }
    if (isAbsent(name) || isAbsent(email)) {
        throw GitOperationException(QStringLiteral("Für einen Rebase werden Name und E-Mail gebraucht."),
                                    GitErrorKind::invalidAuthor);
    }
    // git's pull starts its rebase at the upstream's commit.
    const bool completed = startRebase(repo, fromUtf8(git_reference_name(upstream)), *email, *name, "pull",
                                       oidToString(upstreamTip).toStdString());
    return completed ? PullOutcome::rebased : PullOutcome::rebaseConflicts;
}

}  // namespace

}  // namespace git

using namespace git;

QFuture<void> Libgit2GitService::clone(GitCredentialsPtr credentials, const QString& targetPath, const QString& url,
                                       CancelTokenPtr cancel, ProgressCallback progress) const {
    return runWithProgress(std::move(progress), std::move(cancel),
                           [credentials, targetPath, url](const TransferControl& control) {
        refuseBadCloneSettings();
        const auto endpoint = endpointOf(credentials.get());
        const QString transferUrl = endpoint ? rewriteSshUrl(url, *endpoint) : url;
        // Until the clone is complete, a program ended meanwhile takes it away again,
        // as a failed clone is: the folder when it made it, otherwise what it put
        // into it. A folder that holds anything is refused before the clone writes.
        ExitCleanup unfinished;
        {
            const std::filesystem::path target = toFsPath(targetPath);
            std::error_code ec;
            if (!std::filesystem::exists(target, ec) && !ec) {
                unfinished = ExitCleanup(ExitCleanup::Kind::folder, targetPath.toStdString());
            } else if (std::filesystem::is_directory(target, ec) && std::filesystem::is_empty(target, ec) && !ec) {
                unfinished = ExitCleanup(ExitCleanup::Kind::folderContents, targetPath.toStdString());
            }
        }
        Repository repo;
        network(credentials.get(), NetworkOptions{transferUrl, &control, {}}, [&](const NetworkSetup& setup) {
            git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
            setup.applyTo(options);
            // A failure of the checkout (a filter driver's, a file that cannot be
            // written) is no network failure: it leaves as the engine's own error.
            const auto checkout = [](git_repository* made) {
                if (git_repository_head_unborn(made) != 0) return;
                try {
                    checkoutClone(made);
                } catch (const LibGit2Exception& e) {
                    // libgit2's own words name the path (an invalid one, a write that failed).
                    throw GitOperationException(e.message());
                }
            };
            // The question is a transfer of its own: the server may ask for the
            // login again, and it is offered once more.
            const auto askUnbornHead = [&](git_remote* origin) {
                return network(credentials.get(), NetworkOptions{transferUrl, &control, {}},
                               [&](const NetworkSetup& again) {
                    git_fetch_options asking = options;
                    again.applyTo(asking);
                    return unbornHeadOnServer(origin, asking);
                });
            };
            repo = cloneRepository(transferUrl, targetPath, options, checkout, askUnbornHead);
        });
        // The repository keeps the address the user gave; later transfers point it
        // at the endpoint again in memory.
        if (transferUrl != url) setOriginUrl(repo.get(), url);
        unfinished.release();
    });
}

QFuture<void> Libgit2GitService::fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel,
                                       ProgressCallback progress) const {
    return runWithProgress(std::move(progress), std::move(cancel),
                           [path, credentials](const TransferControl& control) {
        Repository repo = openRepository(path);
        fetchOrigin(repo.get(), credentials.get(), &control);
    });
}

QFuture<PullOutcome> Libgit2GitService::pull(const QString& path, GitCredentialsPtr credentials, PullMode mode,
                                             const std::optional<QString>& email,
                                             const std::optional<QString>& name, CancelTokenPtr cancel,
                                             ProgressCallback progress) const {
    return runWithProgress(std::move(progress), std::move(cancel),
                           [path, credentials, mode, email, name](const TransferControl& control) {
        Repository repo = openRepository(path);
        Reference branch = requireBranch(repo.get());
        if (isMergeInProgress(repo.get())) {
            throw GitOperationException(
                QStringLiteral("Ein Merge läuft bereits. Bitte zuerst abschließen oder abbrechen."),
                GitErrorKind::mergeRunning);
        }
        // git refuses a rebase over changed files before it transfers anything,
        // so that no remote-tracking ref moves for a pull that cannot finish.
        if (mode == PullMode::rebase) requireTrackedClean(repo.get());
        const git_oid before = *git_reference_target(branch.get());
        // git's pull lets its fetch move the checked-out branch where a refspec
        // names it, and then brings the working tree after it. Its reflogs say
        // "pull": the mode is a setting, no argument of the command.
        fetchOrigin(repo.get(), credentials.get(), &control, "pull", true);
        // Only the integration holds the write lane: the transfer itself changes
        // nothing but refs, each under libgit2's own lock file.
        const WriteLane lane(repo.get(), WriteLane::IndexNotLoaded{});
        {
            git_reference* reread = nullptr;
            check(git_reference_lookup(&reread, repo.get(), git_reference_name(branch.get())));
            branch = Reference(reread);
        }
        if (!git_oid_equal(&before, git_reference_target(branch.get()))) {
            writingIndex(repo.get(), [&] {
                git_commit* rawFrom = nullptr;
                check(git_commit_lookup(&rawFrom, repo.get(), &before));
                const Commit from(rawFrom);
                git_commit* rawTo = nullptr;
                check(git_commit_lookup(&rawTo, repo.get(), git_reference_target(branch.get())));
                const Commit to(rawTo);
                check(checkoutChangedPaths(repo.get(), from.get(), to.get()));
                IndexWrite::commitNow(repo.get());
            });
        }
        // The cancel token is honoured during the fetch only; the integration runs
        // to its end.
        Reference upstream = upstreamOf(repo.get(), branch.get());
        // Nothing new: the index stays untouched, and a lock another program holds
        // on it does not matter.
        if (canFastForward(repo.get(), git_reference_target(upstream.get()), git_reference_target(branch.get()))) {
            return PullOutcome::upToDate;
        }
        return writingIndex(repo.get(), [&] {
            return integrateFetched(repo.get(), branch.get(), upstream.get(), mode, email, name);
        });
    });
}

QFuture<BranchUpdateResult> Libgit2GitService::updateBranches(const QString& path, GitCredentialsPtr credentials,
                                                              const std::optional<QStringList>& branchNames,
                                                              CancelTokenPtr cancel,
                                                              ProgressCallback progress) const {
    return runWithProgress(std::move(progress), std::move(cancel),
                           [path, credentials, branchNames](const TransferControl& control) {
        Repository repo = openRepository(path);
        // The branch a running rebase will move is as good as checked out: moving
        // it now would break the rebase.
        std::optional<QString> current = rebasingBranch(repo.get());
        if (git_repository_head_detached(repo.get()) != 1) {
            git_reference* head = nullptr;
            if (git_repository_head(&head, repo.get()) == 0) {
                current = fromUtf8(git_reference_name(head));
                git_reference_free(head);
            }
        }
        std::optional<QSet<QString>> wanted;
        if (branchNames) wanted = QSet<QString>(branchNames->begin(), branchNames->end());

        fetchOrigin(repo.get(), credentials.get(), &control);
        const WriteLane lane(repo.get());

        BranchUpdateResult result;
        git_branch_iterator* rawIterator = nullptr;
        check(git_branch_iterator_new(&rawIterator, repo.get(), GIT_BRANCH_LOCAL));
        BranchIterator iterator(rawIterator);
        git_reference* rawRef = nullptr;
        git_branch_t type{};
        int rc = 0;
        while ((rc = git_branch_next(&rawRef, &type, iterator.get())) == 0) {
            Reference ref(rawRef);
            const char* rawName = nullptr;
            check(git_branch_name(&rawName, ref.get()));
            const QString name = fromUtf8(rawName);
            if (wanted && !wanted->contains(name)) continue;
            Reference upstream = readUpstream(ref.get());
            if (!upstream) {
                if (wanted) throw noUpstream(name);
                continue;
            }
            if (current && QStringLiteral("refs/heads/") + name == *current) continue;
            const git_oid* tip = git_reference_target(ref.get());
            const git_oid* upstreamTip = git_reference_target(upstream.get());
            if (!tip || !upstreamTip || git_oid_equal(tip, upstreamTip)) continue;
            if (canFastForward(repo.get(), tip, upstreamTip)) {
                git_reference* moved = nullptr;
                check(git_reference_set_target(&moved, ref.get(), upstreamTip, nullptr));
                git_reference_free(moved);
                result.updated.append(name);
            } else if (!canFastForward(repo.get(), upstreamTip, tip)) {
                result.diverged.append(name);
            }
        }
        if (rc != GIT_ITEROVER) check(rc);
        return result;
    });
}

}  // namespace zorvik
