#include "core/git/pack/pack_indexer.h"

#include "core/git/pack/object_syntax.h"
#include "core/git/sha1.h"

#include <git2/errors.h>
#include <git2/object.h>
#include <git2/odb.h>
#include <git2/odb_backend.h>
#include <git2/oid.h>
#include <git2/sys/odb_backend.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace zorvik::git {

namespace {

namespace fs = std::filesystem;

// ---- Files: the one place that differs between systems -------------------------

int createNew(const fs::path& path) {
#ifdef _WIN32
    return _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // Read-only from the start, as git and libgit2 leave packs; this descriptor may write.
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0444);
#endif
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t chunk = std::min<size_t>(size, size_t(1) << 30);
#ifdef _WIN32
        const int written = _write(fd, data, unsigned(chunk));
#else
        const ssize_t written = ::write(fd, data, chunk);
#endif
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Several threads read the same descriptor at once: positioned reads only.
bool readAt(int fd, uint64_t offset, uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t chunk = std::min<size_t>(size, size_t(1) << 30);
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(HANDLE(_get_osfhandle(fd)), data, DWORD(chunk), &got, &at) || got == 0) return false;
#else
        const ssize_t got = ::pread(fd, data, chunk, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
#endif
        data += got;
        size -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

void closeFile(int& fd) {
    if (fd < 0) return;
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    fd = -1;
}

// ---- Temporary files --------------------------------------------------------------
//
// Every temporary file of the indexer (the pack and its index before they are
// named, and the bases set aside) is created by createTemporary and removed by
// removeTemporary, and by nothing else: whatever has to know which of them exist
// at a given moment hooks in here.

// A file of its own in `folder`, created exclusively under a name no one else uses.
int createTemporary(const fs::path& folder, const char* prefix, fs::path& path) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), "%08x%08x", unsigned(random()), unsigned(random()));
        path = folder / (std::string(prefix) + suffix);
        const int fd = createNew(path);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// `fd` (closed here) and the file at `path`, when there is one; `path` is cleared.
void removeTemporary(int& fd, fs::path& path) {
    closeFile(fd);
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);
    path.clear();
}

// ---- What indexing cost --------------------------------------------------------------

struct Counters {
    std::atomic<uint64_t> spilledNow{0};
    std::atomic<uint64_t> spilledPeak{0};
    std::atomic<uint64_t> deltasApplied{0};
    std::atomic<uint64_t> spillReads{0};

    void spilled(uint64_t bytes) {
        const uint64_t now = spilledNow.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        uint64_t peak = spilledPeak.load(std::memory_order_relaxed);
        while (now > peak && !spilledPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    void released(uint64_t bytes) { spilledNow.fetch_sub(bytes, std::memory_order_relaxed); }
};

Counters& counters() {
    static Counters instance;
    return instance;
}

// ---- Failures --------------------------------------------------------------------

struct PackFault {
    std::string message;
};

// A progress callback asked to stop with this code.
struct Stopped {
    int code;
};

template <typename... Args>
[[noreturn]] void fault(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof(text), format, args...);
    throw PackFault{text};
}

std::string hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// ---- The pack's entries ------------------------------------------------------------

enum Kind : uint8_t { commitKind = 1, treeKind = 2, blobKind = 3, tagKind = 4, offsetDelta = 6, refDelta = 7 };

struct Entry {
    uint64_t offset = 0;
    uint64_t size = 0;        // inflated: the object's, or the delta's instructions
    uint64_t baseOffset = 0;  // an offset delta's base
    uint32_t crc = 0;
    uint8_t kind = 0;
    uint8_t headerLength = 0;
    uint8_t type = 0;  // the object's (git_object_t), once resolved
    git_oid id{};
};

struct Link {
    git_oid id;
    uint8_t type;  // git_object_t the naming object expects
};

// The entries in blocks that never move: a growing array would hold its old and its
// new copy at once while it grows, for a large pack the indexer's peak memory.
class EntryTable {
public:
    size_t size() const { return _size; }
    Entry& operator[](size_t i) { return _blocks[i >> kShift][i & kMask]; }
    const Entry& operator[](size_t i) const { return _blocks[i >> kShift][i & kMask]; }
    Entry& back() { return (*this)[_size - 1]; }
    void push_back(const Entry& entry) {
        if ((_size & kMask) == 0) _blocks.push_back(std::make_unique<Entry[]>(kMask + 1));
        (*this)[_size++] = entry;
    }

private:
    static constexpr unsigned kShift = 12;
    static constexpr size_t kMask = (size_t(1) << kShift) - 1;
    std::vector<std::unique_ptr<Entry[]>> _blocks;
    size_t _size = 0;
};

struct RefDelta {
    git_oid base;
    uint32_t entry;
};

// As many as git's index-pack takes: beyond half the processors (often the
// second hardware thread of a core) more threads gained little, and each one
// keeps an allocation arena of its own that stays resident for the checkout.
unsigned defaultThreads() {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    if (processors < 4) return processors;
    if (processors < 6) return 3;
    return std::min(processors / 2, 20u);
}

bool idLess(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) < 0; }

constexpr uint32_t kNone = UINT32_MAX;

uint32_t readBig32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

// An entry's header from the `available` bytes at `p`: its length, or 0 when more
// bytes are needed.
size_t parseEntryHeader(const uint8_t* p, size_t available, uint64_t start, Entry& entry, git_oid& refBase) {
    size_t used = 0;
    if (available < 1) return 0;
    uint8_t c = p[used++];
    entry.kind = (c >> 4) & 7;
    uint64_t size = c & 15;
    unsigned shift = 4;
    while (c & 0x80) {
        if (used >= available) return 0;
        c = p[used++];
        if (shift > 57) fault("the object at offset %llu declares an impossible size", (unsigned long long)start);
        size |= uint64_t(c & 0x7f) << shift;
        shift += 7;
    }
    entry.size = size;
    entry.offset = start;
    switch (entry.kind) {
    case commitKind:
    case treeKind:
    case blobKind:
    case tagKind:
        break;
    case offsetDelta: {
        if (used >= available) return 0;
        c = p[used++];
        uint64_t distance = c & 0x7f;
        while (c & 0x80) {
            if (used >= available) return 0;
            c = p[used++];
            if (distance >> 56) fault("the delta at offset %llu names an impossible base", (unsigned long long)start);
            distance = ((distance + 1) << 7) | (c & 0x7f);
        }
        if (distance == 0 || distance > start) {
            fault("the delta at offset %llu names a base outside the pack", (unsigned long long)start);
        }
        entry.baseOffset = start - distance;
        break;
    }
    case refDelta:
        if (available - used < GIT_OID_RAWSZ) return 0;
        std::memcpy(refBase.id, p + used, GIT_OID_RAWSZ);
        used += GIT_OID_RAWSZ;
        break;
    default:
        fault("the object at offset %llu has an unknown type %d", (unsigned long long)start, int(entry.kind));
    }
    return used;
}

uint64_t deltaVarint(const uint8_t*& p, const uint8_t* end, uint64_t offset) {
    uint64_t value = 0;
    unsigned shift = 0;
    uint8_t c = 0;
    do {
        if (p >= end || shift > 63) fault("the delta at offset %llu has a damaged header", (unsigned long long)offset);
        c = *p++;
        value |= uint64_t(c & 0x7f) << shift;
        shift += 7;
    } while (c & 0x80);
    return value;
}

}  // namespace

// ---- The indexer ----------------------------------------------------------------------

struct PackIndexer::State {
    fs::path folder;
    git_indexer_progress_cb progress = nullptr;
    void* payload = nullptr;
    Limits limits;

    fs::path packPath;
    fs::path indexPath;
    int fd = -1;
    std::vector<uint8_t> unwritten;
    bool failed = false;
    bool committed = false;
    std::string failure;
    std::string name;

