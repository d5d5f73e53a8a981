/*
 * Tests the libgit2-backed git service's branch, tag, listing and status operations, using the git
 * command line as the reference. Each test builds throwaway repositories with the GitRepo and
 * TempDir fixtures. It drives one shared service through asynchronous calls resolved with await,
 * then checks the result, or the OperationError kind, message and args, against what git reports.
 * Published builds a bare origin, a seed clone that pushes branches to it, and a working clone;
 * the listing, switching and deleting tests start from it. Raw libgit2 calls serve once as a
 * second reference for upstream lookup, and the memory test is skipped where the C library cannot
 * report heap usage.
 */
#include "core/git/branch_name_problem.h"
#include "core/git/libgit2_git_service.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/heap_in_use.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <git2.h>

#include <QFileInfo>

#include <stdexcept>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::await;
using test::expectOperationError;
using test::GitRepo;
using test::TempDir;

namespace zorvik {
// Lets googletest print a BranchInfo in failure output, e.g. "{main HEAD up=origin/main 1/2}",
// with "-" for a missing upstream. It lives in namespace zorvik so argument-dependent lookup finds
// it next to BranchInfo.
void PrintTo(const BranchInfo& b, std::ostream* os) {
    *os << '{' << b.name.toStdString() << (b.isHead ? " HEAD" : "") << (b.isRemote ? " remote" : "")
        << " up=" << b.upstream.value_or(QStringLiteral("-")).toStdString() << ' ' << b.ahead << '/'
        << b.behind << '}';
}
}  // namespace zorvik

namespace {

// A single const instance serves every test. Each operation takes the repository path as an
// argument, so no repository is tied to the service object.
const Libgit2GitService service;

// Builds the expected row of a local branch in the aggregate order name, isHead, isRemote,
// upstream, ahead, behind. The defaults describe a non-current branch with no upstream and zero
// counts.
BranchInfo local(const QString& name, bool head = false, std::optional<QString> upstream = {},
                 int ahead = 0, int behind = 0) {
    return BranchInfo{name, head, false, std::move(upstream), ahead, behind};
}
// Remote rows are never current and carry no upstream or counts, so only the name varies.
BranchInfo remote(const QString& name) { return BranchInfo{name, false, true, {}, 0, 0}; }

// rev-parse -q --verify exits 0 only when the ref resolves. tryGit is used so that a missing ref
// gives false instead of a failed git call.
bool hasRef(const GitRepo& repo, const QString& ref) {
    return repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, ref}).exitCode == 0;
}

// Returns the full ref HEAD points to, e.g. "refs/heads/main". Callers use it only where HEAD is
// on a branch, because symbolic-ref -q exits non-zero on a detached HEAD.
QString headRef(const GitRepo& repo) {
    return repo.git({u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s});
}

// A bare "origin", a second clone that publishes to it, and the clone under test.
struct Published {
    // Members are initialized in declaration order, and bare and seed take their paths from dir,
    // so dir must stay first.
    TempDir dir;
    QString bare = dir.file(u"origin.git"_s);
    GitRepo seed{dir.file(u"seed"_s)};
    // Held in an optional because the clone can only be made once the constructor has pushed to
    // the bare repository.
    std::optional<GitRepo> work;

    Published() {
        // The bare repository starts on main, so the pushed main becomes its default branch and
        // the clone checks out main.
        test::runGit(dir.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, bare});
        seed.git({u"remote"_s, u"add"_s, u"origin"_s, bare});
        seed.commitFile(u"a.txt"_s, "base\n", u"base"_s);
        // feature/x, Zeta and gone point at the base commit. The mixed case and the slash give the
        // listing's sort order something to show.
        for (const QString& b : {u"feature/x"_s, u"Zeta"_s, u"gone"_s}) seed.git({u"branch"_s, b});
        seed.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"topic"_s});
        // Only topic gets this commit, so f.txt exists on topic alone, which the switching test
        // relies on.
        seed.commitFile(u"f.txt"_s, "feature\n", u"feature work"_s);
        seed.git({u"checkout"_s, u"-q"_s, u"main"_s});
        // After this push the clone sees origin/main, origin/topic, origin/feature/x, origin/Zeta
        // and origin/gone, plus origin/HEAD.
        seed.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s, u"topic"_s, u"feature/x"_s, u"Zeta"_s,
                  u"gone"_s});
        test::runGit(dir.path(), {u"clone"_s, u"-q"_s, bare, u"work"_s});
        // The working repository is constructed only now, once the clone exists on disk.
        work.emplace(dir.file(u"work"_s), false);
    }
};

}  // namespace

// ---- branch-name rules -----------------------------------------------------------

