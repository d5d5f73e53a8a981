#pragma once

// What the git program requires of an object's bytes before it takes the object
// in, where libgit2 asks less. Engine-internal.

#include <git2/oid.h>
#include <git2/types.h>

#include <cstddef>
#include <cstdint>

namespace zorvik::git {

// Whether git reads `data` (a tag object's content) as a tag: "object <id>",
// "type <type>" naming one of the four kinds of object, then "tag <name>", each
// on a line of its own. A clone refuses a pack holding any other tag ("invalid
// tag"), referenced or not.
bool gitReadsAsTag(const char* data, size_t size);

struct TagTarget {
    git_oid id;
    git_object_t type;  // as the tag names it
};

// The object a tag names and the kind it names it; `data` is a tag git reads
// (gitReadsAsTag).
TagTarget gitTagTarget(const char* data, size_t size);

// A tree entry's mode as git reads it (its canon_mode): by the type bits alone, a
// link, a folder, a regular file (0755 with the owner's execute bit, else 0644)
// and anything else a submodule. libgit2 takes any mode with an execute bit for an
// executable file and any other it does not know for a regular one, so that a
// mode of "0" or "644" a server sends became a file where git makes a folder.
uint32_t gitCanonicalMode(uint32_t raw);

// The kind of object git takes an entry of `canonicalMode` to name: a tree, a
// blob, or (GIT_OBJECT_COMMIT) a submodule's commit, which lives in another
// repository and is never looked for here.
git_object_t gitEntryKind(uint32_t canonicalMode);

// A tree object's entries, read one at a time as git reads them (its
// decode_tree_entry): an octal mode, a space, a name ending in a NUL, a raw id.
// Reading stops at the end or at the first fault, which `fault` then names in
// git's words.
class GitTreeEntries {
public:
    GitTreeEntries(const void* data, size_t size) : _data(static_cast<const char*>(data)), _size(size) {}
    bool next();
    uint32_t mode() const { return _mode; }  // canonical
    const git_oid& id() const { return _id; }
    const char* fault() const { return _fault; }  // null when none

private:
    const char* _data;
    size_t _size;
    size_t _at = 0;
    uint32_t _mode = 0;
    git_oid _id{};
    const char* _fault = nullptr;
};

}  // namespace zorvik::git