    // The stream.
    enum class Step { packHeader, entryHeader, entryData, trailer } step = Step::packHeader;
    uint8_t pending[64] = {};
    size_t pendingLength = 0;
    uint64_t position = 0;  // bytes read so far
    uint32_t objectCount = 0;
    EntryTable entries;
    std::vector<RefDelta> refDeltas;
    z_stream zlib{};
    bool zlibReady = false;
    uint64_t produced = 0;
    uint32_t crc = 0;
    std::vector<uint8_t> scratch;
    Sha1 packHash;
    uint8_t trailer[GIT_OID_RAWSZ] = {};
    size_t trailerLength = 0;
    uint64_t packEnd = 0;

    // The resolution.
    std::vector<uint32_t> childStart;  // an entry's offset deltas: children[childStart[i] .. childStart[i + 1])
    std::vector<uint32_t> children;
    std::atomic<size_t> nextRoot{0};
    std::vector<uint32_t> roots;
    std::unique_ptr<std::atomic<uint8_t>[]> claimed;
    std::atomic<uint64_t> indexedObjects{0};
    std::atomic<uint64_t> indexedDeltas{0};
    std::atomic<bool> abort{false};
    std::mutex faultMutex;
    std::string workerFault;
    std::vector<std::pair<git_oid, TagTarget>> tagTargets;  // every tag's, under faultMutex
    // What the objects name (a commit its tree and parents, a tree its entries, a
    // tag its object), gathered by the workers; under faultMutex.
    // Every version of every tree names mostly what the last one named: a set keeps
    // each name once, so it grows with the distinct objects named, not with the
    // history, and gathering costs no sort under the lock.
    struct LinkHash {
        size_t operator()(const Link& link) const {
            size_t h;
            std::memcpy(&h, link.id.id, sizeof h);
            return h ^ link.type;
        }
    };
    struct LinkEqual {
        bool operator()(const Link& a, const Link& b) const {
            return a.type == b.type && git_oid_equal(&a.id, &b.id);
        }
    };
    std::unordered_set<Link, LinkHash, LinkEqual> links;
    std::atomic<bool> linksUnknown{false};  // an object too large to read, or a tree git cannot read, named something
    bool linksWhole = true;

    ~State() {
        if (zlibReady) inflateEnd(&zlib);
        closeFile(fd);
    }

    int report(git_indexer_progress* stats) {
        if (!progress) return 0;
        const int rc = progress(stats, payload);
        if (rc != 0) {
            if (rc < 0 && !git_error_last()) git_error_set_str(GIT_ERROR_CALLBACK, "indexer progress callback stopped");
            throw Stopped{rc};
        }
        return 0;
    }

    void write(const uint8_t* data, size_t size) {
        if (unwritten.size() + size > unwritten.capacity()) flush();
        if (size >= unwritten.capacity()) {
            if (!writeAll(fd, data, size)) fault("cannot write the pack: %s", std::strerror(errno));
            return;
        }
        unwritten.insert(unwritten.end(), data, data + size);
    }

    void flush() {
        if (unwritten.empty()) return;
        if (!writeAll(fd, unwritten.data(), unwritten.size())) fault("cannot write the pack: %s", std::strerror(errno));
        unwritten.clear();
    }

    void consume(const uint8_t* p, size_t n, git_indexer_progress* stats) {
        while (n > 0) {
            switch (step) {
            case Step::packHeader: {
                const size_t take = std::min(n, size_t(12) - pendingLength);
                std::memcpy(pending + pendingLength, p, take);
                pendingLength += take;
                packHash.update(p, take);
                position += take;
                p += take;
                n -= take;
                if (pendingLength < 12) break;
                if (std::memcmp(pending, "PACK", 4) != 0) fault("the server sent no pack (wrong signature)");
                const uint32_t version = readBig32(pending + 4);
                if (version != 2 && version != 3) fault("the pack has version %u, which is not known", version);
                objectCount = readBig32(pending + 8);
                pendingLength = 0;
                // The count is the server's word: memory grows with the entries received.
                // received_bytes is the transport's.
                stats->total_objects = objectCount;
                stats->indexed_objects = 0;
                stats->received_objects = 0;
                stats->local_objects = 0;
                stats->total_deltas = 0;
                stats->indexed_deltas = 0;
                step = objectCount == 0 ? Step::trailer : Step::entryHeader;
                packEnd = position;
                report(stats);
                break;
            }
            case Step::entryHeader: {
                const size_t before = pendingLength;
                const size_t take = std::min(n, sizeof(pending) - before);
                std::memcpy(pending + before, p, take);
                const uint64_t start = position - before;
                Entry entry;
                git_oid base{};
                const size_t used = parseEntryHeader(pending, before + take, start, entry, base);
                if (used == 0) {
                    if (before + take >= sizeof(pending)) fault("the object at offset %llu has a damaged header", (unsigned long long)start);
                    pendingLength = before + take;
                    packHash.update(p, take);
                    position += take;
                    p += take;
                    n -= take;
                    break;
                }
                const size_t here = used - before;
                packHash.update(p, here);
                position += here;
                p += here;
                n -= here;
                pendingLength = 0;
                if (entry.size > limits.maxObjectBytes) {
                    fault("the object at offset %llu is larger (%llu bytes) than allowed", (unsigned long long)start,
                          (unsigned long long)entry.size);
                }
                entry.headerLength = uint8_t(used);
                crc = uint32_t(crc32(0, pending, uInt(used)));
                if (entry.kind == refDelta) refDeltas.push_back({base, uint32_t(entries.size())});
                entries.push_back(entry);
                if (inflateReset(&zlib) != Z_OK) fault("cannot inflate the pack");
                produced = 0;
                step = Step::entryData;
                break;
            }
            case Step::entryData: {
                const size_t take = std::min(n, size_t(1) << 30);
                Entry& entry = entries.back();
                zlib.next_in = const_cast<Bytef*>(p);
                zlib.avail_in = uInt(take);
                int rc = Z_OK;
                for (;;) {
                    zlib.next_out = scratch.data();
                    zlib.avail_out = uInt(scratch.size());
                    rc = inflate(&zlib, Z_NO_FLUSH);
                    produced += scratch.size() - zlib.avail_out;
                    if (produced > entry.size) {
                        fault("the object at offset %llu inflates to more than its %llu bytes",
                              (unsigned long long)entry.offset, (unsigned long long)entry.size);
                    }
                    if (rc == Z_STREAM_END) break;
                    if (rc == Z_BUF_ERROR && zlib.avail_in == 0) break;
                    if (rc != Z_OK) fault("the object at offset %llu has damaged zlib data", (unsigned long long)entry.offset);
                    if (zlib.avail_in == 0 && zlib.avail_out != 0) break;
                }
                const size_t used = take - zlib.avail_in;
                crc = uint32_t(crc32(crc, p, uInt(used)));
                packHash.update(p, used);
                position += used;
                p += used;
                n -= used;
                if (rc != Z_STREAM_END) break;
                if (produced != entry.size) {
                    fault("the object at offset %llu inflates to %llu bytes, not the %llu it declares",
                          (unsigned long long)entry.offset, (unsigned long long)produced, (unsigned long long)entry.size);
                }
                entry.crc = crc;
                stats->received_objects = unsigned(entries.size());
                if (entries.size() == objectCount) {
                    step = Step::trailer;
                    packEnd = position;
                } else {
                    step = Step::entryHeader;
                }
                report(stats);
                break;
            }
            case Step::trailer: {
                const size_t take = std::min(n, sizeof(trailer) - trailerLength);
                std::memcpy(trailer + trailerLength, p, take);
                trailerLength += take;
                position += take;
                p += take;
                n -= take;
                if (n > 0) fault("the server sent more data than its pack holds");
                break;
            }
            }
        }
    }

    // ---- Resolution ----

    uint64_t endOf(size_t i) const { return i + 1 < entries.size() ? entries[i + 1].offset : packEnd; }

