#pragma once

#include <QString>

#include <optional>

namespace zorvik {

class AppLocalizations;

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

    static inline const QString systemId = QStringLiteral("system");
    // The host an example in the texts names.
    static inline const QString exampleHost = QStringLiteral("github.com");

    // Without surrounding white space, lower-cased.
    static QString normalizeHost(const QString& host);
    // The problem with `host` in the language of `localizations` (German without), or
    // none when it is a plain host name, optionally with ":" and a port.
    static std::optional<QString> validateHost(const QString& host,
                                               const AppLocalizations* localizations = nullptr);

    bool operator==(const AuthProfile&) const = default;
};

}  // namespace zorvik
