#include "core/git/libgit2_git_service.h"

#include "core/git/git_history_graph.h"
#include "core/git/libgit2_support.h"
#include "core/git/commit_facts.h"
#include "core/git/blame/line_blame.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

namespace zorvik {

namespace git {

bool refLabelLess(const CommitRef& a, const CommitRef& b) {
    if (a.isHead != b.isHead) return a.isHead;
    if (a.kind != b.kind) return int(a.kind) < int(b.kind);
    return a.name.toLower() < b.name.toLower();
}

namespace {

// The commit a reference leads to (symbolic references resolved, tags peeled),
// worked out once per target for the whole call. Most targets are commits, told
// by the object's header alone.
class CommitPeeler {
public:
    explicit CommitPeeler(git_repository* repo) : _repo(repo) {}

    std::optional<git_oid> commitOf(git_reference* ref) {
        // A direct reference already names its target; resolving it would look it up
        // again (a file system probe per ref).
        Reference resolved;
        git_reference* direct = git_reference_type(ref) == GIT_REFERENCE_DIRECT ? ref : nullptr;
        if (!direct) {
            git_reference* rawResolved = nullptr;
            if (git_reference_resolve(&rawResolved, ref) < 0) {
                git_error_clear();
                return std::nullopt;
            }
            resolved.reset(rawResolved);
            direct = resolved.get();
        }
        const git_oid* target = git_reference_target(direct);
        if (!target) return std::nullopt;
        if (auto it = _peeled.find(*target); it != _peeled.end()) return it->second;
        std::optional<git_oid> commit;
        size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (git_odb_read_header(&size, &type, odb(), target) == 0 && type == GIT_OBJECT_COMMIT) {
            commit = *target;
        } else if (type != GIT_OBJECT_BLOB && type != GIT_OBJECT_TREE) {
            git_object* rawTarget = nullptr;
            if (git_reference_peel(&rawTarget, direct, GIT_OBJECT_COMMIT) == 0) {
                Object peeled(rawTarget);
                commit = *git_object_id(peeled.get());
            }
        }
        git_error_clear();
        _peeled.emplace(*target, commit);
        return commit;
    }

    std::optional<git_oid> commitOf(const char* name) {
        git_reference* raw = nullptr;
        if (git_reference_lookup(&raw, _repo, name) < 0) {
            git_error_clear();
            return std::nullopt;
        }
        Reference ref(raw);
        return commitOf(ref.get());
    }

private:
    git_odb* odb() { return odbOf(_repo, _odb); }

