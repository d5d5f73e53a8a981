/*
 * Tests the git service's refs, history pages, file history and blame against what the git program
 * or libgit2's own walk reports for the same repository. Small graphs are committed through git in
 * fixtures such as Graph; large or random ones are written in one go with FastImport streams,
 * where each commit gets a mark that later commits name as a parent. Helpers turn results into id
 * lists or sets, check that children precede parents, and parse git blame porcelain into
 * PorcelainLine rows. expectBlameLikeGit then compares those rows line by line with the service's
 * blame.
 */
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "support/async_helpers.h"
#include "support/fast_import.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QMap>
#include <QSet>

#include <random>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::await;
using test::FastImport;
using test::GitRepo;
using test::TempDir;

namespace zorvik {
// gtest prints CommitRef through this overload as {name kind HEAD}, with the kind as its integer
// value, so that failed label comparisons are readable.
void PrintTo(const CommitRef& r, std::ostream* os) {
    *os << '{' << r.name.toStdString() << ' ' << int(r.kind) << (r.isHead ? " HEAD" : "") << '}';
}
}  // namespace zorvik

namespace {

// One service object is shared by every test; each call names its repository by path.
const Libgit2GitService service;

// head defaults to false, so only the label of the checked-out branch or detached HEAD passes
// true.
CommitRef label(const QString& name, RefKind kind, bool head = false) {
    return CommitRef{name, kind, head};
}

QStringList ids(const QList<CommitNode>& nodes) {
    QStringList result;
    for (const auto& n : nodes) result.append(n.id);
    return result;
}

// Used where the order is checked apart or not promised; a set also drops duplicates, so callers
// compare sizes separately.
QSet<QString> idSet(const QList<CommitNode>& nodes) {
    QSet<QString> result;
    for (const auto& n : nodes) result.insert(n.id);
    return result;
}

// An empty output gives an empty list rather than one empty string, so a walk with no commits
// compares equal to QStringList().
QStringList lines(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Every commit comes before all of its parents that are in the list.
void expectChildrenBeforeParents(const QList<CommitNode>& nodes) {
    // Maps each id to its position. A parent missing from the map lies outside the page (cut off
    // or beyond a boundary) and is skipped.
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < nodes.size(); ++i) position.insert(nodes[i].id, i);
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        for (const auto& parent : nodes[i].parents) {
            if (position.contains(parent)) {
                // Strict order: a commit at position 0 with its parent at position 3 passes; the
                // reverse fails.
                EXPECT_LT(i, position.value(parent)) << nodes[i].id.toStdString() << " after its parent";
            }
        }
    }
}

// A linear history of `count` commits on main made by fast-import; commit i (from
// 0, the root) gets `message(i)` and the time base + i minutes.
void linearHistory(const GitRepo& repo, int count,
                   const std::function<QString(int)>& message = [](int i) {
                       return u"commit %1"_s.arg(i);
                   },
                   qint64 base = 1600000000) {
    FastImport stream;
    // 0 stands for no commit yet, so commit 0 is a root and each later commit has only the
    // previous mark as its parent.
    int previous = 0;
    for (int i = 0; i < count; ++i) {
        // Commit i is dated base + i*60, so with the default base commit 5 gets 1600000300. n.txt
        // changes in every commit.
        previous = stream.commit(u"refs/heads/main"_s, message(i), base + i * 60,
                                 previous ? QList<int>{previous} : QList<int>{},
                                 {{u"n.txt"_s, QByteArray::number(i) + '\n'}});
    }
    // Nothing reaches the repository until run, which imports all queued commits at once.
    ASSERT_TRUE(stream.run(repo.path()));
}

// main with a side branch merged back, an open branch, a remote branch, tags
// (annotated, lightweight, and one at a blob) and a stash; committed by git.
struct Graph {
    // Members are built in declaration order: dir must exist before bare and repo take paths
    // inside it.
    TempDir dir;
    QString bare = dir.file(u"origin.git"_s);
    GitRepo repo{dir.file(u"work"_s)};

    Graph() {
        test::runGit(dir.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, bare});
        repo.git({u"remote"_s, u"add"_s, u"origin"_s, bare});
        repo.commitFile(u"a.txt"_s, "1\n", u"root"_s);
        repo.commitFile(u"a.txt"_s, "2\n", u"second\n\nwith a body"_s);
        // -u makes origin/main the upstream of main; it stays at "second" because nothing is
        // pushed later.
        repo.git({u"push"_s, u"-q"_s, u"-u"_s, u"origin"_s, u"main"_s});
        // Creates refs/remotes/origin/HEAD, a label the service must not show.
        repo.git({u"remote"_s, u"set-head"_s, u"origin"_s, u"main"_s});
        repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"side"_s});
        repo.commitFile(u"s.txt"_s, "s1\n", u"side one"_s);
        repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
        repo.commitFile(u"a.txt"_s, "3\n", u"main three"_s);
        repo.git({u"checkout"_s, u"-q"_s, u"side"_s});
        repo.commitFile(u"s.txt"_s, "s2\n", u"side two"_s);
        repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
        // Joins the side branch into main as a two-parent merge commit.
        repo.git({u"merge"_s, u"-q"_s, u"--no-ff"_s, u"-m"_s, u"merge side"_s, u"side"_s});
        // An annotated tag on HEAD~1, the first parent of the merge ("main three"). The tag ref
        // points at a tag object, so its label belongs on the peeled commit.
        repo.git({u"tag"_s, u"-a"_s, u"-m"_s, u"release"_s, u"Release"_s, u"HEAD~1"_s});
        repo.git({u"tag"_s, u"light"_s, u"side~1"_s});
        // hash-object -w stores a.txt as a blob and prints its id. The tag made from it points at
        // no commit.
        const QString blob = repo.git({u"hash-object"_s, u"-w"_s, u"a.txt"_s});
        repo.git({u"tag"_s, u"blob-tag"_s, blob});
        // open starts from "main three" and gets one commit of its own.
        repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"open"_s, u"HEAD~1"_s});
        repo.commitFile(u"o.txt"_s, "o\n", u"open work"_s);
        repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
        repo.commitFile(u"a.txt"_s, "4\n", u"main four"_s);
        // The stash commit lives under refs/stash, which must never appear as a label.
        repo.write(u"a.txt"_s, "stashed\n");
        repo.git({u"stash"_s, u"-q"_s});
    }
};

}  // namespace

// ---- refs ------------------------------------------------------------------------------

