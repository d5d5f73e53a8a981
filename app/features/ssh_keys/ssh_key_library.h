#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace zorvik {

// What a parsed private key tells about its public half.
struct SshKeyPair {
    QString type;           // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString publicBlob;     // Base64 (standard alphabet, padded) of the SSH public key blob

    // "type blob", plus " comment" when the comment is not empty.
    QString publicLine(const QString& comment = {}) const;
};

// A private-key text that could not be parsed. `passphraseProblem` is set when the
// text is encrypted (an OpenSSH key with a cipher, or a PKCS #1 key with the PEM
// encryption header) and the passphrase was missing or did not open it; every
// other failure is a plain format problem.
class SshKeyParseError : public std::exception {
public:
    explicit SshKeyParseError(bool passphraseProblem) : _passphraseProblem(passphraseProblem) {}
    bool passphraseProblem() const { return _passphraseProblem; }
    const char* what() const noexcept override {
        return _passphraseProblem ? "SSH key: passphrase missing or wrong" : "SSH key: bad format";
    }

private:
    bool _passphraseProblem;
};

// The SSH key operations the key service needs, on libssh (parsing) and OpenSSL
// (key generation, ciphers, randomness). Nothing here ever asks on a terminal.
namespace ssh_key_library {

// Parses a PEM private-key text: the OpenSSH form (any key type, encrypted or
// not), PKCS #1 RSA (also with the classic PEM encryption header) or SEC 1 EC
// (unencrypted). Other forms fail. Throws SshKeyParseError.
SshKeyPair parsePrivateKey(const QString& text, const std::optional<QString>& passphrase);

// Whether the PEM text is encrypted, as the parser sees it (it asks for a
// passphrase); any failure counts as not encrypted.
bool isEncrypted(const QString& text);

// Parameters that the OpenSSH private-key writer takes from outside so that tests
// can fix them; `generate` draws them at random.
struct OpenSshWriteParams {
    QByteArray salt;          // bcrypt salt, used only with a passphrase
    int rounds = 24;          // bcrypt rounds
    quint32 checkInt = 0;     // the repeated check number of the private section
};

QByteArray ed25519PublicFromSeed(const QByteArray& seed);
// The public half of the Ed25519 key of a 32-byte seed.
SshKeyPair ed25519PairFromSeed(const QByteArray& seed);

// The "OPENSSH PRIVATE KEY" PEM text of an Ed25519 key: unencrypted ("none"/"none")
// for an empty passphrase, else "aes256-ctr" with "bcrypt". The Base64 body is
// wrapped at 70 columns, which libssh2 needs.
QString writeOpenSshEd25519(const QByteArray& seed, const QString& comment,
                            const QString& passphrase, const OpenSshWriteParams& params);

QByteArray randomBytes(int count);

}  // namespace ssh_key_library
}  // namespace zorvik
