/*
 * Smudges index entries whose stat data libgit2 would trust but git would not, so that a following
 * checkout reads those files. smudgeWhereGitLooks opens the repository's index and builds one
 * Smudger over it. It feeds the Smudger entry positions, either every entry or those at and below
 * each path, and then calls smudge once. Collecting first and adding afterwards means no entry is
 * replaced while positions are still being read.
 */
#include "core/git/index/stat_trust.h"

#include "core/git/index/index_model.h"
#include "core/git/index/working_stat.h"
#include "core/git/libgit2_support.h"

#include <QFile>

namespace zorvik::git {

namespace {

// Copies an entry's stat fields into the IndexStat form that workingStat fills, with seconds cut
// to 32 bits so both sides compare alike.
IndexStat recordedStat(const git_index_entry& e) {
    IndexStat stat;
    stat.ctimeSeconds = quint32(e.ctime.seconds);
    stat.ctimeNanoseconds = e.ctime.nanoseconds;
    stat.mtimeSeconds = quint32(e.mtime.seconds);
    stat.mtimeNanoseconds = e.mtime.nanoseconds;
    stat.dev = e.dev;
    stat.ino = e.ino;
    stat.uid = e.uid;
    stat.gid = e.gid;
    stat.size = e.file_size;
    return stat;
}

class Smudger {
public:
    // Without a work directory, works() is false and nothing is smudged. A failed config snapshot
    // leaves _rules default-constructed, and clearing the error keeps either failure from
    // surfacing later.
    Smudger(git_repository* repo, git_index* index) : _index(index) {
        if (const char* workdir = git_repository_workdir(repo)) _workdir = QFile::encodeName(QString::fromUtf8(workdir));
        git_config* raw = nullptr;
        if (git_repository_config_snapshot(&raw, repo) == 0) {
            const Config config(raw);
            _rules = statRulesOf(config.get());
        }
        git_error_clear();
    }

    bool works() const { return !_workdir.isEmpty(); }

    // Collects the entry at `at` when git would read its file.
    void consider(size_t at) {
        const git_index_entry* e = git_index_get_byindex(_index, at);
        // Only stage-0 entries are taken. Size 0 is skipped because that is what smudging sets.
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || e->file_size == 0) return;
        const bool link = e->mode == GIT_FILEMODE_LINK;
        if (!link && e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE) return;
        const auto now = workingStat(_workdir + QByteArray(e->path));
        // A missing path, or one whose kind differs from the entry's, is left to the checkout's
        // own comparison.
        if (!now || now->kind != (link ? WorkingKind::link : WorkingKind::file)) return;
        const IndexStat recorded = recordedStat(*e);
        // Where libgit2 reads the file anyway, nothing needs to be done.
        if (recorded.mtimeSeconds != now->stat.mtimeSeconds || recorded.size != now->stat.size) return;
        // What reaches here passes libgit2's test (same mtime seconds and size). Entries git also
        // trusts are left alone; the rest differ in something git checks, such as ctime or the
        // inode.
        if (sameStatForGit(recorded, now->stat, _rules)) return;
        _smudged.push_back(*e);
        _paths.emplace_back(e->path);
    }

    void smudge() {
        for (size_t i = 0; i < _smudged.size(); ++i) {
            git_index_entry entry = _smudged[i];
            entry.path = _paths[i].constData();
            // Size 0 is the smudge: the recorded size no longer matches the non-empty file, so
            // libgit2 reads it. For example, a 120-byte file with an equal mtime but a new ctime
            // is stored here with size 0.
            entry.file_size = 0;
            check(git_index_add(_index, &entry));
        }
    }

private:
    git_index* _index;
    QByteArray _workdir;
    StatRules _rules;
    std::vector<git_index_entry> _smudged;
    std::vector<QByteArray> _paths;  // the entries' paths, which the additions change
};

}  // namespace

void smudgeWhereGitLooks(git_repository* repo, const std::vector<QByteArray>& paths) {
    git_index* raw = nullptr;
    check(git_repository_index(&raw, repo));
    const Index owned(raw);
    git_index* index = owned.get();
    Smudger smudger(repo, index);
    if (!smudger.works()) return;
    const size_t count = git_index_entrycount(index);
    if (paths.empty()) {
        for (size_t i = 0; i < count; ++i) smudger.consider(i);
    } else {
        for (const QByteArray& path : paths) {
            size_t at = 0;
            if (git_index_find(&at, index, path.constData()) == 0) smudger.consider(at);
            // The trailing slash makes a path also stand for its folder: with "a/b", "a/b/c"
            // matches but "a/bc" does not.
            const QByteArray folder = path + '/';
            // Places `at` on the first entry with this prefix, or fails when there is none. The
            // loop below relies on sorted order and stops at the first entry that no longer starts
            // with the folder.
            if (git_index_find_prefix(&at, index, folder.constData()) < 0) continue;
            for (; at < count; ++at) {
                const git_index_entry* e = git_index_get_byindex(index, at);
                if (!e || qstrncmp(e->path, folder.constData(), uint(folder.size())) != 0) break;
                smudger.consider(at);
            }
        }
        // Paths that are absent from the index leave an error behind from the find calls; it is
        // cleared here.
        git_error_clear();
    }
    smudger.smudge();
}

}  // namespace zorvik::git
