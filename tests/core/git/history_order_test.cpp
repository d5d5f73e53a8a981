// The history page against the full sorted walk of libgit2 (the order the history
// promises) on random commit graphs, and history, file history and blame on a
// shallow clone made by the git program.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "support/async_helpers.h"
#include "support/fast_import.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <functional>
#include <limits>
#include <random>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::await;
using test::FastImport;
using test::GitRepo;

namespace {

const Libgit2GitService service;

QStringList ids(const QList<CommitNode>& nodes) {
    QStringList result;
    for (const auto& n : nodes) result.append(n.id);
    return result;
}

QStringList lines(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// libgit2's full walk, sorted topologically and by time, from what `push` pushes;
// the first `limit`.
QStringList fullWalk(const GitRepo& repo, const std::function<void(git_revwalk*)>& push, int limit) {
    git::ensureLibgit2();
    git::Repository r = git::openRepository(repo.path());
    git_revwalk* raw = nullptr;
    git::check(git_revwalk_new(&raw, r.get()));
    git::RevWalk walk(raw);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    push(walk.get());
    QStringList result;
    git_oid oid;
    while (result.size() < limit && git_revwalk_next(&oid, walk.get()) == 0) result.append(git::oidToString(&oid));
    return result;
}

// From `refs` pushed in the order of the set's iteration, as the history pushes them.
QStringList fullWalk(const GitRepo& repo, const QSet<QString>& refs, int limit) {
    return fullWalk(repo, [&](git_revwalk* walk) {
        for (const QString& ref : refs) git::check(git_revwalk_push_ref(walk, ref.toUtf8().constData()));
    }, limit);
}

// How the commits of one graph are dated.
enum class Clock { steady, manyEqual, someYearsOff, anyTime };

// Several graphs in one repository, each under refs of its own: branches that
// fork from earlier commits, grow, merge (sometimes three ways) and carry tags.
class RandomGraphs {
public:
    struct Graph {
        QSet<QString> refs;
        std::vector<int> tips;  // marks per branch, 0 before it starts
        std::vector<int> commits;
        Clock clock = Clock::steady;
        int size = 0;
    };

    RandomGraphs(const GitRepo& repo, unsigned seed) : _repo(repo), _random(seed) {
        _marks = repo.file(u".git/test-marks"_s);
    }

    void create(int count) {
        for (int g = 0; g < count; ++g) {
            Graph graph;
            graph.clock = Clock(_random() % 4);
            graph.tips.assign(1 + _random() % 5, 0);
            _graphs.push_back(std::move(graph));
            grow(int(_graphs.size()) - 1, 5 + int(_random() % 40));
        }
        ASSERT_TRUE(_stream.run(_repo.path(), _marks));
        _repo.git({u"pack-refs"_s, u"--all"_s});
        // HEAD on a branch of the first graph (an unborn HEAD shows no history).
        for (const QString& ref : _graphs.front().refs) {
            if (ref.startsWith(u"refs/heads/"_s)) _repo.git({u"symbolic-ref"_s, u"HEAD"_s, ref});
        }
    }

    // More commits on top of some graphs, after the repository was read.
    void extend(int every) {
        for (size_t g = 0; g < _graphs.size(); g += size_t(every)) grow(int(g), 1 + int(_random() % 6));
        ASSERT_TRUE(_stream.run(_repo.path(), _marks));
    }

    const std::vector<Graph>& graphs() const { return _graphs; }
    std::mt19937& random() { return _random; }

private:
    qint64 timeFor(const Graph& graph, int n) {
        constexpr qint64 base = 1600000000;
        constexpr qint64 year = 365 * 86400;
        switch (graph.clock) {
        case Clock::steady: return base + n * 60;
        case Clock::manyEqual: return base + qint64(_random() % 3) * 60;
        case Clock::someYearsOff: {
            const qint64 off = _random() % 6 == 0 ? qint64(_random() % (10 * year)) - 5 * year : 0;
            return base + n * 60 + off;
        }
        case Clock::anyTime: return base + qint64(_random() % (8 * year)) - 4 * year;
        }
        return base;
    }

    void grow(int g, int count) {
        Graph& graph = _graphs[size_t(g)];
        const int branches = int(graph.tips.size());
        for (int i = 0; i < count; ++i) {
            const int b = int(_random() % unsigned(branches));
            QList<int> parents;
            if (graph.tips[size_t(b)]) {
                parents.append(graph.tips[size_t(b)]);
            } else if (!graph.commits.empty() && _random() % 4) {
                parents.append(graph.commits[_random() % graph.commits.size()]);  // a fork
            }
            if (!parents.isEmpty() && _random() % 4 == 0) {
                for (int k = 0, merged = 1 + int(_random() % 2); k < merged; ++k) {
                    const int other = graph.tips[_random() % unsigned(branches)];
                    if (other && !parents.contains(other)) parents.append(other);
                }
            }
            const QString ref = u"refs/heads/g%1/b%2"_s.arg(g).arg(b);
            const int mark = _stream.commit(ref, u"g%1 c%2"_s.arg(g).arg(graph.size), timeFor(graph, graph.size),
                                            parents, {{u"g%1.txt"_s.arg(g), QByteArray::number(graph.size)}});
            ++graph.size;
            graph.tips[size_t(b)] = mark;
            graph.commits.push_back(mark);
            graph.refs.insert(ref);
            if (_random() % 8 == 0) {
                const QString tag = u"refs/tags/g%1/t%2"_s.arg(g).arg(graph.size);
                _stream.reset(tag, graph.commits[_random() % graph.commits.size()]);
                graph.refs.insert(tag);
            }
        }
    }

    const GitRepo& _repo;
    std::mt19937 _random;
    FastImport _stream;
    QString _marks;
    std::vector<Graph> _graphs;
};

// Every graph's page, at a random length, against the full walk.
void expectPagesLikeTheFullWalk(const GitRepo& repo, RandomGraphs& graphs, const char* phase) {
    SCOPED_TRACE(phase);
    int index = 0;
    for (const auto& graph : graphs.graphs()) {
        const int limit = 1 + int(graphs.random()() % unsigned(graph.size + 3));
        HistoryFilter filter;
        filter.refs = graph.refs;
        const CommitHistory page = await(service.history(repo.path(), filter, limit));
        const QStringList expected = fullWalk(repo, graph.refs, limit + 1);
        ASSERT_EQ(ids(page.commits), expected.mid(0, limit)) << "graph " << index << " clock " << int(graph.clock);
        EXPECT_EQ(page.hasMore, expected.size() > limit) << "graph " << index;
        ++index;
    }
}

}  // namespace

TEST(HistoryOrder, RandomGraphsPageLikeTheFullSortedWalk) {
    // 200 graphs, 25 to a repository (every page reads all labels of its
    // repository, so more graphs per repository only cost time).
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        GitRepo repo;
        RandomGraphs graphs(repo, seed);
        graphs.create(25);
        expectPagesLikeTheFullWalk(repo, graphs, "commits read one by one");

        // A commit-graph file, and new commits that it does not cover on graphs
        // already read.
        repo.git({u"commit-graph"_s, u"write"_s, u"--reachable"_s});
        ASSERT_TRUE(QFile::exists(repo.file(u".git/objects/info/commit-graph"_s)));
        graphs.extend(3);
        expectPagesLikeTheFullWalk(repo, graphs, "commit-graph file and newer commits");

        // A chain of two layers, and newer commits again.
        QFile::remove(repo.file(u".git/objects/info/commit-graph"_s));
        repo.git({u"commit-graph"_s, u"write"_s, u"--reachable"_s, u"--split=no-merge"_s});
        graphs.extend(2);
        repo.git({u"commit-graph"_s, u"write"_s, u"--reachable"_s, u"--split=no-merge"_s});
        ASSERT_EQ(lines(QString::fromLatin1(repo.read(u".git/objects/info/commit-graphs/commit-graph-chain"_s)).trimmed()).size(), 2);
        graphs.extend(5);
        expectPagesLikeTheFullWalk(repo, graphs, "commit-graph chain and newer commits");
    }
}

