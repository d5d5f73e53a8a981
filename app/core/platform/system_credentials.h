#pragma once

// Git's own stored logins: asks the credential helper that the user configured for
// git, through the git program, for the user name and password of a host, and
// tells it to forget an answer that the server rejected.

#include "core/state/provider_container.h"
#include "core/git/git_credentials.h"
#include "core/platform/platform_name.h"

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik {

class SystemCredentialsException : public std::exception {
public:
    SystemCredentialsException(QString detail, bool unavailable)
        : _detail(std::move(detail)), _unavailable(unavailable), _what(toString().toStdString()) {}

    const QString& detail() const { return _detail; }
    // The git program could not be started.
    bool unavailable() const { return _unavailable; }

    QString toString() const {
        return _unavailable ? QStringLiteral("Die Anmeldung von Git ist hier nicht verfügbar.")
                            : QStringLiteral("Git lieferte keine Anmeldedaten: ") + _detail;
    }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _detail;
    bool _unavailable;
    std::string _what;
};

class SystemCredentials {
public:
    struct GitRun {
        int exitCode = -1;  // -1 when the process was killed or crashed
        QString standardError;
        QString standardOutput;
    };
    using GitRunner = std::function<QFuture<GitRun>(const QStringList& arguments, const QString& input)>;

    // Runs the real git program; `limit` is how long one run may take before it is
    // killed, `program` the git executable.
    explicit SystemCredentials(QString platformName = currentPlatformName(), GitRunner runGit = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(300),
                               QString program = QStringLiteral("git"));

    QFuture<TokenCredentials> fill(const QString& host);
    // Never fails; starts nothing when `host` was never filled.
    QFuture<void> reject(const QString& host);

    const QString& platformName() const { return _platformName; }

    // The request block of git's credential protocol. Values with a line break or a
    // NUL would let one field smuggle in another one ("host=" of another server):
    // they are refused with an ArgumentException.
    static QString _input(const QString& host, const std::optional<QString>& username = std::nullopt,
                          const std::optional<QString>& password = std::nullopt);
    QFuture<GitRun> _runGit(const QStringList& arguments, const QString& input) const;

private:
    struct Answer {
        QString username;
        QString password;
    };

    QString _platformName;
    GitRunner _runner;
    std::chrono::milliseconds _limit;
    QString _program;
    std::shared_ptr<QHash<QString, Answer>> _answers;  // last successful fill per host
};

std::shared_ptr<SystemCredentials> systemCredentials(Ref ref);
extern const Provider<std::shared_ptr<SystemCredentials>> systemCredentialsProvider;

}  // namespace zorvik
