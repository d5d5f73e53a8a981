#include "features/ssh_keys/ssh_key_library.h"

#include "core/git/transport/libssh_handles.h"

#include "features/ssh_keys/bcrypt_pbkdf.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QtEndian>

#include <memory>
#include <stdexcept>

namespace zorvik {

QString SshKeyPair::publicLine(const QString& comment) const {
    QString line = type + QLatin1Char(' ') + publicBlob;
    if (!comment.isEmpty()) line += QLatin1Char(' ') + comment;
    return line;
}

namespace ssh_key_library {
namespace {

const char kOpenSshBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
const char kOpenSshEnd[] = "-----END OPENSSH PRIVATE KEY-----";
const char kRsaBegin[] = "-----BEGIN RSA PRIVATE KEY-----";
const char kEcBegin[] = "-----BEGIN EC PRIVATE KEY-----";
const char kMagic[] = "openssh-key-v1";  // followed by a NUL in the file
constexpr int kAes256CtrKeyLength = 32;
constexpr int kAesBlock = 16;

enum class PemForm { openSsh, pkcs1, sec1, other };

PemForm formOf(const QByteArray& text) {
    const QByteArray first = text.trimmed();
    if (first.startsWith(kOpenSshBegin)) return PemForm::openSsh;
    if (first.startsWith(kRsaBegin)) return PemForm::pkcs1;
    if (first.startsWith(kEcBegin)) return PemForm::sec1;
    return PemForm::other;
}

bool hasPemEncryptionHeader(const QByteArray& text) {
    return text.contains("Proc-Type: 4,ENCRYPTED");
}

// Reads the cipher name of an OpenSSH private-key text without decrypting it.
std::optional<QByteArray> openSshCipher(const QByteArray& text) {
    const int begin = text.indexOf(kOpenSshBegin);
    const int end = text.indexOf(kOpenSshEnd);
    if (begin < 0 || end < begin) return std::nullopt;
    const int bodyStart = begin + int(sizeof kOpenSshBegin) - 1;
    const QByteArray blob = QByteArray::fromBase64(text.mid(bodyStart, end - bodyStart).simplified().replace(' ', ""));
    const int magicLength = int(sizeof kMagic);  // with its NUL
    if (blob.size() < magicLength + 4 || !blob.startsWith(QByteArray(kMagic, magicLength)))
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(blob.constData() + magicLength);
    if (length > quint32(blob.size() - magicLength - 4)) return std::nullopt;
    return blob.mid(magicLength + 4, int(length));
}

using SshKeyHandle = git::KeyPtr;

// Always handed to libssh: without it OpenSSL would prompt on the terminal for an
// encrypted PEM key. It refuses, and records that a passphrase was wanted.
int refusePassphrase(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return SSH_ERROR;
}

struct ImportResult {
    SshKeyHandle key;
    bool askedForPassphrase = false;
};

ImportResult import(const QByteArray& text, const std::optional<QString>& passphrase) {
    ImportResult result;
    ssh_key key = nullptr;
    const QByteArray pass = passphrase ? passphrase->toUtf8() : QByteArray();
    const int rc = ssh_pki_import_privkey_base64(text.constData(),
                                                 passphrase ? pass.constData() : nullptr,
                                                 refusePassphrase, &result.askedForPassphrase,
                                                 &key);
    if (rc == SSH_OK) result.key.reset(key);
    else if (key) ssh_key_free(key);
    return result;
}

void putUint32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void putString(QByteArray& out, const QByteArray& value) {
    putUint32(out, quint32(value.size()));
    out.append(value);
}

QByteArray aes256Ctr(const QByteArray& key, const QByteArray& iv, const QByteArray& data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    QByteArray out(data.size(), '\0');
    int written = 0, finalWritten = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(data.constData()),
                          int(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                            &finalWritten) != 1)
        throw std::runtime_error("AES-256-CTR failed");
    return out;
}

}  // namespace

SshKeyPair parsePrivateKey(const QString& text, const std::optional<QString>& passphrase) {
    const QByteArray bytes = text.toUtf8();
    const PemForm form = formOf(bytes);
    if (form == PemForm::other || (form == PemForm::sec1 && hasPemEncryptionHeader(bytes)))
        throw SshKeyParseError(false);
    ImportResult imported = import(bytes.trimmed(), passphrase);
    if (!imported.key) {
        // An encrypted text that does not open is taken as a passphrase problem,
        // so that the user is asked again rather than told the key is broken.
        bool encrypted = hasPemEncryptionHeader(bytes);
        if (form == PemForm::openSsh) {
            const auto cipher = openSshCipher(bytes);
            encrypted = cipher && *cipher != "none";
        }
        throw SshKeyParseError(encrypted);
    }
    const char* typeName = ssh_key_type_to_char(ssh_key_type(imported.key.get()));
    char* blob = nullptr;
    if (!typeName || ssh_pki_export_pubkey_base64(imported.key.get(), &blob) != SSH_OK || !blob)
        throw SshKeyParseError(false);
    SshKeyPair pair{QString::fromLatin1(typeName), QString::fromLatin1(blob)};
    ssh_string_free_char(blob);
    return pair;
}

bool isEncrypted(const QString& text) {
    try {
        return import(text.toUtf8().trimmed(), std::nullopt).askedForPassphrase;
    } catch (...) {
        return false;
    }
}

QByteArray ed25519PublicFromSeed(const QByteArray& seed) {
    if (seed.size() != 32) throw std::invalid_argument("Ed25519 seed must be 32 bytes");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                     reinterpret_cast<const unsigned char*>(seed.constData()),
                                     std::size_t(seed.size())),
        EVP_PKEY_free);
    QByteArray publicKey(32, '\0');
    std::size_t length = std::size_t(publicKey.size());
    if (!key ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                    &length) != 1 ||
        length != 32)
        throw std::runtime_error("Ed25519 key derivation failed");
    return publicKey;
}

