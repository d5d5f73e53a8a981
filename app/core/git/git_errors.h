#pragma once

#include "core/git/git_enums.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace zorvik {

// The engine's error: a German technical message for diagnostics, the kind that
// selects the user-facing text, and the texts that fill it in.
class GitOperationException : public std::exception {
public:
    GitOperationException(QString message, GitErrorKind kind = GitErrorKind::other,
                          QStringList args = {})
        : _message(std::move(message)), _kind(kind), _args(std::move(args)),
          _what(_message.toStdString()) {}

    const QString& message() const { return _message; }
    GitErrorKind kind() const { return _kind; }
    const QStringList& args() const { return _args; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    GitErrorKind _kind;
    QStringList _args;
    std::string _what;
};

// The stash actions a stashFailed error names first. The interface knows them by
// these texts and says them in its own language.
struct StashActionText {
    static QString push() { return QStringLiteral("Der Stash lässt sich nicht anlegen"); }
    static QString apply() { return QStringLiteral("Der Stash lässt sich nicht anwenden"); }
    static QString drop() { return QStringLiteral("Der Stash lässt sich nicht löschen"); }
};

// A transfer was cancelled through its CancelToken.
class GitCancelledException : public std::exception {
public:
    static QString text() { return QStringLiteral("Abgebrochen."); }
    const char* what() const noexcept override { return "Abgebrochen."; }
};

// An SSH server key that is not trusted (yet), or that changed.
class HostKeyException : public std::exception {
public:
    HostKeyException(QString host, QString fingerprint, bool changed)
        : _host(std::move(host)), _fingerprint(std::move(fingerprint)), _changed(changed),
          _what(toString().toStdString()) {}

    const QString& host() const { return _host; }
    const QString& fingerprint() const { return _fingerprint; }  // "SHA256:..." or empty
    bool changed() const { return _changed; }

    QString toString() const {
        return _changed ? QStringLiteral("Der Schlüssel von %1 hat sich geändert (%2).")
                              .arg(_host, _fingerprint)
                        : QStringLiteral("Unbekannter Host %1 (%2).").arg(_host, _fingerprint);
    }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _host;
    QString _fingerprint;
    bool _changed;
    std::string _what;
};

// libgit2's own error, raised unchanged where the engine adds no meaning of its own
// (for example a failed open of the repository).
class LibGit2Exception : public std::exception {
public:
    LibGit2Exception(int code, int errorClass, QString message)
        : _code(code), _errorClass(errorClass), _message(std::move(message)),
          _what(_message.toStdString()) {}

    int code() const { return _code; }              // git_error_code
    int errorClass() const { return _errorClass; }  // git_error_t
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    int _code;
    int _errorClass;
    QString _message;
    std::string _what;
};

}  // namespace zorvik