TEST(Refs, LabelsInOrderWithoutRemoteHeadStashAndBlobTags) {
    TempDir dir;
    const QString bare = dir.file(u"origin.git"_s);
    test::runGit(dir.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, bare});
    GitRepo seed(dir.file(u"seed"_s));
    seed.commitFile(u"a.txt"_s, "a\n");
    seed.git({u"push"_s, u"-q"_s, bare, u"main"_s});
    test::runGit(dir.path(), {u"clone"_s, u"-q"_s, bare, u"work"_s});
    GitRepo work(dir.file(u"work"_s), false);
    // Checks that the clone really has origin/HEAD, so its absence from the labels below means
    // something.
    ASSERT_EQ(work.git({u"symbolic-ref"_s, u"refs/remotes/origin/HEAD"_s}), u"refs/remotes/origin/main"_s);
    work.git({u"tag"_s, u"-a"_s, u"-m"_s, u"r"_s, u"release"_s});
    const QString blob = work.git({u"hash-object"_s, u"-w"_s, u"a.txt"_s});
    work.git({u"tag"_s, u"blob-tag"_s, blob});
    // A ref outside heads, remotes and tags; the expected lists leave it out.
    work.git({u"update-ref"_s, u"refs/zorvik/other"_s, u"HEAD"_s});
    work.write(u"a.txt"_s, "changed\n");
    work.git({u"stash"_s, u"-q"_s});
    work.git({u"branch"_s, u"Alpha"_s});
    work.git({u"branch"_s, u"beta"_s});

    // Attached: the checked-out branch first, marked as head, then the other local branches,
    // remote branches and tags. origin/HEAD, the blob tag, the stash and refs/zorvik/other are
    // left out.
    const QList<CommitRef> attached = {
        label(u"main"_s, RefKind::localBranch, true), label(u"Alpha"_s, RefKind::localBranch),
        label(u"beta"_s, RefKind::localBranch), label(u"origin/main"_s, RefKind::remoteBranch),
        label(u"release"_s, RefKind::tag)};
    EXPECT_EQ(await(service.refs(work.path())), attached);

    work.git({u"checkout"_s, u"-q"_s, u"--detach"_s});
    // Detached: a HEAD label of kind detachedHead comes first, and main moves back among the other
    // local branches.
    const QList<CommitRef> detached = {
        label(u"HEAD"_s, RefKind::detachedHead, true), label(u"Alpha"_s, RefKind::localBranch),
        label(u"beta"_s, RefKind::localBranch), label(u"main"_s, RefKind::localBranch),
        label(u"origin/main"_s, RefKind::remoteBranch), label(u"release"_s, RefKind::tag)};
    EXPECT_EQ(await(service.refs(work.path())), detached);
    // Every ref points at the single commit, so the page's label list and that commit's labels are
    // both the full detached list.
    const CommitHistory history = await(service.history(work.path(), {}, 300));
    EXPECT_EQ(history.refs, detached);
    ASSERT_EQ(history.commits.size(), 1);
    EXPECT_EQ(history.commits[0].refs, detached);
}

TEST(Refs, UnbornRepositoryHasNoRefsAndNoHistory) {
    TempDir dir;
    GitRepo seed(dir.file(u"seed"_s));
    seed.commitFile(u"a.txt"_s, "a\n");
    seed.git({u"tag"_s, u"t"_s});
    GitRepo fresh(dir.file(u"fresh"_s));
    // The new repository gets remote branches and tags from seed, but its HEAD stays unborn.
    fresh.git({u"fetch"_s, u"-q"_s, seed.path(), u"+refs/heads/*:refs/remotes/origin/*"_s,
               u"+refs/tags/*:refs/tags/*"_s});
    // Even with refs present, an unborn HEAD yields no labels and a default, empty CommitHistory.
    EXPECT_TRUE(await(service.refs(fresh.path())).isEmpty());
    EXPECT_EQ(await(service.history(fresh.path(), {}, 300)), CommitHistory{});
}

// ---- history --------------------------------------------------------------------------

TEST(History, MatchesGitForEveryCommitAndLabel) {
    Graph g;
    const GitRepo& repo = g.repo;
    const CommitHistory history = await(service.history(repo.path(), {}, 300));
    EXPECT_FALSE(history.hasMore);

    // Same commits as git's walk of branches, remote branches, tags and HEAD.
    const QStringList expected = lines(repo.git({u"rev-list"_s, u"--branches"_s, u"--remotes"_s,
                                                 u"--tags"_s, u"HEAD"_s}));
    EXPECT_EQ(idSet(history.commits),
              QSet<QString>(expected.begin(), expected.end()));
    // The set comparison above ignores duplicates; equal sizes rule them out.
    EXPECT_EQ(history.commits.size(), expected.size());
    expectChildrenBeforeParents(history.commits);

    // Every field against git's own formatting.
    const QStringList records = repo.git({u"log"_s, u"--branches"_s, u"--remotes"_s, u"--tags"_s,
                                          u"--format=%H%x1f%an%x1f%at%x1f%P%x1f%s%x1f%B%x1e"_s})
                                    .split(u'\x1e', Qt::SkipEmptyParts);
    QHash<QString, QStringList> byId;
    for (QString r : records) {
        // trimmed removes the newline git prints between records before the fields are cut apart.
        const QStringList f = r.trimmed().split(u'\x1f');
        byId.insert(f[0], f);
    }
    for (const CommitNode& n : history.commits) {
        const QStringList f = byId.value(n.id);
        // A commit git did not list gives an empty list here, so this fails instead of reading
        // past the end.
        ASSERT_EQ(f.size(), 6) << n.id.toStdString();
        EXPECT_EQ(n.authorName, f[1]);
        EXPECT_EQ(n.date.toSecsSinceEpoch(), f[2].toLongLong());
        // %P holds the parent ids separated by spaces. The join and split turn it into a list, and
        // a root's empty %P becomes an empty list.
        EXPECT_EQ(n.parents, lines(f[3]).join(u' ').split(u' ', Qt::SkipEmptyParts));
        EXPECT_EQ(n.summary, f[4]);
        EXPECT_EQ(n.message, f[5].trimmed());
    }

    // Labels, in label order, on their commits; stash, origin/HEAD and the blob tag never.
    QHash<QString, QList<CommitRef>> labels;
    for (const auto& n : history.commits) labels.insert(n.id, n.refs);
    EXPECT_EQ(labels.value(repo.revParse(u"main"_s)),
              (QList<CommitRef>{label(u"main"_s, RefKind::localBranch, true)}));
    EXPECT_EQ(labels.value(repo.revParse(u"side"_s)),
              (QList<CommitRef>{label(u"side"_s, RefKind::localBranch)}));
    // ^{commit} peels the annotated tag to the commit that carries its label.
    EXPECT_EQ(labels.value(repo.revParse(u"Release^{commit}"_s)),
              (QList<CommitRef>{label(u"Release"_s, RefKind::tag)}));
    EXPECT_EQ(labels.value(repo.revParse(u"origin/main"_s)),
              (QList<CommitRef>{label(u"origin/main"_s, RefKind::remoteBranch)}));
    // main comes first as head. light precedes Release, so tag order here is not by byte value.
    // The blob tag, stash and origin/HEAD are absent.
    const QList<CommitRef> all = {
        label(u"main"_s, RefKind::localBranch, true), label(u"open"_s, RefKind::localBranch),
        label(u"side"_s, RefKind::localBranch), label(u"origin/main"_s, RefKind::remoteBranch),
        label(u"light"_s, RefKind::tag), label(u"Release"_s, RefKind::tag)};
    EXPECT_EQ(history.refs, all);
    EXPECT_FALSE(labels.contains(repo.revParse(u"stash"_s)));
}

