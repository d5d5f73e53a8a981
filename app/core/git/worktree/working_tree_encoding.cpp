/*
 * A libgit2 filter for the working-tree-encoding attribute. For each file, the check callback
 * reads the attribute and keeps the encoding in a Run payload, which apply uses and cleanup frees.
 * Content going to the working tree is converted from UTF-8 into that encoding. Content coming in
 * is first held to the byte order mark rules, then converted to UTF-8, and for encodings listed in
 * core.checkRoundtripEncoding it is also converted back and compared. registerWorkingTreeEncoding
 * must have run before any filter list is loaded for the filter to take part.
 */
#include "core/git/worktree/working_tree_encoding.h"

#include "core/git/worktree/text_encoding.h"

#include <git2.h>
#include <git2/sys/filter.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <strings.h>

namespace zorvik::git {

namespace {

constexpr char kUtf8[] = "UTF-8";
// The byte order marks that open UTF-16 and UTF-32 text in each byte order.
constexpr char kUtf16BeBom[] = {'\xFE', '\xFF'};
constexpr char kUtf16LeBom[] = {'\xFF', '\xFE'};
constexpr char kUtf32BeBom[] = {'\0', '\0', '\xFE', '\xFF'};
constexpr char kUtf32LeBom[] = {'\xFF', '\xFE', '\0', '\0'};

// Compares ASCII case-insensitively, with bytes cast to unsigned char for tolower. It is true only
// when both strings end together, so "utf" against "utf-8" is false.
bool equalIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

// What follows a leading "UTF" (any case) and an optional "-", or nothing.
const char* afterUtf(const char* name) {
    // The length test comes before the three bytes are copied. "utf-16le" gives "16le", "UTF8"
    // gives "8" and "UCS-2" gives nullptr.
    if (std::strlen(name) < 3 || !equalIgnoringCase(std::string(name, 3).c_str(), "utf")) return nullptr;
    name += 3;
    return *name == '-' ? name + 1 : name;
}

// git's same_utf_encoding: "UTF16le" names the same as "utf-16LE".
bool sameUtf(const char* a, const char* b) {
    const char* x = afterUtf(a);
    const char* y = afterUtf(b);
    return x && y && equalIgnoringCase(x, y);
}

// Names that are not UTF names are compared whole, ignoring case.
bool sameEncoding(const char* a, const char* b) { return sameUtf(a, b) || equalIgnoringCase(a, b); }

bool startsWith(const std::string& data, const char* prefix, size_t length) {
    return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

// A name that spells out the byte order refuses a mark of either order. "UTF-16LE-BOM" does not
// match here, because "16LE" differs from "16LE-BOM".
bool prohibitedBom(const char* encoding, const std::string& data) {
    if (sameUtf("UTF-16BE", encoding) || sameUtf("UTF-16LE", encoding)) {
        return startsWith(data, kUtf16BeBom, 2) || startsWith(data, kUtf16LeBom, 2);
    }
    if (sameUtf("UTF-32BE", encoding) || sameUtf("UTF-32LE", encoding)) {
        return startsWith(data, kUtf32BeBom, 4) || startsWith(data, kUtf32LeBom, 4);
    }
    return false;
}

// Plain "UTF-16" or "UTF-32" needs a mark of either order, since only the mark tells the byte
// order.
bool missingBom(const char* encoding, const std::string& data) {
    if (sameUtf(encoding, "UTF-16")) return !startsWith(data, kUtf16BeBom, 2) && !startsWith(data, kUtf16LeBom, 2);
    if (sameUtf(encoding, "UTF-32")) return !startsWith(data, kUtf32BeBom, 4) && !startsWith(data, kUtf32LeBom, 4);
    return false;
}

// A name the converter may know when it does not know the one given.
const char* fallbackName(const char* name) {
    // "utf8" becomes "UTF-8" and "LATIN-1" becomes "ISO-8859-1". Any other name comes back as the
    // same pointer, and reencode relies on that.
    if (sameUtf(kUtf8, name)) return kUtf8;
    if (equalIgnoringCase(name, "latin-1")) return "ISO-8859-1";
    return name;
}

// git's reencode_string_len: "UTF-16LE-BOM" reads as UTF-16 (the mark gives the
// order) and writes little-endian after a mark of its own, "UTF-16BE-BOM" alike.
std::optional<std::string> reencode(const std::string& in, const char* to, const char* from) {
    if (sameUtf("UTF-16LE-BOM", from)) from = "UTF-16";
    std::string mark;
    if (sameUtf("UTF-16LE-BOM", to)) {
        mark.assign(kUtf16LeBom, 2);
        to = "UTF-16LE";
    } else if (sameUtf("UTF-16BE-BOM", to)) {
        mark.assign(kUtf16BeBom, 2);
        to = "UTF-16BE";
    }
    std::optional<std::string> out = convertText(in.data(), in.size(), to, from);
    if (!out) {
        const char* otherTo = fallbackName(to);
        const char* otherFrom = fallbackName(from);
        // A second attempt is made only when a fallback changed one of the names, which the
        // pointer comparison detects.
        if (otherTo != to || otherFrom != from) out = convertText(in.data(), in.size(), otherTo, otherFrom);
    }
    // The mark goes in front of the converted bytes, so "UTF-16LE-BOM" gives FF FE followed by the
    // UTF-16LE text.
    if (out && !mark.empty()) out->insert(0, mark);
    return out;
}

// Whether `encoding` is one of the comma or blank separated names of `list`.
bool listed(const std::string& list, const char* encoding) {
    // Adjacent separators leave empty pieces, which end > start skips. "SHIFT-JIS, utf-16" yields
    // "SHIFT-JIS" and "utf-16".
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(", \t\n", start);
        if (end == std::string::npos) end = list.size();
        if (end > start && equalIgnoringCase(list.substr(start, end - start).c_str(), encoding)) return true;
        start = end + 1;
    }
    return false;
}

std::string roundtripEncodings(git_repository* repo) {
    // The default applies when the config cannot be read or the key is unset; a set value replaces
    // it rather than adding to it.
    std::string list = "SHIFT-JIS";
    git_config* raw = nullptr;
    // A config that cannot be read is not a filter failure; its error is cleared so that it does
    // not linger.
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return list;
    }
    const std::unique_ptr<git_config, decltype(&git_config_free)> config(raw, git_config_free);
    const char* value = nullptr;
    if (git_config_get_string(&value, config.get(), "core.checkRoundtripEncoding") == 0 && value) {
        list = value;
    } else {
        git_error_clear();
    }
    return list;
}

// Sets libgit2's filter error and returns the -1 that a callback passes back.
int fail(const std::string& message) {
    git_error_set_str(GIT_ERROR_FILTER, message.c_str());
    return -1;
}

// Carries the attribute's encoding from check to apply for one file.
struct Run {
    std::string encoding;
};

int encodingCheck(git_filter*, void** payload, const git_filter_source*, const char** values) {
    // A null values array counts as an unspecified attribute.
    const char* value = values ? values[0] : nullptr;
    switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_UNSPECIFIED:
        return GIT_PASSTHROUGH;
    case GIT_ATTR_VALUE_TRUE:
    case GIT_ATTR_VALUE_FALSE:
        // Covers the attribute being set bare or unset with a leading "-".
        return fail("true/false are no valid working-tree-encodings");
    case GIT_ATTR_VALUE_STRING:
        break;
    }
    // An empty value or UTF-8 needs no conversion: passing through leaves this file out of the
    // filter and makes no payload.
    if (!*value || sameEncoding(value, kUtf8)) return GIT_PASSTHROUGH;
    // No exception may cross into libgit2's C code, so allocation failures become an out-of-memory
    // error instead.
    auto* run = new (std::nothrow) Run;
    if (!run) {
        git_error_set_oom();
        return -1;
    }
    try {
        run->encoding = value;
    } catch (const std::bad_alloc&) {
        delete run;
        git_error_set_oom();
        return -1;
    }
    *payload = run;
    return 0;
}

