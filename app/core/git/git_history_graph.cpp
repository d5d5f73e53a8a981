/*
 * Builds a commit graph of a repository that is shared between callers. Commits found in git's
 * commit-graph files get node numbers equal to their position there. Any other commit is read from
 * the object database when first asked for, and is numbered after them. historyGraph fetches the
 * repository's HistoryGraphData from a small most-recently-used cache keyed by the common
 * directory, and reloads it when the shallow file or either commit-graph stamp has changed. It
 * returns a HistoryGraph whose lock is built from that data's mutex. Each query on the graph (id,
 * time, parents, generation) is answered from the mapped files when the node is below fileCount,
 * and otherwise from the parsed entries.
 */
#include "core/git/git_history_graph.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>

namespace zorvik::git {

// Uses the first sizeof(size_t) bytes of the raw id as the hash. Object ids are already evenly
// spread hash values, so no further mixing is done.
size_t OidHash::operator()(const git_oid& oid) const noexcept {
    size_t h;
    std::memcpy(&h, oid.id, sizeof h);
    return h;
}

namespace {

QString commonDir(git_repository* repo) {
    return QDir::cleanPath(fromUtf8(git_repository_commondir(repo)));
}

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Expects one hex id per line, trimmed of whitespace. Lines of another length or with bad hex are
// skipped, so a missing or empty file gives an empty set.
OidSet parseShallow(const QByteArray& content) {
    OidSet result;
    for (const QByteArray& line : content.split('\n')) {
        const QByteArray hex = line.trimmed();
        git_oid oid;
        if (hex.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&oid, hex.constData(), GIT_OID_HEXSZ) == 0) {
            result.insert(oid);
        }
    }
    return result;
}

// Commit-graph files store integers big-endian; for example, the bytes 00 00 01 02 give 258.
std::uint32_t be32(const uchar* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t be64(const uchar* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

// A stamp that changes whenever git rewrites a file (it always writes a new file
// and renames it into place).
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const FileStamp&) const = default;
};

// Any filesystem error, including a missing file, returns the default stamp. That way two absent
// files compare equal and do not force a reload.
FileStamp stampOf(const QString& path) {
    FileStamp stamp;
    std::error_code error;
    const std::filesystem::path p(path.toStdString());
    stamp.size = std::filesystem::file_size(p, error);
    if (error) return {};
    stamp.modified = std::filesystem::last_write_time(p, error);
    if (error) return {};
    stamp.exists = true;
    return stamp;
}

// git's commit-graph files: one file, or a chain of layers where each layer's
// positions continue those of the layers below it. Everything is checked once
// when the files are opened; a file that does not hold together is not used.
class CommitGraphFiles {
public:
    // noParent fills an empty parent slot. extraEdges set in the second slot means its low bits
    // index the EDGE chunk. On an EDGE entry the same bit marks the last parent.
    static constexpr std::uint32_t noParent = 0x70000000;
    static constexpr std::uint32_t extraEdges = 0x80000000;

    // A single commit-graph file takes precedence over a chain. The chain file lists layer hashes
    // bottom first, and addLayer rejects a layer whose declared base count differs from the layers
    // already loaded.
    bool open(const QString& objectsDir) {
        const QString single = objectsDir + QStringLiteral("/info/commit-graph");
        if (QFileInfo::exists(single)) return addLayer(single) && validate();
        const QString chainDir = objectsDir + QStringLiteral("/info/commit-graphs");
        const QByteArray chain = readSmallFile(chainDir + QStringLiteral("/commit-graph-chain"));
        if (chain.isEmpty()) return false;
        for (const QByteArray& line : chain.split('\n')) {
            const QByteArray hash = line.trimmed();
            if (hash.isEmpty()) continue;
            if (!addLayer(chainDir + QStringLiteral("/graph-") + QString::fromLatin1(hash) + QStringLiteral(".graph"))) {
                return false;
            }
        }
        return !_layers.empty() && validate();
    }

    std::uint32_t count() const { return _total; }

