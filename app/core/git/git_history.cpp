#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/line_blame.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"

#include <QHash>

#include <algorithm>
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

RefTable readRefTable(git_repository* repo) {
    RefTable table;
    QByteArray headRefName;
    const bool detached = git_repository_head_detached(repo) == 1;
    if (!detached) {
        git_reference* rawHead = nullptr;
        if (git_reference_lookup(&rawHead, repo, "HEAD") == 0) {
            Reference head(rawHead);
            if (const char* target = git_reference_symbolic_target(head.get())) headRefName = target;
        }
    } else {
        git_object* rawHead = nullptr;
        if (git_revparse_single(&rawHead, repo, "HEAD^{commit}") == 0) {
            Object head(rawHead);
            const CommitRef label{QStringLiteral("HEAD"), RefKind::detachedHead, true};
            table.byCommit[oidToString(git_object_id(head.get()))].append(label);
            table.all.append(label);
        }
    }

    git_strarray names{};
    check(git_reference_list(&names, repo));
    std::unique_ptr<git_strarray, void (*)(git_strarray*)> guard(&names, git_strarray_dispose);
    static const struct {
        const char* prefix;
        RefKind kind;
    } kinds[] = {{"refs/heads/", RefKind::localBranch},
                 {"refs/remotes/", RefKind::remoteBranch},
                 {"refs/tags/", RefKind::tag}};
    for (size_t i = 0; i < names.count; ++i) {
        const QByteArray fullName(names.strings[i]);
        std::optional<CommitRef> label;
        for (const auto& k : kinds) {
            if (!fullName.startsWith(k.prefix)) continue;
            if (k.kind == RefKind::remoteBranch && fullName.endsWith("/HEAD")) break;
            label = CommitRef{QString::fromUtf8(fullName.mid(qsizetype(qstrlen(k.prefix)))), k.kind,
                              !headRefName.isEmpty() && fullName == headRefName};
            break;
        }
        if (!label) continue;
        git_reference* rawRef = nullptr;
        if (git_reference_lookup(&rawRef, repo, fullName.constData()) < 0) continue;
        Reference ref(rawRef);
        git_object* rawTarget = nullptr;
        if (git_reference_peel(&rawTarget, ref.get(), GIT_OBJECT_COMMIT) < 0) continue;
        Object target(rawTarget);
        table.byCommit[oidToString(git_object_id(target.get()))].append(*label);
        table.all.append(*label);
    }
    for (auto& labels : table.byCommit) std::sort(labels.begin(), labels.end(), refLabelLess);
    std::sort(table.all.begin(), table.all.end(), refLabelLess);
    return table;
}

namespace {

constexpr int searchWalkLimit = 5000;
constexpr int fileHistoryWalkLimit = 20000;
constexpr int fileHistoryResultLimit = 200;

QList<CommitRef> readRefs(git_repository* repo) {
    requireHeadObject(repo);
    if (git_repository_head_unborn(repo) == 1) return {};
    return readRefTable(repo).all;
}

CommitNode nodeOf(const git_commit* commit) {
    CommitNode node;
    node.id = oidToString(git_commit_id(commit));
    node.summary = fromUtf8(git_commit_summary(const_cast<git_commit*>(commit)));
    node.message = fromUtf8(git_commit_message(commit)).trimmed();
    const git_signature* author = git_commit_author(commit);
    node.authorName = fromUtf8(author->name);
    node.date = toLocalDateTime(author->when);
    const unsigned count = git_commit_parentcount(commit);
    node.parents.reserve(count);
    for (unsigned i = 0; i < count; ++i) node.parents.append(oidToString(git_commit_parent_id(commit, i)));
    return node;
}

RevWalk newWalk(git_repository* repo) {
    git_revwalk* raw = nullptr;
    check(git_revwalk_new(&raw, repo));
    RevWalk walk(raw);
    check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME));
    return walk;
}

// The commits where the history starts: every branch, remote branch and tag that
// leads to a commit, and HEAD; or the chosen start refs, of which those that are
// gone or lead to no commit are left out.
std::vector<git_oid> startPoints(git_repository* repo, const HistoryFilter& filter) {
    std::vector<git_oid> starts;
    auto addRef = [&](const char* name) {
        git_reference* rawRef = nullptr;
        if (git_reference_lookup(&rawRef, repo, name) < 0) return false;
        Reference ref(rawRef);
        git_object* rawTarget = nullptr;
        if (git_reference_peel(&rawTarget, ref.get(), GIT_OBJECT_COMMIT) < 0) return false;
        Object target(rawTarget);
        starts.push_back(*git_object_id(target.get()));
        return true;
    };
    if (filter.refs.isEmpty()) {
        git_strarray names{};
        check(git_reference_list(&names, repo));
        std::unique_ptr<git_strarray, void (*)(git_strarray*)> guard(&names, git_strarray_dispose);
        for (const char* prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
            for (size_t i = 0; i < names.count; ++i) {
                if (qstrncmp(names.strings[i], prefix, qstrlen(prefix)) == 0) addRef(names.strings[i]);
            }
        }
        git_object* rawHead = nullptr;
        check(git_revparse_single(&rawHead, repo, "HEAD^{commit}"));
        Object head(rawHead);
        starts.push_back(*git_object_id(head.get()));
        return starts;
    }
    for (const QString& start : filter.refs) {
        addRef(start == u"HEAD" ? "HEAD" : start.toUtf8().constData());
    }
    return starts;
}

