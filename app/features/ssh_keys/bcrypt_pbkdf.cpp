#include "features/ssh_keys/bcrypt_pbkdf.h"

#include "features/ssh_keys/blowfish_tables.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zorvik {
namespace {

struct Blowfish {
    std::array<std::uint32_t, 18> p;
    std::array<std::array<std::uint32_t, 256>, 4> s;

    Blowfish() {
        std::copy(std::begin(blowfish_init::P), std::end(blowfish_init::P), p.begin());
        std::copy(std::begin(blowfish_init::S0), std::end(blowfish_init::S0), s[0].begin());
        std::copy(std::begin(blowfish_init::S1), std::end(blowfish_init::S1), s[1].begin());
        std::copy(std::begin(blowfish_init::S2), std::end(blowfish_init::S2), s[2].begin());
        std::copy(std::begin(blowfish_init::S3), std::end(blowfish_init::S3), s[3].begin());
    }

    std::uint32_t f(std::uint32_t x) const {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) +
               s[3][x & 0xff];
    }

    void encipher(std::uint32_t& left, std::uint32_t& right) const {
        std::uint32_t l = left ^ p[0];
        std::uint32_t r = right;
        for (int i = 1; i <= 16; i += 2) {
            r ^= f(l) ^ p[i];
            l ^= f(r) ^ p[i + 1];
        }
        left = r ^ p[17];
        right = l;
    }

    // Big-endian 32-bit words taken cyclically from `data`.
    static std::uint32_t streamWord(const unsigned char* data, std::size_t length,
                                    std::size_t& pos) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos >= length) pos = 0;
            word = (word << 8) | data[pos++];
        }
        return word;
    }

    void mixKey(const unsigned char* key, std::size_t keyLength) {
        std::size_t pos = 0;
        for (auto& word : p) word ^= streamWord(key, keyLength, pos);
    }

    // The schedule of bcrypt: like Blowfish's own, but every block enciphered on
    // the way is first XORed with the next words of `data` (the salt) when given.
    void expand(const unsigned char* data, std::size_t dataLength, const unsigned char* key,
                std::size_t keyLength) {
        mixKey(key, keyLength);
        std::size_t pos = 0;
        std::uint32_t left = 0, right = 0;
        auto next = [&](std::uint32_t& a, std::uint32_t& b) {
            if (data) {
                left ^= streamWord(data, dataLength, pos);
                right ^= streamWord(data, dataLength, pos);
            }
            encipher(left, right);
            a = left;
            b = right;
        };
        for (std::size_t i = 0; i < p.size(); i += 2) next(p[i], p[i + 1]);
        for (auto& box : s)
            for (std::size_t k = 0; k < box.size(); k += 2) next(box[k], box[k + 1]);
    }
};

constexpr std::size_t kHashLength = 32;

// bcrypt_hash of OpenBSD: Eksblowfish keyed by the hashed passphrase and salt,
// then 64 encryptions of a fixed text; words are written little-endian.
void bcryptHash(const unsigned char* sha2pass, const unsigned char* sha2salt,
                unsigned char* out) {
    static const char kMagic[] = "OxychromaticBlowfishSwatDynamite";
    Blowfish state;
    state.expand(sha2salt, SHA512_DIGEST_LENGTH, sha2pass, SHA512_DIGEST_LENGTH);
    for (int i = 0; i < 64; ++i) {
        state.expand(nullptr, 0, sha2salt, SHA512_DIGEST_LENGTH);
        state.expand(nullptr, 0, sha2pass, SHA512_DIGEST_LENGTH);
    }
    std::array<std::uint32_t, kHashLength / 4> cdata;
    std::size_t pos = 0;
    for (auto& word : cdata)
        word = Blowfish::streamWord(reinterpret_cast<const unsigned char*>(kMagic), kHashLength,
                                    pos);
    for (int i = 0; i < 64; ++i)
        for (std::size_t k = 0; k < cdata.size(); k += 2) state.encipher(cdata[k], cdata[k + 1]);
    for (std::size_t i = 0; i < cdata.size(); ++i) {
        out[4 * i + 3] = static_cast<unsigned char>(cdata[i] >> 24);
        out[4 * i + 2] = static_cast<unsigned char>(cdata[i] >> 16);
        out[4 * i + 1] = static_cast<unsigned char>(cdata[i] >> 8);
        out[4 * i + 0] = static_cast<unsigned char>(cdata[i]);
    }
    OPENSSL_cleanse(&state, sizeof state);
}

}  // namespace

QByteArray bcryptPbkdf(const QByteArray& passphrase, const QByteArray& salt, int rounds,
                       int keyLength) {
    if (rounds < 1 || keyLength <= 0 || keyLength > int(kHashLength * kHashLength) ||
        salt.isEmpty())
        throw std::invalid_argument("bcrypt_pbkdf: invalid parameters");

    const std::size_t stride = (std::size_t(keyLength) + kHashLength - 1) / kHashLength;
    std::size_t amount = (std::size_t(keyLength) + stride - 1) / stride;

    unsigned char sha2pass[SHA512_DIGEST_LENGTH];
    unsigned char sha2salt[SHA512_DIGEST_LENGTH];
    unsigned char tmp[kHashLength];
    unsigned char out[kHashLength];
    SHA512(reinterpret_cast<const unsigned char*>(passphrase.constData()),
           std::size_t(passphrase.size()), sha2pass);

    QByteArray key(keyLength, '\0');
    QByteArray countSalt = salt + QByteArray(4, '\0');
    std::size_t remaining = std::size_t(keyLength);
    for (std::uint32_t count = 1; remaining > 0; ++count) {
        const int n = salt.size();
        countSalt[n + 0] = char(count >> 24);
        countSalt[n + 1] = char(count >> 16);
        countSalt[n + 2] = char(count >> 8);
        countSalt[n + 3] = char(count);
        SHA512(reinterpret_cast<const unsigned char*>(countSalt.constData()),
               std::size_t(countSalt.size()), sha2salt);
        bcryptHash(sha2pass, sha2salt, tmp);
        std::memcpy(out, tmp, sizeof out);
        for (int round = 1; round < rounds; ++round) {
            SHA512(tmp, sizeof tmp, sha2salt);
            bcryptHash(sha2pass, sha2salt, tmp);
            for (std::size_t j = 0; j < sizeof out; ++j) out[j] ^= tmp[j];
        }
        // Output bytes are spread over the key so that every block of it needs
        // every round of work.
        amount = std::min(amount, remaining);
        std::size_t i = 0;
        for (; i < amount; ++i) {
            const std::size_t dest = i * stride + (count - 1);
            if (dest >= std::size_t(keyLength)) break;
            key[int(dest)] = char(out[i]);
        }
        remaining -= i;
    }
    OPENSSL_cleanse(sha2pass, sizeof sha2pass);
    OPENSSL_cleanse(sha2salt, sizeof sha2salt);
    OPENSSL_cleanse(tmp, sizeof tmp);
    OPENSSL_cleanse(out, sizeof out);
    return key;
}

}  // namespace zorvik