TEST(History, StartRefsLimitTheWalk) {
    Graph g;
    const GitRepo& repo = g.repo;
    struct Case { QSet<QString> refs; QStringList gitArgs; };
    // A start ref that does not exist (gone) is skipped and the other start still counts. A blob
    // tag alone, or a missing branch alone, gives an empty page. The git arguments give the
    // matching rev-list.
    const Case cases[] = {
        {{u"refs/heads/side"_s}, {u"side"_s}},
        {{u"HEAD"_s}, {u"HEAD"_s}},
        {{u"refs/heads/open"_s, u"refs/tags/light"_s}, {u"open"_s, u"light"_s}},
        {{u"refs/heads/gone"_s, u"refs/remotes/origin/main"_s}, {u"origin/main"_s}},
        {{u"refs/tags/blob-tag"_s}, {}},
        {{u"refs/heads/gone"_s}, {}},
    };
    for (const auto& c : cases) {
        HistoryFilter filter;
        filter.refs = c.refs;
        const CommitHistory page = await(service.history(repo.path(), filter, 300));
        // Empty git arguments mean an empty expectation, and rev-list is not run without a start.
        const QStringList expected =
            c.gitArgs.isEmpty() ? QStringList() : lines(repo.git(QStringList{u"rev-list"_s} + c.gitArgs));
        EXPECT_EQ(ids(page.commits).size(), expected.size()) << c.gitArgs.join(u' ').toStdString();
        EXPECT_EQ(idSet(page.commits),
                  QSet<QString>(expected.begin(), expected.end()));
        expectChildrenBeforeParents(page.commits);
        // Six labels whatever the start: main, open, side, origin/main, light and Release.
        EXPECT_EQ(page.refs.size(), 6);  // the labels stay those of the whole repository
    }
}

TEST(History, PageOf300And301Commits) {
    // A page holds at most the limit. hasMore is true only when a commit remains past it: 301
    // commits give 300 plus hasMore.
    for (const int count : {300, 301}) {
        GitRepo repo;
        linearHistory(repo, count);
        const CommitHistory page = await(service.history(repo.path(), {}, 300));
        EXPECT_EQ(page.commits.size(), 300) << count;
        EXPECT_EQ(page.hasMore, count == 301);
        // On a single linear branch, topo order is plainly newest first.
        EXPECT_EQ(ids(page.commits),
                  lines(repo.git({u"rev-list"_s, u"-n"_s, u"300"_s, u"--topo-order"_s, u"main"_s})));
        const CommitHistory small = await(service.history(repo.path(), {}, 7));
        EXPECT_EQ(small.commits.size(), 7);
        EXPECT_TRUE(small.hasMore);
    }
}

TEST(History, SearchLooksAtTheNewest5000Commits) {
    GitRepo repo;
    // Commit numbers 0..5999 on a linear branch; only the numbers in this set get "Fix NEEDLE" in
    // their message.
    const QSet<int> needles = {5999, 5500, 3000, 1500, 1001, 1000, 999, 500, 10, 0};
    linearHistory(repo, 6000, [&](int i) {
        return needles.contains(i) ? u"Fix NEEDLE %1"_s.arg(i) : u"commit %1"_s.arg(i);
    });
    HistoryFilter filter;
    // Lower-case words in the other order still match "Fix NEEDLE", so the search here ignores
    // case and word order.
    filter.text = u"needle fix"_s;
    const CommitHistory page = await(service.history(repo.path(), filter, 300));
    QStringList found;
    for (const auto& n : page.commits) found.append(n.summary);
    // Walked newest first: commit 1000 is the 5000th, 999 and older are not searched.
    EXPECT_EQ(found, (QStringList{u"Fix NEEDLE 5999"_s, u"Fix NEEDLE 5500"_s, u"Fix NEEDLE 3000"_s,
                                  u"Fix NEEDLE 1500"_s, u"Fix NEEDLE 1001"_s, u"Fix NEEDLE 1000"_s}));
    // Newest first, commit 5999 is walked 1st and commit 1000 the 5000th (5999 − 1000 + 1). The
    // walk stops there with commits left, so hasMore is true even though fewer than 300 matched.
    EXPECT_TRUE(page.hasMore);

    // With limit 2 the page cuts at two matches and still reports more.
    const CommitHistory limited = await(service.history(repo.path(), filter, 2));
    EXPECT_EQ(limited.commits.size(), 2);
    EXPECT_TRUE(limited.hasMore);

    // A search whose walk ends before 5000 commits reports no more.
    GitRepo small;
    // Odd i gets "odd", so exactly 10 of the 20 commits match. The walk ends before 5000 commits,
    // so hasMore is false.
    linearHistory(small, 20, [](int i) { return i % 2 ? u"odd %1"_s.arg(i) : u"even %1"_s.arg(i); });
    filter.text = u"odd"_s;
    const CommitHistory odd = await(service.history(small.path(), filter, 300));
    EXPECT_EQ(odd.commits.size(), 10);
    EXPECT_FALSE(odd.hasMore);
    filter.text.clear();
    // An author filter in capitals that every commit of this fixture matches returns all 20; one
    // that no commit matches returns an empty page.
    filter.author = u"ADA@example"_s;
    EXPECT_EQ(await(service.history(small.path(), filter, 300)).commits.size(), 20);
    filter.author = u"nobody"_s;
    EXPECT_TRUE(await(service.history(small.path(), filter, 300)).commits.isEmpty());
}

TEST(History, SearchByDatesAndWithoutMerges) {
    GitRepo repo;
    const QDate day(2024, 3, 10);
    const auto at = [](QDate d, QTime t) { return QDateTime(d, t).toSecsSinceEpoch(); };
    struct Entry { QString message; qint64 time; };
    // Commits one minute either side of each midnight around the chosen day, built from local
    // times.
    const Entry entries[] = {
        {u"day before"_s, at(day.addDays(-1), QTime(23, 59))},
        {u"day start"_s, at(day, QTime(0, 0))},
        {u"day end"_s, at(day, QTime(23, 59))},
        {u"next day"_s, at(day.addDays(1), QTime(0, 0))},
    };
    FastImport stream;
    int previous = 0;
    for (const auto& e : entries) {
        previous = stream.commit(u"refs/heads/main"_s, e.message, e.time,
                                 previous ? QList<int>{previous} : QList<int>{},
                                 {{u"f.txt"_s, e.message.toUtf8()}});
    }
    ASSERT_TRUE(stream.run(repo.path()));
    HistoryFilter filter;
    // since and until on the same day keep 00:00 and 23:59 of that day and drop 23:59 the day
    // before and 00:00 the day after, so both ends are inclusive. Results come newest first.
    filter.since = day;
    filter.until = day;
    QStringList found;
    for (const auto& n : await(service.history(repo.path(), filter, 300)).commits) found.append(n.summary);
    EXPECT_EQ(found, (QStringList{u"day end"_s, u"day start"_s}));

    Graph g;
    HistoryFilter noMerges;
    // hideMerges must match rev-list --no-merges, which drops the Graph fixture's "merge side"
    // commit.
    noMerges.hideMerges = true;
    const CommitHistory page = await(service.history(g.repo.path(), noMerges, 300));
    const QStringList expected = lines(g.repo.git({u"rev-list"_s, u"--no-merges"_s, u"--branches"_s,
                                                   u"--remotes"_s, u"--tags"_s, u"HEAD"_s}));
    EXPECT_EQ(idSet(page.commits),
              QSet<QString>(expected.begin(), expected.end()));
    EXPECT_FALSE(page.hasMore);
}

