#include "features/repositories/global_author.h"

#include "core/state/provider_container.h"
#include "features/auth/auth_providers.h"
#include "features/repositories/author_store.h"
#include "platform/cloud/cloud_errors.h"

#include <QCoroFuture>
#include <QPointer>

namespace zorvik {

QCoro::Task<std::optional<GitAuthor>> globalAuthor(ProviderContainer& container) {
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
        const qsizetype at = email.indexOf(u'@');
        name = at < 0 ? email : email.left(at);
    }
    co_return GitAuthor{name, email};
}

}  // namespace zorvik
