#pragma once

// A read-only configuration held in memory, for the places where libgit2 must read
// the repository's settings other than they stand in its files. Engine-internal.

#include <git2.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvik::git {

struct StoredConfigEntry {
    std::string name;
    std::string value;
    bool hasValue;
    unsigned int depth;
    git_config_level_t level;
};

// A backend that answers `entries` (the last of a name counts, as in a file) and
// refuses every write; libgit2 owns it once it is added to a configuration.
git_config_backend* newMemoryConfig(std::shared_ptr<const std::vector<StoredConfigEntry>> entries);

}  // namespace zorvik::git