TEST(HistoryOrder, AllBranchesWithAndWithoutCommitGraph) {
    // The default start (every branch, remote branch, tag and HEAD) on graphs
    // whose clocks are off by years; once read commit by commit and once from
    // the commit-graph file.
    for (const unsigned seed : {1u, 2u, 3u}) {
        GitRepo repo;
        RandomGraphs graphs(repo, seed);
        graphs.create(8);
        for (const bool commitGraph : {false, true}) {
            if (commitGraph) repo.git({u"commit-graph"_s, u"write"_s, u"--reachable"_s});
            const QStringList expected = fullWalk(repo, [](git_revwalk* walk) {
                for (const char* glob : {"refs/heads", "refs/remotes", "refs/tags"}) git_revwalk_push_glob(walk, glob);
                git_revwalk_push_head(walk);
            }, std::numeric_limits<int>::max());
            for (const int limit : {1, 7, 60, 300}) {
                const CommitHistory page = await(service.history(repo.path(), {}, limit));
                EXPECT_EQ(ids(page.commits), expected.mid(0, limit)) << seed << ' ' << commitGraph << ' ' << limit;
                EXPECT_EQ(page.hasMore, expected.size() > limit);
            }
        }
    }
}

// ---- shallow clones -------------------------------------------------------------------