// A history of `count` commits on twelve branches that take turns at random and
// merge into each other now and then. `skew(n)` is subtracted from the time of the
// n-th commit, so that clocks can be made to run backwards.
void tangledHistory(const GitRepo& repo, int count, const std::function<qint64(int, int)>& skew) {
    FastImport stream;
    std::mt19937 random(7);
    constexpr int branches = 12;
    std::vector<int> tips(branches, 0);
    for (int n = 0; n < count; ++n) {
        // The first twelve commits start one branch each (b = n). Commit 0 is the root and 1..11
        // branch from it; after that, a random branch grows on its own tip.
        const int b = n < branches ? n : int(random() % branches);
        QList<int> parents;
        if (n >= branches) parents.append(tips[size_t(b)]);
        else if (n > 0) parents.append(tips[0]);
        // About one later commit in ten also merges another branch's current tip.
        if (n >= branches && random() % 10 == 0) {
            const int other = int(random() % branches);
            if (other != b) parents.append(tips[size_t(other)]);
        }
        const QString ref = b == 0 ? u"refs/heads/main"_s : u"refs/heads/b%1"_s.arg(b);
        // Commit n is dated base + n*60 − skew(n, b). For example, a skew of 3*86400 on branch 5
        // puts that branch's commits three days earlier than its neighbours.
        tips[size_t(b)] = stream.commit(ref, u"c%1"_s.arg(n), 1600000000 + n * 60 - skew(n, b), parents,
                                        {{u"f%1.txt"_s.arg(b), QByteArray::number(n)}});
        // A lightweight tag every 500 commits (t0, t500, …) on the commit just made.
        if (n % 500 == 0) stream.reset(u"refs/tags/t%1"_s.arg(n), tips[size_t(b)]);
    }
    ASSERT_TRUE(stream.run(repo.path()));
}

// libgit2's own walk over every branch, remote branch, tag and HEAD.
QStringList libgit2Order(const GitRepo& repo, int limit) {
    // Prepares libgit2 before any call. RevWalk takes over the raw walk created below.
    git::ensureLibgit2();
    git::Repository r = git::openRepository(repo.path());
    git_revwalk* raw = nullptr;
    git::check(git_revwalk_new(&raw, r.get()));
    git::RevWalk walk(raw);
    // Topological plus time order: the order the service's history is compared against.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    // Starts from every branch, remote branch and tag, plus HEAD, the same starts the service uses
    // by default.
    for (const char* glob : {"refs/heads", "refs/remotes", "refs/tags"}) git_revwalk_push_glob(walk.get(), glob);
    git_revwalk_push_head(walk.get());
    QStringList result;
    git_oid oid;
    while (result.size() < limit && git_revwalk_next(&oid, walk.get()) == 0) result.append(git::oidToString(&oid));
    return result;
}

TEST(History, SameOrderAsTheFullSortedWalk) {
    struct Case { const char* name; std::function<qint64(int, int)> skew; };
    // Clock cases: all steady; every commit up to 3599 s early ((n*7919) % 3600); a whole branch
    // three days early; one late commit a month in the future.
    const Case cases[] = {
        {"steady clocks", [](int, int) { return qint64(0); }},
        {"clocks off by up to an hour", [](int n, int) { return qint64((n * 7919) % 3600); }},
        {"one branch three days behind", [](int, int b) { return b == 5 ? qint64(3 * 86400) : qint64(0); }},
        // A commit dated a month ahead of its child, among the newest.
        {"one commit a month ahead", [](int n, int) { return n == 5900 ? qint64(-30 * 86400) : qint64(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        tangledHistory(repo, 6000, c.skew);
        // Only the first 5000 of the 6000 commits are taken, matching the bounded walk the service
        // searches.
        const QStringList expected = libgit2Order(repo, 5000);
        ASSERT_EQ(expected.size(), 5000);
        const CommitHistory page = await(service.history(repo.path(), {}, 300));
        EXPECT_EQ(ids(page.commits), expected.mid(0, 300));
        EXPECT_TRUE(page.hasMore);
        // A search that keeps everything shows the whole bounded walk of 5000.
        HistoryFilter everyone;
        // Every commit matches this author filter, so the search keeps all of the walk. 5000
        // results equal the bounded walk, and hasMore stays true because 1000 commits lie beyond
        // it.
        everyone.author = u"ada"_s;
        const CommitHistory searched = await(service.history(repo.path(), everyone, 5000));
        EXPECT_EQ(ids(searched.commits), expected);
        EXPECT_TRUE(searched.hasMore);
    }
}

// ---- file history ------------------------------------------------------------------------

TEST(FileHistory, FollowsOnePathThroughMergesAndDeletion) {
    GitRepo repo;
    repo.commitFile(u"other.txt"_s, "x\n", u"before the file"_s);
    repo.commitFile(u"dir/f.txt"_s, "1\n", u"add"_s);
    repo.commitFile(u"dir/f.txt"_s, "2\n", u"modify"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"side"_s});
    repo.commitFile(u"dir/f.txt"_s, "3\n", u"side modify"_s);
    repo.commitFile(u"other.txt"_s, "y\n", u"side other"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    repo.commitFile(u"h.txt"_s, "h\n", u"main other"_s);
    // f.txt did not change on main since side forked, so the merge's version equals side's and the
    // merge is not a file-history entry.
    repo.git({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"side"_s});  // takes side's version
    repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"side2"_s, u"HEAD~1"_s});
    repo.commitFile(u"dir/f.txt"_s, "4\n", u"side2 modify"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    // side2 and the merged main both changed f.txt, so this merge stops with a conflict and a
    // non-zero exit code.
    EXPECT_NE(repo.tryGit({u"merge"_s, u"side2"_s}).exitCode, 0);
    // Commits the merge with a fifth version that matches neither parent, so "resolve" is listed.
    repo.commitFile(u"dir/f.txt"_s, "5\n", u"resolve"_s);  // differs from both parents
    repo.git({u"rm"_s, u"-q"_s, u"dir/f.txt"_s});
    repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"delete"_s});
    repo.commitFile(u"other.txt"_s, "z\n", u"after delete"_s);
    // The file returns after a deletion; "delete" and "re-add" are both entries, "after delete" is
    // not.
    repo.commitFile(u"dir/f.txt"_s, "6\n", u"re-add"_s);
    const QString file = u"dir/f.txt"_s;

    // git's full history lists a merge that differs from any parent; the engine keeps
    // only merges whose version differs from every parent's.
    QStringList expected;
    for (const QString& entry : lines(repo.git({u"log"_s, u"--full-history"_s, u"--topo-order"_s,
                                                u"--format=%H %P"_s, u"--"_s, file}))) {
        const QStringList parts = entry.split(u' ');
        bool changed = true;
        // A commit is dropped when its version of the file equals that of any one parent. Each
        // version is the blob id rev-parse prints, and the exit code counts "absent" as a version.
        // A root has no parents, stays changed, and so "add" is kept.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const auto own = repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, parts[0] + u':' + file});
            const auto theirs = repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, parts[i] + u':' + file});
            if (own.exitCode == theirs.exitCode && own.out == theirs.out) changed = false;
        }
        if (changed) expected.append(parts[0]);
    }
    const QList<CommitNode> history = await(service.fileHistory(repo.path(), file, repo.head()));
    QStringList summaries;
    for (const auto& n : history) summaries.append(n.summary);
    EXPECT_EQ(summaries, (QStringList{u"re-add"_s, u"delete"_s, u"resolve"_s, u"side2 modify"_s,
                                      u"side modify"_s, u"modify"_s, u"add"_s}));
    EXPECT_EQ(idSet(history),
              QSet<QString>(expected.begin(), expected.end()));
    expectChildrenBeforeParents(history);
    // File-history nodes carry no labels, unlike the history page.
    for (const auto& n : history) EXPECT_TRUE(n.refs.isEmpty());

    // From an older start; a path that never existed; a start that does not exist.
    const QList<CommitNode> older =
        await(service.fileHistory(repo.path(), file, repo.revParse(u"side"_s)));
    QStringList olderSummaries;
    for (const auto& n : older) olderSummaries.append(n.summary);
    EXPECT_EQ(olderSummaries, (QStringList{u"side modify"_s, u"modify"_s, u"add"_s}));
    EXPECT_TRUE(await(service.fileHistory(repo.path(), u"nope.txt"_s, repo.head())).isEmpty());
    // Forty '1's name no object in this repository, so the start cannot be resolved and the call
    // throws.
    EXPECT_THROW(await(service.fileHistory(repo.path(), file, QString(40, u'1'))), LibGit2Exception);
}

