#pragma once

// The shape of a repository's history, for walks that must be exact and still
// read few commits: per commit its committer time, its parents and its generation
// number (1 for a root, otherwise one more than the largest of its parents', so a
// commit's generation is always above that of everything it descends from).
//
// The values come from the repository's commit-graph file where it covers a
// commit and are read from the commit itself otherwise. What was read is kept per
// repository for the life of the process: commits never change, so later calls
// only read the commits that are new. The repository's "shallow" file ends the
// history: the commits it names have no parents here (and a commit-graph file is
// not used in a shallow repository, as git does).

#include "core/git/libgit2_support.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zorvik::git {

struct OidHash {
    size_t operator()(const git_oid& oid) const noexcept;
};
struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b); }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;

// The object database of `repo`, opened into `holder` on first use.
git_odb* odbOf(git_repository* repo, Odb& holder);

// The commits named in the repository's "shallow" file (empty when it has none).
OidSet readShallowCommits(git_repository* repo);

class HistoryGraphData;

// One repository's graph, locked for the calling thread while the view lives.
class HistoryGraph {
public:
    using Node = std::uint32_t;

    HistoryGraph(std::shared_ptr<HistoryGraphData> data, git_repository* repo);
    ~HistoryGraph();
    HistoryGraph(const HistoryGraph&) = delete;
    HistoryGraph& operator=(const HistoryGraph&) = delete;

    // The node of a commit; libgit2's error when the object is missing or is no
    // commit.
    Node node(const git_oid& id);
    const git_oid& id(Node n);
    std::int64_t time(Node n);
    std::uint32_t generation(Node n);
    // The parents in the commit's order (none for a shallow boundary).
    void parents(Node n, std::vector<Node>& out);
    // Nodes are numbered from 0; every node handed out so far is below this.
    std::size_t size() const;

private:
    git_odb* odb();

    std::shared_ptr<HistoryGraphData> _data;
    std::unique_lock<std::mutex> _lock;
    git_repository* _repo;
    Odb _odb;
};

// The graph of `repo`, reused across calls for the same repository while its
// shallow file and commit-graph files stay as they were.
std::unique_ptr<HistoryGraph> historyGraph(git_repository* repo);

// Forgets every kept graph, so that the next call reads from scratch (for
// measuring the first call on a repository).
void forgetHistoryGraphs();

}  // namespace zorvik::git