int encodingApply(git_filter*, void** payload, git_buf* to, const git_buf* from, const git_filter_source* src) {
    try {
        const char* encoding = static_cast<const Run*>(*payload)->encoding.c_str();
        // Empty content passes through, even for encodings that would require a mark.
        if (from->size == 0) return GIT_PASSTHROUGH;
        const std::string in(from->ptr, from->size);
        const char* path = git_filter_source_path(src) ? git_filter_source_path(src) : "";
        std::optional<std::string> out;
        // When UTF-8 content cannot be spelled in the target encoding, the file is written as it
        // is stored rather than the checkout failing.
        if (git_filter_source_mode(src) == GIT_FILTER_TO_WORKTREE) {
            out = reencode(in, encoding, kUtf8);
            if (!out) return GIT_PASSTHROUGH;
        } else {
            // Only a blob being made fails; a hash for a comparison takes the
            // file as it is.
            const bool writing = (git_filter_source_flags(src) & GIT_FILTER_ALLOW_UNSAFE) == 0;
            // The mark rules apply only to names that begin with UTF; "UTF-16" text without a mark
            // fails while a blob is being made.
            const char* utf = afterUtf(encoding);
            if (utf && prohibitedBom(encoding, in)) {
                if (!writing) return GIT_PASSTHROUGH;
                return fail(std::string("BOM is prohibited in '") + path + "' if encoded as " + encoding);
            }
            if (utf && missingBom(encoding, in)) {
                if (!writing) return GIT_PASSTHROUGH;
                return fail(std::string("BOM is required in '") + path + "' if encoded as " + encoding);
            }
            out = reencode(in, kUtf8, encoding);
            if (!out) {
                if (!writing) return GIT_PASSTHROUGH;
                return fail(std::string("failed to encode '") + path + "' from " + encoding + " to " + kUtf8);
            }
            // The list is read from the config on each such call, and the converted text must turn
            // back into exactly the input bytes.
            if (writing && listed(roundtripEncodings(git_filter_source_repo(src)), encoding)) {
                const std::optional<std::string> back = reencode(*out, encoding, kUtf8);
                if (!back || *back != in) {
                    return fail(std::string("encoding '") + path + "' from " + encoding + " to " + kUtf8 +
                                " and back is not the same");
                }
            }
        }
        // The result is returned through git_buf_set, and its return code is passed back.
        return git_buf_set(to, out->data(), out->size());
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return -1;
    }
}

// Frees the Run made by check; deleting a null payload does nothing.
void encodingCleanup(git_filter*, void* payload) { delete static_cast<Run*>(payload); }

// Built once at static initialisation. The attributes string makes libgit2 pass that attribute's
// value to check.
git_filter encodingFilter = [] {
    git_filter filter{};
    filter.version = GIT_FILTER_VERSION;
    filter.attributes = "working-tree-encoding";
    filter.check = encodingCheck;
    filter.apply = encodingApply;
    filter.cleanup = encodingCleanup;
    return filter;
}();

// Between the line ends (0) and the filter drivers (GIT_FILTER_DRIVER_PRIORITY).
constexpr int kPriority = 150;

}  // namespace

void registerWorkingTreeEncoding() {
    // A failure, such as the name being registered already, is dropped and its error cleared, so
    // calling this again does no harm.
    if (git_filter_register("working-tree-encoding", &encodingFilter, kPriority) < 0) git_error_clear();
}

}  // namespace zorvik::git
