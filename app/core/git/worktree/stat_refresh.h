#pragma once

// Refreshing the stat data of an index the way git's refresh does, around one
// status pass: each entry's file is looked at first (lstat, on several threads);
// the status, which reads every file whose stat data changed, then tells which of
// them still hold the entry's content, and those entries take their new stat data
// in the index file, patched in place (the cached trees stay). The next status
// finds them unchanged without reading them.
//
// libgit2's own refresh (GIT_STATUS_OPT_UPDATE_INDEX) needs a second scan of the
// tree after a first one found files to read, writes the whole index once per
// scanning thread, and drops the cached trees above every entry it refreshes.
//
// The platform seam: stat_refresh_posix.cpp reads stat data with lstat;
// stat_refresh_other.cpp finds no candidates, and callers keep libgit2's refresh.

#include "core/git/worktree/status_scanner.h"

#include <git2.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace zorvik::git {

// New stat data for one entry (stage 0) of the index file.
struct StatChange {
    QByteArray path;
    git_index_entry stat{};  // the stat fields; path, mode and id are not used
    // Racily clean and changed: written with size 0 as git does, so that the
    // entry is never taken for unchanged once the index is newer than the file.
    bool smudge = false;
    // Where the entry lies in the index file, when the caller read it there; -1
    // when it is to be found by its path.
    qsizetype offset = -1;
};

struct StatRefreshResult {
    std::vector<StatChange> changes;
    bool rewrite = false;  // the index file is to be written even without changes
};

// An entry whose file the status will have to read (its stat data changed, or
// it is racily clean), with its stat data as the index holds it and as the
// working tree has it now.
struct StatCandidate {
    QByteArray path;
    git_index_entry recorded{};  // path not set
    git_index_entry now{};       // path not set
    bool statEqual = false;      // racily clean: unchanged stat data, written with the index
    // Racily clean as git compares (times to the second): found changed, the entry
    // is smudged, or git would take the file for unchanged once the index is newer.
    bool racyForGit = false;
    // Racily clean for git only: libgit2 compares times to the nanosecond and takes
    // a file written before the index, in its second, for unchanged without reading
    // it. readRacilyClean reads it.
    bool trustedByStatus = false;
};

// Looks at the file of every entry of `index` (the index of `repo`, loaded from
// its file) with lstat, on several threads, and answers the entries the status
// will read, and those that git reads where the status trusts their stat data.
// Entries that are conflicted, carry extended flags or are assumed unchanged,
// submodules, and files whose type, mode or size differ from the entry are left
// out: those are changes the status reports. Nothing is read or written. None
// when this platform has no own refresh.
std::optional<std::vector<StatCandidate>> statCandidates(git_repository* repo, git_index* index);

// After a status without libgit2's refresh whose rows are `rows`: the files of the
// candidates that the status trusted by their stat data and git reads are hashed as
// libgit2's diff hashes them, and a changed one becomes a modified row (unreadable
// too where this process may not read it), as git lists it. Negative where a file
// cannot be hashed for another reason (with libgit2's error, where it gave one).
int readRacilyClean(git_repository* repo, const std::vector<StatCandidate>& candidates, StatusMap& rows);

// After a status without libgit2's refresh whose rows (before any correction)
// are `rows`: the candidates whose file the status found unchanged take their
// new stat data, racily clean entries found changed are smudged, and a racily
// clean entry found unchanged asks for the index to be written.
StatRefreshResult settleCandidates(std::vector<StatCandidate> candidates, const StatusMap& rows);

// Patches the stat data of `result` into the index file's bytes `bytes` (the rest
// byte for byte, cached trees and extensions included; the trailing hash is left
// to the caller). False, with `bytes` possibly half patched, when they are not an
// index this understands or an entry is missing.
bool patchStatChanges(QByteArray& bytes, const StatRefreshResult& result);

// One change of a StatRefreshResult and the offset of its entry in the index file.
struct StatChangePlace {
    qsizetype offset = 0;
    const StatChange* change = nullptr;
};

// Where the changes of `result` go in the index file's bytes `bytes`, by offset
// (an entry changed twice comes twice, in the order of the changes). None when
// they are not an index this understands or an entry is missing.
std::optional<std::vector<StatChangePlace>> statChangePlaces(const QByteArray& bytes, const StatRefreshResult& result);

// Puts the stat data of `change` into the entry whose fixed part (62 bytes) starts
// at `entry`.
void patchStat(char* entry, const StatChange& change);

}  // namespace zorvik::git
