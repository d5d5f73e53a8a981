#pragma once

// The whole index file as git writes it, read and written by the engine itself for
// the operations that change a few entries of a large index (staging, committing).
// Through libgit2 each of them loads every entry and hashes the file with a
// collision-detecting SHA-1, writes the whole file through its own writer and
// drops the cached trees; here the entries are read as they lie, the cached trees
// ("TREE") are invalidated path by path as git's cache-tree does, so that a commit
// writes only the folders that changed, and the file is written under "index.lock"
// and renamed into place, as git does; the lock is taken before the index is read.
//
// Only what is understood here is taken on: conflicts, extended flags (intent to
// add, skip-worktree), assumed-unchanged entries and the extensions git keeps but
// this code does not maintain (split index, file-system monitor, resolve-undo,
// sparse index) make `load` answer none, and callers keep libgit2's path.

#include <git2.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::git {

class IndexLock;

// The stat data of an entry as the file holds it (each field cut to 32 bits).
struct IndexStat {
    quint32 ctimeSeconds = 0;
    quint32 ctimeNanoseconds = 0;
    quint32 mtimeSeconds = 0;
    quint32 mtimeNanoseconds = 0;
    quint32 dev = 0;
    quint32 ino = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 size = 0;

    bool operator==(const IndexStat&) const = default;
};

struct IndexModelEntry {
    IndexStat stat;
    quint32 mode = 0;
    git_oid id{};
    QByteArray path;
    // Its stat data was just taken from the file whose content it holds: the
    // racily-clean check on writing has nothing to find (git's "up to date").
    bool settled = false;
};

// One folder of the cached trees: the number of index entries below it and its
// tree's id, or -1 when a change below it made the id unknown.
struct CacheTreeNode {
    QByteArray name;
    int entryCount = -1;
    git_oid id{};
    std::vector<std::unique_ptr<CacheTreeNode>> children;  // in the order git keeps
};

class IndexModel {
public:
    // Reads the index file at `file`. None when it is missing or holds what this
    // code does not handle (see above); the trailing checksum is not verified, as
    // git does not on reading.
    static std::optional<IndexModel> load(const QString& file);

    quint32 version() const { return _version; }
    const std::vector<IndexModelEntry>& entries() const {
        settle();
        return _entries;
    }
    bool hasCacheTree() const { return _tree != nullptr; }
    const CacheTreeNode* cacheTree() const { return _tree.get(); }
    // The index file's modification time when it was read (seconds), against
    // which entries are racily clean.
    qint64 timestamp() const { return _timestamp; }

    // The entry of `path`, or none.
    const IndexModelEntry* find(const QByteArray& path) const;
    // Whether some entry lies below the folder `path` (no trailing "/").
    bool hasEntriesBelow(const QByteArray& path) const;

    // Puts `entry` in (replacing the entry of the same path) and invalidates the
    // cached trees on its way.
    void put(IndexModelEntry entry);
    // Takes the entry of `path` out; false when there is none.
    bool remove(const QByteArray& path);

    // The id of the whole index as a tree, writing the trees whose cached id is
    // unknown into `odb` and keeping them cached. Throws a libgit2 error.
    git_oid writeTree(git_odb* odb);

    // Entries whose file changed in the same second as the index was last written
    // have stat data that cannot prove their content: each such entry not settled
    // is offered to `changedBehindStat` (true when the file has the entry's stat
    // data but other content) and such an entry is written with size 0, as git does.
    void smudgeRacilyClean(const std::function<bool(const IndexModelEntry&)>& changedBehindStat);

    // The index file's bytes, with its checksum: the version kept (2 and 3 as git
    // chooses between them), the cached trees when the file had them, extensions
    // git drops dropped, and the caches of untracked files and entry offsets
    // dropped too (git makes them again where it keeps them).
    QByteArray serialize() const;

    // Written without the trailing hash (zeros), as git does under index.skipHash.
    void setSkipHash(bool skip) { _skipHash = skip; }

private:
    void invalidate(const QByteArray& path);
    // Merges the new entries into the others.
    void settle() const;

