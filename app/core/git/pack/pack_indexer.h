#pragma once

// Turns the pack a clone receives into a pack and its index (version 2) in the
// repository's pack folder, as libgit2's indexer does, but resolves the deltas on
// several threads: libgit2 resolves them one after another on one, which made a
// clone of a long history take half as long again as git's.
//
// While the pack streams in, each entry's header is read, its zlib data inflated
// only to find where it ends (and that it inflates to the size it declares), and
// its CRC-32 and the pack's checksum computed; the pack goes to a file of its own.
// At the end, each object stored whole is read back and hashed, and the deltas
// below it are resolved depth-first, each tree of deltas on one thread, with the
// bases kept in memory up to a bound for all threads together (evicted ones are
// rebuilt from their nearest kept ancestor, keeping some of what it rebuilt so
// that a long chain of dropped bases costs little more than its length). Objects
// above a size threshold are never held whole: they are hashed as they stream
// from the pack, and the one a thread applies deltas to is kept in a temporary
// file beside it (with the result, when that is a base too), so that neither
// memory nor disk grows with the size of any object or the depth of a chain.
// Object ids come from libgit2's hashing, which detects SHA-1 collision attacks.
//
// The pack comes from a server that may be hostile: every size and offset is
// checked before it is used, no allocation is larger than what inflating or a
// checked delta proves (or than the streaming threshold), and any fault (a
// truncated pack, bad zlib data, a wrong checksum, a delta whose size or base is
// wrong, a base that is missing or part of a cycle, a duplicate object) fails
// with a message and leaves no file behind, the temporary ones included.
// A thin pack (deltas against objects outside it) is refused: a clone has none.

#include <git2/indexer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvik::git {

class PackIndexer {
public:
    struct Limits {
        unsigned threads = 0;                               // 0: as git chooses (half the processors)
        size_t baseCacheBytes = size_t(64) << 20;           // all threads together: an even share each, more
                                                            // while the others leave it unused
        uint64_t maxObjectBytes = uint64_t(2) << 30;        // larger objects are refused
        uint64_t streamBytes = 0;                           // larger objects never lie whole in memory;
                                                            // 0: 8 MiB, less on many threads
    };

    // Writes into `packFolder` (objects/pack). `progress` (may be null) is called
    // on the caller's thread only, with libgit2's counters; a nonzero result stops
    // the indexer, which then returns it.
    PackIndexer(std::string packFolder, git_indexer_progress_cb progress, void* payload);
    PackIndexer(std::string packFolder, git_indexer_progress_cb progress, void* payload, Limits limits);
    ~PackIndexer();  // removes the files of a pack not committed
    PackIndexer(const PackIndexer&) = delete;
    PackIndexer& operator=(const PackIndexer&) = delete;

    // libgit2's conventions: 0, or a negative code with libgit2's error set (or a
    // progress callback's nonzero result). After a failure every later call fails.
    int append(const void* data, size_t size, git_indexer_progress* stats);
    int commit(git_indexer_progress* stats);

    // The pack's checksum in hex, which names its files; empty before a commit.
    const std::string& name() const;

    // What the indexers of this process cost since the last reset, all threads
    // together: the most bytes of bases set aside in files at one moment, the
    // deltas applied (each object made from a delta counts once per time it is
    // made, rebuilds of evicted bases included) and the reads of the files set aside.
    struct Footprint {
        uint64_t peakSpilledBytes = 0;
        uint64_t deltasApplied = 0;
        uint64_t spillReads = 0;
    };
    static Footprint footprint();
    static void resetFootprint();

    // After a commit: every object the pack's objects name was found in the pack,
    // as the kind named (what git's clone asks of its pack), so what any of them
    // leads to is complete. False when one is missing, when an object too
    // large to read whole named others, or when a tree is not one git reads.
    bool linksChecked() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

}  // namespace zorvik::git
