#pragma once

#include <QString>

#include <optional>

namespace zorvik {

// A credential profile: a host, a user on it and, on each device, a token kept in the
// secure store. The id "system" stands for Git's own stored login for the host.
struct AuthProfile {
    QString id;
    QString host;
    QString username;
    std::optional<QString> label;

    // The trimmed label, or user and host joined by an at sign.
    QString displayName() const {
        const QString trimmed = label ? label->trimmed() : QString();
        return trimmed.isEmpty() ? username + u'@' + host : trimmed;
    }
    bool isSystem() const { return id == QLatin1String("system"); }

    bool operator==(const AuthProfile&) const = default;
};

}  // namespace zorvik