    quint32 _version = 2;
    qint64 _timestamp = 0;
    bool _skipHash = false;
    // Both in git's order (by path bytes). New paths wait apart until the entries
    // are read as a whole, so that each costs no move of the 100,000 others.
    mutable std::vector<IndexModelEntry> _entries;
    mutable std::vector<IndexModelEntry> _added;
    std::unique_ptr<CacheTreeNode> _tree;
};

// The index of `repo`'s working tree as a model, or none when the index or the
// repository's settings ask for more than this code does: a case-insensitive or
// link-less working tree, or settings under which git would write extensions of
// its own (split index, file-system monitor) or give the file a shared mode. The
// caller holds the index's lock (index_lock.h).
std::optional<IndexModel> loadRepositoryIndex(git_repository* repo);

// Gives `repo` an index of only the ".gitattributes" entries of `model` that git
// reads for content going into the index (those the working tree has no file for:
// checkin_attributes.h), so that attribute lookups and filters answer as git's
// without loading the whole index.
// The line-end filter also looks up the entry of the file it converts (a CR in
// it keeps the file's CRLF): such entries are added with `addToAttributeIndex`.
git_index* useAttributeIndex(git_repository* repo, const IndexModel& model);
void addToAttributeIndex(git_index* index, const IndexModelEntry& entry);

// Whether no attribute can apply to a path of `repo` but through the working
// tree's own ".gitattributes" files: none is in the index, none in the git
// folder, the user's or the system's attributes, and no line-end conversion is
// configured. A file below folders without such a file then goes into the
// object store as it is (no filter, no large-file pointer).
bool withoutAttributeSources(git_repository* repo, const IndexModel& model);
// The same without the index: no attribute file in the git folder, the user's or
// the system's place, and no line-end conversion configured. What the index and
// the working tree hold is the caller's to look at.
bool withoutAttributesBeyondTheTree(git_repository* repo);

// Smudges `model`'s racily clean entries (reading their files through `repo`'s
// filters) and writes it as `repo`'s index file through `lock`, taken before the
// model was read.
void writeRepositoryIndex(git_repository* repo, IndexModel& model, IndexLock& lock);

// What of the stat data git compares (core.trustctime, core.checkStat).
struct StatRules {
    bool trustCtime = true;
    // False under core.checkStat=minimal: the modification time's seconds and the
    // size count, the change time, the file's number and its owner do not.
    bool checkStat = true;
};
StatRules statRulesOf(git_config* config);

// git's comparison of recorded stat data with a file's (match_stat_data: times to
// the second, the device never).
bool sameStatForGit(const IndexStat& recorded, const IndexStat& now, const StatRules& rules);

// git's racily clean entry, judged when an index is written: its file changed in
// the second the index that was read was written, or later (times to the second,
// as git compares them), so its stat data cannot prove its content. A submodule
// never is; nor is anything against an index never read (time 0).
bool racilyClean(const IndexModelEntry& entry, qint64 indexSeconds);

// The entries (stage 0) of the index file `bytes` that are racily clean against
// its time `indexSeconds` (seconds), with their stat data, mode and id.
std::vector<IndexModelEntry> racilyCleanEntries(const QByteArray& bytes, qint64 indexSeconds);

// `bytes` is an index file that another writer (libgit2) made from the index whose
// racily clean entries are `racy`: each of them that it carries over unchanged
// (stat data, mode and id) is smudged there (size 0) where its working file has
// that stat data but other content, as git smudges when it writes. Entries the
// writer changed hold what it just took from their files, or no stat data. The
// content is read through `repo`'s filters; the trailing hash is left to the caller.
// True when an entry was smudged.
bool smudgeCarriedOver(git_repository* repo, QByteArray& bytes, const std::vector<IndexModelEntry>& racy);

// Whether a working file of `mode` and stat data `now` shows unchanged content for
// `entry` by its stat data alone, as git compares them under `rules`: an entry
// smudged to size 0 never does.
bool unchangedByStat(const IndexModelEntry& entry, quint32 mode, const IndexStat& now, const StatRules& rules = {});

}  // namespace zorvik::git
