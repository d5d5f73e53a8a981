#include "core/git/fetch/clone_steps.h"

#include "core/git/fetch/clone_refs.h"
#include "core/git/fetch/connected_fetch.h"
#include "core/git/fetch/excluded_refs.h"
#include "core/git/memory_config.h"
#include "core/git/pack/received_pack.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/transport/unborn_head.h"
#include "core/git/url_rules.h"

#include <git2/sys/config.h>

#include <QByteArray>
#include <QFileInfo>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zorvik::git {

namespace {

// ---- HEAD ----------------------------------------------------------------------

void trackOrigin(git_repository* repo, const std::string& branch, const std::string& merge) {
    git_config* rawConfig = nullptr;
    check(git_repository_config(&rawConfig, repo));
    const Config config(rawConfig);
    check(git_config_set_string(config.get(), ("branch." + branch + ".remote").c_str(), "origin"));
    check(git_config_set_string(config.get(), ("branch." + branch + ".merge").c_str(), merge.c_str()));
}

// The fetch refspec of `origin` whose source matches `name`; none when none does.
const git_refspec* fetchSpecFor(git_remote* origin, const char* name) {
    const size_t count = git_remote_refspec_count(origin);
    for (size_t i = 0; i < count; ++i) {
        const git_refspec* refspec = git_remote_get_refspec(origin, i);
        if (git_refspec_direction(refspec) == GIT_DIRECTION_FETCH && git_refspec_src_matches(refspec, name)) return refspec;
    }
    return nullptr;
}

std::string transformed(const git_refspec* refspec, const char* name) {
    git_buf out = GIT_BUF_INIT;
    check(git_refspec_transform(&out, refspec, name));
    std::string result(out.ptr, out.size);
    git_buf_dispose(&out);
    return result;
}

void pointRemoteHead(git_repository* repo, const std::string& target, const char* reflogMessage) {
    git_reference* raw = nullptr;
    check(git_reference_symbolic_create(&raw, repo, "refs/remotes/origin/HEAD", target.c_str(), 1, reflogMessage));
    git_reference_free(raw);
    logClonedSymbolicRef(repo, "refs/remotes/origin/HEAD", reflogMessage);
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void throwIfCancelled(const std::function<bool()>& cancelled) {
    if (cancelled()) throw LibGit2Exception(GIT_EUSER, GIT_ERROR_NONE, QStringLiteral("cancelled"));
}

// ---- The remote ----------------------------------------------------------------

// The remote "origin" of `url`, in the configuration too. libgit2 reads
// fetch.prune as it looks the remote up and fails on a value that is no boolean, one git's
// clone never reads (a clone prunes nothing; the user's settings may hold it): a
// "false" in memory, above the files, stands in front of it for this clone.
Remote createOrigin(git_repository* repo, const QByteArray& url) {
    git_config* rawConfig = nullptr;
    check(git_repository_config(&rawConfig, repo));
    const Config config(rawConfig);
    int prune = 0;
    const int read = git_config_get_bool(&prune, config.get(), "fetch.prune");
    git_error_clear();
    if (read < 0 && read != GIT_ENOTFOUND) {
        auto entries = std::make_shared<std::vector<StoredConfigEntry>>(
            std::vector<StoredConfigEntry>{{"fetch.prune", "false", true, 0, GIT_CONFIG_LEVEL_APP}});
        git_config_backend* backend = newMemoryConfig(std::move(entries));
        if (const int added = git_config_add_backend(config.get(), backend, GIT_CONFIG_LEVEL_APP, repo, 0); added < 0) {
            backend->free(backend);
            check(added);
        }
    }
    // What git_remote_create writes, in its order; the remote is then looked up as
    // every transfer's is, past libgit2's passes for "insteadOf" (excluded_refs.h).
    check(git_config_set_string(config.get(), "remote.origin.url", url.constData()));
    check(git_remote_add_fetch(repo, "origin", "+refs/heads/*:refs/remotes/origin/*"));
    return lookupRemote(repo, "origin");
}

// ---- Clean-up --------------------------------------------------------------------

void removeClone(const std::filesystem::path& path, bool existed) {
    std::error_code error;
    if (!existed) {
        std::filesystem::remove_all(path, error);
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace

void settleClonedHead(git_repository* repo, git_remote* origin, const char* reflogMessage) {
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, origin));
    if (count == 0 || std::strcmp(heads[0]->name, "HEAD") != 0) {
        // Nothing to check out: the initial branch stays unborn, ready to track.
        git_reference* rawHead = nullptr;
        check(git_reference_lookup(&rawHead, repo, "HEAD"));
        const Reference head(rawHead);
        const char* initial = git_reference_symbolic_target(head.get());
        if (!initial || !startsWith(initial, "refs/heads/")) return;
        trackOrigin(repo, initial + std::strlen("refs/heads/"), initial);
        return;
    }
    const git_remote_head* remoteHead = heads[0];
    git_buf defaultBranch = GIT_BUF_INIT;
    const int rc = git_remote_default_branch(&defaultBranch, origin);
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        check(git_repository_set_head_detached(repo, &remoteHead->oid));
        return;
    }
    check(rc);
    const std::string target(defaultBranch.ptr, defaultBranch.size);
    git_buf_dispose(&defaultBranch);

    // The commit is that of the ref HEAD names, as git takes it: the server's
    // HEAD line may show another one (it moved in between, say), or one it never
    // sends.
    const git_remote_head* pointed = nullptr;
    for (size_t i = 1; i < count && !pointed; ++i) {
        if (target == heads[i]->name) pointed = heads[i];
    }
    const git_oid* tip = pointed ? &pointed->oid : &remoteHead->oid;
    const git_refspec* refspec = fetchSpecFor(origin, target.c_str());
    if (refspec && startsWith(target.c_str(), "refs/heads/")) {
        pointRemoteHead(repo, transformed(refspec, target.c_str()), reflogMessage);
        const std::string name = target.substr(std::strlen("refs/heads/"));
        git_commit* rawCommit = nullptr;
        check(git_commit_lookup(&rawCommit, repo, tip));
        const Commit commit(rawCommit);
        git_reference* rawBranch = nullptr;
        const int created = git_reference_create(&rawBranch, repo, target.c_str(), tip, 0, reflogMessage);
        // A branch the fetch made already (a refspec of the user's) is kept as it is.
        if (created == GIT_EEXISTS) {
            git_error_clear();
            return;
        }
        check(created);
        const Reference branch(rawBranch);
        trackOrigin(repo, name, target);
        check(git_repository_set_head(repo, target.c_str()));
        return;
    }
    // Not a branch (a tag, say): git detaches HEAD at the commit it leads to, and
    // origin/HEAD names the reference when the clone fetched it.
    if (pointed) {
        if (refspec) {
            pointRemoteHead(repo, transformed(refspec, target.c_str()), reflogMessage);
        } else if (startsWith(target.c_str(), "refs/tags/")) {
            pointRemoteHead(repo, target, reflogMessage);
        }
    }
    check(git_repository_set_head_detached(repo, tip));
}

std::optional<std::string> unbornHeadOnServer(git_remote* origin, const git_fetch_options& options) {
    git_remote* rawProbe = nullptr;
    check(git_remote_dup(&rawProbe, origin));
    const Remote probeRemote(rawProbe);
    std::vector<std::string> headers;
    for (size_t i = 0; i < options.custom_headers.count; ++i) headers.emplace_back(options.custom_headers.strings[i]);
    headers.emplace_back("Git-Protocol: version=2");
    std::vector<char*> pointers;
    for (std::string& header : headers) pointers.push_back(header.data());
    git_remote_connect_options connect = GIT_REMOTE_CONNECT_OPTIONS_INIT;
    connect.callbacks = options.callbacks;
    connect.proxy_opts = options.proxy_opts;
    connect.follow_redirects = options.follow_redirects;
    connect.custom_headers = {pointers.data(), pointers.size()};
    const UnbornHeadProbe probe;
    if (git_remote_connect_ext(probeRemote.get(), GIT_DIRECTION_FETCH, &connect) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    git_remote_disconnect(probeRemote.get());
    return probe.target();
}

Repository cloneRepository(const QString& url, const QString& path, const git_fetch_options& fetchOptions,
                           const std::function<void(git_repository*)>& checkout, const UnbornHeadQuestion& askUnbornHead) {
    const std::filesystem::path target = std::filesystem::u8path(path.toStdString());
    std::error_code error;
    const bool existed = std::filesystem::exists(target, error);
    if (existed && !(std::filesystem::is_directory(target, error) && std::filesystem::is_empty(target, error))) {
        git_error_set_str(GIT_ERROR_INVALID, ("'" + path.toStdString() + "' exists and is not an empty directory").c_str());
        check(GIT_EEXISTS);
    }
    git_repository* rawRepo = nullptr;
    check(git_repository_init(&rawRepo, path.toUtf8().constData(), 0));
    Repository repo(rawRepo);
    matchNamesByteForByte(repo.get());
    bool keep = false;
    try {
        // A folder given by a relative path is stored as its absolute one.
        QString remoteUrl = url;
        const QFileInfo local(url);
        if (local.isRelative() && local.isDir()) remoteUrl = local.canonicalFilePath();
        const Remote origin = createOrigin(repo.get(), remoteUrl.toUtf8());
        // The pack goes to our own indexer: a clone starts from nothing, so its
        // pack is never thin.
        ReceivedPacks received(repo.get(), ReceivedPacks::Indexer::threaded);
        git_fetch_options options = fetchOptions;
        options.update_fetchhead = 0;
        options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_ALL;
        // Written as git writes it: the password of the address stays in the
        // configuration, out of the reflogs every tool reads.
        const std::string reflog = "clone: from " + url_rules::anonymized(remoteUrl).toStdString();
        // The refs are written here, as git's clone writes them, not by libgit2's
        // fetch, and only once everything they lead to is here; the advertisement
        // stays readable after the disconnect.
        downloadConnected(origin.get(), nullptr, options, ReceivingFor::clone, &received);
        const std::shared_ptr<TransferAbort> abort = TransferScope::current();
        const auto cancelled = [&abort] { return abort->cancelled(); };
        throwIfCancelled(cancelled);
        writeClonedRefs(repo.get(), origin.get(), cancelled);
        throwIfCancelled(cancelled);
        const git_remote_head** heads = nullptr;
        size_t count = 0;
        check(git_remote_ls(&heads, &count, origin.get()));
        const auto unborn = count == 0 && askUnbornHead ? askUnbornHead(origin.get()) : std::nullopt;
        if (unborn) {
            throwIfCancelled(cancelled);
            // No reflog: HEAD leads to no commit yet, and git writes none.
            check(git_repository_set_head(repo.get(), unborn->c_str()));
        }
        throwIfCancelled(cancelled);
        settleClonedHead(repo.get(), origin.get(), reflog.c_str());
        throwIfCancelled(cancelled);
        if (checkout) {
            try {
                checkout(repo.get());
            } catch (...) {
                // Only a cancel undoes a clone whose checkout failed: otherwise the
                // repository stays, as git leaves it, for the files to be inspected.
                if (!cancelled()) {
                    keep = true;
                }
                throw;
            }
            throwIfCancelled(cancelled);
        }
    } catch (...) {
        if (keep) throw;
        repo.reset();
        removeClone(target, existed);
        throw;
    }
    return repo;
}

}  // namespace zorvik::git