    git_repository* _repo;
    Odb _odb;
    std::unordered_map<git_oid, std::optional<git_oid>, OidHash, OidEqual> _peeled;
};

RefTable readRefTable(git_repository* repo, CommitPeeler& peeler) {
    RefTable table;
    QByteArray headRefName;
    const bool detached = git_repository_head_detached(repo) == 1;
    if (!detached) {
        git_reference* rawHead = nullptr;
        if (git_reference_lookup(&rawHead, repo, "HEAD") == 0) {
            Reference head(rawHead);
            if (const char* target = git_reference_symbolic_target(head.get())) headRefName = target;
        }
    } else if (const auto head = peeler.commitOf("HEAD")) {
        const CommitRef label{QStringLiteral("HEAD"), RefKind::detachedHead, true};
        table.byCommit[oidToString(&*head)].append(label);
        table.all.append(label);
    }

    static const struct {
        const char* prefix;
        RefKind kind;
    } kinds[] = {{"refs/heads/", RefKind::localBranch},
                 {"refs/remotes/", RefKind::remoteBranch},
                 {"refs/tags/", RefKind::tag}};
    git_reference_iterator* rawIterator = nullptr;
    check(git_reference_iterator_new(&rawIterator, repo));
    ReferenceIterator iterator(rawIterator);
    git_reference* rawRef = nullptr;
    while (git_reference_next(&rawRef, iterator.get()) == 0) {
        Reference ref(rawRef);
        const QByteArray fullName(git_reference_name(ref.get()));
        std::optional<CommitRef> label;
        for (const auto& k : kinds) {
            if (!fullName.startsWith(k.prefix)) continue;
            if (k.kind == RefKind::remoteBranch && fullName.endsWith("/HEAD")) break;
            label = CommitRef{QString::fromUtf8(fullName.mid(qsizetype(qstrlen(k.prefix)))), k.kind,
                              !headRefName.isEmpty() && fullName == headRefName};
            break;
        }
        if (!label) continue;
        const auto commit = peeler.commitOf(ref.get());
        if (!commit) continue;
        table.byCommit[oidToString(&*commit)].append(*label);
        table.all.append(*label);
    }
    git_error_clear();
    for (auto& labels : table.byCommit) std::sort(labels.begin(), labels.end(), refLabelLess);
    std::sort(table.all.begin(), table.all.end(), refLabelLess);
    return table;
}

}  // namespace

RefTable readRefTable(git_repository* repo) {
    CommitPeeler peeler(repo);
    return readRefTable(repo, peeler);
}

namespace {

constexpr int searchWalkLimit = 5000;
constexpr int fileHistoryWalkLimit = 20000;
constexpr int fileHistoryResultLimit = 200;

QList<CommitRef> readRefs(git_repository* repo) {
    requireHeadObject(repo);
    if (git_repository_head_unborn(repo) == 1) return {};
    CommitPeeler peeler(repo);
    return readRefTable(repo, peeler).all;
}

CommitNode nodeOf(const CommitFacts& commit, HistoryGraph& graph, const std::vector<HistoryGraph::Node>& parents) {
    CommitNode node;
    node.id = oidToString(&commit.id);
    node.summary = commit.summary;
    node.message = commit.message.trimmed();
    node.authorName = commit.authorName;
    node.date = QDateTime::fromSecsSinceEpoch(commit.authorTime, Qt::UTC).toLocalTime();
    node.parents.reserve(qsizetype(parents.size()));
    for (const auto parent : parents) node.parents.append(oidToString(&graph.id(parent)));
    return node;
}

// The commits where the history starts, in the order they are handed to the walk:
// every branch, remote branch and tag that leads to a commit (in the order of the
// reference database's listing of each of the three), then HEAD; or the chosen
// start refs, of which those that are gone or lead to no commit are left out.
std::vector<git_oid> startPoints(git_repository* repo, const HistoryFilter& filter, CommitPeeler& peeler) {
    std::vector<git_oid> starts;
    if (filter.refs.isEmpty()) {
        for (const char* glob : {"refs/heads/*", "refs/remotes/*", "refs/tags/*"}) {
            git_reference_iterator* rawIterator = nullptr;
            check(git_reference_iterator_glob_new(&rawIterator, repo, glob));
            ReferenceIterator iterator(rawIterator);
            git_reference* rawRef = nullptr;
            while (git_reference_next(&rawRef, iterator.get()) == 0) {
                Reference ref(rawRef);
                if (const auto commit = peeler.commitOf(ref.get())) starts.push_back(*commit);
            }
            git_error_clear();
        }
        // HEAD names a commit here (the caller checked); read without parsing it.
        if (const auto head = peeler.commitOf("HEAD")) starts.push_back(*head);
        return starts;
    }
    for (const QString& start : filter.refs) {
        if (const auto commit = peeler.commitOf(start == u"HEAD" ? "HEAD" : start.toUtf8().constData())) {
            starts.push_back(*commit);
        }
    }
    return starts;
}

// The order of libgit2's walk sorted topologically and by time: children before
// parents, and among the commits whose children have all come, the newest by
// committer time first. libgit2 reads every reachable commit before it yields the
// first; this walk counts children only as deep as generation numbers say it
// must. A commit's children all have higher generations, so once every commit
// down to a commit's generation has been counted, its count of children is
// complete. Equal times are settled as libgit2 settles them: the same binary heap,
// fed the same tips in the same order, makes the same moves.
class TopoTimeWalk {
public:
    using Node = HistoryGraph::Node;

    explicit TopoTimeWalk(HistoryGraph& graph) : _graph(graph) {}

    // The first `limit` commits from `pushes` (in push order; a commit pushed more
    // than once counts at its last push, as in libgit2).
    std::vector<Node> run(const std::vector<git_oid>& pushes, int limit) {
        std::vector<Node> starts;
        for (size_t i = pushes.size(); i-- > 0;) {
            const Node n = _graph.node(pushes[i]);
            grow(n);
            if (_seen[n]) continue;
            _seen[n] = 1;
            starts.push_back(n);
        }
        std::reverse(starts.begin(), starts.end());
        std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
        for (const Node s : starts) {
            const std::uint32_t generation = _graph.generation(s);
            _counting.push({generation, s});
            lowest = std::min(lowest, generation);
        }
        countDownTo(lowest);
        // Tips: the starts that no other commit of the walk descends to.
        for (const Node s : starts) {
            if (_children[s] == 0) push(s);
        }
        std::vector<Node> result;
        std::vector<Node> parents;
        while (int(result.size()) < limit && !_heap.empty()) {
            const Node n = pop();
            result.push_back(n);
            _graph.parents(n, parents);
            for (const Node p : parents) {
                countDownTo(_graph.generation(p));
                if (--_children[p] == 0) push(p);
            }
        }
        return result;
    }

private:
    void grow(Node n) {
        if (n < _children.size()) return;
        const size_t size = std::max<size_t>(size_t(n) + 1, _graph.size());
        _children.resize(size, 0);
        _seen.resize(size, 0);
    }

