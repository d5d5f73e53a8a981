#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/remote_access.h"
#include "core/git/url_rules.h"

#include <algorithm>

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

bool isRelative(const QString& url) {
    return url.startsWith(QLatin1String("./")) || url.startsWith(QLatin1String("../"));
}

std::optional<QString> originUrl(git_repository* repo) {
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, repo, "origin") < 0) return std::nullopt;
    Remote remote(raw);
    const char* url = git_remote_url(remote.get());
    if (!url) return std::nullopt;
    return fromUtf8(url);
}

// A login is handed on only to a submodule on the very same server as "origin"
// (scheme, host and port), or to one addressed relative to it.
const GitCredentials* credentialsFor(const QString& url, const std::optional<QString>& origin,
                                     const GitCredentials* credentials) {
    if (isRelative(url)) return credentials;
    if (!origin) return nullptr;
    if (url_rules::hostOf(url).isEmpty()) return nullptr;
    return url_rules::sameServer(url, *origin) ? credentials : nullptr;
}

QString resolvedUrl(git_repository* repo, const QString& url) {
    git_buf buf = GIT_BUF_INIT;
    if (git_submodule_resolve_url(&buf, repo, url.toUtf8().constData()) < 0) return url;
    const QString result = fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    return result;
}

int updateSubmodulesOf(git_repository* repo, const GitCredentials* credentials, const NetworkRunner& runner,
                       const std::optional<QStringList>& paths, int depth) {
    const std::optional<QString> origin = originUrl(repo);
    int count = 0;
    for (const QString& name : submoduleNames(repo)) {
        Submodule submodule = lookupSubmodule(repo, name);
        const QString path = fromUtf8(git_submodule_path(submodule.get()));
        if (paths && !paths->contains(path)) continue;
        const QString url = fromUtf8(git_submodule_url(submodule.get()));
        runner(credentialsFor(url, origin, credentials), resolvedUrl(repo, url), [&](const NetworkSetup& setup) {
            git_submodule_update_options options = GIT_SUBMODULE_UPDATE_OPTIONS_INIT;
            setup.applyTo(options.fetch_opts);
            check(git_submodule_update(submodule.get(), 1, &options));
        });
        ++count;
        if (depth <= kMaxDescendDepth) {
            git_repository* rawChild = nullptr;
            check(git_submodule_open(&rawChild, submodule.get()));
            Repository child(rawChild);
            count += updateSubmodulesOf(child.get(), credentials, runner, std::nullopt, depth + 1);
        }
    }
    return count;
}

}  // namespace

QList<SubmoduleInfo> readSubmodules(git_repository* repo) {
    QList<SubmoduleInfo> result;
    for (const QString& name : submoduleNames(repo)) {
        Submodule submodule = lookupSubmodule(repo, name);
        unsigned int status = 0;
        check(git_submodule_status(&status, repo, name.toUtf8().constData(), GIT_SUBMODULE_IGNORE_UNSPECIFIED));
        SubmoduleInfo info;
        info.path = fromUtf8(git_submodule_path(submodule.get()));
        info.url = fromUtf8(git_submodule_url(submodule.get()));
        if (const git_oid* recorded = git_submodule_index_id(submodule.get())) info.recordedId = oidToString(recorded);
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
        return updateSubmodulesOf(repo.get(), credentials.get(), runner, submodulePaths, 0);
    });
}

}  // namespace zorvik
