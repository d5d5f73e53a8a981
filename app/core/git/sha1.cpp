// The plain SHA-1 functions are deprecated in OpenSSL 3 in favour of the provider
// interface, and still there; see sha1.h for why they are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/git/sha1.h"

#include <openssl/sha.h>

namespace zorvik::git {

Sha1::Sha1() {
    static_assert(sizeof(SHA_CTX) <= 96, "SHA_CTX no longer fits");
    SHA1_Init(reinterpret_cast<SHA_CTX*>(_context));
}

void Sha1::update(const void* data, size_t size) {
    if (size > 0) SHA1_Update(reinterpret_cast<SHA_CTX*>(_context), data, size);
}

void Sha1::finish(uint8_t out[20]) { SHA1_Final(out, reinterpret_cast<SHA_CTX*>(_context)); }

}  // namespace zorvik::git
