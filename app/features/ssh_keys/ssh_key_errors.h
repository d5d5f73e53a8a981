#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zorvik {

// The key chosen for a remote is an encrypted key of the user's OpenSSH folder and
// no passphrase is in memory for it (`wrong` false), or the remembered one failed
// (`wrong` true). Answered by the passphrase prompt.
class SshPassphraseRequiredException : public std::exception {
public:
    SshPassphraseRequiredException(QString keyId, QString keyName, bool wrong)
        : _keyId(std::move(keyId)), _keyName(std::move(keyName)), _wrong(wrong),
          _what(toString().toStdString()) {}

    const QString& keyId() const { return _keyId; }
    const QString& keyName() const { return _keyName; }
    bool wrong() const { return _wrong; }

    QString toString() const {
        return _wrong ? QStringLiteral("Die Passphrase für %1 ist falsch.").arg(_keyName)
                      : QStringLiteral("Der Schlüssel %1 ist verschlüsselt. Bitte die "
                                       "Passphrase eingeben.")
                            .arg(_keyName);
    }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _keyId;
    QString _keyName;
    bool _wrong;
    std::string _what;
};

// A private-key text that cannot be used: not a key in an accepted form, or
// encrypted with a passphrase that is missing or wrong (`encrypted`).
class SshKeyFormatException : public std::exception {
public:
    explicit SshKeyFormatException(bool encrypted)
        : _encrypted(encrypted), _what(toString().toStdString()) {}

    bool encrypted() const { return _encrypted; }

    QString toString() const {
        return _encrypted
                   ? QStringLiteral("Der Schlüssel ist verschlüsselt: Passphrase fehlt oder ist "
                                    "falsch.")
                   : QStringLiteral("Das ist kein gültiger privater Schlüssel.");
    }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    bool _encrypted;
    std::string _what;
};

}  // namespace zorvik