    // Objects larger than this never lie whole in memory: they are hashed as they
    // stream by and, when deltas need them as their base, kept in a file of their
    // own. Besides its share of the base cache, each thread holds at most three
    // objects up to this size at a time (a base, a delta and its result), so the
    // threshold shrinks with the number of threads.
    uint64_t streamBytes = 0;
    size_t cachePerThread = 0;
    // The bases all workers hold in memory. A worker may keep more than its
    // share while the others leave the cache unused: a pack's last and largest
    // tree of deltas is often resolved by one thread alone.
    std::atomic<size_t> cachedAll{0};

    void chooseBounds(unsigned threads) {
        streamBytes = limits.streamBytes ? limits.streamBytes
                                         : std::min<uint64_t>(uint64_t(8) << 20, (uint64_t(96) << 20) / (3 * uint64_t(threads)));
        cachePerThread = limits.baseCacheBytes / threads;
    }

    // The objects a worker could not keep in memory, each in a file next to the
    // pack; removed when no longer needed, and when the indexer fails.
    class SpillFile {
    public:
        explicit SpillFile(const fs::path& folder) {
            fd = createTemporary(folder, "tmp_base_", path);
            if (fd < 0) {
                path.clear();
                fault("cannot keep a large object aside: %s", std::strerror(errno));
            }
        }
        ~SpillFile() {
            removeTemporary(fd, path);
            counters().released(size);
        }
        SpillFile(const SpillFile&) = delete;
        SpillFile& operator=(const SpillFile&) = delete;
        void append(const uint8_t* data, size_t length) {
            if (!writeAll(fd, data, length)) fault("cannot keep a large object aside: %s", std::strerror(errno));
            size += length;
            counters().spilled(length);
        }

        // Calls `take(data, length)` with the bytes [from, from + length) in
        // order, in pieces. Most of a delta's copies are a few bytes each: they
        // are served from blocks of the file read once, where a read per copy
        // made a delta of small copies ten times slower than from memory.
        template <typename Take>
        void visit(uint64_t from, uint64_t length, std::vector<uint8_t>& chunk, Take&& take) {
            if (length >= kBlock) {
                while (length > 0) {
                    const size_t piece = size_t(std::min<uint64_t>(length, chunk.size()));
                    readInto(from, chunk.data(), piece);
                    take(chunk.data(), piece);
                    from += piece;
                    length -= piece;
                }
                return;
            }
            while (length > 0) {
                const uint64_t number = from / kBlock;
                const uint8_t* block = blockAt(number);
                const size_t within = size_t(from - number * kBlock);
                const size_t piece = size_t(std::min<uint64_t>(length, kBlock - within));
                take(block + within, piece);
                from += piece;
                length -= piece;
            }
        }

    private:
        static constexpr size_t kBlock = size_t(16) << 10;
        static constexpr size_t kSlots = 128;
        static constexpr size_t kWays = 4;

        void readInto(uint64_t offset, uint8_t* data, size_t length) {
            counters().spillReads.fetch_add(1, std::memory_order_relaxed);
            if (!readAt(fd, offset, data, length)) fault("cannot read a large object kept aside: %s", std::strerror(errno));
        }

        // A cache of sets of four blocks, the least recently used of a set read
        // over: copies that alternate between a few parts of the base (as the
        // deltas of files with moved blocks do) keep each part's block.
        const uint8_t* blockAt(uint64_t number) {
            if (blocks.empty()) {
                blocks.resize(kSlots * kBlock);
                tags.assign(kSlots, UINT64_MAX);
                used.assign(kSlots, 0);
            }
            const size_t set = size_t((number * 0x9e3779b97f4a7c15ull) >> 40) % (kSlots / kWays) * kWays;
            size_t slot = set;
            for (size_t way = set; way < set + kWays; ++way) {
                if (tags[way] == number) {
                    used[way] = ++clock;
                    return blocks.data() + way * kBlock;
                }
                if (used[way] < used[slot]) slot = way;
            }
            uint8_t* block = blocks.data() + slot * kBlock;
            const uint64_t start = number * kBlock;
            tags[slot] = UINT64_MAX;
            readInto(start, block, size_t(std::min<uint64_t>(kBlock, size - start)));
            tags[slot] = number;
            used[slot] = ++clock;
            return block;
        }

        fs::path path;
        int fd = -1;
        uint64_t size = 0;
        std::vector<uint8_t> blocks;
        std::vector<uint64_t> tags;
        std::vector<uint64_t> used;
        uint64_t clock = 0;
    };

    // An object's content as the resolution holds it: in memory, in a file, or
    // (a large object nothing needed yet) nowhere.
    struct Content {
        std::vector<uint8_t> bytes;
        std::unique_ptr<SpillFile> file;
        uint64_t size = 0;
        bool present = false;
        size_t memory() const { return present && !file ? bytes.size() : 0; }
    };

    // Cancelling: the workers stop wherever they are.
    struct Aborted {};

    struct Worker {
        State& s;
        z_stream zlib{};
        std::vector<uint8_t> input;
        std::vector<uint8_t> chunk;
        struct Frame {
            uint32_t entry;
            Content data;
            // The entries applied after the frame below this one (for the first
            // frame, from the tree's root on) to make this frame's object.
            std::vector<uint32_t> path;
            uint32_t ofsNext, ofsEnd;
            size_t refNext, refEnd;
        };
        std::vector<Frame> frames;
        size_t cached = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        git_odb* hashing = nullptr;

        explicit Worker(State& state) : s(state), input(size_t(1) << 18) {
            if (inflateInit(&zlib) != Z_OK) fault("cannot inflate the pack");
        }
        std::vector<Link> links;

        ~Worker() {
            flushLinks();
            frames.clear();
            release(cached);
            inflateEnd(&zlib);
            if (hashing) git_odb_free(hashing);
        }

        void flushLinks() {
            if (links.empty()) return;
            const std::lock_guard lock(s.faultMutex);
            s.links.insert(links.begin(), links.end());
            links.clear();
        }

        void addLink(const char* hexId, git_object_t linked) {
            Link link{};
            if (git_oid_fromstrn(&link.id, hexId, GIT_OID_HEXSZ) < 0) {
                git_error_clear();
                return;
            }
            link.type = uint8_t(linked);
            links.push_back(link);
            if (links.size() >= (size_t(1) << 16)) flushLinks();
        }

        // What a commit or a tree names, read as git reads it for its clone's
        // check that the pack holds everything it needs.
        void gatherLinks(const std::vector<uint8_t>& content) {
            const char* text = reinterpret_cast<const char*>(content.data());
            const size_t size = content.size();
            constexpr size_t kHex = GIT_OID_HEXSZ;
            if (type == GIT_OBJECT_COMMIT) {
                size_t at = 0;
                if (size >= 5 + kHex && std::memcmp(text, "tree ", 5) == 0) {
                    addLink(text + 5, GIT_OBJECT_TREE);
                    at = 5 + kHex + 1;
                }
                while (at + 7 + kHex <= size && std::memcmp(text + at, "parent ", 7) == 0) {
                    addLink(text + at + 7, GIT_OBJECT_COMMIT);
                    at += 7 + kHex + 1;
                }
            } else if (type == GIT_OBJECT_TREE) {
                GitTreeEntries entries(text, size);
                while (entries.next()) {
                    const git_object_t kind = gitEntryKind(entries.mode());
                    // A submodule's commit lives in another repository.
                    if (kind == GIT_OBJECT_COMMIT) continue;
                    links.push_back({entries.id(), uint8_t(kind)});
                    if (links.size() >= (size_t(1) << 16)) flushLinks();
                }
                // A tree git cannot read is left to the walk of what the refs
                // lead to, which names the fault.
                if (entries.fault()) s.linksUnknown.store(true);
            }
        }

        void checkAbort() const {
            if (s.abort.load(std::memory_order_relaxed)) throw Aborted{};
        }