    // In each layer, fanout entry b counts the ids whose first byte is at most b. Ids starting
    // with byte b therefore lie in [fanout[b-1], fanout[b]), or in [0, fanout[0]) for byte 0, and
    // are binary-searched there. The result adds the layer's base.
    std::optional<std::uint32_t> find(const git_oid& id) const {
        for (const Layer& layer : _layers) {
            const std::uint32_t first = id.id[0] == 0 ? 0 : be32(layer.fanout + 4 * (id.id[0] - 1));
            const std::uint32_t last = be32(layer.fanout + 4 * id.id[0]);
            std::uint32_t low = first, high = last;
            while (low < high) {
                const std::uint32_t mid = low + (high - low) / 2;
                const int c = std::memcmp(layer.oids + std::size_t(mid) * GIT_OID_RAWSZ, id.id, GIT_OID_RAWSZ);
                if (c == 0) return layer.base + mid;
                if (c < 0) low = mid + 1;
                else high = mid;
            }
        }
        return std::nullopt;
    }

    // Points straight into the mapped OIDL chunk, so the reference stays valid only while this
    // CommitGraphFiles is loaded.
    const git_oid& id(std::uint32_t position) const {
        const Layer& layer = layerOf(position);
        return *reinterpret_cast<const git_oid*>(layer.oids + std::size_t(position - layer.base) * GIT_OID_RAWSZ);
    }

    // The time is 34 bits: the low two bits of the word at offset 28 are its top bits, and the
    // word at offset 32 holds the low 32 bits. The upper 30 bits of the offset-28 word are the
    // generation.
    std::int64_t time(std::uint32_t position) const {
        const uchar* entry = dataOf(position);
        return std::int64_t((std::uint64_t(be32(entry + 28) & 0x3) << 32) | be32(entry + 32));
    }

    std::uint32_t generation(std::uint32_t position) const { return be32(dataOf(position) + 28) >> 2; }

    // Parents come from the slots at offsets 20 and 24. If the second slot carries extraEdges,
    // parents are read from the EDGE chunk starting at its low bits until one entry carries the
    // bit. For example, 0x80000005 reads edges 5, 6, … up to that marked entry. validate has
    // already checked that such a list ends.
    template <typename Each>
    void forEachParent(std::uint32_t position, Each&& each) const {
        const Layer& layer = layerOf(position);
        const uchar* entry = layer.data + std::size_t(position - layer.base) * entrySize;
        const std::uint32_t first = be32(entry + 20);
        if (first == noParent) return;
        each(first);
        const std::uint32_t second = be32(entry + 24);
        if (second == noParent) return;
        if (!(second & extraEdges)) {
            each(second);
            return;
        }
        for (std::uint32_t i = second & ~extraEdges;; ++i) {
            const std::uint32_t edge = be32(layer.edges + std::size_t(i) * 4);
            each(edge & ~extraEdges);
            if (edge & extraEdges) return;
        }
    }

private:
    // Each CDAT entry holds a tree id, two parent words, a generation-and-time word and a low time
    // word.
    static constexpr std::size_t entrySize = GIT_OID_RAWSZ + 16;

    struct Layer {
        std::unique_ptr<QFile> file;
        const uchar* fanout = nullptr;
        const uchar* oids = nullptr;
        const uchar* data = nullptr;
        const uchar* edges = nullptr;
        std::size_t edgeCount = 0;
        std::uint32_t count = 0;
        std::uint32_t base = 0;  // positions of the layers below
    };

    // Layers are stored bottom first with rising bases, so the first layer from the top whose base
    // is at most position owns it.
    const Layer& layerOf(std::uint32_t position) const {
        for (auto it = _layers.rbegin(); it != _layers.rend(); ++it) {
            if (position >= it->base) return *it;
        }
        return _layers.front();
    }
    const uchar* dataOf(std::uint32_t position) const {
        const Layer& layer = layerOf(position);
        return layer.data + std::size_t(position - layer.base) * entrySize;
    }