namespace {

// A history with a merge, of which a clone of depth 3 keeps the newest commits;
// its shallow file names the boundary commits.
struct ShallowClone {
    test::TempDir dir;
    GitRepo origin{dir.file(u"origin"_s)};
    GitRepo clone{dir.file(u"clone"_s), false};

    ShallowClone() {
        origin.commitFile(u"f.txt"_s, "one\ntwo\nthree\n", u"root"_s);
        origin.commitFile(u"f.txt"_s, "one\ntwo\nthree\nfour\n", u"four"_s);
        origin.commitFile(u"g.txt"_s, "g\n", u"other file"_s);
        origin.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"side"_s});
        origin.commitFile(u"f.txt"_s, "ONE\ntwo\nthree\nfour\n", u"side edit"_s);
        origin.git({u"checkout"_s, u"-q"_s, u"main"_s});
        origin.commitFile(u"f.txt"_s, "one\ntwo\nthree\nfour\nfive\n", u"five"_s);
        origin.git({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"side"_s});
        origin.commitFile(u"f.txt"_s, "ONE\ntwo\nTHREE\nfour\nfive\n", u"three upper"_s);
        test::runGit(dir.path(), {u"clone"_s, u"-q"_s, u"--depth"_s, u"3"_s, u"--no-single-branch"_s,
                                  u"file://"_s + origin.path(), u"clone"_s});
    }

    QSet<QString> boundary() const {
        const QStringList entries = lines(QString::fromLatin1(clone.read(u".git/shallow"_s)).trimmed());
        return QSet<QString>(entries.begin(), entries.end());
    }
};

}  // namespace

TEST(Shallow, HistoryEndsAtTheBoundary) {
    ShallowClone s;
    const QSet<QString> boundary = s.boundary();
    ASSERT_FALSE(boundary.isEmpty());
    const CommitHistory page = await(service.history(s.clone.path(), {}, 300));
    // git's own walk of the clone, by date (the fixture's commits have distinct times).
    EXPECT_EQ(ids(page.commits), lines(s.clone.git({u"rev-list"_s, u"--date-order"_s, u"--branches"_s,
                                                    u"--remotes"_s, u"--tags"_s, u"HEAD"_s})));
    EXPECT_FALSE(page.hasMore);
    for (const CommitNode& node : page.commits) {
        if (boundary.contains(node.id)) {
            EXPECT_TRUE(node.parents.isEmpty()) << node.summary.toStdString();
        } else {
            EXPECT_EQ(node.parents, s.clone.git({u"rev-parse"_s, node.id + u"^@"_s}).split(u'\n', Qt::SkipEmptyParts));
        }
    }
    // Once the clone is deepened, the same cache-holding process sees the parents.
    s.clone.git({u"fetch"_s, u"-q"_s, u"--unshallow"_s});
    const CommitHistory deep = await(service.history(s.clone.path(), {}, 300));
    EXPECT_EQ(ids(deep.commits), lines(s.clone.git({u"rev-list"_s, u"--date-order"_s, u"--branches"_s,
                                                    u"--remotes"_s, u"--tags"_s, u"HEAD"_s})));
}

TEST(Shallow, FileHistoryAndBlameLikeGit) {
    ShallowClone s;
    const QString head = s.clone.head();
    const QList<CommitNode> history = await(service.fileHistory(s.clone.path(), u"f.txt"_s, head));
    // The boundary counts as a root: it is listed when it has the file.
    EXPECT_EQ(ids(history), lines(s.clone.git({u"log"_s, u"--format=%H"_s, u"--date-order"_s, u"HEAD"_s, u"--"_s, u"f.txt"_s})));
    for (const QString& id : s.boundary()) EXPECT_TRUE(ids(history).contains(id));

    const QList<BlameLine> ours = await(service.blame(s.clone.path(), u"f.txt"_s, head));
    const QStringList porcelain = lines(s.clone.git({u"blame"_s, u"--line-porcelain"_s, u"HEAD"_s, u"--"_s, u"f.txt"_s}));
    static const QRegularExpression header(u"^([0-9a-f]{40}) \\d+ \\d+"_s);
    QStringList theirs;
    for (const QString& line : porcelain) {
        if (const auto match = header.match(line); match.hasMatch()) theirs.append(match.captured(1));
    }
    ASSERT_EQ(ours.size(), theirs.size());
    for (qsizetype i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].commitId, theirs[i]) << "line " << i + 1;
    EXPECT_TRUE(s.boundary().contains(ours[1].commitId));  // "two" is older than the clone
}