// ---- blame ------------------------------------------------------------------------------

namespace {

// One row of git blame --porcelain: final line number, commit id and that commit's author,
// summary, author time and the line's text.
struct PorcelainLine {
    int line = 0;
    QString commit, author, summary, text;
    qint64 time = 0;
};

QList<PorcelainLine> gitBlame(const GitRepo& repo, const QString& rev, const QString& file) {
    const QString out = repo.git({u"blame"_s, u"--porcelain"_s, rev, u"--"_s, file});
    QHash<QString, QHash<QString, QString>> headers;
    QList<PorcelainLine> result;
    QString current;
    int finalLine = 0;
    for (const QString& l : out.split(u'\n')) {
        // A tab starts the content line. It takes the headers stored for the current commit,
        // because porcelain prints a commit's author and summary only the first time that commit
        // appears.
        if (l.startsWith(u'\t')) {
            const auto& h = headers[current];
            result.append({finalLine, current, h.value(u"author"_s), h.value(u"summary"_s), l.mid(1),
                           h.value(u"author-time"_s).toLongLong()});
        } else if (l.size() > 41 && l[40] == u' ' && !l.contains(u"author"_s)) {
            const QStringList parts = l.split(u' ');
            current = parts[0];
            finalLine = parts[2].toInt();
        } else if (!l.isEmpty()) {
            // Other lines are key and value split at the first space. A key alone, such as
            // "boundary", stores an empty value.
            const qsizetype space = l.indexOf(u' ');
            headers[current].insert(l.left(space), space < 0 ? QString() : l.mid(space + 1));
        }
    }
    return result;
}

void expectBlameLikeGit(const GitRepo& repo, const QString& rev, const QString& file) {
    // The service gets the commit id from revParse; git gets the revision text itself.
    const QList<BlameLine> ours = await(service.blame(repo.path(), file, repo.revParse(rev)));
    const QList<PorcelainLine> theirs = gitBlame(repo, rev, file);
    ASSERT_EQ(ours.size(), theirs.size()) << rev.toStdString();
    for (qsizetype i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].line, theirs[i].line);
        EXPECT_EQ(ours[i].commitId, theirs[i].commit) << "line " << ours[i].line;
        EXPECT_EQ(ours[i].author, theirs[i].author);
        EXPECT_EQ(ours[i].date.toSecsSinceEpoch(), theirs[i].time);
        EXPECT_EQ(ours[i].summary, theirs[i].summary);
        QString text = theirs[i].text;
        // git keeps the \r of a CRLF line in its text, while the service's text lacks it, so it is
        // dropped before comparing.
        if (text.endsWith(u'\r')) text.chop(1);
        EXPECT_EQ(ours[i].text, text);
    }
}

}  // namespace

TEST(Blame, MatchesGitLineByLine) {
    GitRepo repo;
    repo.commitFile(u"f.txt"_s, "a\nb\nc\nd\ne\n", u"first"_s);
    repo.commitFile(u"f.txt"_s, "a\nB\nc\nd\ne\nf\n", u"second\n\nbody"_s);
    repo.commitFile(u"other.txt"_s, "o\n", u"unrelated"_s);
    // This version has no final newline, so "g" is a last line without a line end.
    repo.commitFile(u"f.txt"_s, "new top\na\nB\nd\ne\nf\ng", u"third, no final line end"_s);
    repo.commitFile(u"f.txt"_s, "new top\na\nB\nd\nE\nf\ng", u"fourth"_s);
    // Blames at four revisions: fourth, third, second and first. HEAD~2 would only repeat HEAD~3,
    // since "unrelated" does not touch f.txt.
    for (const QString& rev : {u"HEAD"_s, u"HEAD~1"_s, u"HEAD~3"_s, u"HEAD~4"_s}) {
        expectBlameLikeGit(repo, rev, u"f.txt"_s);
    }
}

TEST(Blame, WindowsLineEndsBinaryEmptyAndBrokenText) {
    GitRepo repo;
    // With autocrlf off, the \r\n bytes are stored as written.
    repo.git({u"config"_s, u"core.autocrlf"_s, u"false"_s});
    repo.commitFile(u"crlf.txt"_s, "one\r\ntwo\r\n", u"crlf"_s);
    repo.commitFile(u"crlf.txt"_s, "one\r\nTWO\r\nthree\r\n", u"crlf 2"_s);
    // The explicit length 16 keeps the bytes after the embedded zero bytes, which a plain C string
    // would cut off. The service returns no blame rows for this file.
    repo.commitFile(u"image.png"_s, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), u"image"_s);
    repo.commitFile(u"empty.txt"_s, "", u"empty"_s);
    // \xe9 followed by a newline is not valid UTF-8, so the service's text shows U+FFFD in its
    // place.
    repo.commitFile(u"latin1.txt"_s, "caf\xe9\nok\n", u"latin1"_s);
    expectBlameLikeGit(repo, u"HEAD"_s, u"crlf.txt"_s);
    const auto crlf = await(service.blame(repo.path(), u"crlf.txt"_s, repo.head()));
    ASSERT_EQ(crlf.size(), 3);
    EXPECT_EQ(crlf[1].text, u"TWO"_s);
    EXPECT_TRUE(await(service.blame(repo.path(), u"image.png"_s, repo.head())).isEmpty());
    EXPECT_TRUE(await(service.blame(repo.path(), u"empty.txt"_s, repo.head())).isEmpty());
    const auto latin1 = await(service.blame(repo.path(), u"latin1.txt"_s, repo.head()));
    ASSERT_EQ(latin1.size(), 2);
    EXPECT_EQ(latin1[0].text, u"caf\uFFFD"_s);
    EXPECT_EQ(latin1[1].text, u"ok"_s);
    EXPECT_THROW(await(service.blame(repo.path(), u"missing.txt"_s, repo.head())), LibGit2Exception);
    // Forty '2's name no object, so this blame throws like an unknown path.
    EXPECT_THROW(await(service.blame(repo.path(), u"crlf.txt"_s, QString(40, u'2'))), LibGit2Exception);
}

