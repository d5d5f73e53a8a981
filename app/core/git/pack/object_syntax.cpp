#include "core/git/pack/object_syntax.h"

#include <git2/oid.h>

#include <cctype>
#include <string>
#include <string_view>

#include <git2/object.h>

namespace zorvik::git {

bool gitReadsAsTag(const char* data, size_t size) {
    // git's own reading of a tag (the checks of its parse_tag_buffer, in order).
    const std::string_view text(data, size);
    constexpr size_t kHex = GIT_OID_HEXSZ;
    if (size < kHex + 24) return false;
    if (text.substr(0, 7) != "object ") return false;
    for (size_t i = 7; i < 7 + kHex; ++i) {
        // git takes capital hexadecimal digits as well.
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    size_t at = 7 + kHex;
    if (text[at++] != '\n') return false;
    if (text.substr(at, 5) != "type ") return false;
    at += 5;
    const size_t typeEnd = text.find('\n', at);
    if (typeEnd == std::string_view::npos) return false;
    const std::string_view type = text.substr(at, typeEnd - at);
    if (type != "blob" && type != "tree" && type != "commit" && type != "tag") return false;
    at = typeEnd + 1;
    if (!(at + 4 < size && text.substr(at, 4) == "tag ")) return false;
    return text.find('\n', at + 4) != std::string_view::npos;
}

TagTarget gitTagTarget(const char* data, size_t size) {
    const std::string_view text(data, size);
    TagTarget target{};
    git_oid_fromstrn(&target.id, data + 7, GIT_OID_HEXSZ);
    const size_t at = 7 + GIT_OID_HEXSZ + 1 + 5;
    const std::string type(text.substr(at, text.find('\n', at) - at));
    target.type = git_object_string2type(type.c_str());
    return target;
}

}  // namespace zorvik::git
