#include "core/git/worktree/text_encoding.h"

#ifndef _WIN32

#include <cerrno>

#include <iconv.h>

namespace zorvik::git {

std::optional<std::string> convertText(const char* in, size_t size, const char* to, const char* from) {
    const iconv_t conv = ::iconv_open(to, from);
    if (conv == iconv_t(-1)) return std::nullopt;
    std::string out(size + 16, '\0');
    auto* source = const_cast<char*>(in);
    size_t left = size;
    size_t used = 0;
    bool ok = true;
    // No closing call without input: git ends a stateful encoding where its last
    // character ends, and the bytes must be the ones git writes.
    for (;;) {
        char* target = out.data() + used;
        size_t room = out.size() - used;
        const size_t n = ::iconv(conv, &source, &left, &target, &room);
        used = size_t(target - out.data());
        if (n != size_t(-1)) break;
        if (errno != E2BIG) {
            ok = false;
            break;
        }
        out.resize(out.size() * 2 + 32);
    }
    ::iconv_close(conv);
    if (!ok) return std::nullopt;
    out.resize(used);
    return out;
}

}  // namespace zorvik::git

#endif