TEST(Blame, MergedBranchesLikeGit) {
    // Lines edited on twelve branches that merge into each other; a merge keeps
    // its first parent's text with a stretch taken over from the other parent,
    // and now and then a line of its own.
    GitRepo repo;
    FastImport stream;
    std::mt19937 random(11);
    constexpr int branches = 12;
    std::vector<int> tips(branches, 0);
    std::vector<QList<QByteArray>> texts(branches);
    // All branches start from the 60 lines of the root commit.
    for (int i = 0; i < 60; ++i) texts[0].append("line " + QByteArray::number(i));
    auto content = [](const QList<QByteArray>& lines) { return lines.join('\n') + '\n'; };
    tips[0] = stream.commit(u"refs/heads/main"_s, u"root"_s, 1600000000, {}, {{u"f.txt"_s, content(texts[0])}});
    for (int n = 1; n < 400; ++n) {
        const int b = int(random() % branches);
        // A branch picked for the first time starts from main's current tip and text.
        if (!tips[size_t(b)]) {
            tips[size_t(b)] = tips[0];
            texts[size_t(b)] = texts[0];
        }
        QList<QByteArray>& lines = texts[size_t(b)];
        QList<int> parents{tips[size_t(b)]};
        const int other = int(random() % branches);
        // About one commit in six is a merge. It needs another branch that has started and sits on
        // a different tip.
        if (random() % 6 == 0 && other != b && tips[size_t(other)] && tips[size_t(other)] != tips[size_t(b)]) {
            parents.append(tips[size_t(other)]);
            const QList<QByteArray>& theirs = texts[size_t(other)];
            // The merge copies up to 9 consecutive lines from the other branch's text at the same
            // positions, inside both texts' bounds.
            const int from = int(random() % qMax<qsizetype>(1, theirs.size()));
            const int count = int(random() % 10);
            for (int k = 0; k < count && from + k < theirs.size() && from + k < lines.size(); ++k) {
                lines[from + k] = theirs[from + k];
            }
            // About a third of merges also change one line of their own.
            if (random() % 3 == 0 && !lines.isEmpty()) lines[int(random() % lines.size())] = "merge fix " + QByteArray::number(n);
        } else {
            // A plain commit edits, inserts or removes one line. Removal happens only while more
            // than five lines remain.
            switch (random() % 3) {
            case 0: if (!lines.isEmpty()) lines[int(random() % lines.size())] = "edit " + QByteArray::number(n); break;
            case 1: lines.insert(int(random() % (lines.size() + 1)), "insert " + QByteArray::number(n)); break;
            default: if (lines.size() > 5) lines.removeAt(int(random() % lines.size())); break;
            }
        }
        const QString ref = b == 0 ? u"refs/heads/main"_s : u"refs/heads/b%1"_s.arg(b);
        tips[size_t(b)] = stream.commit(ref, u"change %1"_s.arg(n), 1600000000 + n * 60, parents,
                                        {{u"f.txt"_s, content(lines)}});
    }
    ASSERT_TRUE(stream.run(repo.path()));
    // Blames main, b3, b6 and b9, skipping any branch never picked.
    for (int b = 0; b < branches; b += 3) {
        if (!tips[size_t(b)]) continue;
        expectBlameLikeGit(repo, b == 0 ? u"main"_s : u"b%1"_s.arg(b), u"f.txt"_s);
    }
}

TEST(FileHistory, StopsAt200Commits) {
    GitRepo repo;
    FastImport stream;
    int previous = 0;
    // Even i writes f.txt and odd i writes other.txt, so 130 of the 260 commits touch f.txt. The
    // engine's list is compared with git log capped at 200 entries.
    for (int i = 0; i < 260; ++i) {
        // Every other commit leaves the file alone.
        const QString path = i % 2 ? u"other.txt"_s : u"f.txt"_s;
        previous = stream.commit(u"refs/heads/main"_s, u"c%1"_s.arg(i), 1600000000 + i * 60,
                                 previous ? QList<int>{previous} : QList<int>{},
                                 {{path, QByteArray::number(i)}});
    }
    ASSERT_TRUE(stream.run(repo.path()));
    const QList<CommitNode> history = await(service.fileHistory(repo.path(), u"f.txt"_s, repo.revParse(u"main"_s)));
    const QStringList expected = lines(repo.git({u"log"_s, u"--format=%H"_s, u"-n"_s, u"200"_s, u"main"_s, u"--"_s, u"f.txt"_s}));
    EXPECT_EQ(ids(history), expected);
}

// ---- blame across renames ----------------------------------------------------------------

namespace {

QByteArray numbered(const char* prefix, int from, int to) {
    QByteArray text;
    for (int i = from; i < to; ++i) text += prefix + QByteArray::number(i) + " of a longer line of text\n";
    return text;
}

}  // namespace