    // The whole file is mapped, and the mapping lives as long as the QFile. The Layer owns that
    // QFile through a unique_ptr, so moving the Layer into _layers keeps the chunk pointers valid.
    // The minimum size covers the 8-byte header plus one 12-byte chunk entry.
    bool addLayer(const QString& path) {
        Layer layer;
        layer.file = std::make_unique<QFile>(path);
        if (!layer.file->open(QIODevice::ReadOnly)) return false;
        const qint64 size = layer.file->size();
        if (size < 8 + 12) return false;
        const uchar* map = layer.file->map(0, size);
        if (!map) return false;
        // Header: signature, version 1, SHA-1, number of chunks, number of base layers.
        if (std::memcmp(map, "CGPH", 4) != 0 || map[4] != 1 || map[5] != 1) return false;
        const int chunks = map[6];
        // The number of base layers written in the file must equal the number of layers already
        // loaded, so a chain listed out of order fails.
        if (map[7] != _layers.size()) return false;
        // The table of contents has chunks+1 entries of 12 bytes: a 4-byte id and an 8-byte
        // offset. A chunk ends where the next entry's offset begins, which is why end is read at
        // entry+16.
        if (8 + qint64(chunks + 1) * 12 > size) return false;
        std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> found;  // id -> [begin, end)
        for (int i = 0; i < chunks; ++i) {
            const uchar* entry = map + 8 + i * 12;
            const std::uint64_t begin = be64(entry + 4);
            const std::uint64_t end = be64(entry + 16);
            if (begin > end || end > std::uint64_t(size)) return false;
            found[be32(entry)] = {begin, end};
        }
        // Chunks are looked up by the big-endian value of their four-character name.
        auto chunk = [&](const char* name) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
            auto it = found.find(be32(reinterpret_cast<const uchar*>(name)));
            if (it == found.end()) return std::nullopt;
            return it->second;
        };
        const auto fanout = chunk("OIDF");
        const auto oids = chunk("OIDL");
        const auto data = chunk("CDAT");
        if (!fanout || !oids || !data || fanout->second - fanout->first != 256 * 4) return false;
        layer.fanout = map + fanout->first;
        // The last fanout entry is the layer's commit count. Fanout values must not decrease, or
        // the ranges used by find would be wrong.
        layer.count = be32(layer.fanout + 255 * 4);
        for (int i = 1; i < 256; ++i) {
            if (be32(layer.fanout + 4 * i) < be32(layer.fanout + 4 * (i - 1))) return false;
        }
        if (oids->second - oids->first != std::uint64_t(layer.count) * GIT_OID_RAWSZ) return false;
        if (data->second - data->first != std::uint64_t(layer.count) * entrySize) return false;
        layer.oids = map + oids->first;
        layer.data = map + data->first;
        // EDGE is optional. Without it edgeCount stays 0, so validate rejects any entry that
        // points into extra edges.
        if (const auto edges = chunk("EDGE")) {
            layer.edges = map + edges->first;
            layer.edgeCount = (edges->second - edges->first) / 4;
        }
        layer.base = _total;
        // The running total must stay below noParent so that no real position can equal the marker
        // or carry the extraEdges bit.
        if (std::uint64_t(_total) + layer.count >= noParent) return false;
        _total += layer.count;
        _layers.push_back(std::move(layer));
        return true;
    }

    // Parents inside the files, edge lists that end, and generations that rise from
    // parent to child: a walk trusts all three.
    bool validate() const {
        for (const Layer& layer : _layers) {
            for (std::uint32_t i = 0; i < layer.count; ++i) {
                const uchar* entry = layer.data + std::size_t(i) * entrySize;
                const std::uint32_t generation = be32(entry + 28) >> 2;
                if (generation == 0) return false;  // written without generation numbers
                const std::uint32_t second = be32(entry + 24);
                if (second != noParent && (second & extraEdges)) {
                    std::size_t at = second & ~extraEdges;
                    for (;; ++at) {
                        if (at >= layer.edgeCount) return false;
                        if (be32(layer.edges + at * 4) & extraEdges) break;
                    }
                }
                bool ok = true;
                const std::uint32_t self = layer.base + i;
                forEachParent(self, [&](std::uint32_t parent) {
                    if (parent >= layer.base + layer.count || generation <= this->generation(parent)) ok = false;
                });
                if (!ok) return false;
            }
        }
        return true;
    }

