/*
 * Finds, where lstat exists, the index entries whose files a status will have to read. Three
 * config flags and git's stat rules come from one config snapshot; stage-0 file and link entries
 * without valid or extended flags are collected, split into consecutive ranges over up to four
 * threads, and each thread lstats its files and keeps those whose stat data does not prove them
 * fresh. The kept entries become StatCandidates in index order, since the parts are joined in
 * range order, each with its recorded and current stat data.
 */
#include "core/git/worktree/stat_refresh.h"

#include "core/git/index/working_stat.h"

#ifndef _WIN32

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zorvik::git {

namespace {

// One thread for each 4096 entries, and no more than four.
constexpr size_t kEntriesPerThread = 4096;
constexpr unsigned kMostThreads = 4;

struct Caps {
    StatRules rules;  // git's, where libgit2 has its own
    bool trustCtime = true;
    bool fileMode = true;
    bool symlinks = true;
};

// Every flag stays true when the snapshot cannot be had or a key is missing; libgit2's errors are
// cleared either way.
Caps capsOf(git_repository* repo) {
    Caps caps;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return caps;
    }
    auto read = [raw](const char* name, bool& value) {
        // Starts from the default, so a key that is absent leaves it as it is.
        int v = value;
        if (git_config_get_bool(&v, raw, name) < 0) {
            git_error_clear();
        } else {
            value = v != 0;
        }
    };
    read("core.trustctime", caps.trustCtime);
    read("core.filemode", caps.fileMode);
    read("core.symlinks", caps.symlinks);
    caps.rules = statRulesOf(raw);
    git_config_free(raw);
    return caps;
}

// The mode libgit2's diff gives the working file, after the adjustments it makes
// for file systems without execute bits or links (see its maybe_modified).
uint32_t workingMode(const struct stat& st, uint32_t indexMode, const Caps& caps) {
    uint32_t mode = S_ISLNK(st.st_mode) ? GIT_FILEMODE_LINK
                    : (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE
                                             : GIT_FILEMODE_BLOB;
    // With core.symlinks off, a link entry checked out as a plain file counts as a link and is not
    // a type change.
    if (indexMode == GIT_FILEMODE_LINK && mode != GIT_FILEMODE_LINK && !caps.symlinks) mode = indexMode;
    // With core.filemode off, an entry of 100755 whose file lacks the execute bit keeps 100755 and
    // is not a mode change.
    if (!caps.fileMode && mode != GIT_FILEMODE_LINK && indexMode != GIT_FILEMODE_LINK) mode = indexMode;
    return mode;
}

bool sameTime(const git_index_time& t, const timespec& ts) {
    return t.seconds == int32_t(ts.tv_sec) && t.nanoseconds == uint32_t(ts.tv_nsec);
}

// Written in the same instant as the index or after it: equal stat data does not
// prove equal content (git's "racily clean" entries). As libgit2 compares.
bool racy(const git_index_time& mtime, const timespec& indexTime) {
    // Index written at 10.5 s: a file of 10.7 s is racy, one of 10.3 s is not; equal nanoseconds
    // count as racy.
    if (int32_t(indexTime.tv_sec) != mtime.seconds) return int32_t(indexTime.tv_sec) < mtime.seconds;
    return uint32_t(indexTime.tv_nsec) <= mtime.nanoseconds;
}

// An entry whose file has to be read: its position and the file's stat data.
struct Candidate {
    size_t position;
    struct stat st;
    bool statEqual;
    bool racyForGit;
    bool trustedByStatus;
};

void look(const std::vector<const git_index_entry*>& entries, size_t from, size_t to, const QByteArray& workdir,
          const Caps& caps, const timespec& indexTime, std::vector<Candidate>& out) {
    QByteArray path = workdir;
    const qsizetype base = path.size();
    for (size_t i = from; i < to; ++i) {
        const git_index_entry* e = entries[i];
        path.truncate(base);
        path.append(e->path);
        struct stat st;
        if (::lstat(path.constData(), &st) != 0) continue;               // gone: a deletion
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;      // a folder or else: a type change
        if (workingMode(st, e->mode, caps) != e->mode) continue;         // a mode or type change
        // A smudged entry (size 0, written racily by git) is read whatever its size.
        if (e->file_size != 0 && e->file_size != uint32_t(st.st_size)) continue;  // changed content
        // dev is not compared, and ctime only when core.trustctime is on.
        const bool statEqual = sameTime(e->mtime, st.st_mtim) &&
                               (!caps.trustCtime || sameTime(e->ctime, st.st_ctim)) &&
                               e->ino == uint32_t(st.st_ino) && e->uid == uint32_t(st.st_uid) &&
                               e->gid == uint32_t(st.st_gid) && e->file_size == uint32_t(st.st_size);
        // git compares times to the second (read-cache.c without USE_NSEC).
        const IndexStat recorded{uint32_t(e->ctime.seconds), e->ctime.nanoseconds, uint32_t(e->mtime.seconds),
                                 e->mtime.nanoseconds, e->dev, e->ino, e->uid, e->gid, e->file_size};
        // Index written at second 10, file modified at 10.9: git sees the same second and must
        // read it, even where nanoseconds set them apart.
        const bool racyForGit = sameStatForGit(recorded, indexStatOf(st), caps.rules) &&
                                int32_t(indexTime.tv_sec) <= e->mtime.seconds;
        const bool trusted = statEqual && !racy(e->mtime, indexTime);
        // Kept when the stat data changed (the status reads the file) or when git, though not
        // libgit2, would have to read it.
        if (trusted && !racyForGit) continue;  // fresh
        out.push_back({i, st, statEqual, racyForGit, trusted});
    }
}

}  // namespace

std::optional<std::vector<StatCandidate>> statCandidates(git_repository* repo, git_index* index) {
    std::vector<StatCandidate> result;
    const char* workdirText = git_repository_workdir(repo);
    const char* indexFile = git_index_path(index);
    // An empty list, not none: with conflicts, or without a working tree or index file, nothing is
    // refreshed.
    if (!workdirText || !indexFile || git_index_has_conflicts(index)) return result;
    struct stat indexStat;
    // The index file's mtime is the instant that racy entries are measured against.
    if (::stat(indexFile, &indexStat) != 0) return result;
    const QByteArray workdir(workdirText);
    const Caps caps = capsOf(repo);

    std::vector<const git_index_entry*> entries;
    const size_t count = git_index_entrycount(index);
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || e->flags_extended != 0 || (e->flags & GIT_INDEX_ENTRY_VALID)) {
            continue;
        }
        if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE && e->mode != GIT_FILEMODE_LINK) {
            continue;  // submodules are the status's to judge
        }
        entries.push_back(e);
    }

    // hardware_concurrency may answer 0, hence max(1u, …). 10000 entries on eight cores give
    // 10000/4096 = 2 threads, a share of 5000 each; 20000 entries give 4.
    const unsigned threads = unsigned(std::clamp<size_t>(
        entries.size() / kEntriesPerThread, 1, std::max(1u, std::min(kMostThreads, std::thread::hardware_concurrency()))));
    std::vector<std::vector<Candidate>> found(threads);
    std::vector<std::thread> workers;
    // Rounded up; the min() calls cut the last range at the end of the list.
    const size_t share = (entries.size() + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t) {
        // Each worker writes only its own found[t], and all are joined before the captured locals
        // go away.
        workers.emplace_back([&, t] {
            look(entries, std::min(entries.size(), t * share), std::min(entries.size(), (t + 1) * share), workdir, caps,
                 indexStat.st_mtim, found[t]);
        });
    }
    // The calling thread takes the first range while the workers run.
    look(entries, 0, std::min(entries.size(), share), workdir, caps, indexStat.st_mtim, found[0]);
    for (auto& worker : workers) worker.join();

    for (const auto& part : found) {
        for (const Candidate& c : part) {
            const git_index_entry* e = entries[c.position];
            // Fields not overwritten below (mode, id, flags) keep the entry's values in now; both
            // copies drop the path pointer into the index.
            StatCandidate candidate{QByteArray(e->path), *e, *e, false};
            candidate.recorded.path = nullptr;
            candidate.now.path = nullptr;
            git_index_entry& now = candidate.now;
            now.ctime = {int32_t(c.st.st_ctim.tv_sec), uint32_t(c.st.st_ctim.tv_nsec)};
            now.mtime = {int32_t(c.st.st_mtim.tv_sec), uint32_t(c.st.st_mtim.tv_nsec)};
            now.dev = uint32_t(c.st.st_dev);
            now.ino = uint32_t(c.st.st_ino);
            now.uid = uint32_t(c.st.st_uid);
            now.gid = uint32_t(c.st.st_gid);
            now.file_size = uint32_t(c.st.st_size);
            candidate.statEqual = c.statEqual;
            candidate.racyForGit = c.racyForGit;
            candidate.trustedByStatus = c.trustedByStatus;
            result.push_back(std::move(candidate));
        }
    }
    return result;
}

}  // namespace zorvik::git

#endif
