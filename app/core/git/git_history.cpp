#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/ref_routines.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>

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

void pushStarts(git_revwalk* walk, const HistoryFilter& filter) {
    if (filter.refs.isEmpty()) {
        for (const char* glob : {"refs/heads", "refs/remotes", "refs/tags"}) {
            check(git_revwalk_push_glob(walk, glob));
        }
        check(git_revwalk_push_head(walk));
        return;
    }
    // Deleted meanwhile or not a commit: such a start is left out, not reported.
    for (const QString& start : filter.refs) {
        if (start == u"HEAD") {
            git_revwalk_push_head(walk);
        } else {
            git_revwalk_push_ref(walk, start.toUtf8().constData());
        }
    }
}

CommitHistory readHistory(git_repository* repo, int limit, const HistoryFilter& filter) {
    if (git_repository_head_unborn(repo) == 1) return {};
    RefTable table = readRefTable(repo);
    const bool search = filter.isSearch();
    const int walkLimit = search ? searchWalkLimit : limit + 1;

    RevWalk walk = newWalk(repo);
    pushStarts(walk.get(), filter);

    CommitHistory result;
    int walked = 0;
    int kept = 0;
    git_oid oid;
    while (walked < walkLimit) {
        const int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER) break;
        check(rc);
        ++walked;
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
    result.hasMore = kept > limit || (search && walked == searchWalkLimit);
    result.refs = std::move(table.all);
    return result;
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

    RevWalk walk = newWalk(repo);
    check(git_revwalk_push(walk.get(), &start));
    std::vector<Commit> walked;
    std::unordered_map<git_oid, git_commit*, OidHash, OidEqual> index;
    git_oid oid;
    while (int(walked.size()) < fileHistoryWalkLimit) {
        const int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER) break;
        check(rc);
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

    git_blame_options options = GIT_BLAME_OPTIONS_INIT;
    options.newest_commit = id;
    git_blame* rawBlame = nullptr;
    check(git_blame_file(&rawBlame, repo, path.constData(), &options));
    Blame blame(rawBlame);

    struct Author {
        QString name;
        QDateTime date;
        QString summary;
    };
    std::unordered_map<git_oid, Author, OidHash, OidEqual> authors;
    QList<BlameLine> result;
    result.reserve(lines.size());
    const uint32_t hunks = git_blame_get_hunk_count(blame.get());
    for (uint32_t h = 0; h < hunks; ++h) {
        const git_blame_hunk* hunk = git_blame_get_hunk_byindex(blame.get(), h);
        auto it = authors.find(hunk->final_commit_id);
        if (it == authors.end()) {
            git_commit* raw = nullptr;
            check(git_commit_lookup(&raw, repo, &hunk->final_commit_id));
            Commit c(raw);
            const git_signature* author = git_commit_author(c.get());
            it = authors
                     .emplace(hunk->final_commit_id,
                              Author{fromUtf8(author->name), toLocalDateTime(author->when),
                                     fromUtf8(git_commit_summary(c.get()))})
                     .first;
        }
        const QString commitIdText = oidToString(&hunk->final_commit_id);
        const size_t first = hunk->final_start_line_number;
        for (size_t n = first; n < first + hunk->lines_in_hunk; ++n) {
            if (n < 1 || qsizetype(n) > lines.size()) break;
            QString text = lines[qsizetype(n - 1)];
            if (text.endsWith(u'\r')) text.chop(1);
            result.append(BlameLine{int(n), text, commitIdText, it->second.name, it->second.date,
                                    it->second.summary});
        }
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
