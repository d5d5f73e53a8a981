#pragma once

// What a stash holds beyond the commit it was made on, and whether an apply put it
// into the working tree: a pop drops the stash only where it did, so that a change
// the apply could not write stays kept, as git keeps a stash whose apply failed.

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace zorvik::git {

struct StashChanges {
    struct Version {
        bool present = false;  // false: the stash deletes the path
        git_oid id{};
        uint32_t mode = 0;
    };
    // Each tracked path whose version in the stash's working-tree commit differs
    // from its base commit's, by path bytes.
    std::map<QByteArray, Version> tracked;
    // The stash's untracked files (its third parent), by path bytes.
    std::map<QByteArray, Version> untracked;
};

StashChanges stashChanges(git_repository* repo, const git_oid& stash);

// The first path of `changes` that the working tree does not hold as the stash
// does, after an apply that left `ours` in the working tree (none: HEAD's tree;
// the apply's merged tree): where `ours` still has the stash's base version of a
// path, nothing was merged into it and the file must be the stash's own (or gone,
// where the stash deletes it); where `ours` changed the path, the file must be there.
std::optional<QString> pathNotLanded(git_repository* repo, const git_oid& stash, const StashChanges& changes,
                                     const git_tree* ours = nullptr);

// Entries the stash changes whose files git's apply writes although the entry
// says to leave them alone: outside the working tree with the file there, or
// assumed unchanged. git's merge writes the file and drops the flag; libgit2
// leaves such a file as it is. The flags go before the apply, and come back
// unless landed() is called after it.
class FlagsTheStashOverrides {
public:
    FlagsTheStashOverrides(git_repository* repo, const StashChanges& changes);
    ~FlagsTheStashOverrides();
    FlagsTheStashOverrides(const FlagsTheStashOverrides&) = delete;
    FlagsTheStashOverrides& operator=(const FlagsTheStashOverrides&) = delete;

    void landed();

private:
    struct Dropped {
        QByteArray path;
        git_oid id;
        uint16_t flags;
        uint16_t flagsExtended;
    };
    git_repository* _repo;
    std::vector<Dropped> _dropped;
};

enum class StashAfterApply { dropped, keptForConflicts };

// The one way to drop a stash after applying it. It stays where the apply left
// conflicts (as git's pop keeps it), and where some of its content is not in the
// working tree: then this fails naming the path, the stash still listed. `ours`
// as pathNotLanded takes it.
StashAfterApply dropAppliedStash(git_repository* repo, size_t index, const git_oid& stash,
                                 const StashChanges& changes, const git_tree* ours = nullptr);

}  // namespace zorvik::git