SshKeyPair ed25519PairFromSeed(const QByteArray& seed) {
    QByteArray blob;
    putString(blob, "ssh-ed25519");
    putString(blob, ed25519PublicFromSeed(seed));
    return {QStringLiteral("ssh-ed25519"), QString::fromLatin1(blob.toBase64())};
}

QString writeOpenSshEd25519(const QByteArray& seed, const QString& comment,
                            const QString& passphrase, const OpenSshWriteParams& params) {
    const QByteArray keyType = "ssh-ed25519";
    const QByteArray publicKey = ed25519PublicFromSeed(seed);
    const bool encrypt = !passphrase.isEmpty();

    QByteArray publicBlob;
    putString(publicBlob, keyType);
    putString(publicBlob, publicKey);

    QByteArray secret;
    putUint32(secret, params.checkInt);
    putUint32(secret, params.checkInt);
    putString(secret, keyType);
    putString(secret, publicKey);
    putString(secret, seed + publicKey);  // OpenSSH keeps the 64-byte "secret key"
    putString(secret, comment.toUtf8());
    const int blockSize = encrypt ? kAesBlock : 8;
    for (char pad = 1; secret.size() % blockSize != 0; ++pad) secret.append(pad);

    QByteArray kdfOptions;
    if (encrypt) {
        if (params.salt.isEmpty()) throw std::invalid_argument("bcrypt needs a salt");
        putString(kdfOptions, params.salt);
        putUint32(kdfOptions, quint32(params.rounds));
        QByteArray keyAndIv = bcryptPbkdf(passphrase.toUtf8(), params.salt, params.rounds,
                                          kAes256CtrKeyLength + kAesBlock);
        const QByteArray encrypted =
            aes256Ctr(keyAndIv.left(kAes256CtrKeyLength), keyAndIv.mid(kAes256CtrKeyLength), secret);
        OPENSSL_cleanse(keyAndIv.data(), std::size_t(keyAndIv.size()));
        OPENSSL_cleanse(secret.data(), std::size_t(secret.size()));
        secret = encrypted;
    }

    QByteArray container(kMagic, int(sizeof kMagic));  // the magic with its NUL
    putString(container, encrypt ? "aes256-ctr" : "none");
    putString(container, encrypt ? "bcrypt" : "none");
    putString(container, kdfOptions);
    putUint32(container, 1);
    putString(container, publicBlob);
    putString(container, secret);
    OPENSSL_cleanse(secret.data(), std::size_t(secret.size()));

    const QByteArray body = container.toBase64();
    OPENSSL_cleanse(container.data(), std::size_t(container.size()));
    QString pem = QString::fromLatin1(kOpenSshBegin) + QLatin1Char('\n');
    for (int at = 0; at < body.size(); at += 70)
        pem += QString::fromLatin1(body.mid(at, 70)) + QLatin1Char('\n');
    pem += QString::fromLatin1(kOpenSshEnd) + QLatin1Char('\n');
    return pem;
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("no secure random bytes");
    return bytes;
}

}  // namespace ssh_key_library
}  // namespace zorvik
