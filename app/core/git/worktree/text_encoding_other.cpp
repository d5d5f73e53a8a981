// Without iconv no encoding is known: files with a working-tree encoding are then
// reported as not convertible, and written and read as they are stored.

#include "core/git/worktree/text_encoding.h"

#ifdef _WIN32

namespace zorvik::git {

std::optional<std::string> convertText(const char*, size_t, const char*, const char*) { return std::nullopt; }

}  // namespace zorvik::git

#endif
