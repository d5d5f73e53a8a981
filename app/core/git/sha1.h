#pragma once

// SHA-1 for the files the engine writes in git's formats (packs, their indexes, the
// index file). OpenSSL's SHA-1 itself, not through its providers: the same code,
// without the provider machinery, whose first use alone brings about 2 MB of the
// library into memory.

#include <cstddef>
#include <cstdint>

namespace zorvik::git {

class Sha1 {
public:
    Sha1();
    void update(const void* data, size_t size);
    void finish(uint8_t out[20]);

private:
    // OpenSSL's SHA_CTX, kept opaque so that its deprecated interface stays in one file.
    alignas(8) unsigned char _context[96];
};

}  // namespace zorvik::git