    std::vector<Layer> _layers;
    std::uint32_t _total = 0;
};

}  // namespace

// One repository's kept graph. Commits in the commit-graph files are the nodes
// numbered by their position there; commits read from the object database follow.
class HistoryGraphData {
public:
    // HistoryGraph builds its lock from this mutex, so every query goes through one graph at a
    // time.
    std::mutex mutex;
    QString objectsDir;
    // These are the inputs of the last load. matches compares fresh values against them to decide
    // whether to reload.
    QByteArray shallowContent;
    FileStamp singleStamp;
    FileStamp chainStamp;
    OidSet shallow;
    std::optional<CommitGraphFiles> files;

    // A commit read from the object database. Its node is fileCount() plus its index in read.
    struct Read {
        git_oid id;
        std::int64_t time = 0;
        std::uint32_t generation = 0;  // 0 until worked out
        std::uint32_t firstParent = 0;  // into parentPool
        std::uint32_t parentCount = 0;
        bool parsed = false;
    };
    std::vector<Read> read;
    // Parent nodes of every parsed Read are kept back to back. Each Read addresses its own slice
    // through firstParent and parentCount.
    std::vector<HistoryGraph::Node> parentPool;
    std::unordered_map<git_oid, HistoryGraph::Node, OidHash, OidEqual> readIndex;

    std::uint32_t fileCount() const { return files ? files->count() : 0; }

    bool matches(const QByteArray& shallowNow, const FileStamp& single, const FileStamp& chain) const {
        return shallowNow == shallowContent && single == singleStamp && chain == chainStamp;
    }

    // Clears every read commit, so node numbers handed out before a reload no longer mean the same
    // commits.
    void load(const QString& objects, const QByteArray& shallowNow, const FileStamp& single, const FileStamp& chain) {
        objectsDir = objects;
        shallowContent = shallowNow;
        singleStamp = single;
        chainStamp = chain;
        shallow = parseShallow(shallowNow);
        files.reset();
        read.clear();
        parentPool.clear();
        readIndex.clear();
        if (!shallow.empty()) return;  // git does not use commit-graph files in a shallow repository
        files.emplace();
        if (!files->open(objects)) files.reset();
    }

    // Gives a commit outside the files the next free node without parsing it. For example, with
    // 100 file commits and 3 reads, a new id gets node 103.
    HistoryGraph::Node nodeOf(const git_oid& id) {
        if (files) {
            if (const auto position = files->find(id)) return *position;
        }
        if (auto it = readIndex.find(id); it != readIndex.end()) return it->second;
        const auto node = HistoryGraph::Node(fileCount() + read.size());
        Read entry;
        entry.id = id;
        read.push_back(entry);
        readIndex.emplace(id, node);
        return node;
    }

    // Looks the entry up again after parse, because parse may append parents to read through
    // nodeOf and move the vector.
    Read& parsedEntry(git_odb* odb, git_repository* repo, HistoryGraph::Node node) {
        Read& entry = read[node - fileCount()];
        if (!entry.parsed) parse(odb, repo, node);
        return read[node - fileCount()];
    }