TEST(BranchNameProblem, RulesInOrder) {
    // The listed cases share these expected texts. The comparison is exact, so any change to the
    // wording in branchNameProblem has to be mirrored here.
    const QString slashes = u"Schrägstriche dürfen nicht am Anfang oder Ende stehen oder doppelt vorkommen"_s;
    const QString chars = u"Leerzeichen und die Zeichen ~ ^ : ? * [ \\ sind nicht erlaubt"_s;
    const QString dotStart = u"Ein Teil des Namens darf nicht mit einem Punkt beginnen"_s;
    const QString lock = u"Ein Teil des Namens darf nicht auf „.lock“ enden"_s;
    const QString dotEnd = u"Der Name darf nicht mit einem Punkt enden"_s;
    // An empty optional is what branchNameProblem returns for an accepted name.
    const std::optional<QString> ok;
    struct Case { QString name; std::optional<QString> problem; };
    // Where a name breaks several rules, the expected text shows which rule is checked first. For
    // example, "-x/" both starts with "-" and ends with "/", and the dash message wins.
    const Case cases[] = {
        {u""_s, u"Bitte einen Namen eingeben"_s},
        {u"@"_s, u"Der Name „@“ ist nicht erlaubt, er steht in Git für HEAD"_s},
        {u"-x"_s, u"Der Name darf nicht mit „-“ beginnen"_s},
        {u"-x/"_s, u"Der Name darf nicht mit „-“ beginnen"_s},  // rule 3 before rule 4
        {u"/x"_s, slashes},
        {u"x/"_s, slashes},
        {u"a//b"_s, slashes},
        {u"x/."_s, dotEnd},
        {u"x."_s, dotEnd},
        {u"a..b"_s, u"Der Name darf „..“ nicht enthalten"_s},
        {u"a@{b"_s, u"Der Name darf „@{“ nicht enthalten"_s},
        {u"@{-1}"_s, u"Der Name darf „@{“ nicht enthalten"_s},
        {u"a b"_s, chars},
        {u" a"_s, chars},
        {u"a\t"_s, chars},
        {u"a\u007fb"_s, chars},
        {u"a~1"_s, chars},
        {u"a^"_s, chars},
        {u"a:b"_s, chars},
        {u"a?"_s, chars},
        {u"a*"_s, chars},
        {u"a[b"_s, chars},
        {u"a\\b"_s, chars},
        {u"a..b c"_s, u"Der Name darf „..“ nicht enthalten"_s},  // rule 6 before rule 8
        {u".hidden"_s, dotStart},
        {u"feature/.hidden"_s, dotStart},
        {u"a.lock/b"_s, lock},
        {u"a/b.lock"_s, lock},
        {u"a.lock/.b"_s, lock},   // components in order: the first component decides
        {u".a.lock"_s, dotStart},  // within a component, rule 9 first
        {u"main"_s, ok},
        {u"feature/x"_s, ok},
        {u"release-1.0"_s, ok},
        {u"a.b"_s, ok},
        {u"a@b"_s, ok},
        {u"x.lockx"_s, ok},
        {u"ümlaut/ß"_s, ok},
        {u"refs/heads/x"_s, ok},
        {u"HEAD"_s, ok},  // the library decides for branches
    };
    // Streaming the name identifies the failing case, since the messages alone repeat across
    // cases.
    for (const auto& c : cases) {
        EXPECT_EQ(branchNameProblem(c.name), c.problem) << c.name.toStdString();
    }
    // Every accepted name is one git itself takes as a branch name; HEAD is left to
    // the library check of the branch operations.
    GitRepo repo;
    // Second pass with git check-ref-format --branch as the reference. It proves that accepted
    // names are valid git branch names, but nothing about the rejected ones.
    for (const auto& c : cases) {
        // Rejected names are skipped, so the rules here may be stricter than git's without this
        // loop noticing.
        if (c.problem || c.name == u"HEAD") continue;
        EXPECT_EQ(repo.tryGit({u"check-ref-format"_s, u"--branch"_s, c.name}).exitCode, 0)
            << c.name.toStdString();
    }
}

// ---- listing ----------------------------------------------------------------------

TEST(Branches, UnbornRepositoryListsNothingAndRefusesSwitches) {
    // Only the bare origin and the temporary directory of the fixture are needed here.
    Published p;
    // A new repository with no commit, so HEAD is unborn.
    GitRepo fresh(p.dir.file(u"fresh"_s));
    fresh.git({u"remote"_s, u"add"_s, u"origin"_s, p.bare});
    fresh.git({u"fetch"_s, u"-q"_s, u"origin"_s});
    // Precondition: remote-tracking refs do exist. An empty listing therefore comes from the
    // unborn HEAD, not from an absence of refs, and it leaves out even the remote rows.
    ASSERT_TRUE(hasRef(fresh, u"refs/remotes/origin/main"_s));

    EXPECT_EQ(await(service.branches(fresh.path())), BranchList{});
    // Both futures are started before the first is awaited, and each is then checked for the same
    // refusal.
    for (auto future : {service.createBranch(fresh.path(), u"x"_s),
                        service.switchBranch(fresh.path(), u"origin/main"_s)}) {
        const auto e = expectOperationError(future);
        EXPECT_EQ(e.kind(), GitErrorKind::noCommits);
        EXPECT_EQ(e.message(), u"Es gibt noch keinen Commit, also auch keine Branches."_s);
        // The no-commit message takes no arguments, unlike the name-related errors below.
        EXPECT_TRUE(e.args().isEmpty());
    }
    // Tagging is refused with the same kind, but its message differs from the branch operations'.
    const auto tag = expectOperationError(service.createTag(fresh.path(), u"v1"_s, u"a@b.c"_s,
                                                            u"A"_s, u""_s, std::nullopt));
    EXPECT_EQ(tag.kind(), GitErrorKind::noCommits);
    EXPECT_EQ(tag.message(), u"Es gibt noch keinen Commit, den man taggen könnte."_s);
}

