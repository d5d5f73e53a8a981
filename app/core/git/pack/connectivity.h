#pragma once

// Whether everything the refs a transfer is about to write lead to is here, asked
// as git asks it before it writes them: from the new tips down to what it had.
// Commits reachable from the existing refs are taken as complete; below the new
// commits, trees and blobs that did not arrive with this transfer were here
// before and are taken as complete too, so a fetch reads only what it received.
// Engine-internal.

#include <git2.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::git {

// The index files in the repository's pack folder, by name.
std::set<std::string> packIndexNames(git_repository* repo);

// The objects of the packs that arrived since `before` was listed.
class ReceivedObjects {
public:
    ReceivedObjects() = default;
    ReceivedObjects(git_repository* repo, const std::set<std::string>& before);
    bool contains(const git_oid& id) const;

private:
    std::vector<git_oid> _ids;  // sorted
};

// The first fault found below `tips` in git's words ("did not receive expected
// object <id>", "object <id> is a commit, not a blob"), or none. Without
// `walkHistory` only the tips and the objects their tags name are looked at:
// for a pack known to hold everything its objects name.
std::optional<std::string> disconnection(git_repository* repo, const std::vector<git_oid>& tips,
                                         const ReceivedObjects& received, bool walkHistory = true);

}  // namespace zorvik::git
