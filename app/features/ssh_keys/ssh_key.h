#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zorvik {

// One SSH key: a stored key (generated or imported, kept in the secure store) or a
// system key (a file of the user's OpenSSH folder, read when it is used). A key is
// a system key exactly when it has a file path.
class SshKey {
public:
    SshKey(std::optional<QString> filePath, bool encrypted, QString id, QString name,
           QString publicKey, QString privateKey, QString passphrase)
        : _filePath(std::move(filePath)), _encrypted(encrypted), _id(std::move(id)),
          _name(std::move(name)), _publicKey(std::move(publicKey)),
          _privateKey(std::move(privateKey)), _passphrase(std::move(passphrase)) {}

    const std::optional<QString>& filePath() const { return _filePath; }
    bool encrypted() const { return _encrypted; }
    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    // "type base64 [comment]", or empty when no public half is available.
    const QString& publicKey() const { return _publicKey; }
    const QString& privateKey() const { return _privateKey; }
    const QString& passphrase() const { return _passphrase; }

    bool isSystemKey() const { return _filePath.has_value(); }
    QString type() const;
    QString fingerprint() const { return fingerprintOf(_publicKey); }

    // "SHA256:" + unpadded Base64 of the SHA-256 of the key blob, the form that
    // `ssh-keygen -l -E sha256` prints; empty when the line has no blob.
    static QString fingerprintOf(const QString& publicLine);

    // The record kept in the secure store; the id is the suffix of its store key.
    QJsonObject toJson() const;
    static std::optional<SshKey> fromJson(const QString& id, const QJsonValue& value);

    friend bool operator==(const SshKey&, const SshKey&) = default;

private:
    std::optional<QString> _filePath;
    bool _encrypted;
    QString _id;
    QString _name;
    QString _publicKey;
    QString _privateKey;
    QString _passphrase;
};

}  // namespace zorvik