    // Counts the children of every commit from those of all commits reachable
    // from the starts down to `generation`.
    void countDownTo(std::uint32_t generation) {
        while (!_counting.empty() && _counting.top().first >= generation) {
            const Node n = _counting.top().second;
            _counting.pop();
            _graph.parents(n, _scratch);
            for (const Node p : _scratch) {
                grow(p);
                ++_children[p];
                if (_seen[p]) continue;
                _seen[p] = 1;
                _counting.push({_graph.generation(p), p});
            }
        }
    }

    // libgit2's heap (git_pqueue with its newest-first time comparison).
    int compare(Node a, Node b) {
        const std::int64_t ta = _graph.time(a);
        const std::int64_t tb = _graph.time(b);
        return ta < tb ? 1 : ta > tb ? -1 : 0;
    }
    void push(Node n) {
        _heap.push_back(n);
        size_t at = _heap.size() - 1;
        while (at > 0) {
            const size_t parent = (at - 1) >> 1;
            if (compare(_heap[parent], n) <= 0) break;
            _heap[at] = _heap[parent];
            at = parent;
        }
        _heap[at] = n;
    }
    Node pop() {
        const Node top = _heap.front();
        if (_heap.size() > 1) {
            const Node moved = _heap.back();
            _heap.pop_back();
            size_t at = 0;
            for (;;) {
                size_t kid = 2 * at + 1;
                if (kid >= _heap.size()) break;
                if (kid + 1 < _heap.size() && compare(_heap[kid], _heap[kid + 1]) > 0) ++kid;
                if (compare(moved, _heap[kid]) <= 0) break;
                _heap[at] = _heap[kid];
                at = kid;
            }
            _heap[at] = moved;
        } else {
            _heap.pop_back();
        }
        return top;
    }