    // Reads the commit's header: its parents and the committer time.
    void parse(git_odb* odb, git_repository* repo, HistoryGraph::Node node) {
        const git_oid id = read[node - fileCount()].id;
        git_odb_object* raw = nullptr;
        check(git_odb_read(&raw, odb, &id));
        std::unique_ptr<git_odb_object, void (*)(git_odb_object*)> object(raw, git_odb_object_free);
        // Looking up an object that is not a commit through the library makes check report the
        // library's own error.
        if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) {
            git_commit* rawCommit = nullptr;
            check(git_commit_lookup(&rawCommit, repo, &id));  // the library's own error
            Commit guard(rawCommit);
        }
        const char* data = static_cast<const char*>(git_odb_object_data(object.get()));
        const char* const end = data + git_odb_object_size(object.get());
        std::vector<git_oid> parentIds;
        std::optional<std::int64_t> time;
        for (const char* line = data; line < end && *line != '\n';) {
            const char* eol = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
            if (!eol) eol = end;
            const size_t length = size_t(eol - line);
            if (length >= 47 && std::memcmp(line, "parent ", 7) == 0) {
                git_oid parent;
                if (git_oid_fromstrn(&parent, line + 7, GIT_OID_HEXSZ) == 0) parentIds.push_back(parent);
            } else if (length > 10 && std::memcmp(line, "committer ", 10) == 0) {
                const char* close = eol;
                while (close > line && *(close - 1) != '>') --close;
                if (close > line && close + 1 < eol) time = std::strtoll(close + 1, nullptr, 10);
            }
            line = eol + 1;
        }
        if (!time) {
            // Not the usual header: let the library read it. A committer line it
            // cannot read either (none, no date) is time 0, as git takes it.
            git_commit* rawCommit = nullptr;
            if (git_commit_lookup(&rawCommit, repo, &id) == 0) {
                Commit commit(rawCommit);
                time = git_commit_time(commit.get());
                parentIds.clear();
                for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i) {
                    parentIds.push_back(*git_commit_parent_id(commit.get(), i));
                }
            } else {
                git_error_clear();
                time = 0;
            }
        }
        // Commits listed as shallow are treated as having no parents, as git treats the graft
        // boundary.
        if (shallow.count(id)) parentIds.clear();
        std::vector<HistoryGraph::Node> parents;
        parents.reserve(parentIds.size());
        // nodeOf may append new parents to read, so the entry is fetched again only after all
        // parents have been numbered.
        for (const auto& parent : parentIds) parents.push_back(nodeOf(parent));
        Read& entry = read[node - fileCount()];
        entry.time = *time;
        entry.firstParent = std::uint32_t(parentPool.size());
        entry.parentCount = std::uint32_t(parents.size());
        parentPool.insert(parentPool.end(), parents.begin(), parents.end());
        entry.parsed = true;
    }
};

namespace {

// The graphs kept, most recently used first; a few repositories at a time.
struct GraphCache {
    // Once a seventh repository is added, the least recently used entry is dropped. A HistoryGraph
    // still holding that entry's shared_ptr keeps its data alive.
    static constexpr std::size_t kept = 6;
    std::mutex mutex;
    std::list<std::pair<QString, std::shared_ptr<HistoryGraphData>>> entries;

    // A found key moves to the front. An unknown key gets empty data whose objectsDir is empty,
    // and historyGraph treats that as needing a load.
    std::shared_ptr<HistoryGraphData> get(const QString& key) {
        std::lock_guard lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->first == key) {
                entries.splice(entries.begin(), entries, it);
                return entries.front().second;
            }
        }
        entries.emplace_front(key, std::make_shared<HistoryGraphData>());
        while (entries.size() > kept) entries.pop_back();
        return entries.front().second;
    }
};

GraphCache& graphCache() {
    static GraphCache cache;
    return cache;
}

}  // namespace

OidSet readShallowCommits(git_repository* repo) {
    return parseShallow(readSmallFile(commonDir(repo) + QStringLiteral("/shallow")));
}

HistoryGraph::HistoryGraph(std::shared_ptr<HistoryGraphData> data, git_repository* repo)
    : _data(std::move(data)), _lock(_data->mutex), _repo(repo) {}

HistoryGraph::~HistoryGraph() = default;

// Read commits are parsed at once, so errors from reading them arise at this call rather than at a
// later query.
HistoryGraph::Node HistoryGraph::node(const git_oid& id) {
    const Node n = _data->nodeOf(id);
    if (n >= _data->fileCount()) _data->parsedEntry(odb(), _repo, n);
    return n;
}