// Expected order: the current branch comes first even though "zz-current" sorts last by name, then
// the other local branches case-insensitively (alpha, Beta, main). Remote rows are sorted the same
// way.
TEST(Branches, ListsLocalRowsWithTrackingAndUnshadowedRemoteRows) {
    Published p;
    GitRepo& work = *p.work;
    // main: one commit ahead of origin/main and two behind.
    p.seed.commitFile(u"s1.txt"_s, "1\n");
    p.seed.commitFile(u"s2.txt"_s, "2\n");
    p.seed.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s});
    work.commitFile(u"w.txt"_s, "w\n");
    work.git({u"fetch"_s, u"-q"_s});
    // alpha and Beta start at main's tip and get no upstream, so their rows keep the defaults.
    work.git({u"branch"_s, u"alpha"_s});
    work.git({u"branch"_s, u"Beta"_s});
    work.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"zz-current"_s});

    const BranchList list = await(service.branches(work.path()));
    EXPECT_EQ(list.current, u"zz-current"_s);
    const QList<BranchInfo> expectedLocal = {local(u"zz-current"_s, true), local(u"alpha"_s),
                                             local(u"Beta"_s),
                                             local(u"main"_s, false, u"origin/main"_s, 1, 2)};
    EXPECT_EQ(list.local, expectedLocal);
    // origin/main has no row because local main tracks it. origin/HEAD has no row either, although
    // the ref exists, as checked below.
    const QList<BranchInfo> expectedRemote = {remote(u"origin/feature/x"_s),
                                              remote(u"origin/gone"_s), remote(u"origin/topic"_s),
                                              remote(u"origin/Zeta"_s)};
    EXPECT_EQ(list.remote, expectedRemote);

    // The oracle: git's own counts and ref set.
    EXPECT_EQ(work.git({u"rev-list"_s, u"--left-right"_s, u"--count"_s, u"main...origin/main"_s}),
              u"1\t2"_s);
    EXPECT_EQ(work.git({u"for-each-ref"_s, u"--format=%(refname)"_s, u"refs/remotes/origin/HEAD"_s}),
              u"refs/remotes/origin/HEAD"_s);

    // Detached: no current branch, no HEAD row.
    work.git({u"checkout"_s, u"-q"_s, u"--detach"_s, u"main"_s});
    const BranchList detached = await(service.branches(work.path()));
    EXPECT_FALSE(detached.current.has_value());
    // Every remaining row must be unflagged, not just the former current one.
    for (const auto& b : detached.local) EXPECT_FALSE(b.isHead) << b.name.toStdString();
}

// Upstreams named the way git names them, whatever the configuration says: a local
// upstream ("."), a remote with a refspec of its own, a refspec that does not
// cover the merge ref, a remote that is not configured, a merge ref without a
// remote, a branch name with dots.
TEST(Branches, UpstreamsAsGitNamesThem) {
    Published p;
    GitRepo& work = *p.work;
    work.git({u"remote"_s, u"add"_s, u"up"_s, p.bare});
    work.git({u"config"_s, u"remote.up.fetch"_s, u"+refs/heads/*:refs/remotes/mirror/*"_s});
    work.git({u"fetch"_s, u"-q"_s, u"up"_s});
    work.git({u"remote"_s, u"add"_s, u"narrow"_s, p.bare});
    // narrow fetches only topic. A branch whose merge ref is narrow's main has no tracking ref
    // through the refspec.
    work.git({u"config"_s, u"remote.narrow.fetch"_s, u"+refs/heads/topic:refs/remotes/narrow/topic"_s});
    work.git({u"fetch"_s, u"-q"_s, u"narrow"_s});
    // This commit moves main one past origin/main. For "on-local", which starts at origin/main
    // with main as its upstream, git counts 0 ahead and 1 behind.
    work.commitFile(u"w.txt"_s, "w\n");
    struct Case { QString branch, remote, merge; };
    const Case cases[] = {
        {u"on-local"_s, u"."_s, u"refs/heads/main"_s},
        {u"own-refspec"_s, u"up"_s, u"refs/heads/topic"_s},
        {u"not-covered"_s, u"narrow"_s, u"refs/heads/main"_s},
        {u"covered"_s, u"narrow"_s, u"refs/heads/topic"_s},
        {u"no-such-remote"_s, u"nowhere"_s, u"refs/heads/main"_s},
        {u"merge-only"_s, QString(), u"refs/heads/main"_s},
        {u"release.1.0"_s, u"origin"_s, u"refs/heads/feature/x"_s},
    };
    for (const auto& c : cases) {
        // Every case branch starts at origin/main, so the counts differ only through what each
        // upstream resolves to.
        work.git({u"branch"_s, c.branch, u"origin/main"_s});
        // For "merge-only" the remote is empty, so no branch.<name>.remote key is written at all.
        if (!c.remote.isEmpty()) work.git({u"config"_s, u"branch."_s + c.branch + u".remote"_s, c.remote});
        work.git({u"config"_s, u"branch."_s + c.branch + u".merge"_s, c.merge});
    }

    const BranchList list = await(service.branches(work.path()));
    // The extra row is main, which the clone set up with origin/main as its upstream.
    ASSERT_EQ(list.local.size(), std::size(cases) + 1);
    for (const auto& b : list.local) {
        // git's %(upstream:short) is the reference. It prints an empty line when git sees no
        // upstream, which is why a missing upstream is compared as an empty string.
        const QString upstream = work.git({u"for-each-ref"_s, u"--format=%(upstream:short)"_s, u"refs/heads/"_s + b.name});
        EXPECT_EQ(b.upstream.value_or(QString()), upstream) << b.name.toStdString();
        // Counts are only compared where git names an upstream, so for branches without one the
        // ahead and behind fields go unchecked.
        if (upstream.isEmpty()) continue;
        const QString counts = work.git({u"rev-list"_s, u"--left-right"_s, u"--count"_s, b.name + u"..."_s + upstream});
        // The format mirrors rev-list's tab-separated "ahead behind" output.
        EXPECT_EQ(u"%1\t%2"_s.arg(b.ahead).arg(b.behind), counts) << b.name.toStdString();
    }
}

