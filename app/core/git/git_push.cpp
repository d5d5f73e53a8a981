#include "core/git/lfs/lfs_transfer.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/transport/remote_access.h"
#include "core/git/repo_state.h"
#include "core/git/upstream_table.h"

namespace zorvik {

namespace git {

namespace {

GitOperationException rejected(const QStringList& lines) {
    const QString text = lines.join(u'\n');
    return GitOperationException(text, GitErrorKind::pushRejected, {text});
}

// The URL a push to "origin" contacts.
QString pushUrlOf(git_remote* remote) {
    const QString pushUrl = fromUtf8(git_remote_pushurl(remote));
    return pushUrl.isEmpty() ? fromUtf8(git_remote_url(remote)) : pushUrl;
}

// Runs `body` on "origin" inside the network wrapper, once for every address git
// pushes to (a remote may have several), and collects the refusals the servers
// report per reference. As git's push, a failure at one address does not stop the
// push to the next; the first failure is thrown once all were tried. A missing
// "origin" is classified like every other failure of the transfer.
template <typename Body>
QStringList onOrigin(git_repository* repo, const GitCredentials* credentials, Body&& body) {
    QStringList addresses;
    try {
        if (const std::optional<RemoteAddresses> origin = remoteAddressesOf(repo, "origin")) addresses = origin->pushUrls;
    } catch (...) {
        // Left for the lookup of the remote below, which fails in its own words.
    }
    if (addresses.isEmpty()) addresses.append(QString());
    const std::optional<SshEndpoint> endpoint = endpointOf(credentials);
    QStringList rejections;
    std::exception_ptr firstFailure;
    for (const QString& address : addresses) {
        Remote remote;
        QString url;
        std::exception_ptr lookupError;
        try {
            remote = originRemote(repo, credentials);
            if (!address.isEmpty()) {
                const QString contacted = endpoint ? rewriteSshUrl(address, *endpoint) : address;
                check(git_remote_set_instance_pushurl(remote.get(), contacted.toUtf8().constData()));
            }
            url = pushUrlOf(remote.get());
        } catch (...) {
            lookupError = std::current_exception();
        }
        NetworkOptions options{url, nullptr, [&rejections](const QString& reference, const QString& message) {
                                   if (!message.isEmpty()) rejections << reference + QStringLiteral(": ") + message;
                               }};
        try {
            network(credentials, options, [&](const NetworkSetup& setup) {
                if (lookupError) std::rethrow_exception(lookupError);
                body(remote.get(), setup);
            });
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
    return rejections;
}

// What the server holds at `ref` (a full name), read from the push connection's
// list of refs (connected first if it is not); nothing when it has no such ref.
std::optional<git_oid> serverValue(git_remote* remote, const NetworkSetup& setup, const QString& ref) {
    if (!git_remote_connected(remote)) {
        git_remote_connect_options connect = GIT_REMOTE_CONNECT_OPTIONS_INIT;
        connect.callbacks = setup.callbacks;
        connect.follow_redirects = setup.redirects;
        check(git_remote_connect_ext(remote, GIT_DIRECTION_PUSH, &connect));
    }
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));
    const QByteArray wanted = ref.toUtf8();
    for (size_t i = 0; i < count; ++i) {
        if (wanted == heads[i]->name) return heads[i]->oid;
    }
    return std::nullopt;
}

// git never moves a tag the server holds without "+" ("already exists"), where
// libgit2 sends the update and lets the server decide (a moved lightweight tag is
// overwritten). Checked on the connection that pushes, before anything is sent.
void refuseMovingTags(git_remote* remote, const NetworkSetup& setup, const QString& refspec) {
    if (refspec.startsWith(u'+')) return;
    const qsizetype colon = refspec.indexOf(u':');
    const QString source = colon < 0 ? refspec : refspec.left(colon);
    const QString destination = colon < 0 ? refspec : refspec.mid(colon + 1);
    if (source.isEmpty() || !destination.startsWith(QStringLiteral("refs/tags/"))) return;
    git_object* rawLocal = nullptr;
    check(git_revparse_single(&rawLocal, git_remote_owner(remote), source.toUtf8().constData()));
    const Object local(rawLocal);
    const std::optional<git_oid> held = serverValue(remote, setup, destination);
    if (held && !git_oid_equal(&*held, git_object_id(local.get()))) {
        const QString name = destination.mid(10);
        throw rejected({QStringLiteral("! [rejected] %1 -> %1 (already exists)").arg(name)});
    }
}

void pushRefspec(git_remote* remote, const NetworkSetup& setup, const QString& refspec) {
    refuseMovingTags(remote, setup, refspec);
    const QByteArray bytes = refspec.toUtf8();
    char* strings[] = {const_cast<char*>(bytes.constData())};
    const git_strarray array{strings, 1};
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    setup.applyTo(options);
    check(git_remote_push(remote, &array, &options));
}

void sendRefspec(git_repository* repo, const GitCredentials* credentials, const QString& refspec) {
    const QStringList rejections = onOrigin(repo, credentials, [&](git_remote* remote, const NetworkSetup& setup) {
        pushRefspec(remote, setup, refspec);
    });
    if (!rejections.isEmpty()) throw rejected(rejections);
}

// Deletes the server's `ref` (a full name; `name` as the user named it). git
// deletes nothing the server does not have: the server would report success
// where there was nothing to delete, and the user would believe a branch gone
// that lives on under another name.
void sendDeletion(git_repository* repo, const GitCredentials* credentials, const QString& ref, const QString& name) {
    const QStringList rejections = onOrigin(repo, credentials, [&](git_remote* remote, const NetworkSetup& setup) {
        if (!serverValue(remote, setup, ref)) {
            throw rejected({QStringLiteral("unable to delete '%1': remote ref does not exist").arg(name)});
        }
        pushRefspec(remote, setup, u':' + ref);
    });
    if (!rejections.isEmpty()) throw rejected(rejections);
}

// Gives the branch the upstream "origin/<name>" when it has none; never fails.
void trackIfMissing(git_repository* repo, git_reference* reference) {
    const QByteArray name = QByteArray(git_reference_shorthand(reference));
    git_reference* rawBranch = nullptr;
    if (git_branch_lookup(&rawBranch, repo, name.constData(), GIT_BRANCH_LOCAL) < 0) {
        git_error_clear();
        return;
    }
    Reference branch(rawBranch);
    if (branchUpstream(repo, branch.get())) return;
    if (git_branch_set_upstream(branch.get(), ("origin/" + name).constData()) < 0) git_error_clear();
}

// The local branch `name`; branchMissing when there is none.
Reference localBranch(git_repository* repo, const QString& name) {
    git_reference* raw = nullptr;
    const QByteArray full = (QStringLiteral("refs/heads/") + name).toUtf8();
    if (git_reference_lookup(&raw, repo, full.constData()) < 0) {
        git_error_clear();
        throw GitOperationException(QStringLiteral("Den Branch „%1“ gibt es nicht.").arg(name),
                                    GitErrorKind::branchMissing, {name});
    }
    return Reference(raw);
}

void pushWork(const QString& path, const std::optional<QString>& branchName, const GitCredentials* credentials) {
    Repository repo = openRepository(path);
    Reference reference = branchName ? localBranch(repo.get(), *branchName) : requireBranch(repo.get());
    git_oid tip;
    check(git_reference_name_to_id(&tip, repo.get(), git_reference_name(reference.get())));
    uploadLfsObjects(repo.get(), oidToString(&tip), credentials);
    const QString ref = fromUtf8(git_reference_name(reference.get()));
    sendRefspec(repo.get(), credentials, ref + u':' + ref);
    trackIfMissing(repo.get(), reference.get());
}

GitOperationException leaseFailed(const QString& shortName) {
    return GitOperationException(QStringLiteral("Auf dem Server gibt es neue Commits. Bitte zuerst abrufen."),
                                 GitErrorKind::leaseFailed, {shortName});
}

// The lease is checked on the connection that pushes: libgit2 sends the listed id
// as the old value of the update, so the server itself refuses the update when the
// branch moved after the listing, and no window is left in which another push
// could be overwritten. The branch is named by the caller, not taken from HEAD: the
// user confirmed that one, and HEAD may have moved to another branch since.
void forcePushWithLease(const QString& path, const QString& branchName, const GitCredentials* credentials) {
    Repository repo = openRepository(path);
    Reference branch = localBranch(repo.get(), branchName);
    const QString ref = fromUtf8(git_reference_name(branch.get()));
    const QString shortName = branchName;

    std::optional<git_oid> expected;
    git_oid tracked;
    if (git_reference_name_to_id(&tracked, repo.get(), ("refs/remotes/origin/" + shortName).toUtf8().constData()) == 0)
        expected = tracked;
    else
        git_error_clear();

    // The replacing commits may bring large files the server has never seen; without
    // them the server's history would point at content nobody can download.
    git_oid tip;
    check(git_reference_name_to_id(&tip, repo.get(), git_reference_name(branch.get())));
    uploadLfsObjects(repo.get(), oidToString(&tip), credentials);

    const QStringList rejections = onOrigin(repo.get(), credentials, [&](git_remote* remote, const NetworkSetup& setup) {
        const std::optional<git_oid> actual = serverValue(remote, setup, ref);
        const bool holds = !actual || (expected && git_oid_equal(&*expected, &*actual));
        if (!holds) throw leaseFailed(shortName);
        pushRefspec(remote, setup, u'+' + ref + u':' + ref);
    });
    if (!rejections.isEmpty()) throw rejected(rejections);
    trackIfMissing(repo.get(), branch.get());
}

}  // namespace

}  // namespace git

using namespace git;

QFuture<void> Libgit2GitService::push(const QString& path, GitCredentialsPtr credentials) const {
    return onOwnWorker([path, credentials] { pushWork(path, std::nullopt, credentials.get()); });
}

QFuture<void> Libgit2GitService::pushBranch(const QString& path, const QString& branch,
                                            GitCredentialsPtr credentials) const {
    return onOwnWorker([path, branch, credentials] { pushWork(path, branch, credentials.get()); });
}

QFuture<void> Libgit2GitService::pushForceWithLease(const QString& path, const QString& branch,
                                                    GitCredentialsPtr credentials) const {
    return onOwnWorker([path, branch, credentials] { forcePushWithLease(path, branch, credentials.get()); });
}

QFuture<void> Libgit2GitService::pushTag(const QString& path, const QString& tagName,
                                         GitCredentialsPtr credentials) const {
    return onRepo(path, [tagName, credentials](git_repository* repo) {
        const QString ref = QStringLiteral("refs/tags/") + tagName;
        sendRefspec(repo, credentials.get(), ref + u':' + ref);
    });
}

QFuture<void> Libgit2GitService::deleteRemoteBranch(const QString& path, const QString& branch,
                                                    GitCredentialsPtr credentials) const {
    return onRepo(path, [branch, credentials](git_repository* repo) {
        sendDeletion(repo, credentials.get(), QStringLiteral("refs/heads/") + branch, branch);
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, repo, ("refs/remotes/origin/" + branch).toUtf8().constData()) < 0) {
            git_error_clear();
            return;
        }
        Reference tracking(raw);
        if (git_reference_delete(tracking.get()) < 0) git_error_clear();
    });
}

QFuture<void> Libgit2GitService::deleteRemoteTag(const QString& path, const QString& tagName,
                                                 GitCredentialsPtr credentials) const {
    return onRepo(path, [tagName, credentials](git_repository* repo) {
        sendDeletion(repo, credentials.get(), QStringLiteral("refs/tags/") + tagName, tagName);
    });
}

}  // namespace zorvik
