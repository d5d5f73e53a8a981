#include "core/git/blame/line_blame.h"

#include "core/git/git_history_graph.h"
#include "core/git/blame/line_blame_renames.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>
#include <memory>
#include <optional>
#include <queue>
#include <unordered_map>

namespace zorvik::git {

namespace {

// Lines [line, line + count) of a commit's version of the file that are still to
// be explained; `finalLine` is where the first of them is in the newest version.
struct Range {
    int line;
    int count;
    int finalLine;
};

// One commit, as far as blame needs it.
struct CommitInfo {
    git_oid id{};
    qint64 time = 0;
    std::vector<git_oid> parents;  // none past a shallow boundary
    git_oid tree{};
};

// One commit's version of the file under one path.
struct Origin {
    CommitInfo* commit = nullptr;
    QByteArray path;
    bool present = false;  // a file (not a folder or submodule) is at the path
    bool otherKind = false;  // something else is at the path
    git_oid blobId{};
    std::uint32_t mode = 0;
    Blob blob;  // loaded while needed
    std::vector<Range> suspects;
    bool queued = false;
    bool scanned = false;  // its parents were read ahead
    bool processed = false;
};

// A line range of the newer version that a diff left unchanged, and how far its
// lines moved: the older line is the newer line + offset.
struct Unchanged {
    int begin;
    int end;  // exclusive; INT_MAX for the rest of the file
    int offset;
};

struct HunkCollector {
    std::vector<Unchanged> segments;
    int nextNew = 0;
    int offset = 0;
};

int onHunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
    auto* c = static_cast<HunkCollector*>(payload);
    // Hunk starts are 1-based; an empty side names the line before the change.
    const int oldStart = hunk->old_lines == 0 ? hunk->old_start : hunk->old_start - 1;
    const int newStart = hunk->new_lines == 0 ? hunk->new_start : hunk->new_start - 1;
    if (newStart > c->nextNew) c->segments.push_back({c->nextNew, newStart, c->offset});
    c->nextNew = newStart + hunk->new_lines;
    c->offset = (oldStart + hunk->old_lines) - (newStart + hunk->new_lines);
    return 0;
}

using Segments = std::vector<Unchanged>;

// How many bytes at the end of both texts git's diff machinery leaves out before it
// diffs (trim_common_tail in git's xdiff-interface.c, used whenever no context is
// asked for, as blame does): the longest run of whole 1024-byte blocks the two
// share at their ends, less the part of the first such block up to and including
// its first line end, so that the texts still end on whole lines. The cut changes
// where xdiff can align repeated lines (blank lines, braces), so blame must make it
// too to hand the same lines to the same parents.
size_t commonTailToTrim(const char* a, size_t aSize, const char* b, size_t bSize) {
    constexpr size_t block = 1024;
    const size_t smaller = std::min(aSize, bSize);
    size_t trimmed = 0;
    while (block + trimmed <= smaller &&
           std::memcmp(a + aSize - trimmed - block, b + bSize - trimmed - block, block) == 0) {
        trimmed += block;
    }
    const char* cut = a + aSize - trimmed;
    size_t recovered = 0;
    while (recovered < trimmed) {
        if (cut[recovered++] == '\n') break;
    }
    return trimmed - recovered;
}

// The lines of `newer` that a diff against `older` leaves unchanged, as git's blame
// sees them: xdiff's Myers diff with the indent heuristic and no context, over the
// texts less their common tail (whose lines keep the offset of the last hunk).
Segments unchangedLines(const git_blob* older, const git_blob* newer) {
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 0;
    options.interhunk_lines = 0;
    options.flags = GIT_DIFF_FORCE_TEXT | GIT_DIFF_INDENT_HEURISTIC;
    HunkCollector hunks;
    const char* a = static_cast<const char*>(git_blob_rawcontent(older));
    const char* b = static_cast<const char*>(git_blob_rawcontent(newer));
    size_t aSize = size_t(git_blob_rawsize(older));
    size_t bSize = size_t(git_blob_rawsize(newer));
    const size_t trim = commonTailToTrim(a, aSize, b, bSize);
    if (trim == 0) {
        check(git_diff_blobs(older, nullptr, newer, nullptr, &options, nullptr, nullptr, onHunk, nullptr,
                             &hunks));
    } else {
        aSize -= trim;
        bSize -= trim;
        check(git_diff_buffers(aSize ? a : "", aSize, nullptr, bSize ? b : "", bSize, nullptr, &options,
                               nullptr, nullptr, onHunk, nullptr, &hunks));
    }
    hunks.segments.push_back({hunks.nextNew, INT_MAX, hunks.offset});
    return std::move(hunks.segments);
}

struct BlobPair {
    git_oid older;
    git_oid newer;
    bool operator==(const BlobPair& o) const {
        return git_oid_equal(&older, &o.older) && git_oid_equal(&newer, &o.newer);
    }
};
struct BlobPairHash {
    size_t operator()(const BlobPair& p) const noexcept {
        return OidHash()(p.older) * 31 + OidHash()(p.newer);
    }
};

// Diffs versions of the file on helper threads while the blame walks on, each
// thread with a repository handle of its own. A diff that fails or was never
// asked for is simply worked out again by the caller.
class DiffPrefetch {
public:
    DiffPrefetch(const QByteArray& repoPath, int threads) : _repoPath(repoPath) {
        for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { work(); });
    }
    ~DiffPrefetch() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        for (auto& t : _threads) t.join();
    }

    size_t pending() {
        std::lock_guard lock(_mutex);
        return _jobs.size() + _running;
    }

    void submit(const BlobPair& pair) {
        {
            std::lock_guard lock(_mutex);
            if (!_state.emplace(pair, Slot{}).second) return;
            _jobs.push_back(pair);
        }
        _wake.notify_one();
    }

    // The segments of a submitted pair (waiting while a helper works on it), or
    // none when it was not submitted, is still queued, or failed.
    std::optional<Segments> take(const BlobPair& pair) {
        std::unique_lock lock(_mutex);
        auto it = _state.find(pair);
        if (it == _state.end()) return std::nullopt;
        if (!it->second.started) {
            // Not begun yet: the caller is quicker doing it now.
            std::erase(_jobs, pair);
            _state.erase(it);
            return std::nullopt;
        }
        _done.wait(lock, [&] { return it->second.finished; });
        std::optional<Segments> result = std::move(it->second.segments);
        _state.erase(it);
        return result;
    }