TEST(Blame, FollowsWholeFileRenamesLikeGit) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> build;
        QString file;
    };
    const QByteArray twenty = numbered("line ", 0, 20);
    const Case cases[] = {
        {"plain rename, then edits", [&](const GitRepo& r) {
             r.commitFile(u"a.txt"_s, twenty, u"add"_s);
             r.commitFile(u"a.txt"_s, numbered("line ", 0, 10) + "changed\n" + numbered("line ", 11, 20), u"edit"_s);
             r.git({u"mv"_s, u"a.txt"_s, u"b.txt"_s});
             r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"rename"_s});
             r.commitFile(u"b.txt"_s, "top\n" + r.read(u"b.txt"_s), u"after"_s);
         }, u"b.txt"_s},
        {"rename with edits in the same commit", [&](const GitRepo& r) {
             r.commitFile(u"src/a.txt"_s, twenty, u"add"_s);
             r.git({u"rm"_s, u"-q"_s, u"src/a.txt"_s});
             r.commitFile(u"lib/b.txt"_s, numbered("line ", 0, 15) + "new 1\nnew 2\n" + numbered("line ", 17, 20),
                          u"move and edit"_s);
         }, u"lib/b.txt"_s},
        {"rewritten while renamed: not followed", [&](const GitRepo& r) {
             r.commitFile(u"a.txt"_s, twenty, u"add"_s);
             r.git({u"rm"_s, u"-q"_s, u"a.txt"_s});
             // Only the first 6 of 20 lines survive in b.txt; the rest are new.
             r.commitFile(u"b.txt"_s, numbered("line ", 0, 6) + numbered("other ", 0, 14), u"rewrite"_s);
         }, u"b.txt"_s},
        {"the same name elsewhere wins over a closer match", [&](const GitRepo& r) {
             r.commitFile(u"one/x.txt"_s, twenty, u"x"_s);
             r.commitFile(u"y.txt"_s, numbered("line ", 0, 19) + "y only\n", u"y"_s);
             r.git({u"rm"_s, u"-q"_s, u"one/x.txt"_s, u"y.txt"_s});
             r.commitFile(u"two/x.txt"_s, numbered("line ", 0, 17) + "a\nb\nc\n", u"both gone, one new"_s);
         }, u"two/x.txt"_s},
        {"identical files: the one with the same name", [&](const GitRepo& r) {
             r.commitFile(u"a/n.txt"_s, "early\n", u"n"_s);
             r.commitFile(u"b/m.txt"_s, "late\n", u"m"_s);
             r.commitFile(u"a/n.txt"_s, twenty, u"n full"_s);
             r.commitFile(u"b/m.txt"_s, twenty, u"m full"_s);
             r.git({u"rm"_s, u"-q"_s, u"a/n.txt"_s, u"b/m.txt"_s});
             // c/m.txt equals both a/n.txt and b/m.txt byte for byte; only b/m.txt has the same
             // name.
             r.commitFile(u"c/m.txt"_s, twenty, u"one of two identical"_s);
         }, u"c/m.txt"_s},
        {"identical files without the same name: the first", [&](const GitRepo& r) {
             r.commitFile(u"b.txt"_s, twenty, u"b"_s);
             r.commitFile(u"a.txt"_s, twenty, u"a"_s);
             r.git({u"rm"_s, u"-q"_s, u"a.txt"_s, u"b.txt"_s});
             // c.txt equals both deleted files and shares a name with neither.
             r.commitFile(u"c.txt"_s, twenty, u"c"_s);
         }, u"c.txt"_s},
        {"renamed on a branch, edited on main, merged", [&](const GitRepo& r) {
             r.commitFile(u"f.txt"_s, twenty, u"base"_s);
             r.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"side"_s});
             r.git({u"mv"_s, u"f.txt"_s, u"g.txt"_s});
             r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"rename on side"_s});
             r.commitFile(u"g.txt"_s, "side top\n" + twenty, u"side edit"_s);
             r.git({u"checkout"_s, u"-q"_s, u"main"_s});
             r.commitFile(u"f.txt"_s, numbered("line ", 0, 19) + "main end\n", u"main edit"_s);
             // The merge brings side's rename together with main's edit of the last line.
             r.git({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"side"_s});
         }, u"g.txt"_s},
        {"a file takes the place of a folder", [&](const GitRepo& r) {
             r.commitFile(u"p/q.txt"_s, twenty, u"folder"_s);
             r.git({u"rm"_s, u"-q"_s, u"-r"_s, u"p"_s});
             // p changes from a folder holding q.txt into a file whose text starts with q.txt's
             // lines.
             r.commitFile(u"p"_s, twenty + "more\n", u"file"_s);
         }, u"p"_s},
        {"moved twice, and back", [&](const GitRepo& r) {
             r.commitFile(u"a.txt"_s, twenty, u"add"_s);
             r.git({u"mv"_s, u"a.txt"_s, u"b.txt"_s});
             r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"to b"_s});
             r.commitFile(u"b.txt"_s, twenty + "b\n", u"in b"_s);
             r.git({u"mv"_s, u"b.txt"_s, u"a.txt"_s});
             r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"back to a"_s});
             // The file moves a.txt → b.txt → a.txt, with an edit at each stop.
             r.commitFile(u"a.txt"_s, "a\n" + r.read(u"a.txt"_s), u"in a"_s);
         }, u"a.txt"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        c.build(repo);
        expectBlameLikeGit(repo, u"HEAD"_s, c.file);
    }
}