struct OidHash {
    size_t operator()(const git_oid& oid) const noexcept {
        size_t h;
        memcpy(&h, oid.id, sizeof h);
        return h;
    }
};
struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const noexcept {
        return git_oid_equal(&a, &b);
    }
};

// The first commits of the history in the order of libgit2's topological,
// time-sorted walk: children before parents, and among the commits whose children
// have all come, the one with the newest committer time first. libgit2 reads every
// reachable commit before it yields the first; this walk reads commits newest first
// only until the next one is certain. A commit is certain once every commit not
// read yet is more than `slack` older: as long as no commit is dated more than that
// before one of its parents, none of them can be its child. When the commits read
// show a larger jump, the call goes back to libgit2's full walk, so clocks that are
// off by more than two weeks cost time instead of order. (A clock that far off on a
// commit that the walk never reads is not seen; see the tests for what is covered.)
class BoundedTopoWalk {
public:
    static constexpr qint64 slack = 14 * 86400;

    BoundedTopoWalk(git_repository* repo) : _repo(repo) {}

    // Answers the first `limit` ids, or none when the clocks are too far off.
    std::optional<std::vector<git_oid>> run(const std::vector<git_oid>& starts, int limit) {
        for (const auto& start : starts) discover(start);
        std::vector<git_oid> result;
        while (int(result.size()) < limit) {
            while (!_ready.empty() && !isReady(_ready.top().index)) _ready.pop();
            while (!_unread.empty() && _nodes[_unread.top().index].expanded) _unread.pop();
            if (_ready.empty() && _unread.empty()) break;
            if (_ready.empty() ||
                (!_unread.empty() &&
                 _nodes[_unread.top().index].time >= _nodes[_ready.top().index].time - slack)) {
                const int next = _unread.top().index;
                _unread.pop();
                expand(next);
                if (_skewed) return std::nullopt;
                continue;
            }
            const int index = _ready.top().index;
            _ready.pop();
            Node& node = _nodes[index];
            node.yielded = true;
            result.push_back(node.id);
            for (const int parent : node.parents) {
                if (--_nodes[parent].pending == 0) _ready.push(entry(parent));
            }
        }
        return result;
    }

private:
    struct Node {
        git_oid id;
        qint64 time = 0;
        std::vector<git_oid> parentIds;
        std::vector<int> parents;
        int pending = 0;  // children read and not yet yielded
        bool expanded = false;
        bool yielded = false;
    };
    struct Entry {
        qint64 time;
        int index;  // discovery order breaks ties
        bool operator<(const Entry& other) const {
            return time != other.time ? time < other.time : index > other.index;
        }
    };

    Entry entry(int index) const { return {_nodes[size_t(index)].time, index}; }
    bool isReady(int index) const {
        const Node& n = _nodes[size_t(index)];
        return !n.yielded && n.pending == 0;
    }

    int discover(const git_oid& id) {
        if (auto it = _index.find(id); it != _index.end()) return it->second;
        git_commit* raw = nullptr;
        check(git_commit_lookup(&raw, _repo, &id));
        Commit commit(raw);
        Node node;
        node.id = id;
        node.time = git_commit_time(commit.get());
        const unsigned count = git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < count; ++i) node.parentIds.push_back(*git_commit_parent_id(commit.get(), i));
        const int index = int(_nodes.size());
        _nodes.push_back(std::move(node));
        _index.emplace(id, index);
        _ready.push(entry(index));
        _unread.push(entry(index));
        return index;
    }

    void expand(int index) {
        _nodes[size_t(index)].expanded = true;
        const std::vector<git_oid> parentIds = _nodes[size_t(index)].parentIds;
        for (const auto& parentId : parentIds) {
            const int parent = discover(parentId);
            Node& p = _nodes[size_t(parent)];
            if (p.yielded || p.time > _nodes[size_t(index)].time + slack) _skewed = true;
            ++p.pending;
            _nodes[size_t(index)].parents.push_back(parent);
        }
    }

    git_repository* _repo;
    std::vector<Node> _nodes;
    std::unordered_map<git_oid, int, OidHash, OidEqual> _index;
    std::priority_queue<Entry> _ready;   // no children pending, newest first
    std::priority_queue<Entry> _unread;  // parents not read yet, newest first
    bool _skewed = false;
};

