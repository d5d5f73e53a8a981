#pragma once

// What the git program requires of an object's bytes before it takes the object
// in, where libgit2 asks less. Engine-internal.

#include <cstddef>

namespace zorvik::git {

// Whether git reads `data` (a tag object's content) as a tag: "object <id>",
// "type <type>" naming one of the four kinds of object, then "tag <name>", each
// on a line of its own. A clone refuses a pack holding any other tag ("invalid
// tag"), referenced or not.
bool gitReadsAsTag(const char* data, size_t size);

}  // namespace zorvik::git
