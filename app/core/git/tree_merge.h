#pragma once

// The three-way merge of trees that every merging operation shares (merge, pull,
// cherry-pick, revert, the interactive rebase), made as git's own merge makes it:
// renames found up to git's rename limit (saying so when it is exceeded), folders
// renamed on one side taking the files the other side put into them, conflicts
// recorded at the paths git records them, markers as long as the attributes ask,
// and several merge bases merged into one ancestor the way git builds it.

#include <git2.h>

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

// One entry of a tree: its mode and object.
struct TreeSlot {
    uint32_t mode = 0;
    git_oid id{};
};

// A path the merge could not resolve, with the entries git records for it in the
// index: ancestor (stage 1), ours (stage 2) and theirs (stage 3), an absent one
// where that side has none.
struct MergeConflict {
    QByteArray path;
    std::array<std::optional<TreeSlot>, 3> stages;
};

struct TreeMerge {
    // The merged tree as git leaves the working tree: a file that conflicts holds
    // its conflict markers, a file one side deleted and the other changed stays.
    git_oid tree{};
    bool clean = true;
    std::vector<MergeConflict> conflicts;  // sorted by path
    // What git prints about the merge, in its order and words ("Auto-merging …",
    // "CONFLICT (…): …", warnings).
    QList<QByteArray> messages;
};

// How the merge names the three trees on its conflict markers and in its messages.
struct MergeNames {
    QByteArray ancestor;
    QByteArray ours;
    QByteArray theirs;
};

TreeMerge mergeTrees(git_repository* repo, const git_tree* base, const git_tree* ours, const git_tree* theirs,
                     const MergeNames& names);

// The merge of two commits over their merge bases: several bases are first merged
// into one ancestor as git merges them, none gives the empty tree.
TreeMerge mergeCommits(git_repository* repo, const git_oid& ours, const git_oid& theirs, const QByteArray& oursName,
                       const QByteArray& theirsName);

// The rename limit that merges in the working tree at `workdir` would have needed
// to look for every rename, the highest since the last call, or 0; taken away. git
// warns of it after the merge, however the merge ended, and so does whoever shows
// the operation's outcome.
int takeNeededRenameLimit(const std::string& workdir);

// Replaces the entries of the merge's conflicted paths in `index` (which holds its
// tree) by their stages.
void recordConflicts(git_index* index, const TreeMerge& merge);

}  // namespace zorvik::git
