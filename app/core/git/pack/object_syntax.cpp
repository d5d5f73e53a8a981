/*
 * Reads object bytes as the git program reads them before taking an object in: whether a tag's
 * text parses, which object and kind it names, how a tree entry's mode is normalised and what kind
 * of object it names, and the entries of a tree one at a time. gitTagTarget reads fixed offsets
 * unchecked, so it relies on gitReadsAsTag having accepted the same bytes. GitTreeEntries keeps a
 * cursor and the first fault, after which next() returns false for good.
 */
#include "core/git/pack/object_syntax.h"

#include <git2/oid.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include <git2/object.h>

namespace zorvik::git {

bool gitReadsAsTag(const char* data, size_t size) {
    // git's own reading of a tag (the checks of its parse_tag_buffer, in order).
    const std::string_view text(data, size);
    constexpr size_t kHex = GIT_OID_HEXSZ;
    // A floor checked before the fixed-offset reads below, so that the hex digits and the newline
    // after them lie inside the text.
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
    // The strict "<" demands at least one byte after "tag ", and the name's line must then end in
    // a newline.
    if (!(at + 4 < size && text.substr(at, 4) == "tag ")) return false;
    return text.find('\n', at + 4) != std::string_view::npos;
}

TagTarget gitTagTarget(const char* data, size_t size) {
    const std::string_view text(data, size);
    TagTarget target{};
    // The hex was checked by gitReadsAsTag, so the result is not tested.
    git_oid_fromstrn(&target.id, data + 7, GIT_OID_HEXSZ);
    // "object ", the hex id, its newline and "type ": 7 + 40 + 1 + 5 = 53 with SHA-1 ids.
    const size_t at = 7 + GIT_OID_HEXSZ + 1 + 5;
    const std::string type(text.substr(at, text.find('\n', at) - at));
    target.type = git_object_string2type(type.c_str());
    return target;
}

uint32_t gitCanonicalMode(uint32_t raw) {
    switch (raw & 0170000) {
    case 0100000:
        // Only the owner's execute bit counts: raw 0100664 becomes 0100644, raw 0100711 becomes
        // 0100755.
        return (raw & 0100) ? 0100755 : 0100644;
    case 0120000:
        return 0120000;
    case 0040000:
        return 0040000;
    default:
        return 0160000;
    }
}

git_object_t gitEntryKind(uint32_t canonicalMode) {
    switch (canonicalMode & 0170000) {
    case 0040000:
        return GIT_OBJECT_TREE;
    case 0160000:
        return GIT_OBJECT_COMMIT;
    default:
        return GIT_OBJECT_BLOB;
    }
}

bool GitTreeEntries::next() {
    if (_fault || _at >= _size) return false;
    const char* entry = _data + _at;
    const size_t left = _size - _at;
    // git's first look at what is left: room for a mode, a name and an id, and
    // the NUL before the last id, which ends every name scanned below.
    if (left < GIT_OID_RAWSZ + 3 || entry[left - (GIT_OID_RAWSZ + 1)] != '\0') {
        _fault = "too-short tree object";
        return false;
    }
    uint32_t mode = 0;
    size_t at = 0;
    if (entry[0] == ' ') {
        _fault = "malformed mode in tree entry";
        return false;
    }
    // A mode with no space before the NUL stops at that NUL, which fails the digit test.
    for (; entry[at] != ' '; ++at) {
        if (entry[at] < '0' || entry[at] > '7') {
            _fault = "malformed mode in tree entry";
            return false;
        }
        mode = (mode << 3) + uint32_t(entry[at] - '0');
    }
    const char* name = entry + at + 1;
    if (*name == '\0') {
        _fault = "empty filename in tree entry";
        return false;
    }
    // For "100644 a\0" and its id: at is 6, so the length is 7 + 1 + 1 + 20 = 29.
    const size_t length = size_t(at + 1) + std::strlen(name) + 1 + GIT_OID_RAWSZ;
    if (length > left) {
        _fault = "too-short tree file";
        return false;
    }
    std::memcpy(_id.id, entry + length - GIT_OID_RAWSZ, GIT_OID_RAWSZ);
    _mode = gitCanonicalMode(mode);
    _at += length;
    return true;
}

}  // namespace zorvik::git