const git_oid& HistoryGraph::id(Node n) {
    if (n < _data->fileCount()) return _data->files->id(n);
    return _data->read[n - _data->fileCount()].id;
}

// Opens the object database on first use and keeps it in holder for later calls.
git_odb* odbOf(git_repository* repo, Odb& holder) {
    if (!holder) {
        git_odb* raw = nullptr;
        check(git_repository_odb(&raw, repo));
        holder.reset(raw);
    }
    return holder.get();
}

git_odb* HistoryGraph::odb() { return odbOf(_repo, _odb); }

std::int64_t HistoryGraph::time(Node n) {
    if (n < _data->fileCount()) return _data->files->time(n);
    return _data->parsedEntry(odb(), _repo, n).time;
}

// For file commits, the parent positions are already node numbers.
void HistoryGraph::parents(Node n, std::vector<Node>& out) {
    out.clear();
    if (n < _data->fileCount()) {
        _data->files->forEachParent(n, [&](std::uint32_t p) { out.push_back(p); });
        return;
    }
    const auto& entry = _data->parsedEntry(odb(), _repo, n);
    out.assign(_data->parentPool.begin() + entry.firstParent,
               _data->parentPool.begin() + entry.firstParent + entry.parentCount);
}

// A read commit's generation is one more than its highest parent's. For example, parents of
// generation 3 and 5 give 6, and no parents give 1. A parent whose generation is still unknown is
// pushed, and the commit is reworked once that parent is done. File parents always have a known
// generation.
std::uint32_t HistoryGraph::generation(Node n) {
    const std::uint32_t files = _data->fileCount();
    if (n < files) return _data->files->generation(n);
    if (_data->read[n - files].generation) return _data->read[n - files].generation;
    // Depth first down to commits whose generation is known; each commit's
    // generation is settled once all of its parents' are.
    git_odb* db = odb();
    std::vector<Node> stack{n};
    while (!stack.empty()) {
        const Node top = stack.back();
        HistoryGraphData::Read& entry = _data->parsedEntry(db, _repo, top);
        if (entry.generation) {
            stack.pop_back();
            continue;
        }
        std::uint32_t highest = 0;
        bool pending = false;
        for (std::uint32_t i = 0; i < entry.parentCount; ++i) {
            const Node p = _data->parentPool[entry.firstParent + i];
            std::uint32_t g = 0;
            if (p < files) {
                g = _data->files->generation(p);
            } else {
                g = _data->read[p - files].generation;
                if (!g) {
                    stack.push_back(p);
                    pending = true;
                }
            }
            highest = std::max(highest, g);
        }
        if (pending) continue;
        _data->read[top - files].generation = highest + 1;
        stack.pop_back();
    }
    return _data->read[n - files].generation;
}

// Counts every node numbered so far, including read commits that have not been parsed yet.
std::size_t HistoryGraph::size() const { return _data->fileCount() + _data->read.size(); }

// The graph is made from the cached data before the stamps are compared, so the check and any
// reload run after its lock is built from the data's mutex.
std::unique_ptr<HistoryGraph> historyGraph(git_repository* repo) {
    const QString common = commonDir(repo);
    const QString objects = common + QStringLiteral("/objects");
    std::shared_ptr<HistoryGraphData> data = graphCache().get(common);
    auto graph = std::make_unique<HistoryGraph>(data, repo);
    const QByteArray shallow = readSmallFile(common + QStringLiteral("/shallow"));
    const FileStamp single = stampOf(objects + QStringLiteral("/info/commit-graph"));
    const FileStamp chain = stampOf(objects + QStringLiteral("/info/commit-graphs/commit-graph-chain"));
    // An empty objectsDir means this data has never been loaded.
    if (data->objectsDir.isEmpty() || !data->matches(shallow, single, chain)) data->load(objects, shallow, single, chain);
    return graph;
}

// Empties the cache, so the next historyGraph call loads fresh data. Graphs still alive keep the
// data they hold.
void forgetHistoryGraphs() {
    GraphCache& cache = graphCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

}  // namespace zorvik::git