// The first `limit` commits of the history from `starts`, in walk order.
std::vector<git_oid> walkHistory(git_repository* repo, const std::vector<git_oid>& starts, int limit) {
    if (starts.empty()) return {};
    if (auto bounded = BoundedTopoWalk(repo).run(starts, limit)) return std::move(*bounded);
    RevWalk walk = newWalk(repo);
    for (const auto& start : starts) check(git_revwalk_push(walk.get(), &start));
    std::vector<git_oid> result;
    git_oid oid;
    while (int(result.size()) < limit) {
        const int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER) break;
        check(rc);
        result.push_back(oid);
    }
    return result;
}

CommitHistory readHistory(git_repository* repo, int limit, const HistoryFilter& filter) {
    requireHeadObject(repo);
    if (git_repository_head_unborn(repo) == 1) return {};
    RefTable table = readRefTable(repo);
    const bool search = filter.isSearch();
    const int walkLimit = search ? searchWalkLimit : limit + 1;
    const std::vector<git_oid> walked = walkHistory(repo, startPoints(repo, filter), walkLimit);

    CommitHistory result;
    int kept = 0;
    for (const git_oid& oid : walked) {
        git_commit* raw = nullptr;
        check(git_commit_lookup(&raw, repo, &oid));
        Commit commit(raw);
        CommitNode node = nodeOf(commit.get());
        node.refs = table.byCommit.value(node.id);
        if (search) {
            QStringList refNames;
            for (const auto& label : node.refs) refNames.append(label.name);
            const git_signature* author = git_commit_author(commit.get());
            if (!filter.matches(fromUtf8(author->email), node.authorName, node.id, node.message,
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
std::optional<git_oid> blobAt(const git_commit* commit, const QByteArray& path) {
    git_tree* rawTree = nullptr;
    if (git_commit_tree(&rawTree, commit) < 0) return std::nullopt;
    Tree tree(rawTree);
    git_tree_entry* rawEntry = nullptr;
    if (git_tree_entry_bypath(&rawEntry, tree.get(), path.constData()) < 0) return std::nullopt;
    TreeEntry entry(rawEntry);
    return *git_tree_entry_id(entry.get());
}

QList<CommitNode> readFileHistory(git_repository* repo, const QString& file,
                                  const QString& startCommitId) {
    const git_oid start = oidFromString(startCommitId);
    git_commit* rawStart = nullptr;
    check(git_commit_lookup(&rawStart, repo, &start));
    Commit startCommit(rawStart);

    std::vector<Commit> walked;
    std::unordered_map<git_oid, git_commit*, OidHash, OidEqual> index;
    for (const git_oid& oid : walkHistory(repo, {start}, fileHistoryWalkLimit)) {
        git_commit* raw = nullptr;
        check(git_commit_lookup(&raw, repo, &oid));
        walked.emplace_back(raw);
        index.emplace(oid, raw);
    }

    const QByteArray path = file.toUtf8();
    // Each commit is compared with its parents, which are mostly the next commits
    // of the walk: remember every tree lookup for the whole call.
    std::unordered_map<git_oid, std::optional<git_oid>, OidHash, OidEqual> blobs;
    auto blobOf = [&](const git_oid& id) -> std::optional<git_oid> {
        if (auto it = blobs.find(id); it != blobs.end()) return it->second;
        std::optional<git_oid> blob;
        if (auto found = index.find(id); found != index.end()) {
            blob = blobAt(found->second, path);
        } else {
            git_commit* raw = nullptr;
            if (git_commit_lookup(&raw, repo, &id) == 0) {
                Commit parent(raw);
                blob = blobAt(parent.get(), path);
            }
        }
        blobs.emplace(id, blob);
        return blob;
    };
    auto same = [](const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || git_oid_equal(&*a, &*b);
    };

    QList<CommitNode> result;
    for (const Commit& commit : walked) {
        if (result.size() >= fileHistoryResultLimit) break;
        const auto own = blobOf(*git_commit_id(commit.get()));
        const unsigned parents = git_commit_parentcount(commit.get());
        bool changed;
        if (parents == 0) {
            changed = own.has_value();
        } else {
            changed = true;
            for (unsigned i = 0; i < parents && changed; ++i) {
                changed = !same(own, blobOf(*git_commit_parent_id(commit.get(), i)));
            }
        }
        if (changed) result.append(nodeOf(commit.get()));
    }
    return result;
}

QList<BlameLine> readBlame(git_repository* repo, const QString& file, const QString& commitId) {
    const git_oid id = oidFromString(commitId);
    git_commit* rawCommit = nullptr;
    check(git_commit_lookup(&rawCommit, repo, &id));
    Commit commit(rawCommit);
    git_tree* rawTree = nullptr;
    check(git_commit_tree(&rawTree, commit.get()));
    Tree tree(rawTree);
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
            git_commit* raw = nullptr;
            check(git_commit_lookup(&raw, repo, &owner));
            Commit c(raw);
            const git_signature* author = git_commit_author(c.get());
            it = authors
                     .emplace(owner, Author{oidToString(&owner), fromUtf8(author->name),
                                            toLocalDateTime(author->when),
                                            fromUtf8(git_commit_summary(c.get()))})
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
