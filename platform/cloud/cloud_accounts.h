#pragma once

#include "platform/cloud/cloud_user.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorvik::cloud::detail {

class Database;

// Account records shared by the account service and the admin API. All of these run
// on the thread that owns the database connection.

bool isValidEmail(const QString& email);

QByteArray stretchPassword(const QString& password, const QByteArray& salt, int iterations);
bool passwordMatches(const QString& password, const QByteArray& salt, int iterations, const QByteArray& expected);

std::optional<CloudUser> loadUser(Database& db, const QString& uid);
bool userDisabled(Database& db, const QString& uid);

struct NewAccount {
    QString email;
    QString password;
    bool emailVerified = false;
    std::optional<QString> displayName;
    QStringList providers{QStringLiteral("password")};
};
// Inserts the account; fails with email-already-in-use.
CloudUser insertAccount(Database& db, const NewAccount& account, int iterations);

// Writes the address-verification mail with a new one-time link into the outbox
// beside the database, inside the caller's write transaction; answers the mail's file path.
QString writeVerificationMail(Database& db, const QString& uid, const QString& email, const QString& languageCode);

// Confirms the address that a verification link was sent for; the link works once.
// Fails with invalid-action-code or expired-action-code.
QString confirmVerificationLink(Database& db, const QString& link, qint64 lifetimeSeconds);

QString linkPrefix();

}  // namespace zorvik::cloud::detail
