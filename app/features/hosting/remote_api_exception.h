#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zorvik {

enum class RemoteErrorKind { unauthorized, forbidden, rateLimited, network, unexpected, unsupportedHost };

// A failed request to a hosting service, with a finished German message that is
// shown as it is.
class RemoteApiException : public std::exception {
public:
    RemoteApiException(RemoteErrorKind kind, QString message)
        : _kind(kind), _message(std::move(message)), _what(_message.toStdString()) {}

    RemoteErrorKind kind() const { return _kind; }
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    RemoteErrorKind _kind;
    QString _message;
    std::string _what;
};

// The one rejection of a token (status 401), the same for every family.
const RemoteApiException& tokenRejected();

}  // namespace zorvik
