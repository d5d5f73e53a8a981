#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorvik::cloud {

// One way the user can sign in ("password" for e-mail and password).
struct CloudUserInfo {
    QString providerId;
    QString uid;
    std::optional<QString> email;
    bool operator==(const CloudUserInfo&) const = default;
};

// The signed-in user as the account service reports it.
struct CloudUser {
    QString uid;
    std::optional<QString> email;
    bool emailVerified = false;
    std::optional<QString> displayName;
    QList<CloudUserInfo> providerData;

    QStringList providerIds() const {
        QStringList ids;
        for (const CloudUserInfo& info : providerData) ids << info.providerId;
        return ids;
    }
    bool operator==(const CloudUser&) const = default;
};

struct CloudUserCredential {
    std::optional<CloudUser> user;
};

}  // namespace zorvik::cloud