// A remote the library cannot open (no url nor pushurl, a value that is no
// refspec, an unreadable prune setting) gives no upstream, as libgit2's own
// upstream lookup (the peer here) says; a remote it can open maps the merge ref
// through its first fetch refspec that covers it, as git does too. Each case
// configures remote "r" from scratch and a branch "t" tracking r's main.
TEST(Branches, UpstreamThroughRemotesAsTheLibraryOpensThem) {
    Published p;
    GitRepo& work = *p.work;
    // The tracking refs are written directly, so each refspec mapping has an existing target.
    // second/main points at topic's tip, so the two possible targets differ.
    work.git({u"update-ref"_s, u"refs/remotes/r/main"_s, u"origin/main"_s});
    work.git({u"update-ref"_s, u"refs/remotes/second/main"_s, u"origin/topic"_s});
    work.git({u"branch"_s, u"t"_s, u"origin/main"_s});
    // Checked out, so that the status's upstream of the current branch is asked too.
    work.git({u"switch"_s, u"-q"_s, u"t"_s});
    work.git({u"config"_s, u"branch.t.remote"_s, u"r"_s});
    work.git({u"config"_s, u"branch.t.merge"_s, u"refs/heads/main"_s});
    // The bare repository's path serves as the remote URL.
    const QString url = p.bare;
    struct Case {
        const char* name;
        QList<QStringList> config;  // `git config --add` pairs
        QString upstream;          // "" for none
        // False where git's own answer differs from the expected one, and git is then not asked.
        bool gitAgrees;
    };
    const Case cases[] = {
        {"url and fetch", {{u"remote.r.url"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}},
         u"r/main"_s, true},
        {"pushurl alone", {{u"remote.r.pushurl"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}},
         u"r/main"_s, true},
        {"neither url nor pushurl", {{u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}}, QString(), false},
        {"first covering refspec wins",
         {{u"remote.r.url"_s, url},
          {u"remote.r.fetch"_s, u"+refs/heads/other:refs/remotes/r/other"_s},
          {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/second/*"_s},
          {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}},
         u"second/main"_s, true},
        {"a fetch value that is no refspec",
         {{u"remote.r.url"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}, {u"remote.r.fetch"_s, u"refs/heads/*:refs/x"_s}},
         QString(), false},
        {"a push value that is no refspec",
         {{u"remote.r.url"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}, {u"remote.r.push"_s, u"refs/heads/*:refs/x"_s}},
         QString(), false},
        {"unreadable prune",
         {{u"remote.r.url"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}, {u"remote.r.prune"_s, u"maybe"_s}},
         QString(), false},
        {"unreadable fetch.prune",
         {{u"remote.r.url"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}, {u"fetch.prune"_s, u"maybe"_s}},
         QString(), false},
        {"unreadable fetch.prune under a readable remote prune",
         {{u"remote.r.url"_s, url}, {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}, {u"remote.r.prune"_s, u"true"_s},
          {u"fetch.prune"_s, u"maybe"_s}},
         u"r/main"_s, false},
        {"url rewriting",
         {{u"remote.r.url"_s, u"short:origin.git"_s}, {u"url."_s + p.dir.path() + u"/.insteadOf"_s, u"short:"_s},
          {u"remote.r.fetch"_s, u"+refs/heads/*:refs/remotes/r/*"_s}},
         u"r/main"_s, true},
    };
    // All cases share one repository. Each first removes what any earlier case may have written,
    // so a case's outcome depends only on its own config.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // tryGit because --remove-section fails when the section is absent, which is the normal
        // case here. The three sections cover every key the cases write.
        for (const QString& section : {u"remote.r"_s, u"fetch"_s, u"url."_s + p.dir.path() + u"/"_s}) {
            work.tryGit({u"config"_s, u"--remove-section"_s, section});
        }
        // --add keeps repeated keys such as remote.r.fetch in order, and the refspec-order case
        // depends on that order.
        for (const QStringList& pair : c.config) work.git({u"config"_s, u"--add"_s, pair[0], pair[1]});

        // If no row named t came back, t keeps an empty upstream, so a case expecting one fails.
        BranchInfo t;
        for (const BranchInfo& b : await(service.branches(work.path())).local) {
            if (b.name == u"t"_s) t = b;
        }
        EXPECT_EQ(t.upstream.value_or(QString()), c.upstream);
        // t is checked out, so the status reports its upstream too, and it must agree with the
        // listing.
        EXPECT_EQ(await(service.status(work.path())).upstream.value_or(QString()), c.upstream);

        git_repository* raw = nullptr;
        // ASSERT returns from the test on failure, before any buffer is allocated.
        ASSERT_EQ(git_repository_open(&raw, work.path().toUtf8().constData()), 0);
        git_buf name = GIT_BUF_INIT;
        const bool found = git_branch_upstream_name(&name, raw, "refs/heads/t") == 0;
        // Strips the "refs/remotes/" prefix, so "refs/remotes/r/main" becomes "r/main", the short
        // form the service reports.
        const QString library = found ? QString::fromUtf8(name.ptr).mid(QStringLiteral("refs/remotes/").size()) : QString();
        // Buffer and repository are released before the comparison, so a failed expectation leaks
        // nothing.
        git_buf_dispose(&name);
        git_repository_free(raw);
        EXPECT_EQ(library, c.upstream);

        if (c.gitAgrees) {
            EXPECT_EQ(work.git({u"for-each-ref"_s, u"--format=%(upstream:short)"_s, u"refs/heads/t"_s}), c.upstream);
        }
    }
}

// The status and the listings that every refresh asks for keep no memory: none of
// them goes through a libgit2 call that matches configuration entries against a
// pattern, whose match data libgit2 1.5 loses for every entry that does not match
// (about 20 KB each with PCRE2 10.41 and later). The clone has a remote, an upstream,
// a rewritten URL and a few more entries, as users' clones have.
TEST(Branches, StatusAndListingsKeepNoMemoryOverManyRefreshes) {
    // heapInUse yields an empty optional where the C library cannot report heap usage.
    if (!test::heapInUse()) GTEST_SKIP() << "this C library does not tell the heap in use";
    Published p;
    GitRepo& work = *p.work;
    // A URL rewrite and some ordinary keys give the config several entries, much like a real
    // clone's.
    work.git({u"config"_s, u"url.https://example.com/.insteadOf"_s, u"ex:"_s});
    for (const char* key : {"user.name", "user.email", "pull.rebase", "core.editor", "color.ui"}) {
        work.git({u"config"_s, QString::fromLatin1(key), u"x"_s});
    }
    // One refresh is a status plus a branch listing, the pair each refresh is said to ask for.
    const auto refresh = [&] {
        await(service.status(work.path()));
        await(service.branches(work.path()));
    };
    // Ten warm-up refreshes let one-time allocations, such as thread-pool and allocator reserves,
    // happen before the baseline.
    for (int i = 0; i < 10; ++i) refresh();
    const std::size_t before = *test::heapInUse();
    for (int i = 0; i < 100; ++i) refresh();
    const std::size_t after = *test::heapInUse();
    // A few KB for what the allocator and the thread pool keep; 20 KB for each lost
    // match before.
    EXPECT_LT(double(after), double(before) + 256 * 1024) << "grew " << (double(after) - double(before)) << " bytes";
}

TEST(Branches, UpstreamDeletedOnTheServerListsWithoutUpstream) {
    Published p;
    GitRepo& work = *p.work;
    // gone now tracks origin/gone explicitly.
    work.git({u"branch"_s, u"--track"_s, u"gone"_s, u"origin/gone"_s});
    // The empty source in ":gone" deletes the branch on the server.
    p.seed.git({u"push"_s, u"-q"_s, u"origin"_s, u":gone"_s});
    work.git({u"fetch"_s, u"-q"_s, u"--prune"_s});
    // Precondition from git itself: the upstream is configured but its ref no longer exists.
    ASSERT_TRUE(work.git({u"branch"_s, u"-vv"_s}).contains(u"[origin/gone: gone]"_s));

    const BranchList list = await(service.branches(work.path()));
    // The gone row expects no upstream and zero counts even though branch.gone.merge is still set.
    // main comes first as the current branch.
    const QList<BranchInfo> expectedLocal = {local(u"main"_s, true, u"origin/main"_s),
                                             local(u"gone"_s)};
    EXPECT_EQ(list.local, expectedLocal);
}

// ---- creating -------------------------------------------------------------------

TEST(CreateBranch, AtHeadOnlyMovesHeadAndKeepsLocalChanges) {
    GitRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n");
    const QString head = repo.head();
    struct Case { QString name; std::optional<QString> commitId; };
    // A full id, a 7-character prefix and an uppercase 10-character prefix all name HEAD's commit.
    // Creating at HEAD must behave the same whichever form is given.
    const Case cases[] = {{u"plain"_s, {}}, {u"full-id"_s, head}, {u"short-id"_s, head.left(7)},
                          {u"upper-id"_s, head.left(10).toUpper()}};
    // The modified tracked file and the staged new file are made before any case and must survive
    // every branch creation.
    repo.write(u"a.txt"_s, "dirty\n");
    repo.write(u"staged.txt"_s, "staged\n");
    repo.git({u"add"_s, u"staged.txt"_s});
    // The cases run in sequence. Each starts on the branch the previous case created, and all
    // branches point at the same commit.
    for (const auto& c : cases) {
        if (c.commitId) {
            await(service.createBranchAt(repo.path(), c.name, *c.commitId));
        } else {
            await(service.createBranch(repo.path(), c.name));
        }
        EXPECT_EQ(headRef(repo), u"refs/heads/"_s + c.name);
        EXPECT_EQ(repo.revParse(c.name), head);
        EXPECT_EQ(repo.read(u"a.txt"_s), "dirty\n");
        EXPECT_EQ(repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s}), u"staged.txt"_s);
    }
}

TEST(CreateBranch, AtAnotherCommitChecksItOut) {
    GitRepo repo;
    const QString first = repo.commitFile(u"a.txt"_s, "one\n");
    repo.commitFile(u"a.txt"_s, "two\n");
    repo.write(u"untracked.txt"_s, "mine\n");
    // An 8-character prefix of the older commit: the new branch is checked out and the tracked
    // file goes back to "one".
    await(service.createBranchAt(repo.path(), u"old"_s, first.left(8)));
    EXPECT_EQ(headRef(repo), u"refs/heads/old"_s);
    EXPECT_EQ(repo.head(), first);
    EXPECT_EQ(repo.read(u"a.txt"_s), "one\n");
    EXPECT_EQ(repo.read(u"untracked.txt"_s), "mine\n");
    // Porcelain status lists only the untracked file, so the checkout left no other difference.
    EXPECT_EQ(repo.git({u"status"_s, u"--porcelain"_s}), u"?? untracked.txt"_s);
}

// The local edit to a.txt would be overwritten by checking out first's version. The operation must
// fail without creating the branch or moving HEAD.
TEST(CreateBranch, ConflictingCheckoutLeavesNoBranchBehind) {
    GitRepo repo;
    const QString first = repo.commitFile(u"a.txt"_s, "one\n");
    const QString second = repo.commitFile(u"a.txt"_s, "two\n");
    repo.write(u"a.txt"_s, "local edit\n");
    const auto e = expectOperationError(service.createBranchAt(repo.path(), u"old"_s, first));
    EXPECT_EQ(e.kind(), GitErrorKind::checkoutBlocked);
    ASSERT_EQ(e.args().size(), 2);
    EXPECT_EQ(e.args()[0], u"old"_s);
    // The second argument is a detail text that the message shows in parentheses. Only its
    // presence is checked, not its content.
    EXPECT_FALSE(e.args()[1].isEmpty());
    EXPECT_EQ(e.message(),
              u"Der Wechsel auf „old“ ist nicht möglich, weil lokale Änderungen im Weg stehen. "
              "Bitte zuerst committen oder verwerfen. ("_s + e.args()[1] + u")"_s);
    EXPECT_FALSE(hasRef(repo, u"refs/heads/old"_s));
    EXPECT_EQ(headRef(repo), u"refs/heads/main"_s);
    EXPECT_EQ(repo.head(), second);
    EXPECT_EQ(repo.read(u"a.txt"_s), "local edit\n");
}

TEST(CreateBranch, RefusesBadNamesAndIds) {
    GitRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n");
    repo.git({u"branch"_s, u"taken"_s});
    struct Case { QString name; GitErrorKind kind; QString message; QStringList args; };
    // HEAD passes branchNameProblem, as the rules test shows, and is rejected later. That
    // rejection carries an empty reason and a message without one.
    const Case cases[] = {
        {u"a b"_s, GitErrorKind::invalidBranchName,
         u"„a b“ ist kein gültiger Branch-Name. Leerzeichen und die Zeichen ~ ^ : ? * [ \\ sind nicht erlaubt."_s,
         {u"a b"_s, u"Leerzeichen und die Zeichen ~ ^ : ? * [ \\ sind nicht erlaubt"_s}},
        {u"HEAD"_s, GitErrorKind::invalidBranchName, u"„HEAD“ ist kein gültiger Branch-Name."_s,
         {u"HEAD"_s, u""_s}},
        {u"taken"_s, GitErrorKind::branchExists, u"Den Branch „taken“ gibt es schon."_s,
         {u"taken"_s}},
    };
    for (const auto& c : cases) {
        const auto e = expectOperationError(service.createBranch(repo.path(), c.name));
        EXPECT_EQ(e.kind(), c.kind) << c.name.toStdString();
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.args(), c.args);
    }
    // Not an id at all: an argument error; an id that names nothing: the library's error.
    for (const QString& id : {u"abc"_s, u"xyz123"_s, u"main"_s, QString(41, u'a')}) {
        EXPECT_THROW(await(service.createBranchAt(repo.path(), u"n"_s, id)), std::invalid_argument)
            << id.toStdString();
    }
    // "deadbeef" is well-formed hex but names no object, so the library's lookup error surfaces
    // instead.
    EXPECT_THROW(await(service.createBranchAt(repo.path(), u"n"_s, u"deadbeef"_s)),
                 LibGit2Exception);
    // None of the failed calls above may leave the branch behind or move HEAD.
    EXPECT_FALSE(hasRef(repo, u"refs/heads/n"_s));
    EXPECT_EQ(headRef(repo), u"refs/heads/main"_s);
}

// Sets up a rebase stopped at a conflict, or a merge with a conflict.
void stopInConflict(const GitRepo& repo, bool rebase) {
    // a.txt gets three different contents on base, topic and main, so both rebasing topic onto
    // main and merging topic into main stop in a conflict.
    repo.commitFile(u"a.txt"_s, "base\n");
    repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"topic"_s});
    repo.commitFile(u"a.txt"_s, "topic\n");
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    repo.commitFile(u"a.txt"_s, "main\n");
    // other is created at main's tip so a switch and a rename have an existing target.
    repo.git({u"branch"_s, u"other"_s});
    if (rebase) {
        repo.git({u"checkout"_s, u"-q"_s, u"topic"_s});
        // The conflict must make git fail. Otherwise the guard tests would run against a
        // repository with nothing in progress.
        EXPECT_NE(repo.tryGit({u"rebase"_s, u"main"_s}).exitCode, 0);
    } else {
        EXPECT_NE(repo.tryGit({u"merge"_s, u"topic"_s}).exitCode, 0);
    }
}

TEST(BranchGuards, RebaseAndMergeInProgress) {
    const QString rebaseMessage = u"Ein Rebase läuft. Bitte zuerst fortsetzen oder abbrechen."_s;
    const QString mergeMessage =
        u"Ein Merge läuft. Bitte zuerst abschließen oder abbrechen, bevor du den Branch wechselst."_s;
    {
        GitRepo repo;
        stopInConflict(repo, true);
        // During the rebase, all three operations are refused, rename included, unlike during a
        // merge.
        for (auto future : {service.createBranch(repo.path(), u"n"_s),
                            service.switchBranch(repo.path(), u"other"_s),
                            service.renameBranch(repo.path(), u"other"_s, u"renamed"_s)}) {
            const auto e = expectOperationError(future);
            EXPECT_EQ(e.kind(), GitErrorKind::rebaseRunning);
            EXPECT_EQ(e.message(), rebaseMessage);
        }
        EXPECT_FALSE(hasRef(repo, u"refs/heads/n"_s));
        // other still exists, so the refused rename changed nothing.
        EXPECT_TRUE(hasRef(repo, u"refs/heads/other"_s));
    }
    {
        GitRepo repo;
        stopInConflict(repo, false);
        for (auto future : {service.createBranch(repo.path(), u"n"_s),
                            service.switchBranch(repo.path(), u"other"_s)}) {
            const auto e = expectOperationError(future);
            EXPECT_EQ(e.kind(), GitErrorKind::mergeRunning);
            EXPECT_EQ(e.message(), mergeMessage);
        }
        // A rename does not touch the working tree, so a merge does not block it.
        await(service.renameBranch(repo.path(), u"main"_s, u"trunk"_s));
        EXPECT_EQ(headRef(repo), u"refs/heads/trunk"_s);
        // MERGE_HEAD is still present, so the rename left the merge in progress.
        EXPECT_TRUE(QFileInfo::exists(repo.file(u".git/MERGE_HEAD"_s)));
    }
}

// ---- switching --------------------------------------------------------------------

TEST(SwitchBranch, RemoteBranchCreatesTrackingBranchOnce) {
    Published p;
    GitRepo& work = *p.work;
    // Switching to a remote branch creates the local branch named without the "origin/" prefix,
    // sets its upstream, and checks it out at the remote tip.
    await(service.switchBranch(work.path(), u"origin/feature/x"_s));
    EXPECT_EQ(headRef(work), u"refs/heads/feature/x"_s);
    EXPECT_EQ(work.git({u"rev-parse"_s, u"--abbrev-ref"_s, u"feature/x@{upstream}"_s}),
              u"origin/feature/x"_s);
    EXPECT_EQ(work.head(), work.revParse(u"origin/feature/x"_s));

    // A second switch to the same remote branch is refused, rather than silently switching to the
    // existing local branch.
    const auto e = expectOperationError(service.switchBranch(work.path(), u"origin/feature/x"_s));
    EXPECT_EQ(e.kind(), GitErrorKind::localBranchExists);
    EXPECT_EQ(e.message(),
              u"Es gibt schon einen lokalen Branch „feature/x“. Bitte auf den wechseln."_s);
    EXPECT_EQ(e.args(), QStringList{u"feature/x"_s});

    // The checkout brings the feature's file, the branch list now shows it tracked.
    await(service.switchBranch(work.path(), u"origin/topic"_s));
    EXPECT_EQ(work.read(u"f.txt"_s), "feature\n");
    const BranchList list = await(service.branches(work.path()));
    EXPECT_EQ(list.current, u"topic"_s);
    // The new branch lists first, being current, with its upstream and zero counts.
    EXPECT_EQ(list.local.first(), local(u"topic"_s, true, u"origin/topic"_s));
}

TEST(SwitchBranch, LocalCurrentMissingAndBlocked) {
    GitRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n");
    repo.git({u"branch"_s, u"side"_s});
    repo.commitFile(u"a.txt"_s, "two\n");

    // Already current: nothing happens, local changes included.
    repo.write(u"a.txt"_s, "edit\n");
    // Switching to the current branch succeeds and leaves the edit alone, even though it would
    // block a switch to side.
    await(service.switchBranch(repo.path(), u"main"_s));
    EXPECT_EQ(repo.read(u"a.txt"_s), "edit\n");

    // The edit to a.txt conflicts with side's "one", so the switch is refused and HEAD and the
    // file stay as they were.
    const auto blocked = expectOperationError(service.switchBranch(repo.path(), u"side"_s));
    EXPECT_EQ(blocked.kind(), GitErrorKind::checkoutBlocked);
    EXPECT_EQ(headRef(repo), u"refs/heads/main"_s);
    EXPECT_EQ(repo.read(u"a.txt"_s), "edit\n");

    const auto missing = expectOperationError(service.switchBranch(repo.path(), u"nope"_s));
    EXPECT_EQ(missing.kind(), GitErrorKind::branchMissing);
    EXPECT_EQ(missing.message(), u"Den Branch „nope“ gibt es nicht."_s);
    EXPECT_EQ(missing.args(), QStringList{u"nope"_s});

    // Once the edit is discarded, the same switch goes through and leaves a clean tree.
    repo.git({u"checkout"_s, u"--"_s, u"a.txt"_s});
    await(service.switchBranch(repo.path(), u"side"_s));
    EXPECT_EQ(headRef(repo), u"refs/heads/side"_s);
    EXPECT_EQ(repo.read(u"a.txt"_s), "one\n");
    EXPECT_EQ(repo.git({u"status"_s, u"--porcelain"_s}), u""_s);
}

// ---- renaming and deleting -------------------------------------------------------------

TEST(RenameBranch, CurrentBranchAndRefusals) {
    GitRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n");
    repo.git({u"branch"_s, u"other"_s});
    await(service.renameBranch(repo.path(), u"main"_s, u"trunk"_s));
    EXPECT_EQ(headRef(repo), u"refs/heads/trunk"_s);
    EXPECT_FALSE(hasRef(repo, u"refs/heads/main"_s));

    struct Case { QString from, to; GitErrorKind kind; QStringList args; };
    // After the rename, "main" no longer exists. The args carry the source name for branchMissing,
    // and the target name (plus the rule's text for a bad name) otherwise.
    const Case cases[] = {
        {u"main"_s, u"x"_s, GitErrorKind::branchMissing, {u"main"_s}},
        {u"trunk"_s, u"other"_s, GitErrorKind::branchExists, {u"other"_s}},
        {u"trunk"_s, u"bad..name"_s, GitErrorKind::invalidBranchName,
         {u"bad..name"_s, u"Der Name darf „..“ nicht enthalten"_s}},
    };
    for (const auto& c : cases) {
        const auto e = expectOperationError(service.renameBranch(repo.path(), c.from, c.to));
        EXPECT_EQ(e.kind(), c.kind) << c.to.toStdString();
        EXPECT_EQ(e.args(), c.args);
    }
    EXPECT_EQ(headRef(repo), u"refs/heads/trunk"_s);
}

TEST(DeleteBranch, MergedPushedUnmergedCurrentMissing) {
    Published p;
    GitRepo& work = *p.work;
    // at-head starts at main's tip and becomes an ancestor once main gets the m.txt commit below.
    work.git({u"branch"_s, u"at-head"_s});
    // Tip only in its upstream (origin/topic), not in HEAD.
    work.git({u"branch"_s, u"--track"_s, u"pushed"_s, u"origin/topic"_s});
    // A commit found nowhere else.
    work.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"lonely"_s});
    work.commitFile(u"l.txt"_s, "l\n");
    work.git({u"checkout"_s, u"-q"_s, u"main"_s});
    // Behind HEAD: merged.
    work.git({u"branch"_s, u"older"_s, u"HEAD"_s});
    work.commitFile(u"m.txt"_s, "m\n");

    // Deletion is allowed when the tip is in HEAD's history (at-head, older) or in the branch's
    // upstream (pushed, whose tip is only on origin/topic).
    for (const QString& name : {u"at-head"_s, u"pushed"_s, u"older"_s}) {
        await(service.deleteBranch(work.path(), name));
        EXPECT_FALSE(hasRef(work, u"refs/heads/"_s + name)) << name.toStdString();
    }
    struct Case { QString name; GitErrorKind kind; QString message; };
    // lonely's commit is in neither HEAD nor any upstream. main is checked out. nope does not
    // exist. In each case the only arg is the name.
    const Case cases[] = {
        {u"lonely"_s, GitErrorKind::branchUnmerged,
         u"„lonely“ enthält Commits, die weder im aktuellen Branch noch auf dem Server liegen. "
         "Er wird nicht gelöscht, damit nichts verloren geht."_s},
        {u"main"_s, GitErrorKind::branchCheckedOut,
         u"„main“ ist ausgecheckt und lässt sich nicht löschen. Bitte zuerst wechseln."_s},
        {u"nope"_s, GitErrorKind::branchMissing, u"Den Branch „nope“ gibt es nicht."_s},
    };
    for (const auto& c : cases) {
        const auto e = expectOperationError(service.deleteBranch(work.path(), c.name));
        EXPECT_EQ(e.kind(), c.kind) << c.name.toStdString();
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.args(), QStringList{c.name});
    }
    EXPECT_TRUE(hasRef(work, u"refs/heads/lonely"_s));
    // Once pushed, the same branch may go.
    work.git({u"push"_s, u"-q"_s, u"-u"_s, u"origin"_s, u"lonely"_s});
    await(service.deleteBranch(work.path(), u"lonely"_s));
    EXPECT_FALSE(hasRef(work, u"refs/heads/lonely"_s));
}

// ---- tags ---------------------------------------------------------------------------

TEST(Tags, AnnotatedLightweightAndRefusals) {
    GitRepo repo;
    const QString first = repo.commitFile(u"a.txt"_s, "one\n");
    const QString second = repo.commitFile(u"a.txt"_s, "two\n");

    // A message with visible text makes an annotated tag. Surrounding whitespace and trailing
    // blank lines are trimmed, while the blank line inside the message is kept.
    await(service.createTag(repo.path(), u"v1"_s, u"tagger@example.com"_s, u"Tina Tagger"_s,
                            u"  Release one\n\nnotes  \n\n"_s, std::nullopt));
    EXPECT_EQ(repo.git({u"cat-file"_s, u"-t"_s, u"v1"_s}), u"tag"_s);
    // The ^{commit} peel shows the annotated tag points at HEAD's commit when no target is given.
    EXPECT_EQ(repo.revParse(u"v1^{commit}"_s), second);
    const QString raw = repo.git({u"cat-file"_s, u"tag"_s, u"v1"_s});
    EXPECT_TRUE(raw.contains(u"\ntagger Tina Tagger <tagger@example.com> "_s)) << raw.toStdString();
    EXPECT_TRUE(raw.endsWith(u"\n\nRelease one\n\nnotes"_s)) << raw.toStdString();  // runGit drops one "\n"
    EXPECT_EQ(repo.git({u"for-each-ref"_s, u"--format=%(contents)"_s, u"refs/tags/v1"_s}),
              u"Release one\n\nnotes\n"_s);

    // A message of only whitespace makes a lightweight tag, a ref pointing straight at the commit
    // named by the 6-character prefix.
    await(service.createTag(repo.path(), u"light"_s, u"t@e.com"_s, u"T"_s, u" \n\t"_s,
                            first.left(6)));
    EXPECT_EQ(repo.git({u"cat-file"_s, u"-t"_s, u"light"_s}), u"commit"_s);
    EXPECT_EQ(repo.revParse(u"light"_s), first);

    struct Case { QString tag; GitErrorKind kind; QString message; QStringList args; };
    // v1 already exists, and the name rules match the branch rules, with "Tag-Name" in the
    // message.
    const Case cases[] = {
        {u"v1"_s, GitErrorKind::tagExists, u"Den Tag „v1“ gibt es schon."_s, {u"v1"_s}},
        {u"v 2"_s, GitErrorKind::invalidTagName,
         u"„v 2“ ist kein gültiger Tag-Name. Leerzeichen und die Zeichen ~ ^ : ? * [ \\ sind nicht erlaubt."_s,
         {u"v 2"_s, u"Leerzeichen und die Zeichen ~ ^ : ? * [ \\ sind nicht erlaubt"_s}},
        {u""_s, GitErrorKind::invalidTagName,
         u"„“ ist kein gültiger Tag-Name. Bitte einen Namen eingeben."_s,
         {u""_s, u"Bitte einen Namen eingeben"_s}},
    };
    for (const auto& c : cases) {
        const auto e = expectOperationError(
            service.createTag(repo.path(), c.tag, u"t@e.com"_s, u"T"_s, u"m"_s, std::nullopt));
        EXPECT_EQ(e.kind(), c.kind) << c.tag.toStdString();
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.args(), c.args);
    }
    // An identity the library rejects fails with its own error and writes nothing.
    EXPECT_THROW(await(service.createTag(repo.path(), u"v3"_s, u"t@e.com"_s, u"<T>"_s, u"m"_s,
                                         std::nullopt)),
                 LibGit2Exception);
    EXPECT_FALSE(hasRef(repo, u"refs/tags/v3"_s));

    await(service.deleteTag(repo.path(), u"v1"_s));
    EXPECT_FALSE(hasRef(repo, u"refs/tags/v1"_s));
    // Deleting the same tag again is refused with tagMissing, carrying the tag name as its only
    // arg.
    const auto missing = expectOperationError(service.deleteTag(repo.path(), u"v1"_s));
    EXPECT_EQ(missing.kind(), GitErrorKind::tagMissing);
    EXPECT_EQ(missing.message(), u"Den Tag „v1“ gibt es nicht."_s);
    EXPECT_EQ(missing.args(), QStringList{u"v1"_s});
}
