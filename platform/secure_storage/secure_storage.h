#pragma once

// The per-user secure string store: a map from text keys to text values that only
// this user can read. Every operation is asynchronous and answers on the thread
// that called it (the UI thread).

#include <QFuture>
#include <QMap>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace zorvik {

class SecureStorageException : public std::exception {
public:
    enum class Kind {
        keyringUnavailable,  // the platform keyring cannot be reached
        keyMissing,          // the store's data key is gone from the keyring
        damaged,             // the store's file cannot be decrypted or decoded
        io,                  // the file cannot be read or written
    };

    SecureStorageException(Kind kind, QString message)
        : _kind(kind), _message(std::move(message)), _what(_message.toStdString()) {}

    Kind kind() const { return _kind; }
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    Kind _kind;
    QString _message;
    std::string _what;
};

class SecureStorage {
public:
    virtual ~SecureStorage() = default;

    // The value of `key`, or none when there is no such entry.
    virtual QFuture<std::optional<QString>> read(const QString& key) = 0;
    virtual QFuture<void> write(const QString& key, const QString& value) = 0;
    // Removing a missing entry is no error.
    virtual QFuture<void> remove(const QString& key) = 0;
    virtual QFuture<QMap<QString, QString>> readAll() = 0;
};

}  // namespace zorvik