TEST(Blame, RandomRenamesEditsAndCopiesLikeGit) {
    // Files in a few folders are edited, renamed (often with edits, sometimes to
    // the same name in another folder), copied, deleted and added; every file at
    // the end is blamed by both.
    for (const unsigned seed : {3u, 5u, 8u, 13u, 21u, 34u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        GitRepo repo;
        FastImport stream;
        QMap<QString, QList<QByteArray>> files;
        auto word = [&] { return "w" + QByteArray::number(int(random() % 40)) + " some text to make the line longer"; };
        auto newPath = [&] {
            static const char* dirs[] = {"", "a/", "b/", "a/c/"};
            return QString::fromLatin1(dirs[random() % 4]) + u"f%1.txt"_s.arg(int(random() % 12));
        };
        int tip = 0;
        for (int n = 0; n < 60; ++n) {
            QList<FastImport::FileChange> changes;
            // With no files, op is 0. op 0, or fewer than two files, adds a new file.
            const unsigned op = files.isEmpty() ? 0 : random() % 10;
            if (op == 0 || files.size() < 2) {
                const QString path = newPath();
                // A path that already exists skips this commit; n still advances.
                if (files.contains(path)) continue;
                QList<QByteArray> content;
                for (int i = 0, count = 5 + int(random() % 20); i < count; ++i) content.append(word());
                files.insert(path, content);
                changes.append({path, content.join('\n') + '\n'});
            } else {
                const QString path = files.keys()[qsizetype(random() % unsigned(files.size()))];
                QList<QByteArray> content = files.value(path);
                // Ops 1 to 6 and 9 edit up to three lines. Ops 7 and 8 carry the text over
                // unchanged.
                if (op <= 6 || op == 9) {
                    for (int k = 0, edits = 1 + int(random() % 3); k < edits; ++k) {
                        const int at = int(random() % unsigned(content.size() + 1));
                        switch (random() % 3) {
                        case 0: content.insert(at, word()); break;
                        case 1: if (at < content.size()) content[at] = word(); break;
                        default: if (at < content.size() && content.size() > 2) content.removeAt(at); break;
                        }
                    }
                }
                QString target = path;
                // Ops 6 to 8 give the file a new path: either a fresh one or the same file name in
                // another folder. Taking a path in use skips the commit.
                if (op >= 6 && op <= 8) {
                    target = random() % 2 ? newPath() : newPath().section(u'/', 0, -2) + u'/' + path.section(u'/', -1);
                    // A target built from the top-level folder has an empty folder part, so the
                    // leading slash is removed.
                    if (target.startsWith(u'/')) target.remove(0, 1);
                    if (files.contains(target)) continue;
                }
                // op 8 keeps the source, which makes it a copy; ops 6 and 7 delete it, which makes
                // a rename.
                if (target != path && op != 8) {
                    files.remove(path);
                    changes.append({path, {}, true});
                }
                files.insert(target, content);
                changes.append({target, content.join('\n') + '\n'});
                // op 9 also deletes another file once there are more than three, never the one
                // just written.
                if (op == 9 && files.size() > 3) {  // and another file goes
                    const QString gone = files.keys()[qsizetype(random() % unsigned(files.size()))];
                    if (gone != target) {
                        files.remove(gone);
                        changes.append({gone, {}, true});
                    }
                }
            }
            tip = stream.commit(u"refs/heads/main"_s, u"change %1"_s.arg(n), 1600000000 + n * 60,
                                tip ? QList<int>{tip} : QList<int>{}, changes);
        }
        ASSERT_TRUE(stream.run(repo.path()));
        // Every file alive after the 60 commits is blamed at main.
        for (const QString& path : files.keys()) {
            SCOPED_TRACE(path.toStdString());
            expectBlameLikeGit(repo, u"main"_s, path);
        }
    }
}

// ---- blame where the alignment is ambiguous ----------------------------------------------

namespace {

// Text that aligns in more than one place: code-like lines with many blank lines,
// braces and repeated statements among a few unique ones.
QByteArray ambiguousLine(std::mt19937& random, int n) {
    // Three of the twelve entries are empty lines, so blank lines are the most likely pick.
    static const char* common[] = {"", "", "", "{", "}", "    }", "    {", "        return 0;", "    break;",
                                   "#endif", "/* ---- */", "        i++;"};
    // About one line in four is unique, built from the commit number and a random number; the
    // others repeat.
    if (random() % 4 == 0) return "int unique_" + QByteArray::number(n) + "_" + QByteArray::number(int(random() % 1000)) + ";";
    return common[random() % (sizeof(common) / sizeof(*common))];
}

// One random edit of the kinds that make diffs ambiguous: blocks of repeated lines
// inserted or removed, blocks moved or duplicated, lines changed near the end.
void ambiguousEdit(std::mt19937& random, QList<QByteArray>& lines, int n) {
    const auto size = int(lines.size());
    // at lies in 0..size, so an insert may append at the end.
    const int at = int(random() % unsigned(size + 1));
    // Blocks are 1 to 8 lines long.
    const int length = 1 + int(random() % 8);
    switch (random() % 8) {
    case 6: {  // a long run of one repeated line
        // Inserts 20 to 79 copies of either an empty line or "    }" at one place.
        const QByteArray repeated = random() % 2 ? QByteArray() : QByteArray("    }");
        for (int k = 0, run = 20 + int(random() % 60); k < run; ++k) lines.insert(at, repeated);
        break;
    }
    case 7: {  // a line more or less inside a run of repeated lines
        for (int tries = 0; tries < 50; ++tries) {
            const int line = int(random() % unsigned(qMax(1, int(lines.size()))));
            // Picks a line equal to the one after it, trying up to 50 times. If no such pair turns
            // up, the edit does nothing.
            if (line + 1 >= lines.size() || lines[line] != lines[line + 1]) continue;
            if (random() % 2) {
                lines.insert(line, lines[line]);
            } else {
                lines.removeAt(line);
            }
            break;
        }
        break;
    }
    case 0:  // insert a block
        for (int k = 0; k < length; ++k) lines.insert(at, ambiguousLine(random, n));
        break;
    case 1:  // remove a block
        // Removal stops once 10 lines remain.
        for (int k = 0; k < length && at < lines.size() && lines.size() > 10; ++k) lines.removeAt(at);
        break;
    case 2: {  // move a block elsewhere
        // Move and duplicate act only when the block lies entirely within the old text.
        if (at + length > size) break;
        const QList<QByteArray> block = lines.mid(at, length);
        lines.remove(at, length);
        const int to = int(random() % unsigned(lines.size() + 1));
        for (int k = 0; k < length; ++k) lines.insert(to + k, block[k]);
        break;
    }
    case 3: {  // duplicate a block
        if (at + length > size) break;
        const QList<QByteArray> block = lines.mid(at, length);
        const int to = int(random() % unsigned(lines.size() + 1));
        for (int k = 0; k < length; ++k) lines.insert(to + k, block[k]);
        break;
    }
    case 4: {  // change lines near the end
        for (int k = 0; k < length; ++k) {
            // Changes hit the last 30 lines; with 200 lines, indices 170 to 199.
            const int from = qMax(0, int(lines.size()) - 30);
            const int line = from + int(random() % unsigned(lines.size() - from));
            if (line < lines.size()) lines[line] = ambiguousLine(random, n);
        }
        break;
    }
    default:  // change one line anywhere
        if (at < size) lines[at] = ambiguousLine(random, n);
        break;
    }
}

}  // namespace

TEST(Blame, AmbiguousAlignmentsLikeGit) {
    // Long files of repeated lines, long enough that their common tails are cut
    // before the diff as git does; every line of every blamed version is compared.
    struct Case {
        unsigned seed;
        int lines;
        int commits;
    };
    // Seeds, starting line counts and commit counts grow together, up to 3000 lines over 60
    // commits.
    for (const Case c : {Case{1, 200, 60}, Case{2, 600, 80}, Case{3, 1500, 80}, Case{4, 3000, 60}}) {
        SCOPED_TRACE(c.seed);
        std::mt19937 random(c.seed);
        GitRepo repo;
        FastImport stream;
        QList<QByteArray> lines;
        for (int i = 0; i < c.lines; ++i) lines.append(ambiguousLine(random, 0));
        int tip = 0;
        for (int n = 0; n < c.commits; ++n) {
            if (n > 0) {
                // After the first commit, each commit applies 1 to 4 random ambiguous edits.
                for (int k = 0, edits = 1 + int(random() % 4); k < edits; ++k) ambiguousEdit(random, lines, n);
            }
            tip = stream.commit(u"refs/heads/main"_s, u"change %1"_s.arg(n), 1600000000 + n * 60,
                                tip ? QList<int>{tip} : QList<int>{}, {{u"f.c"_s, lines.join('\n') + '\n'}});
        }
        ASSERT_TRUE(stream.run(repo.path()));
        // Three revisions of different age are blamed, so lines from many commits are attributed.
        for (const QString& rev : {u"main"_s, u"main~7"_s, u"main~30"_s}) {
            SCOPED_TRACE(rev.toStdString());
            expectBlameLikeGit(repo, rev, u"f.c"_s);
        }
    }
}

TEST(Blame, LongFileWithManyEditsLikeGit) {
    // A 5,000-line file of mostly unique lines edited 400 times, some edits near
    // its end, with blank lines and braces between the blocks.
    std::mt19937 random(99);
    GitRepo repo;
    FastImport stream;
    QList<QByteArray> lines;
    for (int i = 0; i < 5000; ++i) {
        lines.append(i % 7 == 0 ? QByteArray() : i % 11 == 0 ? QByteArray("}") : "statement " + QByteArray::number(i) + ";");
    }
    int tip = 0;
    for (int n = 0; n < 400; ++n) {
        if (n > 0) {
            // About one commit in three makes an ambiguous edit. The others rewrite one random
            // line with unique text naming the commit.
            if (random() % 3 == 0) {
                ambiguousEdit(random, lines, n);
            } else {
                const int at = int(random() % unsigned(lines.size()));
                lines[at] = "statement " + QByteArray::number(at) + " edited in " + QByteArray::number(n) + ";";
            }
        }
        tip = stream.commit(u"refs/heads/main"_s, u"edit %1"_s.arg(n), 1600000000 + n * 60,
                            tip ? QList<int>{tip} : QList<int>{}, {{u"long.c"_s, lines.join('\n') + '\n'}});
    }
    ASSERT_TRUE(stream.run(repo.path()));
    expectBlameLikeGit(repo, u"main"_s, u"long.c"_s);
}
