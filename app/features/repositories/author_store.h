#pragma once

#include "core/state/provider_container.h"
#include "features/repositories/git_author.h"
#include "platform/cloud/cloud_store.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

// The user's global commit author in the cloud document
// "users/{uid}/settings/git_author" with the string fields "name" and "email".
// Errors of the document store reach the caller unchanged.
class AuthorStore {
public:
    explicit AuthorStore(cloud::CloudStore* store);
    virtual ~AuthorStore() = default;

    // The stored author; none without a document or when a field is missing or no string.
    QFuture<std::optional<GitAuthor>> load(const QString& uid) const;
    // Replaces the document with exactly the author's name and e-mail address.
    // Virtual only so that a test can stand in a store that never answers, which the
    // embedded cloud cannot be made to do.
    virtual QFuture<void> save(const QString& uid, const GitAuthor& author) const;

    cloud::DocumentReference _doc(const QString& uid) const;

private:
    cloud::CloudStore* _store;
};

extern const Provider<std::shared_ptr<AuthorStore>> authorStoreProvider;

}  // namespace zorvik