        // An entry's zlib data inflated; phase one proved its size.
        std::vector<uint8_t> inflated(uint32_t i) {
            const Entry& entry = s.entries[i];
            std::vector<uint8_t> out(size_t(entry.size));
            if (inflateReset(&zlib) != Z_OK) fault("cannot inflate the pack");
            zlib.avail_in = 0;
            uint8_t none = 0;  // zlib wants somewhere to write even when nothing is written
            uint64_t at = entry.offset + entry.headerLength;
            const uint64_t end = s.endOf(i);
            size_t written = 0;
            int rc = Z_OK;
            while (rc != Z_STREAM_END) {
                if (zlib.avail_in == 0) {
                    if (at >= end) fault("the object at offset %llu ends early", (unsigned long long)entry.offset);
                    const size_t chunk = size_t(std::min<uint64_t>(input.size(), end - at));
                    if (!readAt(s.fd, at, input.data(), chunk)) fault("cannot read the pack: %s", std::strerror(errno));
                    at += chunk;
                    zlib.next_in = input.data();
                    zlib.avail_in = uInt(chunk);
                }
                const size_t room = std::min<size_t>(out.size() - written, size_t(1) << 30);
                zlib.next_out = out.empty() ? &none : out.data() + written;
                zlib.avail_out = uInt(room);
                rc = inflate(&zlib, Z_NO_FLUSH);
                written += room - zlib.avail_out;
                if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zlib.avail_in == 0)) {
                    fault("the object at offset %llu has damaged zlib data", (unsigned long long)entry.offset);
                }
                if (rc == Z_BUF_ERROR && zlib.avail_out == 0 && zlib.avail_in != 0) {
                    fault("the object at offset %llu inflates beyond its size", (unsigned long long)entry.offset);
                }
            }
            if (written != out.size()) fault("the object at offset %llu inflates short", (unsigned long long)entry.offset);
            zlib.avail_in = 0;
            return out;
        }

        // An entry's zlib data a piece at a time, for objects too large to inflate whole.
        class PackStream {
        public:
            PackStream(Worker& worker, uint32_t i)
                : w(worker), entry(worker.s.entries[i]), at(entry.offset + entry.headerLength), end(worker.s.endOf(i)) {
                if (inflateReset(&w.zlib) != Z_OK) fault("cannot inflate the pack");
                w.zlib.avail_in = 0;
            }
            ~PackStream() { w.zlib.avail_in = 0; }
            PackStream(const PackStream&) = delete;
            PackStream& operator=(const PackStream&) = delete;

            // Up to `room` (> 0) bytes of the object; 0 at its end, which is checked.
            size_t read(uint8_t* out, size_t room) {
                if (done) return 0;
                for (;;) {
                    if (w.zlib.avail_in == 0) {
                        if (at >= end) fault("the object at offset %llu ends early", (unsigned long long)entry.offset);
                        const size_t chunk = size_t(std::min<uint64_t>(w.input.size(), end - at));
                        if (!readAt(w.s.fd, at, w.input.data(), chunk)) fault("cannot read the pack: %s", std::strerror(errno));
                        at += chunk;
                        w.zlib.next_in = w.input.data();
                        w.zlib.avail_in = uInt(chunk);
                    }
                    w.zlib.next_out = out;
                    w.zlib.avail_out = uInt(std::min<size_t>(room, size_t(1) << 30));
                    const size_t before = w.zlib.avail_out;
                    const int rc = inflate(&w.zlib, Z_NO_FLUSH);
                    const size_t got = before - w.zlib.avail_out;
                    produced += got;
                    if (produced > entry.size) fault("the object at offset %llu inflates beyond its size", (unsigned long long)entry.offset);
                    if (rc == Z_STREAM_END) {
                        done = true;
                        if (produced != entry.size) fault("the object at offset %llu inflates short", (unsigned long long)entry.offset);
                        return got;
                    }
                    if (rc != Z_OK && !(rc == Z_BUF_ERROR && w.zlib.avail_in == 0)) {
                        fault("the object at offset %llu has damaged zlib data", (unsigned long long)entry.offset);
                    }
                    if (got > 0) return got;
                }
            }

        private:
            Worker& w;
            const Entry& entry;
            uint64_t at;
            const uint64_t end;
            uint64_t produced = 0;
            bool done = false;
        };

        // A delta's instructions, whole in memory or streamed from the pack.
        class DeltaInput {
        public:
            explicit DeltaInput(const std::vector<uint8_t>& whole) : p(whole.data()), end(whole.data() + whole.size()) {}
            explicit DeltaInput(PackStream& packed) : stream(&packed), buffer(size_t(1) << 18) { p = end = buffer.data(); }
            // Makes `n` (at most 4 KiB) bytes readable at `p` unless the delta ends first; answers how many are.
            size_t ensure(size_t n) {
                const size_t left = size_t(end - p);
                if (left >= n || !stream) return left;
                std::memmove(buffer.data(), p, left);
                p = buffer.data();
                uint8_t* filled = buffer.data() + left;
                while (size_t(filled - p) < n) {
                    const size_t got = stream->read(filled, size_t(buffer.data() + buffer.size() - filled));
                    if (got == 0) break;
                    filled += got;
                }
                end = filled;
                return size_t(end - p);
            }
            const uint8_t* p = nullptr;
            const uint8_t* end = nullptr;

        private:
            PackStream* stream = nullptr;
            std::vector<uint8_t> buffer;
        };

        // Where an object's bytes go as they are made: memory sized beforehand, or
        // the streaming hash and a file.
        class Sink {
        public:
            Sink(Worker& worker, Content& content, uint64_t size, bool identifyIt, bool keep) : w(worker) {
                content.size = size;
                if (size <= w.s.streamBytes) {
                    content.bytes.resize(size_t(size));
                    memory = content.bytes.data();
                    content.present = true;
                    return;
                }
                if (identifyIt) {
                    if (!w.hashing) w.hashing = hashOnlyDatabase();
                    if (git_odb_open_wstream(&hash, w.hashing, size, w.type) < 0) fault("cannot hash a large object: %s", lastError());
                }
                if (keep) {
                    content.file = std::make_unique<SpillFile>(w.s.folder);
                    file = content.file.get();
                    content.present = true;
                }
                pending.reserve(size_t(1) << 18);
            }
            ~Sink() {
                if (hash) git_odb_stream_free(hash);
            }
            Sink(const Sink&) = delete;
            Sink& operator=(const Sink&) = delete;

            void put(const uint8_t* data, size_t size) {
                if (memory) {
                    std::memcpy(memory + at, data, size);
                    at += size;
                    return;
                }
                if (pending.size() + size > pending.capacity()) flush();
                if (size >= pending.capacity() / 2) {
                    pass(data, size);
                } else {
                    pending.insert(pending.end(), data, data + size);
                }
            }

            // The object's id when it was hashed here.
            bool finish(git_oid& id) {
                flush();
                if (!hash) return false;
                git_error_clear();
                if (git_odb_stream_finalize_write(&id, hash) < 0 || git_error_last()) fault("cannot hash a large object: %s", lastError());
                return true;
            }

        private:
            void flush() {
                pass(pending.data(), pending.size());
                pending.clear();
            }
            void pass(const uint8_t* data, size_t size) {
                if (size == 0) return;
                if (hash && git_odb_stream_write(hash, reinterpret_cast<const char*>(data), size) < 0) {
                    fault("cannot hash a large object: %s", lastError());
                }
                if (file) file->append(data, size);
            }

            Worker& w;
            uint8_t* memory = nullptr;
            size_t at = 0;
            git_odb_stream* hash = nullptr;
            SpillFile* file = nullptr;
            std::vector<uint8_t> pending;
        };

        static const char* lastError() {
            const git_error* error = git_error_last();
            return error && error->message ? error->message : "unknown error";
        }

        // A database that only hashes what is written to it: libgit2's streaming
        // hash, with its detection of SHA-1 collision attacks, for objects too large
        // to hash from memory.
        static git_odb* hashOnlyDatabase() {
            struct Discard {
                git_odb_stream parent;  // first: libgit2 calls back with its address
            };
            git_odb* odb = nullptr;
            if (git_odb_new(&odb) < 0) fault("cannot hash a large object: %s", lastError());
            auto* backend = new git_odb_backend{};
            git_odb_init_backend(backend, GIT_ODB_BACKEND_VERSION);
            backend->writestream = [](git_odb_stream** out, git_odb_backend* owner, git_object_size_t, git_object_t) {
                auto* stream = new Discard{};
                stream->parent.backend = owner;
                stream->parent.mode = GIT_STREAM_WRONLY;
                stream->parent.write = [](git_odb_stream*, const char*, size_t) { return 0; };
                stream->parent.finalize_write = [](git_odb_stream*, const git_oid*) { return 0; };
                stream->parent.free = [](git_odb_stream* stream) { delete reinterpret_cast<Discard*>(stream); };
                *out = &stream->parent;
                return 0;
            };
            backend->free = [](git_odb_backend* self) { delete self; };
            if (git_odb_add_backend(odb, backend, 1) < 0) {
                delete backend;
                git_odb_free(odb);
                fault("cannot hash a large object: %s", lastError());
            }
            return odb;
        }

        std::vector<uint8_t> applyDelta(const std::vector<uint8_t>& base, const std::vector<uint8_t>& delta, uint64_t offset) {
            const uint8_t* p = delta.data();
            const uint8_t* end = p + delta.size();
            const uint64_t baseSize = deltaVarint(p, end, offset);
            const uint64_t resultSize = deltaVarint(p, end, offset);
            if (baseSize != base.size()) {
                fault("the delta at offset %llu expects a base of %llu bytes, its base has %llu", (unsigned long long)offset,
                      (unsigned long long)baseSize, (unsigned long long)base.size());
            }
            if (resultSize > s.limits.maxObjectBytes) fault("the delta at offset %llu makes an object larger than allowed", (unsigned long long)offset);
            // A first pass checks every instruction and adds up what they make,
            // so that the result's memory is what the delta proves, not what it says.
            const uint8_t* const instructions = p;
            uint64_t total = 0;
            while (p < end) {
                const uint8_t op = *p++;
                if (op & 0x80) {
                    uint64_t from = 0;
                    uint64_t length = 0;
                    copyArguments(op, p, end, offset, from, length);
                    if (from > base.size() || length > base.size() - from) {
                        fault("the delta at offset %llu copies from outside its base", (unsigned long long)offset);
                    }
                    total += length;
                } else if (op != 0) {
                    if (op > end - p) fault("the delta at offset %llu is cut short", (unsigned long long)offset);
                    p += op;
                    total += op;
                } else {
                    fault("the delta at offset %llu holds an unknown instruction", (unsigned long long)offset);
                }
                if (total > resultSize) break;
            }
            if (total != resultSize) {
                fault("the delta at offset %llu makes an object of another size than its header says", (unsigned long long)offset);
            }
            std::vector<uint8_t> out(static_cast<size_t>(resultSize));
            uint8_t* to = out.data();
            p = instructions;
            while (p < end) {
                const uint8_t op = *p++;
                if (op & 0x80) {
                    uint64_t from = 0;
                    uint64_t length = 0;
                    copyArguments(op, p, end, offset, from, length);
                    std::memcpy(to, base.data() + from, size_t(length));
                    to += length;
                } else {
                    std::memcpy(to, p, op);
                    p += op;
                    to += op;
                }
            }
            return out;
        }

        static void copyArguments(uint8_t op, const uint8_t*& p, const uint8_t* end, uint64_t offset, uint64_t& from, uint64_t& length) {
            from = 0;
            length = 0;
            for (int k = 0; k < 4; ++k) {
                if (op & (1 << k)) {
                    if (p >= end) fault("the delta at offset %llu is cut short", (unsigned long long)offset);
                    from |= uint64_t(*p++) << (8 * k);
                }
            }
            for (int k = 0; k < 3; ++k) {
                if (op & (0x10 << k)) {
                    if (p >= end) fault("the delta at offset %llu is cut short", (unsigned long long)offset);
                    length |= uint64_t(*p++) << (8 * k);
                }
            }
            if (length == 0) length = 0x10000;
        }

        // A delta applied a piece at a time, for a base kept in a file, a large
        // result or large instructions: nothing here grows with the object's size.
        Content streamDelta(uint32_t i, const Content& base, DeltaInput& in, bool identifyIt, bool keep) {
            const uint64_t offset = s.entries[i].offset;
            in.ensure(32);
            const uint8_t* p = in.p;
            const uint64_t baseSize = deltaVarint(p, in.end, offset);
            const uint64_t resultSize = deltaVarint(p, in.end, offset);
            in.p = p;
            if (baseSize != base.size) {
                fault("the delta at offset %llu expects a base of %llu bytes, its base has %llu", (unsigned long long)offset,
                      (unsigned long long)baseSize, (unsigned long long)base.size);
            }
            if (resultSize > s.limits.maxObjectBytes) fault("the delta at offset %llu makes an object larger than allowed", (unsigned long long)offset);
            Content out;
            Sink sink(*this, out, resultSize, identifyIt, keep);
            uint64_t total = 0;
            const auto tooLong = [&] {
                fault("the delta at offset %llu makes an object of another size than its header says", (unsigned long long)offset);
            };
            while (in.ensure(128) > 0) {
                checkAbort();
                p = in.p;
                const uint8_t op = *p++;
                if (op & 0x80) {
                    uint64_t from = 0;
                    uint64_t length = 0;
                    copyArguments(op, p, in.end, offset, from, length);
                    if (from > base.size || length > base.size - from) {
                        fault("the delta at offset %llu copies from outside its base", (unsigned long long)offset);
                    }
                    if (length > resultSize - total) tooLong();
                    copyFrom(base, from, length, sink);
                    total += length;
                } else if (op != 0) {
                    if (op > in.end - p) fault("the delta at offset %llu is cut short", (unsigned long long)offset);
                    if (op > resultSize - total) tooLong();
                    sink.put(p, op);
                    p += op;
                    total += op;
                } else {
                    fault("the delta at offset %llu holds an unknown instruction", (unsigned long long)offset);
                }
                in.p = p;
            }
            if (total != resultSize) tooLong();
            finish(i, out, sink, identifyIt);
            return out;
        }

        void copyFrom(const Content& base, uint64_t from, uint64_t length, Sink& sink) {
            if (!base.file) {
                sink.put(base.bytes.data() + from, size_t(length));
                return;
            }
            if (chunk.empty()) chunk.resize(size_t(1) << 18);
            base.file->visit(from, length, chunk, [&](const uint8_t* data, size_t size) { sink.put(data, size); });
        }

        void finish(uint32_t i, const Content& out, Sink& sink, bool identifyIt) {
            git_oid id;
            if (sink.finish(id)) {
                s.entries[i].id = id;
                s.entries[i].type = uint8_t(type);
                if (type != GIT_OBJECT_BLOB) s.linksUnknown.store(true);
            } else if (identifyIt) {
                identify(i, out.bytes);
            }
        }

        // An object stored whole and too large for memory, streamed from the pack.
        Content streamWhole(uint32_t i, bool identifyIt, bool keep) {
            Content out;
            Sink sink(*this, out, s.entries[i].size, identifyIt, keep);
            PackStream packed(*this, i);
            if (chunk.empty()) chunk.resize(size_t(1) << 18);
            while (const size_t got = packed.read(chunk.data(), chunk.size())) {
                checkAbort();
                sink.put(chunk.data(), got);
            }
            finish(i, out, sink, identifyIt);
            return out;
        }

        // Entry `i`'s object, made from `base` (null for one stored whole); hashed
        // into its entry when `identifyIt`. A large one is kept in a file only when
        // `keep` asks (it is a base); a small one is always in memory.
        Content produce(uint32_t i, const Content* base, bool identifyIt, bool keep) {
            const Entry& entry = s.entries[i];
            if (!base) {
                if (entry.size > s.streamBytes) return streamWhole(i, identifyIt, keep);
                Content out;
                out.bytes = inflated(i);
                out.size = out.bytes.size();
                out.present = true;
                if (identifyIt) identify(i, out.bytes);
                return out;
            }
            if (!base->present) fault("the base of the delta at offset %llu is missing", (unsigned long long)entry.offset);
            counters().deltasApplied.fetch_add(1, std::memory_order_relaxed);
            if (entry.size > s.streamBytes) {
                PackStream packed(*this, i);
                DeltaInput in(packed);
                return streamDelta(i, *base, in, identifyIt, keep);
            }
            const std::vector<uint8_t> delta = inflated(i);
            if (!base->file) {
                const uint8_t* p = delta.data();
                deltaVarint(p, delta.data() + delta.size(), entry.offset);
                if (deltaVarint(p, delta.data() + delta.size(), entry.offset) <= s.streamBytes) {
                    Content out;
                    out.bytes = applyDelta(base->bytes, delta, entry.offset);
                    out.size = out.bytes.size();
                    out.present = true;
                    if (identifyIt) identify(i, out.bytes);
                    return out;
                }
            }
            DeltaInput in(delta);
            return streamDelta(i, *base, in, identifyIt, keep);
        }

        void identify(uint32_t i, const std::vector<uint8_t>& content) {
            git_oid id;
            if (git_odb_hash(&id, content.data(), content.size(), type) < 0) {
                fault("cannot hash the object at offset %llu: %s", (unsigned long long)s.entries[i].offset, lastError());
            }
            s.entries[i].id = id;
            s.entries[i].type = uint8_t(type);
            // As git's clone reads the objects it indexes: a tag it cannot read
            // fails the clone, whether or not a ref leads to it.
            if (type == GIT_OBJECT_TAG) {
                const char* text = reinterpret_cast<const char*>(content.data());
                if (!gitReadsAsTag(text, content.size())) {
                    fault("invalid tag (the object at offset %llu)", (unsigned long long)s.entries[i].offset);
                }
                const TagTarget target = gitTagTarget(text, content.size());
                const std::lock_guard lock(s.faultMutex);
                s.tagTargets.push_back({id, target});
                s.links.insert({target.id, uint8_t(target.type)});
            } else {
                gatherLinks(content);
            }
        }

        Frame frameFor(uint32_t i, Content data) {
            const git_oid& id = s.entries[i].id;
            const auto range = std::equal_range(s.refDeltas.begin(), s.refDeltas.end(), RefDelta{id, 0},
                                                [](const RefDelta& a, const RefDelta& b) { return idLess(a.base, b.base); });
            return Frame{i,
                         std::move(data),
                         {},
                         s.childStart[i],
                         s.childStart[i + 1],
                         size_t(range.first - s.refDeltas.begin()),
                         size_t(range.second - s.refDeltas.begin())};
        }

        static bool hasChildren(const Frame& frame) { return frame.ofsNext < frame.ofsEnd || frame.refNext < frame.refEnd; }
        bool hasOffsetChildren(uint32_t i) const { return s.childStart[i] < s.childStart[i + 1]; }

        void hold(size_t bytes) {
            cached += bytes;
            s.cachedAll.fetch_add(bytes, std::memory_order_relaxed);
        }
        void release(size_t bytes) {
            cached -= bytes;
            s.cachedAll.fetch_sub(bytes, std::memory_order_relaxed);
        }

        // The bytes of bases this thread may keep: its share of the cache, or
        // what the other threads leave of it.
        size_t budget() const {
            const size_t all = s.cachedAll.load(std::memory_order_relaxed);
            const size_t others = all > cached ? all - cached : 0;
            const size_t left = s.limits.baseCacheBytes > others ? s.limits.baseCacheBytes - others : 0;
            return std::max(s.cachePerThread, left);
        }

        void drop(Frame& frame) {
            release(frame.data.memory());
            frame.data = Content{};
        }

        // Below the top frame (whose children are being resolved) bases are kept
        // in memory within the thread's budget of the cache, the shallowest dropped
        // first, and never in files: a chain of large objects would otherwise hold
        // a file per link while it is walked, disk growing with the chain's depth.
        // The top frame and the object made from it are all that a thread holds
        // in files, two objects, as git holds a base and its delta's result; a
        // dropped base is rebuilt when its turn comes.
        void evict() {
            for (size_t k = 0; k + 1 < frames.size(); ++k) {
                if (frames[k].data.file) drop(frames[k]);
            }
            for (size_t k = 0; k + 1 < frames.size() && cached > budget(); ++k) {
                if (frames[k].data.memory() > 0) drop(frames[k]);
            }
        }

        // The distances below the frame being rebuilt at which the frames rebuilt
        // on the way are kept: the frames are needed again in the order opposite
        // to the one they are rebuilt in, one pop at a time. Keeping the nearest
        // ones only (or the lowest) made a chain of dropped bases cost its depth
        // squared; kept at distances that grow geometrically, with as many as
        // the cache holds, each later rebuild is short, and what the whole stack
        // costs grows barely faster than its depth.
        static std::vector<bool> keptDistances(size_t gap, size_t slots) {
            std::vector<bool> kept(gap + 1, false);
            if (slots >= gap) {
                std::fill(kept.begin(), kept.end(), true);
                return kept;
            }
            const double ratio = std::max(std::pow(double(gap), 1.0 / double(std::max<size_t>(slots, 1))), 1.0 + 1e-9);
            for (double at = 1; at <= double(gap); at = std::max(at * ratio, std::floor(at) + 1)) kept[size_t(at)] = true;
            return kept;
        }

        // The content of frame `k` (the top one), rebuilt when it was dropped: from
        // the nearest frame below that still has its content (or the tree's root),
        // keeping frames rebuilt on the way at the distances above, within memory.
        const Content& baseOf(size_t k) {
            if (frames[k].data.present) return frames[k].data;
            size_t from = k;
            while (from > 0 && !frames[from - 1].data.present) --from;
            const Content* base = from > 0 ? &frames[from - 1].data : nullptr;
            Content current;
            std::vector<bool> kept;
            for (size_t m = from; m <= k; ++m) {
                for (const uint32_t entry : frames[m].path) {
                    checkAbort();
                    Content next = produce(entry, base, false, true);
                    current = std::move(next);
                    base = &current;
                }
                if (m == k) break;
                const size_t size = current.memory();
                if (current.file || size > budget()) continue;
                if (kept.empty()) kept = keptDistances(k - m, budget() / std::max<size_t>(size, 1));
                if (!kept[k - m]) continue;
                hold(size);
                frames[m].data = std::move(current);
                base = &frames[m].data;
                // Only frames below m can go: those above are not made yet, and m fits alone.
                evict();
            }
            hold(current.memory());
            frames[k].data = std::move(current);
            evict();
            return frames[k].data;
        }

        void push(Frame&& frame) {
            hold(frame.data.memory());
            frames.push_back(std::move(frame));
            evict();
        }

        void resolveTree(uint32_t root) {
            type = git_object_t(s.entries[root].kind);
            frames.clear();
            release(cached);
            {
                Frame frame = frameFor(root, produce(root, nullptr, true, hasOffsetChildren(root)));
                s.indexedObjects.fetch_add(1, std::memory_order_relaxed);
                if (!hasChildren(frame)) return;
                frame.path.push_back(root);
                push(std::move(frame));
            }
            while (!frames.empty()) {
                checkAbort();
                Frame& top = frames.back();
                uint32_t child = kNone;
                if (top.ofsNext < top.ofsEnd) {
                    child = s.children[top.ofsNext++];
                } else if (top.refNext < top.refEnd) {
                    child = s.refDeltas[top.refNext++].entry;
                } else {
                    drop(top);
                    frames.pop_back();
                    continue;
                }
                if (s.claimed[child].exchange(1)) {
                    // Reached twice: two objects of the same id lead to it.
                    fault("duplicate object %s found in pack", hex(s.entries[top.entry].id.id, GIT_OID_RAWSZ).c_str());
                }
                const bool last = !hasChildren(top);
                Frame frame = frameFor(child, produce(child, &baseOf(frames.size() - 1), true, hasOffsetChildren(child)));
                s.indexedObjects.fetch_add(1, std::memory_order_relaxed);
                s.indexedDeltas.fetch_add(1, std::memory_order_relaxed);
                if (last) {
                    // The base has no other child left: the child takes its place,
                    // and the way to it goes on from the base's. A chain of deltas
                    // thus never stacks up frames that would have to be rebuilt.
                    std::vector<uint32_t> path = std::move(frames.back().path);
                    drop(frames.back());
                    frames.pop_back();
                    if (!hasChildren(frame)) continue;
                    path.push_back(child);
                    frame.path = std::move(path);
                } else {
                    if (!hasChildren(frame)) continue;
                    frame.path.push_back(child);
                }
                push(std::move(frame));
            }
        }

        void run() {
            try {
                while (!s.abort.load(std::memory_order_relaxed)) {
                    const size_t next = s.nextRoot.fetch_add(1);
                    if (next >= s.roots.size()) return;
                    resolveTree(s.roots[next]);
                }
            } catch (const Aborted&) {
            }
        }
    };

    void link() {
        const size_t count = entries.size();
        childStart.assign(count + 1, 0);
        std::vector<uint32_t> baseIndex(count, kNone);
        for (size_t i = 0; i < count; ++i) {
            const Entry& entry = entries[i];
            if (entry.kind != offsetDelta) continue;
            // The entries lie in the order of their offsets: the first one at or after the base's.
            size_t low = 0;
            size_t high = i;
            while (low < high) {
                const size_t middle = low + (high - low) / 2;
                if (entries[middle].offset < entry.baseOffset) {
                    low = middle + 1;
                } else {
                    high = middle;
                }
            }
            if (low == i || entries[low].offset != entry.baseOffset) {
                fault("the delta at offset %llu names a base at offset %llu, where no object starts",
                      (unsigned long long)entry.offset, (unsigned long long)entry.baseOffset);
            }
            baseIndex[i] = uint32_t(low);
            ++childStart[baseIndex[i] + 1];
        }
        for (size_t i = 0; i < count; ++i) childStart[i + 1] += childStart[i];
        children.resize(childStart[count]);
        std::vector<uint32_t> fill(childStart.begin(), childStart.end() - 1);
        for (size_t i = 0; i < count; ++i) {
            if (baseIndex[i] != kNone) children[fill[baseIndex[i]]++] = uint32_t(i);
        }
        std::vector<uint32_t>().swap(baseIndex);
        // Each base's children with the most deltas below them last: the last child
        // takes its base's place on a worker's stack, so that a base stays on it
        // only while the smaller trees below it are resolved, and the stack stays
        // shallow (long chains of deltas with a side branch on every link are a
        // clone's worst case otherwise). A delta comes after its base in the pack.
        std::vector<uint32_t>& weight = fill;
        for (size_t i = count; i-- > 0;) {
            uint64_t sum = 1;
            for (uint32_t c = childStart[i]; c < childStart[i + 1]; ++c) sum += weight[children[c]];
            weight[i] = uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
        }
        for (size_t i = 0; i < count; ++i) {
            if (childStart[i + 1] - childStart[i] < 2) continue;
            std::stable_sort(children.begin() + childStart[i], children.begin() + childStart[i + 1],
                             [&](uint32_t a, uint32_t b) { return weight[a] < weight[b]; });
        }
        std::sort(refDeltas.begin(), refDeltas.end(), [](const RefDelta& a, const RefDelta& b) {
            const int order = std::memcmp(a.base.id, b.base.id, GIT_OID_RAWSZ);
            return order < 0 || (order == 0 && a.entry < b.entry);
        });
        for (size_t i = 0; i < count; ++i) {
            if (entries[i].kind != offsetDelta && entries[i].kind != refDelta) roots.push_back(uint32_t(i));
        }
        claimed = std::make_unique<std::atomic<uint8_t>[]>(count);
        for (size_t i = 0; i < count; ++i) claimed[i].store(0, std::memory_order_relaxed);
    }

    void resolve(git_indexer_progress* stats) {
        link();
        stats->total_deltas = unsigned(entries.size() - roots.size());
        stats->indexed_deltas = 0;
        stats->indexed_objects = 0;
        report(stats);
        unsigned threads = limits.threads ? limits.threads : defaultThreads();
        threads = unsigned(std::max<size_t>(1, std::min<size_t>(threads, roots.size())));
        chooseBounds(threads);
        std::mutex mutex;
        std::condition_variable done;
        unsigned finished = 0;
        std::vector<std::thread> pool;
        pool.reserve(threads);
        const auto work = [this] {
            try {
                Worker worker(*this);
                worker.run();
            } catch (const PackFault& e) {
                stopWorkers(e.message);
            } catch (const std::bad_alloc&) {
                stopWorkers("out of memory while resolving the pack's deltas");
            } catch (const std::exception& e) {
                stopWorkers(std::string("cannot resolve the pack's deltas: ") + e.what());
            }
        };
        for (unsigned t = 0; t < threads; ++t) {
            try {
                pool.emplace_back([&] {
                    work();
                    const std::lock_guard lock(mutex);
                    ++finished;
                    done.notify_all();
                });
            } catch (const std::system_error&) {
                break;  // the threads started so far do the work
            }
        }
        threads = unsigned(pool.size());
        if (threads == 0) work();
        std::optional<Stopped> stopped;
        {
            std::unique_lock lock(mutex);
            while (finished < threads) {
                done.wait_for(lock, std::chrono::milliseconds(100));
                if (stopped) continue;
                lock.unlock();
                stats->indexed_objects = unsigned(indexedObjects.load());
                stats->indexed_deltas = unsigned(indexedDeltas.load());
                try {
                    report(stats);
                } catch (const Stopped& stop) {
                    stopped = stop;
                    abort.store(true);
                }
                lock.lock();
            }
        }
        for (std::thread& thread : pool) thread.join();
        if (stopped) throw *stopped;
        if (!workerFault.empty()) throw PackFault{workerFault};
        stats->indexed_objects = unsigned(indexedObjects.load());
        stats->indexed_deltas = unsigned(indexedDeltas.load());
        if (indexedObjects.load() != entries.size()) {
            fault("%llu deltas of the pack have no base in it (missing, or deltas of each other)",
                  (unsigned long long)(entries.size() - indexedObjects.load()));
        }
        report(stats);
    }

    void stopWorkers(const std::string& message) {
        const std::lock_guard lock(faultMutex);
        if (workerFault.empty()) workerFault = message;
        abort.store(true);
    }

    // ---- The index (version 2) ----

    // git's clone reads every tag's object as the kind the tag names it; an
    // object of the pack that is another kind fails the clone ("invalid tag").
    // A target outside the pack is left to the check of what the refs reach.
    void checkTagTargets(const std::vector<uint32_t>& order) {
        for (const auto& [tag, target] : tagTargets) {
            const auto found = std::lower_bound(order.begin(), order.end(), target.id, [this](uint32_t i, const git_oid& id) {
                return idLess(entries[i].id, id);
            });
            if (found == order.end() || !git_oid_equal(&entries[*found].id, &target.id)) continue;
            const auto actual = git_object_t(entries[*found].type);
            if (actual == target.type) continue;
            const std::string object = hex(target.id.id, GIT_OID_RAWSZ);
            fault("invalid tag %s: object %s is a %s, not a %s (bad tag pointer to %s)", hex(tag.id, GIT_OID_RAWSZ).c_str(),
                  object.c_str(), git_object_type2string(actual), git_object_type2string(target.type), object.c_str());
        }
    }

    // Whether every object an object of the pack names is in the pack, as the
    // kind it is named (what git's clone asks of its pack). A pack that is not
    // whole is still indexed, as git's index-pack indexes it; what its refs lead
    // to is then walked instead.
    void checkLinks(const std::vector<uint32_t>& order) {
        for (const Link& link : links) {
            const auto found = std::lower_bound(order.begin(), order.end(), link.id, [this](uint32_t i, const git_oid& id) {
                return idLess(entries[i].id, id);
            });
            if (found == order.end() || !git_oid_equal(&entries[*found].id, &link.id) ||
                git_object_t(entries[*found].type) != git_object_t(link.type)) {
                linksWhole = false;
                break;
            }
        }
        decltype(links)().swap(links);
    }

    void writeIndex() {
        std::vector<uint32_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
        std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return idLess(entries[a].id, entries[b].id); });
        for (size_t i = 1; i < order.size(); ++i) {
            if (git_oid_equal(&entries[order[i - 1]].id, &entries[order[i]].id)) {
                fault("duplicate object %s found in pack", hex(entries[order[i]].id.id, GIT_OID_RAWSZ).c_str());
            }
        }
        checkTagTargets(order);
        checkLinks(order);
        int indexFd = createTemporary(folder, "tmp_idx_", indexPath);
        if (indexFd < 0) fault("cannot create the pack's index: %s", std::strerror(errno));
        struct Closer {
            int& fd;
            ~Closer() { closeFile(fd); }
        } closer{indexFd};
        Sha1 hash;
        std::vector<uint8_t> out;
        out.reserve(size_t(1) << 20);
        auto drain = [&](bool always) {
            if (!always && out.size() < (size_t(1) << 20)) return;
            hash.update(out.data(), out.size());
            if (!writeAll(indexFd, out.data(), out.size())) fault("cannot write the pack's index: %s", std::strerror(errno));
            out.clear();
        };
        const uint8_t magic[8] = {0xff, 't', 'O', 'c', 0, 0, 0, 2};
        out.insert(out.end(), magic, magic + 8);
        uint32_t fanout[256] = {};
        for (size_t i = 0; i < entries.size(); ++i) ++fanout[entries[i].id.id[0]];
        uint32_t running = 0;
        for (uint32_t& slot : fanout) {
            running += slot;
            putBig32(out, running);
        }
        for (uint32_t i : order) {
            out.insert(out.end(), entries[i].id.id, entries[i].id.id + GIT_OID_RAWSZ);
            drain(false);
        }
        for (uint32_t i : order) {
            putBig32(out, entries[i].crc);
            drain(false);
        }
        std::vector<uint64_t> large;
        for (uint32_t i : order) {
            const uint64_t offset = entries[i].offset;
            if (offset > 0x7fffffff) {
                putBig32(out, 0x80000000u | uint32_t(large.size()));
                large.push_back(offset);
            } else {
                putBig32(out, uint32_t(offset));
            }
            drain(false);
        }
        for (uint64_t offset : large) {
            putBig32(out, uint32_t(offset >> 32));
            putBig32(out, uint32_t(offset));
            drain(false);
        }
        out.insert(out.end(), trailer, trailer + sizeof(trailer));
        drain(true);
        uint8_t sum[20];
        hash.finish(sum);
        if (!writeAll(indexFd, sum, sizeof(sum))) fault("cannot write the pack's index: %s", std::strerror(errno));
    }

    void finish(git_indexer_progress* stats) {
        switch (step) {
        case Step::packHeader:
            fault("the pack ended before its header");
        case Step::entryHeader:
        case Step::entryData:
            fault("the pack ended after %llu of its %u objects", (unsigned long long)(entries.size() - (step == Step::entryData)),
                  objectCount);
        case Step::trailer:
            break;
        }
        if (trailerLength != sizeof(trailer)) fault("the pack ended before its checksum");
        uint8_t sum[20];
        packHash.finish(sum);
        if (std::memcmp(sum, trailer, sizeof(sum)) != 0) fault("the pack's checksum does not match its content");
        flush();
        std::vector<uint8_t>().swap(unwritten);
        std::vector<uint8_t>().swap(scratch);
        resolve(stats);
        std::vector<uint32_t>().swap(children);
        std::vector<uint32_t>().swap(childStart);
        std::vector<uint32_t>().swap(roots);
        std::vector<RefDelta>().swap(refDeltas);
        claimed.reset();
        writeIndex();
        name = hex(trailer, sizeof(trailer));
        closeFile(fd);
        const fs::path finalPack = folder / ("pack-" + name + ".pack");
        const fs::path finalIndex = folder / ("pack-" + name + ".idx");
        std::error_code error;
        // The pack first: the index makes it visible to readers.
        fs::rename(packPath, finalPack, error);
        if (error) fault("cannot name the pack: %s", error.message().c_str());
        packPath = finalPack;
        fs::rename(indexPath, finalIndex, error);
        if (error) fault("cannot name the pack's index: %s", error.message().c_str());
        indexPath.clear();
        packPath.clear();
        committed = true;
    }

    void discard() {
        removeTemporary(fd, packPath);
        int noDescriptor = -1;  // the index's was closed when it was written
        removeTemporary(noDescriptor, indexPath);
    }

    int failWith(const std::string& message) {
        failed = true;
        failure = message;
        discard();
        git_error_set_str(GIT_ERROR_INDEXER, failure.c_str());
        return -1;
    }

    template <typename Action>
    int guarded(Action&& action) {
        if (failed) {
            git_error_set_str(GIT_ERROR_INDEXER, failure.c_str());
            return -1;
        }
        try {
            action();
            return 0;
        } catch (const PackFault& e) {
            return failWith(e.message);
        } catch (const Stopped& stop) {
            const git_error* error = git_error_last();
            const std::string message = error ? error->message : "the indexer was stopped";
            failed = true;
            failure = message;
            discard();
            return stop.code;
        } catch (const std::bad_alloc&) {
            return failWith("out of memory while indexing the pack");
        } catch (const std::exception& e) {
            return failWith(std::string("cannot index the pack: ") + e.what());
        }
    }
};

