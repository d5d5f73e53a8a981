#pragma once

// What the git program requires of an object's bytes before it takes the object
// in, where libgit2 asks less. Engine-internal.

#include <git2/oid.h>
#include <git2/types.h>

#include <cstddef>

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

}  // namespace zorvik::git