    HistoryGraph& _graph;
    std::vector<std::int32_t> _children;  // children counted and not yet walked
    std::vector<std::uint8_t> _seen;
    std::priority_queue<std::pair<std::uint32_t, Node>> _counting;  // highest generation first
    std::vector<Node> _heap;
    std::vector<Node> _scratch;
};

CommitHistory readHistory(git_repository* repo, int limit, const HistoryFilter& filter) {
    requireHeadObject(repo);
    if (git_repository_head_unborn(repo) == 1) return {};
    CommitPeeler peeler(repo);
    RefTable table = readRefTable(repo, peeler);
    const bool search = filter.isSearch();
    const int walkLimit = search ? searchWalkLimit : limit + 1;
    const std::vector<git_oid> starts = startPoints(repo, filter, peeler);
    const auto graph = historyGraph(repo);
    const std::vector<HistoryGraph::Node> walked =
        starts.empty() ? std::vector<HistoryGraph::Node>() : TopoTimeWalk(*graph).run(starts, walkLimit);

    CommitHistory result;
    int kept = 0;
    std::vector<HistoryGraph::Node> parents;
    for (const HistoryGraph::Node n : walked) {
        const CommitFacts commit = readCommitFacts(repo, graph->id(n));
        graph->parents(n, parents);
        CommitNode node = nodeOf(commit, *graph, parents);
        node.refs = table.byCommit.value(node.id);
        if (search) {
            QStringList refNames;
            for (const auto& label : node.refs) refNames.append(label.name);
            if (!filter.matches(commit.authorEmail, node.authorName, node.id, node.message,
                                node.parents.size(), refNames, node.date)) {
                continue;
            }
        }
        ++kept;
        if (kept <= limit) result.commits.append(std::move(node));
    }
    result.hasMore = kept > limit || (search && int(walked.size()) == searchWalkLimit);
    result.refs = std::move(table.all);
    return result;
}

// The blob id at `path` in the commit's tree, or none when it is not there.
std::optional<git_oid> blobAt(git_repository* repo, const git_oid& treeId, const QByteArray& path) {
    git_tree* rawTree = nullptr;
    if (git_tree_lookup(&rawTree, repo, &treeId) < 0) return std::nullopt;
    Tree tree(rawTree);
    git_tree_entry* rawEntry = nullptr;
    if (git_tree_entry_bypath(&rawEntry, tree.get(), path.constData()) < 0) return std::nullopt;
    TreeEntry entry(rawEntry);
    return *git_tree_entry_id(entry.get());
}

QList<CommitNode> readFileHistory(git_repository* repo, const QString& file,
                                  const QString& startCommitId) {
    const git_oid start = oidFromString(startCommitId);
    readCommitFacts(repo, start);  // the library's error for a start that is no commit
    const auto graph = historyGraph(repo);
    const std::vector<HistoryGraph::Node> walked = TopoTimeWalk(*graph).run({start}, fileHistoryWalkLimit);

    const QByteArray path = file.toUtf8();
    // Each commit is compared with its parents, which are mostly the next commits
    // of the walk: remember every tree lookup for the whole call.
    std::unordered_map<HistoryGraph::Node, std::optional<git_oid>> blobs;
    auto blobOf = [&](HistoryGraph::Node n, const CommitFacts* loaded) -> std::optional<git_oid> {
        if (auto it = blobs.find(n); it != blobs.end()) return it->second;
        std::optional<git_oid> blob;
        if (loaded) {
            blob = blobAt(repo, loaded->tree, path);
        } else {
            try {
                blob = blobAt(repo, readCommitFacts(repo, graph->id(n)).tree, path);
            } catch (const LibGit2Exception&) {
                git_error_clear();  // a parent that cannot be read counts as without the file
            }
        }
        blobs.emplace(n, blob);
        return blob;
    };
    auto same = [](const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || git_oid_equal(&*a, &*b);
    };

    QList<CommitNode> result;
    std::vector<HistoryGraph::Node> parents;
    for (const HistoryGraph::Node n : walked) {
        if (result.size() >= fileHistoryResultLimit) break;
        const CommitFacts commit = readCommitFacts(repo, graph->id(n));
        const auto own = blobOf(n, &commit);
        graph->parents(n, parents);
        bool changed;
        if (parents.empty()) {
            changed = own.has_value();
        } else {
            changed = true;
            for (size_t i = 0; i < parents.size() && changed; ++i) changed = !same(own, blobOf(parents[i], nullptr));
        }
        if (changed) result.append(nodeOf(commit, *graph, parents));
    }
    return result;
}

QList<BlameLine> readBlame(git_repository* repo, const QString& file, const QString& commitId) {
    const git_oid id = oidFromString(commitId);
    const Tree tree = treeOfCommit(repo, readCommitFacts(repo, id));
    const QByteArray path = file.toUtf8();
    git_tree_entry* rawEntry = nullptr;
    check(git_tree_entry_bypath(&rawEntry, tree.get(), path.constData()));
    TreeEntry entry(rawEntry);
    git_blob* rawBlob = nullptr;
    check(git_blob_lookup(&rawBlob, repo, git_tree_entry_id(entry.get())));
    Blob blob(rawBlob);

    if (git_blob_is_binary(blob.get()) || git_blob_rawsize(blob.get()) == 0) return {};
    const auto* content = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    const auto size = qsizetype(git_blob_rawsize(blob.get()));
    const qsizetype end = qsizetype(std::find(content, content + size, '\0') - content);
    // Bytes that are not UTF-8 become replacement characters: one odd byte should
    // not hide the authorship of the whole file.
    QStringList lines = QString::fromUtf8(content, end).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();

    const std::vector<git_oid> owners = blameLineCommits(repo, id, path, int(lines.size()));

    struct Author {
        QString id;
        QString name;
        QDateTime date;
        QString summary;
    };
    // Each distinct commit is read once.
    std::unordered_map<git_oid, Author, OidHash, OidEqual> authors;
    QList<BlameLine> result;
    result.reserve(lines.size());
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const git_oid& owner = owners[size_t(n)];
        auto it = authors.find(owner);
        if (it == authors.end()) {
            const CommitFacts c = readCommitFacts(repo, owner);
            it = authors
                     .emplace(owner, Author{oidToString(&owner), c.authorName,
                                            QDateTime::fromSecsSinceEpoch(c.authorTime, Qt::UTC).toLocalTime(),
                                            c.summary})
                     .first;
        }
        QString text = lines[n];
        if (text.endsWith(u'\r')) text.chop(1);
        result.append(BlameLine{int(n + 1), text, it->second.id, it->second.name, it->second.date,
                                it->second.summary});
    }
    return result;
}

}  // namespace
}  // namespace git

using namespace zorvik::git;

QFuture<QList<CommitRef>> Libgit2GitService::refs(const QString& path) const {
    return onRepo(path, [](git_repository* repo) { return readRefs(repo); });
}

QFuture<CommitHistory> Libgit2GitService::history(const QString& path, const HistoryFilter& filter,
                                                  int limit) const {
    return onRepo(path, [filter, limit](git_repository* repo) {
        return readHistory(repo, limit, filter);
    });
}

QFuture<QList<CommitNode>> Libgit2GitService::fileHistory(const QString& path, const QString& file,
                                                          const QString& startCommitId) const {
    return onRepo(path, [file, startCommitId](git_repository* repo) {
        return readFileHistory(repo, file, startCommitId);
    });
}

QFuture<QList<BlameLine>> Libgit2GitService::blame(const QString& path, const QString& file,
                                                   const QString& commitId) const {
    return onRepo(path, [file, commitId](git_repository* repo) {
        return readBlame(repo, file, commitId);
    });
}

}  // namespace zorvik