private:
    struct Slot {
        bool started = false;
        bool finished = false;
        std::optional<Segments> segments;
    };

    void work() {
        Repository repo;
        try {
            repo = openRepository(QString::fromUtf8(_repoPath));
        } catch (...) {
            return;  // the caller diffs everything itself
        }
        for (;;) {
            BlobPair pair;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [&] { return _stop || !_jobs.empty(); });
                if (_stop) return;
                pair = _jobs.front();
                _jobs.pop_front();
                _state[pair].started = true;
                ++_running;
            }
            std::optional<Segments> segments;
            try {
                git_blob* rawOlder = nullptr;
                git_blob* rawNewer = nullptr;
                check(git_blob_lookup(&rawOlder, repo.get(), &pair.older));
                Blob older(rawOlder);
                check(git_blob_lookup(&rawNewer, repo.get(), &pair.newer));
                Blob newer(rawNewer);
                segments = unchangedLines(older.get(), newer.get());
            } catch (...) {
                segments.reset();
            }
            {
                std::lock_guard lock(_mutex);
                Slot& slot = _state[pair];
                slot.finished = true;
                slot.segments = std::move(segments);
                --_running;
            }
            _done.notify_all();
        }
    }

    QByteArray _repoPath;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    std::deque<BlobPair> _jobs;
    std::unordered_map<BlobPair, Slot, BlobPairHash> _state;
    size_t _running = 0;
    bool _stop = false;
    std::vector<std::thread> _threads;
};

class LineBlame {
public:
    LineBlame(git_repository* repo, const QByteArray& path) : _repo(repo), _path(path) {}

