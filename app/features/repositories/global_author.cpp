/*
 * Works out the commit author from three sources in turn: the repository's own identity, the
 * user's author stored in the cloud, and then the signed-in account's name and e-mail. Each
 * coroutine guards the provider container with a QPointer across every co_await. Once the
 * container is gone it returns no author instead of reading providers from it.
 */
#include "features/repositories/global_author.h"

#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/storage/clone_locations.h"
#include "features/auth/auth_providers.h"
#include "features/repositories/author_store.h"
#include "platform/cloud/cloud_errors.h"

#include <QCoroFuture>
#include <QPointer>

namespace zorvik {

QCoro::Task<std::optional<GitAuthor>> globalAuthor(ProviderContainer& container) {
    // The container can be destroyed while the coroutine waits. The QPointer detects that; the
    // plain reference cannot.
    QPointer<ProviderContainer> alive(&container);
    auto signedIn = container.future(authStateProvider);
    const std::optional<cloud::CloudUser> user = co_await signedIn;
    if (!user || !alive) co_return std::nullopt;
    auto store = alive->read(authorStoreProvider);
    std::optional<GitAuthor> stored;
    try {
        auto loading = store->load(user->uid);
        std::optional<GitAuthor> loaded = co_await loading;
        stored = std::move(loaded);
    } catch (const cloud::CloudException&) {
        stored = std::nullopt;
    }
    if (stored) co_return stored;
    const QString email = user->email.value_or(QString());
    QString name;
    if (user->displayName) {
        name = *user->displayName;
    } else {
        // An e-mail of the form x@y gives the name x. An address without an at sign is used whole,
        // and a user without an e-mail address gets an empty name and e-mail.
        const qsizetype at = email.indexOf(u'@');
        name = at < 0 ? email : email.left(at);
    }
    co_return GitAuthor{name, email};
}

QCoro::Task<std::optional<GitAuthor>> repoAuthor(ProviderContainer& container, QString storedPath) {
    QPointer<ProviderContainer> alive(&container);
    try {
        QFuture<QString> resolving = container.read(cloneLocationsProvider)->resolve(storedPath);
        const QString folder = co_await resolving;
        if (!alive) co_return std::nullopt;
        QFuture<std::optional<RepoIdentity>> reading = alive->read(gitServiceProvider)->localIdentity(folder);
        const std::optional<RepoIdentity> identity = co_await reading;
        if (!identity) co_return std::nullopt;
        co_return GitAuthor{identity->userName, identity->userEmail};
    } catch (...) {
        // A folder that cannot be resolved or opened has no identity of its own.
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<GitAuthor>> resolveAuthor(ProviderContainer& container, QString storedPath) {
    QPointer<ProviderContainer> alive(&container);
    QCoro::Task<std::optional<GitAuthor>> own = repoAuthor(container, std::move(storedPath));
    const std::optional<GitAuthor> author = co_await own;
    // An own identity is returned even if the container has gone meanwhile. Without the container
    // the global lookup cannot run, so the result is then empty.
    if (author || !alive) co_return author;
    QCoro::Task<std::optional<GitAuthor>> global = globalAuthor(*alive);
    const std::optional<GitAuthor> fallback = co_await global;
    co_return fallback;
}

}  // namespace zorvik
