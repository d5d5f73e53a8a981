/*
 * Reads and writes the user's commit author as one cloud document per user, turning its two string
 * fields into a GitAuthor and back. A provider that is kept alive hands out one store bound to the
 * watched cloud store.
 */
#include "features/repositories/author_store.h"

#include "core/cloud/cloud_providers.h"
#include "platform/cloud/cloud_value.h"

#include <QCoroFuture>
#include <QCoroTask>

#include "core/async/task_future.h"

namespace zorvik {

namespace {
const QString kName = QStringLiteral("name");
const QString kEmail = QStringLiteral("email");
}  // namespace

AuthorStore::AuthorStore(cloud::CloudStore* store) : _store(store) {}

// Load and save both build their reference here, so they always touch the same document.
cloud::DocumentReference AuthorStore::_doc(const QString& uid) const {
    return _store->doc(QStringLiteral("users/") + uid + QStringLiteral("/settings/git_author"));
}

QFuture<std::optional<GitAuthor>> AuthorStore::load(const QString& uid) const {
    // The reference is passed in as an argument, not captured, because a coroutine keeps its
    // by-value parameters in its frame while the temporary lambda is gone after the first
    // suspension.
    return toFuture([](cloud::DocumentReference doc) -> QCoro::Task<std::optional<GitAuthor>> {
        auto reading = doc.get();
        const cloud::DocumentSnapshot snapshot = co_await reading;
        const cloud::CloudMap& data = snapshot.data();
        const auto name = data.constFind(kName);
        const auto email = data.constFind(kEmail);
        // An absent field and a field that holds any value other than a string give the same
        // result: no author.
        if (name == data.constEnd() || email == data.constEnd() || !name->isString() || !email->isString()) {
            co_return std::nullopt;
        }
        co_return GitAuthor{name->toString(), email->toString()};
    }(_doc(uid)));
}

QFuture<void> AuthorStore::save(const QString& uid, const GitAuthor& author) const {
    return _doc(uid).set(cloud::CloudMap{{kName, author.name}, {kEmail, author.email}});
}

const Provider<std::shared_ptr<AuthorStore>> authorStoreProvider{
    QStringLiteral("authorStoreProvider"),
    [](Ref ref) { return std::make_shared<AuthorStore>(ref.watch(cloudStoreProvider)); }, Lifetime::keepAlive};

}  // namespace zorvik
