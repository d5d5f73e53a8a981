#pragma once

// The packs a transfer writes into the repository's pack folder, taken by an
// object database backend ahead of libgit2's pack backend so that their names are
// known: a transfer refused once its pack is here takes back exactly the files it
// wrote, and the object store is as it was before. Left behind, the objects of a
// refused pack would pass for present: libgit2 does not ask a server again for a
// ref's object it finds here, so every later fetch of that ref would fail. A
// fetch's pack is indexed by libgit2's indexer, which completes a thin pack from
// the objects here; a clone's by our own, which resolves deltas on several
// threads (pack_indexer.h). Engine-internal.

#include <git2.h>

#include <memory>

namespace zorvik::git {

class ReceivedPacks {
public:
    enum class Indexer { libgit2, threaded };

    // Takes the packs `repo` receives from here on (throws LibGit2Exception).
    ReceivedPacks(git_repository* repo, Indexer indexer);
    // A pack received later is taken as libgit2 takes it, its temporary names
    // still kept from a program ended meanwhile.
    ~ReceivedPacks();
    ReceivedPacks(const ReceivedPacks&) = delete;
    ReceivedPacks& operator=(const ReceivedPacks&) = delete;

    // Every pack received was indexed by the threaded indexer and found to hold
    // everything its objects name (PackIndexer::linksChecked); false when none came.
    bool linksChecked() const;

    // Removes the files (.idx, .pack, .rev, .keep) of the packs received, by
    // name; a pack of the same name that was here before stays. The repository
    // first lets go of all it holds, its object database included, so that no
    // file of them stays mapped (Windows removes no open file) and no object of
    // them is found in a cache.
    void discard() noexcept;

    struct State;

private:
    git_repository* _repo;
    std::shared_ptr<State> _state;  // shared with the backend, which the object database owns
};

}  // namespace zorvik::git
