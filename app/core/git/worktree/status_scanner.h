#pragma once

// The status scanner: one libgit2 status pass over a working tree (untracked files
// included, untracked folders as one key ending in "/", no rename detection),
// corrected for large files whose content matches their indexed pointer. Used by
// the status and by discarding.

#include <git2.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace zorvik::git {

// A file added with intent only (`git add -N`): git lists it as new in the working
// tree and as nothing staged, where libgit2 takes its entry (the empty blob) for a
// staged file. Set beside libgit2's git_status_t bits, which never use it.
constexpr unsigned kStatusIntentToAdd = 1u << 24;

// Path (relative, "/"-separated) to libgit2 git_status_t bits, in the order in which
// libgit2 listed the entries.
class StatusMap {
public:
    struct Entry {
        QString key;
        unsigned bits = 0;
    };

    // A key seen before keeps its position and takes the new bits.
    void insert(const QString& key, unsigned bits);
    void remove(const QString& key);
    void setBits(const QString& key, unsigned bits);
    bool contains(const QString& key) const { return _position.contains(key); }
    unsigned bits(const QString& key) const;
    const std::vector<Entry>& entries() const { return _entries; }
    bool isEmpty() const { return _entries.empty(); }
    size_t size() const { return _entries.size(); }

private:
    std::vector<Entry> _entries;
    QHash<QString, size_t> _position;
};

// Scans the working tree at `workdir`. A libgit2 failure raises statusUnreadable.
// Entries outside a sparse checkout (skip-worktree) count as unchanged in the
// working tree, as git counts them.
StatusMap scanStatus(const QString& workdir);
// `indexMatchesHead`: the caller knows that the index holds HEAD's tree, and HEAD
// is not compared with the index. `parts`: how many threads scan a share of the
// top-level entries each; 0 lets the size of the index decide, 1 is one pass. The
// rows are the same either way; a tree that cannot be split safely is scanned in
// one pass.
StatusMap scanStatus(git_repository* repo, bool updateIndex, bool indexMatchesHead = false, int parts = 0);
// scanStatus on `repo`, writing refreshed stat data back into the index where that
// is safe (see IndexRefresh).
StatusMap scanStatusRefreshing(git_repository* repo, int parts = 0);
// How many parts a scan asked for `parts` (0: chosen by size) would use: 1 when it
// would scan in one pass.
int scanParts(git_repository* repo, int parts, bool indexMatchesHead = false);

// True when `full` is a file (not a link) that this process may not read.
bool unreadableFile(const QString& full);
// Fails with unreadableFile naming the first of `paths` (relative to the working
// tree) that is a file this process may not read, as git names it. libgit2 fails
// on such a file with an error that calls it "locked".
void requireReadableFiles(git_repository* repo, const QStringList& paths);

// False when no entry of the index can be marked skip-worktree (a quick test that
// spares the lookups below in the common case).
bool mayHoldSkipWorktree(git_index* index);
// True when the index entry of `path` (stage 0) is marked skip-worktree: it lies
// outside the sparse checkout.
bool isSkipWorktree(git_index* index, const char* path);

}  // namespace zorvik::git
