#pragma once

#include <QByteArray>

namespace zorvik {

// OpenBSD's bcrypt_pbkdf, the key derivation of encrypted OpenSSH private keys
// ("bcrypt" in the key file). OpenSSL has no Blowfish key schedule with a salt
// (the "expensive" schedule bcrypt needs), so it is built here on our own
// Blowfish core. Answers `keyLength` bytes; `rounds` must be at least 1.
QByteArray bcryptPbkdf(const QByteArray& passphrase, const QByteArray& salt, int rounds,
                       int keyLength);

}  // namespace zorvik