PackIndexer::PackIndexer(std::string packFolder, git_indexer_progress_cb progress, void* payload)
    : PackIndexer(std::move(packFolder), progress, payload, Limits{}) {}

PackIndexer::PackIndexer(std::string packFolder, git_indexer_progress_cb progress, void* payload, Limits limits)
    : d(std::make_unique<State>()) {
    d->folder = fs::u8path(packFolder);
    d->progress = progress;
    d->payload = payload;
    d->limits = limits;
}

PackIndexer::~PackIndexer() {
    if (!d->committed) d->discard();
}

int PackIndexer::append(const void* data, size_t size, git_indexer_progress* stats) {
    return d->guarded([&] {
        if (d->committed) fault("the pack is complete already");
        if (d->fd < 0 && d->packPath.empty()) {
            d->fd = createTemporary(d->folder, "tmp_pack_", d->packPath);
            if (d->fd < 0) {
                d->packPath.clear();
                fault("cannot create a pack in '%s': %s", d->folder.u8string().c_str(), std::strerror(errno));
            }
            if (inflateInit(&d->zlib) != Z_OK) fault("cannot inflate the pack");
            d->zlibReady = true;
            d->unwritten.reserve(size_t(1) << 20);
            d->scratch.resize(size_t(1) << 16);
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        d->write(bytes, size);
        d->consume(bytes, size, stats);
    });
}

int PackIndexer::commit(git_indexer_progress* stats) {
    return d->guarded([&] {
        if (d->committed) return;
        if (d->fd < 0) fault("the pack ended before its header");
        d->finish(stats);
    });
}

const std::string& PackIndexer::name() const { return d->name; }

PackIndexer::Footprint PackIndexer::footprint() {
    Counters& c = counters();
    return Footprint{c.spilledPeak.load(), c.deltasApplied.load(), c.spillReads.load()};
}

void PackIndexer::resetFootprint() {
    Counters& c = counters();
    c.spilledPeak.store(c.spilledNow.load());
    c.deltasApplied.store(0);
    c.spillReads.store(0);
}

bool PackIndexer::linksChecked() const { return d->committed && !d->linksUnknown.load() && d->linksWhole; }

}  // namespace zorvik::git
