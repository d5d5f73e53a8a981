#pragma once

// Converting text between two encodings named as iconv names them: the one place
// that needs the platform's converter.

#include <optional>
#include <string>

namespace zorvik::git {

// `size` bytes of `in`, read as `from`, in `to`; nothing when either name is
// unknown here or the bytes are not valid in `from` or have no spelling in `to`.
// No byte order mark is added or taken away beyond what the converter does itself.
std::optional<std::string> convertText(const char* in, size_t size, const char* to, const char* from);

}  // namespace zorvik::git
