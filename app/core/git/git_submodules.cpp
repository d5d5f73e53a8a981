#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/transport/remote_access.h"
#include "core/git/url_rules.h"
#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/link_safe_checkout.h"

#include <algorithm>
#include <optional>

namespace zorvik {

namespace git {

namespace {

// How deep the update descends: the repository itself is depth 0, and a call at
// this depth still updates the submodules of its submodules.
constexpr int kMaxDescendDepth = 4;

// Runs one submodule transfer with the given credentials, inside the operation's
// transfer control.
using NetworkRunner =
    std::function<void(const GitCredentials*, const QString& url, const std::function<void(const NetworkSetup&)>&)>;

QStringList submoduleNames(git_repository* repo) {
    QStringList names;
    check(git_submodule_foreach(
        repo,
        [](git_submodule*, const char* name, void* payload) {
            static_cast<QStringList*>(payload)->append(QString::fromUtf8(name));
            return 0;
        },
        &names));
    return names;
}

Submodule lookupSubmodule(git_repository* repo, const QString& name) {
    git_submodule* raw = nullptr;
    check(git_submodule_lookup(&raw, repo, name.toUtf8().constData()));
    return Submodule(raw);
}

std::optional<QString> remoteUrlOf(git_repository* repo, const char* name) {
    try {
        const std::optional<RemoteAddresses> remote = remoteAddressesOf(repo, name);
        if (!remote || remote->url.isEmpty()) return std::nullopt;
        return remote->url;
    } catch (const LibGit2Exception&) {
        git_error_clear();
        return std::nullopt;
    }
}

// The remote libgit2 fetches a cloned submodule from: the remote of its
// branch's upstream, else "origin".
std::optional<QString> defaultRemoteUrl(git_repository* repo) {
    git_reference* rawHead = nullptr;
    if (git_repository_head(&rawHead, repo) == 0) {
        Reference head(rawHead);
        git_buf name = GIT_BUF_INIT;
        if (git_reference_is_branch(head.get()) &&
            git_branch_upstream_remote(&name, repo, git_reference_name(head.get())) == 0) {
            const QByteArray remoteName(name.ptr);
            git_buf_dispose(&name);
            return remoteUrlOf(repo, remoteName.constData());
        }
        git_buf_dispose(&name);
    }
    git_error_clear();
    return remoteUrlOf(repo, "origin");
}

// The address libgit2's update will contact for this submodule: a cloned one
// fetches from its own default remote; a missing one is cloned from the URL in
// the repository's configuration, which the update writes there first, resolved
// against the repository's remote when it is relative. None when there is none.
std::optional<QString> contactedUrl(git_repository* repo, git_submodule* submodule) {
    git_repository* rawChild = nullptr;
    if (git_submodule_open(&rawChild, submodule) == 0) {
        Repository child(rawChild);
        matchNamesByteForByte(child.get());
        return defaultRemoteUrl(child.get());
    }
    git_error_clear();
    git_config* rawConfig = nullptr;
    check(git_repository_config_snapshot(&rawConfig, repo));
    Config config(rawConfig);
    const QByteArray key = "submodule." + QByteArray(git_submodule_name(submodule)) + ".url";
    const char* configured = nullptr;
    if (git_config_get_string(&configured, config.get(), key.constData()) == 0) return fromUtf8(configured);
    git_error_clear();
    const char* url = git_submodule_url(submodule);
    if (!url) return std::nullopt;
    git_buf buf = GIT_BUF_INIT;
    if (git_submodule_resolve_url(&buf, repo, url) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const QString resolved = fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    return resolved;
}

// A login goes only to the very server it was made for: the same scheme, host
// and port as the top repository's "origin", judged on the address that is
// really contacted (a relative URL resolved), at every level.
const GitCredentials* credentialsFor(const std::optional<QString>& contacted, const std::optional<QString>& server,
                                     const GitCredentials* credentials) {
    if (!credentials || !contacted || !server) return nullptr;
    return url_rules::sameServer(*contacted, *server) ? credentials : nullptr;
}

// The commit checked out in the submodule's own repository; none while it is not
// cloned or has no commit.
std::optional<QString> checkedOutCommit(git_submodule* submodule) {
    git_repository* rawChild = nullptr;
    if (git_submodule_open(&rawChild, submodule) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    Repository child(rawChild);
    matchNamesByteForByte(child.get());
    git_oid head;
    if (git_reference_name_to_id(&head, child.get(), "HEAD") < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return oidToString(&head);
}

// A submodule is never written or read through a symbolic link: a link in its path
// (which a hostile tree can put there) would lead the update anywhere outside the
// working tree. git refuses it the same way.
void refuseLinkedPath(git_repository* repo, const QString& path) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return;
    const std::optional<QString> link = symbolicLinkIn(fromUtf8(workdir), path);
    if (!link) return;
    throw GitOperationException(
        QStringLiteral("„%1“ im Submodul-Pfad „%2“ ist ein symbolischer Link; durch ihn wird kein Submodul "
                       "gelesen oder geschrieben.").arg(*link, path),
        GitErrorKind::linkedPath, {path, *link});
}

// What libgit2's update leaves to do when the watch stopped its checkout: the
// recorded commit checked out without the entries a folder shadows, and HEAD on it.
void checkOutRecordedCommit(git_submodule* submodule) {
    const git_oid* recorded = git_submodule_index_id(submodule);
    if (!recorded) return;
    git_repository* rawChild = nullptr;
    check(git_submodule_open(&rawChild, submodule));
    Repository child(rawChild);
    matchNamesByteForByte(child.get());
    git_object* rawCommit = nullptr;
    check(git_object_lookup(&rawCommit, child.get(), recorded, GIT_OBJECT_COMMIT));
    Object commit(rawCommit);
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    checkoutKeepingFolders(child.get(), commit.get(), options);
    check(git_repository_set_head_detached(child.get(), recorded));
}

// Counts a submodule only when the update cloned it or moved its checked-out
// commit: one already at its recorded commit was not updated.
int updateSubmodulesOf(git_repository* repo, const GitCredentials* credentials, const std::optional<QString>& server,
                       const NetworkRunner& runner, const std::optional<QStringList>& paths, int depth) {
    int count = 0;
    for (const QString& name : submoduleNames(repo)) {
        Submodule submodule = lookupSubmodule(repo, name);
        const QString path = fromUtf8(git_submodule_path(submodule.get()));
        if (paths && !paths->contains(path)) continue;
        refuseLinkedPath(repo, path);
        const std::optional<QString> contacted = contactedUrl(repo, submodule.get());
        const std::optional<QString> before = checkedOutCommit(submodule.get());
        runner(credentialsFor(contacted, server, credentials), contacted.value_or(QString()),
               [&](const NetworkSetup& setup) {
            git_submodule_update_options options = GIT_SUBMODULE_UPDATE_OPTIONS_INIT;
            setup.applyTo(options.fetch_opts);
            ShadowWatch watch;
            options.checkout_opts = watch.watched(options.checkout_opts);
            // A submodule checked out already has working files the update may
            // write over: they are read as git reads them, in the submodule.
            Repository child;
            if (git_repository* rawChild = nullptr; git_submodule_open(&rawChild, submodule.get()) == 0) {
                child.reset(rawChild);
            }
            git_error_clear();
            std::optional<ReadBeforeWriting> reading;
            if (child) options.checkout_opts = reading.emplace(child.get()).watched(options.checkout_opts);
            int rc = git_submodule_update(submodule.get(), 1, &options);
            if (reading) rc = reading->finish(rc);
            if (rc != 0 && watch.shadowed()) {
                git_error_clear();
                checkOutRecordedCommit(submodule.get());
            } else {
                check(rc);
            }
        });
        if (checkedOutCommit(submodule.get()) != before) ++count;
        if (depth <= kMaxDescendDepth) {
            git_repository* rawChild = nullptr;
            check(git_submodule_open(&rawChild, submodule.get()));
            Repository child(rawChild);
            matchNamesByteForByte(child.get());
            count += updateSubmodulesOf(child.get(), credentials, server, runner, std::nullopt, depth + 1);
        }
    }
    return count;
}

}  // namespace

QList<SubmoduleInfo> readSubmodules(git_repository* repo) {
    QList<SubmoduleInfo> result;
    for (const QString& name : submoduleNames(repo)) {
        Submodule submodule = lookupSubmodule(repo, name);
        SubmoduleInfo info;
        info.path = fromUtf8(git_submodule_path(submodule.get()));
        info.url = fromUtf8(git_submodule_url(submodule.get()));
        if (const git_oid* recorded = git_submodule_index_id(submodule.get())) info.recordedId = oidToString(recorded);
        const char* workdir = git_repository_workdir(repo);
        if (workdir && symbolicLinkIn(fromUtf8(workdir), info.path)) {
            // Whatever the link leads to is not this submodule.
            info.initialized = false;
            result.append(info);
            continue;
        }
        unsigned int status = 0;
        check(git_submodule_status(&status, repo, name.toUtf8().constData(), GIT_SUBMODULE_IGNORE_UNSPECIFIED));
        if (const git_oid* checkedOut = git_submodule_wd_id(submodule.get()))
            info.checkedOutId = oidToString(checkedOut);
        info.initialized = !(status & GIT_SUBMODULE_STATUS_WD_UNINITIALIZED);
        info.commitChanged = status & GIT_SUBMODULE_STATUS_WD_MODIFIED;
        info.dirty = status & (GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED |
                               GIT_SUBMODULE_STATUS_WD_UNTRACKED);
        result.append(info);
    }
    std::sort(result.begin(), result.end(),
              [](const SubmoduleInfo& a, const SubmoduleInfo& b) { return a.path < b.path; });
    return result;
}

}  // namespace git

using namespace git;

QFuture<QList<SubmoduleInfo>> Libgit2GitService::submodules(const QString& path) const {
    return onRepo(path, [](git_repository* repo) { return readSubmodules(repo); });
}

QFuture<int> Libgit2GitService::updateSubmodules(const QString& path, GitCredentialsPtr credentials,
                                                 const std::optional<QStringList>& submodulePaths,
                                                 CancelTokenPtr cancel, ProgressCallback progress) const {
    return runWithProgress(std::move(progress), std::move(cancel),
                           [path, credentials, submodulePaths](const TransferControl& control) {
        Repository repo = openRepository(path);
        const NetworkRunner runner = [&control](const GitCredentials* given, const QString& url,
                                                const std::function<void(const NetworkSetup&)>& body) {
            runNetwork(given, NetworkOptions{url, &control, {}}, body);
        };
        // The credentials were resolved for this repository's "origin": that is
        // the one server they may go to, also from nested submodules.
        const std::optional<QString> server = remoteUrlOf(repo.get(), "origin");
        return updateSubmodulesOf(repo.get(), credentials.get(), server, runner, submodulePaths, 0);
    });
}

}  // namespace zorvik
