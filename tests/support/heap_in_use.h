#pragma once

// What the C library's allocator has handed out and not yet got back, over all its
// arenas and its separately mapped blocks: the measure of what a program keeps,
// unlike its resident size, which also holds freed memory the allocator has not
// returned. Only glibc tells it; elsewhere there is no figure.

#include <cstddef>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorvik::test {

inline std::optional<std::size_t> heapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

}  // namespace zorvik::test
