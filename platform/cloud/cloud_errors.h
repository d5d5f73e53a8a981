#pragma once

#include <QString>

#include <stdexcept>

namespace zorvik::cloud {

// A refusal of the cloud layer, carrying the platform's error code ("not-found",
// "wrong-password", ...) and its message, which may be empty.
class CloudException : public std::runtime_error {
public:
    CloudException(const QString& code, const QString& message)
        : std::runtime_error((message.isEmpty() ? code : message).toStdString()), _code(code), _message(message) {}
    const QString& code() const { return _code; }
    const QString& message() const { return _message; }

private:
    QString _code;
    QString _message;
};

// A refusal of the account service: invalid-email, wrong-password, user-not-found,
// email-already-in-use, weak-password, too-many-requests, user-disabled,
// operation-not-allowed, network-request-failed, ...
class CloudAuthException : public CloudException {
public:
    using CloudException::CloudException;
};

// A refusal of the document store: permission-denied, not-found, unavailable,
// invalid-argument.
class CloudStoreException : public CloudException {
public:
    using CloudException::CloudException;
};

}  // namespace zorvik::cloud
