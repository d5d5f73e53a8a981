#include "features/ssh_keys/ssh_key.h"

#include <QCryptographicHash>
#include <QJsonValue>
#include <QRegularExpression>

namespace zorvik {

QString SshKey::type() const {
    return _publicKey.isEmpty() ? QString() : _publicKey.split(QLatin1Char(' ')).first();
}

QString SshKey::fingerprintOf(const QString& publicLine) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = publicLine.trimmed().split(blanks);
    if (parts.size() < 2) return {};
    const QByteArray blob = QByteArray::fromBase64(parts[1].toLatin1());
    QString digest =
        QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64());
    digest.remove(QLatin1Char('='));
    return QStringLiteral("SHA256:") + digest;
}

QJsonObject SshKey::toJson() const {
    return QJsonObject{{QStringLiteral("name"), _name},
                       {QStringLiteral("publicKey"), _publicKey},
                       {QStringLiteral("privateKey"), _privateKey},
                       {QStringLiteral("passphrase"), _passphrase}};
}

std::optional<SshKey> SshKey::fromJson(const QString& id, const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject record = value.toObject();
    const QJsonValue name = record.value(QStringLiteral("name"));
    const QJsonValue publicKey = record.value(QStringLiteral("publicKey"));
    const QJsonValue privateKey = record.value(QStringLiteral("privateKey"));
    if (!name.isString() || !publicKey.isString() || !privateKey.isString()) return std::nullopt;
    const QJsonValue passphrase = record.value(QStringLiteral("passphrase"));
    return SshKey(std::nullopt, false, id, name.toString(), publicKey.toString(),
                  privateKey.toString(), passphrase.isString() ? passphrase.toString() : QString());
}

}  // namespace zorvik