    // How far the helpers may run ahead: diffs in flight, and commits read ahead.
    static constexpr size_t prefetchJobs = 8;
    static constexpr size_t prefetchCommits = 512;

    std::vector<git_oid> run(const git_oid& newest, int lineCount) {
        _shallow = readShallowCommits(_repo);
        std::vector<git_oid> owners(size_t(lineCount), newest);
        Origin& start = originOf(commitOf(newest), _path);
        if (lineCount > 0) start.suspects.push_back({0, lineCount, 0});
        enqueue(start);
        _scan.push({start.commit->time, _order++, &start});
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores > 1) {
            const char* workdir = git_repository_workdir(_repo);
            _prefetch.emplace(QByteArray(workdir ? workdir : git_repository_path(_repo)),
                              int(std::min(cores - 1, 2u)));
        }
        while (!_queue.empty()) {
            scanAhead();
            Origin& o = *_queue.top().origin;
            _queue.pop();
            o.queued = false;
            if (o.suspects.empty()) continue;
            passBlame(o);
            for (const Range& r : o.suspects) {
                for (int k = 0; k < r.count; ++k) {
                    const int at = r.finalLine + k;
                    if (at >= 0 && at < lineCount) owners[size_t(at)] = o.commit->id;
                }
            }
            o.suspects.clear();
            o.blob.reset();
            o.processed = true;
            ++_processed;
        }
        _prefetch.reset();
        return owners;
    }

