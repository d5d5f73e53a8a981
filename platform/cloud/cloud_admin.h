#pragma once

#include "platform/cloud/cloud_user.h"
#include "platform/cloud/cloud_value.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zorvik::cloud {

namespace detail {
class Database;
}

// Administration of a cloud database, outside the access rules: what the operator
// of the service does (confirm an address from the outbox, disable an account) and
// what tests need to set up a situation (accounts, seeded documents of any type,
// planted failures). Synchronous; its own connection to the database.
class CloudAdmin {
public:
    explicit CloudAdmin(const QString& databasePath, int passwordIterations = 210000);
    ~CloudAdmin();
    CloudAdmin(const CloudAdmin&) = delete;
    CloudAdmin& operator=(const CloudAdmin&) = delete;

    struct NewUser {
        QString email;
        QString password;
        bool emailVerified = false;
        std::optional<QString> displayName;
        QStringList providers{QStringLiteral("password")};
    };
    CloudUser createUser(const NewUser& user);
    std::optional<CloudUser> user(const QString& uid);
    std::optional<CloudUser> userByEmail(const QString& email);
    QList<CloudUser> users();
    void setEmailVerified(const QString& uid, bool verified);
    void setDisabled(const QString& uid, bool disabled);
    void deleteUser(const QString& uid);

    struct Mail {
        QString file;
        QString to;
        QString subject;
        QString language;
        QString link;
        QString body;
    };
    // The verification mails in the outbox, oldest first.
    QList<Mail> outbox();
    // Confirms the address a verification link was sent for and answers it; a link
    // works once (invalid-action-code, expired-action-code).
    QString confirmEmail(const QString& link, qint64 lifetimeSeconds = 3 * 24 * 3600);

    void setDocument(const QString& path, const CloudMap& data);
    std::optional<CloudMap> document(const QString& path);
    void deleteDocument(const QString& path);

    // Makes `operation` on `path` fail with `code` (and `message`, which may be empty)
    // `times` times, or until cleared when times is negative. Store operations: "get",
    // "listen", "set", "update", "delete" on a document or collection path; account
    // operations: "signIn", "register", "sendEmailVerification" on an address,
    // "reload" and "getIdToken" on "*". The path "*" matches every path.
    void injectFailure(const QString& operation, const QString& path, const QString& code,
                       const QString& message = {}, int times = -1);
    void clearFailures();

private:
    template <typename Work>
    auto sync(Work&& work);

    std::shared_ptr<detail::Database> _database;
    int _passwordIterations;
};

}  // namespace zorvik::cloud