private:
    struct QueueEntry {
        qint64 time;
        quint64 order;
        Origin* origin;
        // Newest commit first; among equal times, the one queued first.
        bool operator<(const QueueEntry& other) const {
            return time != other.time ? time < other.time : order > other.order;
        }
    };

    struct OriginKey {
        const CommitInfo* commit;
        QByteArray path;
        bool operator==(const OriginKey&) const = default;
    };
    struct OriginKeyHash {
        size_t operator()(const OriginKey& k) const noexcept {
            return std::hash<const void*>()(k.commit) ^ qHash(k.path);
        }
    };

    CommitInfo& commitOf(const git_oid& id) {
        auto it = _commits.find(id);
        if (it != _commits.end()) return *it->second;
        auto c = std::make_unique<CommitInfo>();
        c->id = id;
        // Every commit of the file's history passes through here: read just the
        // header lines that matter (tree, parents, committer time) instead of
        // parsing whole commits with signatures and messages.
        git_odb_object* rawObject = nullptr;
        check(git_odb_read(&rawObject, odb(), &id));
        std::unique_ptr<git_odb_object, void (*)(git_odb_object*)> object(rawObject, git_odb_object_free);
        if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) {
            git_commit* rawCommit = nullptr;
            check(git_commit_lookup(&rawCommit, _repo, &id));  // the library's own error
            Commit guard(rawCommit);
        }
        const char* data = static_cast<const char*>(git_odb_object_data(object.get()));
        const char* const end = data + git_odb_object_size(object.get());
        bool haveTree = false;
        for (const char* line = data; line < end && *line != '\n';) {
            const char* eol = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
            if (!eol) eol = end;
            const size_t length = size_t(eol - line);
            if (length >= 45 && std::memcmp(line, "tree ", 5) == 0) {
                haveTree = git_oid_fromstrn(&c->tree, line + 5, GIT_OID_HEXSZ) == 0;
            } else if (length >= 47 && std::memcmp(line, "parent ", 7) == 0) {
                git_oid parent;
                if (git_oid_fromstrn(&parent, line + 7, GIT_OID_HEXSZ) == 0) c->parents.push_back(parent);
            } else if (length > 10 && std::memcmp(line, "committer ", 10) == 0) {
                const char* close = line + length;
                while (close > line && *(close - 1) != '>') --close;
                c->time = std::strtoll(close, nullptr, 10);
            }
            line = eol + 1;
        }
        if (!haveTree) {
            git_commit* rawCommit = nullptr;
            check(git_commit_lookup(&rawCommit, _repo, &id));
            Commit commit(rawCommit);
            c->tree = *git_commit_tree_id(commit.get());
        }
        if (_shallow.count(id)) c->parents.clear();  // the end of a shallow history
        return *_commits.emplace(id, std::move(c)).first->second;
    }

    Origin& originOf(CommitInfo& commit, const QByteArray& path) {
        OriginKey key{&commit, path};
        auto it = _origins.find(key);
        if (it != _origins.end()) return *it->second;
        auto o = std::make_unique<Origin>();
        o->commit = &commit;
        o->path = path;
        git_tree* rawTree = nullptr;
        check(git_tree_lookup(&rawTree, _repo, &commit.tree));
        Tree tree(rawTree);
        git_tree_entry* rawEntry = nullptr;
        if (git_tree_entry_bypath(&rawEntry, tree.get(), path.constData()) == 0) {
            TreeEntry entry(rawEntry);
            if (git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB) {
                o->present = true;
                o->blobId = *git_tree_entry_id(entry.get());
                o->mode = std::uint32_t(git_tree_entry_filemode(entry.get()));
            } else {
                o->otherKind = git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE;
            }
        } else {
            git_error_clear();
        }
        return *_origins.emplace(std::move(key), std::move(o)).first->second;
    }

    git_odb* odb() { return odbOf(_repo, _odb); }

    void enqueue(Origin& o) {
        if (o.queued) return;
        o.queued = true;
        _queue.push({o.commit->time, _order++, &o});
    }

    git_blob* blobOf(Origin& o) {
        if (!o.blob) {
            git_blob* raw = nullptr;
            check(git_blob_lookup(&raw, _repo, &o.blobId));
            o.blob.reset(raw);
        }
        return o.blob.get();
    }

    static bool sameKind(std::uint32_t a, std::uint32_t b) { return (a & 0170000) == (b & 0170000); }

    // Reads the commits ahead of the blame, newest first, and hands the diffs they
    // will need to the helpers. Every commit is still read once: what is read here
    // is kept for when the blame gets there.
    void scanAhead() {
        if (!_prefetch) return;
        while (!_scan.empty() && _prefetch->pending() < prefetchJobs &&
               _commits.size() < _processed + prefetchCommits) {
            Origin& o = *_scan.top().origin;
            _scan.pop();
            if (o.scanned || !o.present) continue;
            o.scanned = true;
            std::vector<Origin*> parents;
            for (const auto& id : o.commit->parents) parents.push_back(&originOf(commitOf(id), o.path));
            bool same = false;
            for (Origin* p : parents) same = same || (p->present && git_oid_equal(&p->blobId, &o.blobId));
            for (Origin* p : parents) {
                if (!same && p->present && !p->processed) _prefetch->submit({p->blobId, o.blobId});
                if (!p->scanned) _scan.push({p->commit->time, _order++, p});
            }
        }
    }

    // The parent's version of the file when it has the same path: a file of the
    // same kind (a file turned into a link, or the reverse, starts anew).
    Origin* samePath(CommitInfo& parent, const Origin& o) {
        Origin& p = originOf(parent, o.path);
        return p.present && sameKind(p.mode, o.mode) ? &p : nullptr;
    }

    // The parent's version of the file under the name it had before this commit
    // renamed it, when the path is new in this commit.
    Origin* renamedFrom(CommitInfo& parent, const Origin& o) {
        const Origin& here = originOf(parent, o.path);
        if (here.present || here.otherKind) return nullptr;  // changed in place, not added
        git_tree* rawOld = nullptr;
        check(git_tree_lookup(&rawOld, _repo, &parent.tree));
        Tree oldTree(rawOld);
        git_tree* rawNew = nullptr;
        check(git_tree_lookup(&rawNew, _repo, &o.commit->tree));
        Tree newTree(rawNew);
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
        git_diff* rawDiff = nullptr;
        check(git_diff_tree_to_tree(&rawDiff, _repo, oldTree.get(), newTree.get(), &options));
        Diff diff(rawDiff);
        std::vector<RenameSide> deleted;
        for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
            if (delta->status != GIT_DELTA_DELETED) continue;
            deleted.push_back({QByteArray(delta->old_file.path), delta->old_file.id, delta->old_file.mode});
        }
        const auto source = findRenameSource(_repo, deleted, RenameSide{o.path, o.blobId, o.mode});
        if (!source) return nullptr;
        return &originOf(parent, deleted[*source].path);
    }

    // Hands on the lines of `o` as git's blame does: a parent with the very same
    // version takes them all; otherwise each parent with a different version takes
    // the lines it already had. Parents are first looked at under the same path,
    // then, where the path is new, under the name the file was renamed from.
    void passBlame(Origin& o) {
        std::vector<CommitInfo*> parents;
        for (const auto& id : o.commit->parents) parents.push_back(&commitOf(id));
        std::vector<Origin*> chosen(parents.size(), nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < parents.size(); ++i) {
                if (chosen[i]) continue;
                Origin* p = pass == 0 ? samePath(*parents[i], o) : renamedFrom(*parents[i], o);
                if (!p) continue;
                if (git_oid_equal(&p->blobId, &o.blobId)) {
                    p->suspects.insert(p->suspects.end(), o.suspects.begin(), o.suspects.end());
                    o.suspects.clear();
                    enqueue(*p);
                    return;
                }
                bool seen = false;
                for (size_t j = 0; j < i && !seen; ++j) seen = chosen[j] && git_oid_equal(&chosen[j]->blobId, &p->blobId);
                if (!seen) chosen[i] = p;
            }
        }
        for (Origin* p : chosen) {
            if (!p) continue;
            passToParent(o, *p);
            if (o.suspects.empty()) return;
        }
    }

    // Hands the lines of `o` that `parent`'s version already had to the parent.
    void passToParent(Origin& o, Origin& parent) {
        std::optional<Segments> prefetched;
        if (_prefetch) prefetched = _prefetch->take({parent.blobId, o.blobId});
        const Segments segments = prefetched ? std::move(*prefetched) : unchangedLines(blobOf(parent), blobOf(o));

        std::vector<Range> kept;
        std::vector<Range> passed;
        for (const Range& r : o.suspects) {
            int at = r.line;
            const int end = r.line + r.count;
            // Segments are in line order and do not overlap: start at the first
            // one that reaches past `at`.
            auto first = std::upper_bound(segments.begin(), segments.end(), at,
                                          [](int line, const Unchanged& s) { return line < s.end; });
            for (auto it = first; it != segments.end(); ++it) {
                const Unchanged& s = *it;
                if (at >= end) break;
                if (s.begin > at) {
                    const int stop = std::min(s.begin, end);
                    kept.push_back({at, stop - at, r.finalLine + (at - r.line)});
                    at = stop;
                    if (at >= end) break;
                }
                const int stop = std::min(s.end, end);
                passed.push_back({at + s.offset, stop - at, r.finalLine + (at - r.line)});
                at = stop;
            }
            if (at < end) kept.push_back({at, end - at, r.finalLine + (at - r.line)});
        }
        o.suspects = std::move(kept);
        if (!passed.empty()) {
            parent.suspects.insert(parent.suspects.end(), passed.begin(), passed.end());
            enqueue(parent);
        } else if (parent.suspects.empty()) {
            parent.blob.reset();
        }
    }

    git_repository* _repo;
    QByteArray _path;
    Odb _odb;
    OidSet _shallow;
    std::unordered_map<git_oid, std::unique_ptr<CommitInfo>, OidHash, OidEqual> _commits;
    std::unordered_map<OriginKey, std::unique_ptr<Origin>, OriginKeyHash> _origins;
    std::priority_queue<QueueEntry> _queue;
    std::priority_queue<QueueEntry> _scan;  // read ahead, newest first
    quint64 _order = 0;
    size_t _processed = 0;
    std::optional<DiffPrefetch> _prefetch;
};

}  // namespace

std::vector<git_oid> blameLineCommits(git_repository* repo, const git_oid& newest,
                                      const QByteArray& path, int lineCount) {
    return LineBlame(repo, path).run(newest, lineCount);
}

}  // namespace zorvik::git
