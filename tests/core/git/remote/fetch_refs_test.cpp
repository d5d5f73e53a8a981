// What a fetch does with tags and with refs the server no longer has, compared ref
// by ref with the git program fetching the same clone from the same server, over
// git daemon and over git http-backend: tags followed onto commits that are here,
// tag options and refspecs that name tags, pruning as the configuration says, refs
// git refuses to move, and branches checked out.
#include "core/git/fetch/fetch_refs.h"
#include "core/git/libgit2_support.h"
#include "transfer_support.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Every ref with what it points at, one per line.
QString allRefsOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname)")});
}

// The section lines of a repository's own configuration file, sorted.
QStringList sectionsOf(const QString& repo) {
    QFile file(repo + QStringLiteral("/.git/config"));
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<unreadable>")};
    QStringList sections;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().startsWith('[')) sections.append(QString::fromUtf8(line.trimmed()));
    }
    sections.sort();
    return sections;
}

// How an operation of the engine ended: its failure's words, none when it succeeded.
struct Outcome {
    bool succeeded = false;
    QString said;
};

template <typename T>
Outcome outcomeOf(QFuture<T> future) {
    try {
        await(future);
        return {true, {}};
    } catch (const GitOperationException& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        return {false, QStringLiteral("failed otherwise: ") + QString::fromUtf8(e.what())};
    }
}

// The lines of git's report of the refs that name a refused ref, from "[rejected]"
// on with the columns closed up: "[rejected] main -> origin/main (non-fast-forward)".
QStringList rejectedLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        const qsizetype at = line.indexOf(QStringLiteral("[rejected]"));
        if (at >= 0) lines.append(line.mid(at).simplified());
    }
    lines.sort();
    return lines;
}

// Every operation of the engine that fetches, beside what the git program runs
// for it: its fetch, its pull (a merge; git's pull fetches as its fetch does,
// except that it may move the checked-out branch and then brings the working tree
// after it) and the update of the branches, which fetches first.
struct Caller {
    const char* name;
    QStringList byGit;
    std::function<Outcome(const QString& path)> byEngine;
};

QList<Caller> fetchingCallers() {
    return {
        {"fetch", {QStringLiteral("fetch"), QStringLiteral("--no-progress"), QStringLiteral("origin")},
         [](const QString& path) { return outcomeOf(gitService().fetch(path, nullptr)); }},
        {"pull", {QStringLiteral("pull"), QStringLiteral("--no-progress"), QStringLiteral("--no-rebase")},
         [](const QString& path) {
             return outcomeOf(gitService().pull(path, nullptr, PullMode::merge, QStringLiteral("tia@example.com"),
                                                QStringLiteral("Tia")));
         }},
        {"update of the branches", {QStringLiteral("fetch"), QStringLiteral("--no-progress"), QStringLiteral("origin")},
         [](const QString& path) { return outcomeOf(gitService().updateBranches(path, nullptr, std::nullopt)); }},
    };
}

// The caller run by the engine in `mine` and by git in `theirs` (a copy): the
// same success or failure, git's fatal error in its words (its own folder named
// as the engine's), the same refused refs, and afterwards the same refs and status.
void expectAsGit(const Caller& caller, const GitRepo& mine, const GitRepo& theirs) {
    const GitResult byGit = theirs.tryGit(caller.byGit);
    const Outcome byEngine = caller.byEngine(mine.path());
    EXPECT_EQ(byEngine.succeeded, byGit.exitCode == 0) << byGit.err.toStdString() << "\n" << byEngine.said.toStdString();
    const qsizetype fatal = byGit.err.indexOf(QStringLiteral("fatal: "));
    if (fatal >= 0) {
        QString said = byGit.err.mid(fatal + 7).section(u'\n', 0, 0);
        said.replace(theirs.path(), mine.path());
        EXPECT_EQ(byEngine.said, said);
    }
    EXPECT_EQ(rejectedLines(byEngine.said), rejectedLines(byGit.err)) << byGit.err.toStdString();
    EXPECT_EQ(allRefsOf(mine), allRefsOf(theirs));
    const QStringList status = {QStringLiteral("status"), QStringLiteral("--porcelain")};
    EXPECT_EQ(mine.git(status), theirs.git(status));
}

// Tags and remote-tracking refs with what they point at, one per line.
QString refsOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname)"),
                     QStringLiteral("refs/tags"), QStringLiteral("refs/remotes"), QStringLiteral("refs/rtags")});
}

class FetchRefs : public testing::Test {
protected:
    void SetUp() override {
        served = std::make_unique<GitRepo>(makeServedRepository(root.path(), QStringLiteral("origin")));
        daemon = std::make_unique<GitDaemon>(root.path());
        http = std::make_unique<HttpsGitServer>(root.path(), trustedTestCa(), QMap<QString, QString>{},
                                                QStringLiteral("/git/"), true);
        ASSERT_TRUE(daemon->isRunning());
        ASSERT_TRUE(http->isRunning());
        // The server side's own working clone, pushing over the file system.
        other = std::make_unique<GitRepo>(dir.file(QStringLiteral("other")), false);
        runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), served->path(), other->path()});
        other->commitFile(QStringLiteral("b.txt"), "b\n");
        push({QStringLiteral("main")});
    }

    struct Served {
        const char* name;
        QString url;
    };
    QList<Served> servers() const {
        return {{"git daemon", daemon->url(QStringLiteral("origin.git"))},
                {"http-backend", http->url(QStringLiteral("origin.git"))}};
    }

    void push(QStringList what) const {
        what.prepend(QStringLiteral("origin"));
        what.prepend(QStringLiteral("-q"));
        what.prepend(QStringLiteral("push"));
        other->git(what);
    }

    // A clone by the git program, and a copy of it for the git program's fetch.
    std::pair<GitRepo, GitRepo> clones(const QString& url, const QStringList& config = {}) const {
        auto* holder = new TempDir;
        dirs.emplace_back(holder);
        const QString path = holder->file(QStringLiteral("mine"));
        runGit(holder->path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, path});
        GitRepo mine(path, false);
        for (qsizetype i = 0; i + 1 < config.size(); i += 2) mine.git({QStringLiteral("config"), config[i], config[i + 1]});
        return {mine, mine.copy()};
    }

    // The engine fetches `mine`, the git program `theirs`; both end with the same
    // refs. git refuses to move a tag without "+" and fails the fetch after it
    // has updated the other refs: the engine's fetch fails then too, in git's words.
    void fetchBoth(const GitRepo& mine, const GitRepo& theirs) const {
        // Not quiet: git names the refs it refused only in its report of the refs.
        const GitResult byGit = theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("--no-progress"), QStringLiteral("origin")});
        if (byGit.exitCode == 0) {
            await(gitService().fetch(mine.path(), nullptr));
        } else {
            EXPECT_TRUE(byGit.err.contains(QStringLiteral("would clobber existing tag"))) << byGit.err.toStdString();
            const auto e = gitError(gitService().fetch(mine.path(), nullptr));
            if (e) {
                const QString said = QString::fromUtf8(e->what()) + e->args().join(u' ');
                for (const QString& line : byGit.err.split(u'\n')) {
                    // " ! [rejected]        v1         -> v1  (would clobber existing tag)"
                    if (!line.contains(QStringLiteral("[rejected]"))) continue;
                    const QString name = line.section(QStringLiteral("->"), 1).section(u'(', 0, 0).trimmed();
                    EXPECT_TRUE(said.contains(QStringLiteral("[rejected] %1 -> %1 (would clobber existing tag)").arg(name)))
                        << said.toStdString();
                }
            }
        }
        EXPECT_EQ(refsOf(mine), refsOf(theirs));
    }

    TempDir root;
    TempDir dir;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitRepo> other;
    std::unique_ptr<GitDaemon> daemon;
    std::unique_ptr<HttpsGitServer> http;
    mutable std::vector<std::unique_ptr<TempDir>> dirs;
};

// The tables that run over both servers, one test per server, so that ctest runs
// them side by side.
class FetchRefsOver : public FetchRefs, public testing::WithParamInterface<const char*> {
protected:
    QList<Served> servers() const {
        QList<Served> one;
        for (const Served& server : FetchRefs::servers()) {
            if (QByteArray(server.name) == GetParam()) one.append(server);
        }
        return one;
    }
};

INSTANTIATE_TEST_SUITE_P(Servers, FetchRefsOver, testing::Values("git daemon", "http-backend"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return QByteArray(info.param).replace(' ', '_').replace('-', '_').toStdString();
                         });

}  // namespace

// The release flow and its relatives: tags made on the server after the clone
// fetched their commits. git follows every tag whose target is here after the
// fetch (annotated, nested, on a tree or a blob, lightweight, on a commit that
// arrives now), none on a commit that never arrives, and clobbers no local tag;
// with --no-tags nothing, with --tags every tag.
TEST_P(FetchRefsOver, TagsFollowedAsGitFollowsThem) {
    struct Case {
        const char* name;
        QStringList config;
        QStringList expected;  // tags the engine must have made (git has them too)
    };
    const Case cases[] = {
        {"default", {},
         {QStringLiteral("refs/tags/t4"), QStringLiteral("refs/tags/outer"), QStringLiteral("refs/tags/inner"),
          QStringLiteral("refs/tags/on-tree"), QStringLiteral("refs/tags/on-blob"), QStringLiteral("refs/tags/light"),
          QStringLiteral("refs/tags/t5")}},
        {"--no-tags", {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--no-tags")}, {}},
        {"--tags", {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--tags")},
         {QStringLiteral("refs/tags/t4"), QStringLiteral("refs/tags/orphan")}},
        {"a forced refspec for tags",
         {QStringLiteral("remote.origin.fetch"), QStringLiteral("+refs/tags/*:refs/tags/*")},
         {QStringLiteral("refs/tags/t4"), QStringLiteral("refs/tags/orphan")}},
        {"a refspec storing tags elsewhere",
         {QStringLiteral("remote.origin.fetch"), QStringLiteral("refs/tags/*:refs/rtags/*")},
         {QStringLiteral("refs/rtags/t4"), QStringLiteral("refs/rtags/orphan"), QStringLiteral("refs/tags/t4"),
          QStringLiteral("refs/tags/on-blob")}},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            ++round;
            const QString suffix = QString::number(round);
            auto [mine, theirs] = clones(server.url, c.config);
            // The same name here and there, on different commits.
            for (const GitRepo* repo : {&mine, &theirs}) {
                repo->git({QStringLiteral("tag"), QStringLiteral("clash") + suffix, QStringLiteral("main~1")});
            }
            if (c.config.contains(QStringLiteral("remote.origin.fetch"))) {
                // Stored by git, too, in its own clone's configuration.
                for (const GitRepo* repo : {&mine, &theirs}) {
                    repo->git({QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("remote.origin.fetch"),
                               QStringLiteral("+refs/heads/*:refs/remotes/origin/*")});
                }
            }

            const QStringList tagNames = {QStringLiteral("t4"), QStringLiteral("outer"), QStringLiteral("inner"),
                                          QStringLiteral("on-tree"), QStringLiteral("on-blob"), QStringLiteral("light"),
                                          QStringLiteral("t5"), QStringLiteral("orphan"), QStringLiteral("clash")};
            auto tag = [&](const QStringList& args) { other->git(QStringList{QStringLiteral("tag")} + args); };
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("release"), QStringLiteral("t4") + suffix,
                 QStringLiteral("main")});
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("inner"), QStringLiteral("inner") + suffix,
                 QStringLiteral("main~1")});
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("outer"), QStringLiteral("outer") + suffix,
                 QStringLiteral("inner") + suffix});
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("tree"), QStringLiteral("on-tree") + suffix,
                 QStringLiteral("main^{tree}")});
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("blob"), QStringLiteral("on-blob") + suffix,
                 QStringLiteral("main:b.txt")});
            tag({QStringLiteral("light") + suffix, QStringLiteral("main~1")});
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("clash"), QStringLiteral("clash") + suffix,
                 QStringLiteral("main")});
            // A commit that no branch reaches, and one on a new branch.
            const QString tree = other->git({QStringLiteral("rev-parse"), QStringLiteral("main^{tree}")});
            const QString orphan = other->git({QStringLiteral("commit-tree"), QStringLiteral("-m"),
                                               QStringLiteral("orphan"), tree});
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("orphan"), QStringLiteral("orphan") + suffix,
                 orphan});
            other->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("fresh") + suffix});
            other->commitFile(QStringLiteral("fresh.txt"), suffix.toUtf8());
            tag({QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("t5"), QStringLiteral("t5") + suffix});
            other->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("main")});
            QStringList pushed = {QStringLiteral("fresh") + suffix};
            for (const QString& name : tagNames) pushed.append(QStringLiteral("refs/tags/") + name + suffix);
            push(pushed);

            fetchBoth(mine, theirs);
            const QString refs = refsOf(mine);
            for (const QString& expected : c.expected) {
                EXPECT_TRUE(refs.contains(expected + suffix + u' ')) << expected.toStdString();
            }
            // Never clobbered without a "+".
            if (!c.config.contains(QStringLiteral("+refs/tags/*:refs/tags/*"))) {
                EXPECT_EQ(mine.revParse(QStringLiteral("clash") + suffix), mine.revParse(QStringLiteral("main~1")));
            }
        }
    }
}

// With --no-tags git asks the server for no tags at all: a tag made on a commit
// that the fetch brings stays on the server, its object too. Every object here
// is one git's fetch has as well.
TEST_P(FetchRefsOver, NoTagsBringsNoTagObject) {
    int round = 0;
    for (const Served& server : servers()) {
        SCOPED_TRACE(server.name);
        const QString suffix = QString::number(++round);
        auto [mine, theirs] = clones(server.url, {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--no-tags")});
        other->commitFile(QStringLiteral("c.txt"), suffix.toUtf8());
        other->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("release"),
                    QStringLiteral("release") + suffix});
        push({QStringLiteral("main"), QStringLiteral("refs/tags/release") + suffix});
        const QString tagObject = other->revParse(QStringLiteral("refs/tags/release") + suffix);

        fetchBoth(mine, theirs);
        const auto objects = [](const GitRepo& repo) {
            return repo.git({QStringLiteral("cat-file"), QStringLiteral("--batch-all-objects"),
                             QStringLiteral("--batch-check=%(objectname) %(objecttype)")});
        };
        EXPECT_EQ(objects(mine), objects(theirs));
        EXPECT_FALSE(objects(mine).contains(tagObject));
        EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), other->revParse(QStringLiteral("main")));
    }
}

// A tag moved on the server: git moves it here only by a refspec with "+"; by
// --tags or a refspec for tags without one it refuses ("would clobber existing
// tag"), leaves the tag as it is, updates the rest and fails the fetch, with
// --no-tags as well. Tags that are only followed are left alone without a word.
TEST_P(FetchRefsOver, AMovedTagIsRefusedAsGitRefusesIt) {
    struct Case {
        const char* name;
        QStringList config;
        bool refused;
    };
    const Case cases[] = {
        {"--tags", {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--tags")}, true},
        {"a refspec for tags without +", {QStringLiteral("remote.origin.fetch"), QStringLiteral("refs/tags/*:refs/tags/*")}, true},
        {"a refspec for one tag without +", {QStringLiteral("remote.origin.fetch"), QStringLiteral("refs/tags/moved*:refs/tags/moved*")},
         true},
        {"a refspec for tags with +", {QStringLiteral("remote.origin.fetch"), QStringLiteral("+refs/tags/*:refs/tags/*")}, false},
        {"tags only followed", {}, false},
        {"--no-tags and a refspec for tags without +",
         {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--no-tags"), QStringLiteral("remote.origin.fetch"),
          QStringLiteral("refs/tags/*:refs/tags/*")},
         true},
        {"--no-tags and pruneTags",
         {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--no-tags"), QStringLiteral("fetch.prune"),
          QStringLiteral("true"), QStringLiteral("fetch.pruneTags"), QStringLiteral("true")},
         true},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            const QString suffix = QString::number(++round);
            const QString light = QStringLiteral("moved") + suffix;
            const QString annotated = QStringLiteral("moved-annotated") + suffix;
            other->git({QStringLiteral("tag"), light});
            other->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("first"), annotated});
            push({QStringLiteral("refs/tags/") + light, QStringLiteral("refs/tags/") + annotated});
            auto [mine, theirs] = clones(server.url, c.config);
            if (c.config.contains(QStringLiteral("remote.origin.fetch"))) {
                for (const GitRepo* repo : {&mine, &theirs}) {
                    repo->git({QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("remote.origin.fetch"),
                               QStringLiteral("+refs/heads/*:refs/remotes/origin/*")});
                }
            }
            const QString lightBefore = mine.revParse(QStringLiteral("refs/tags/") + light);
            const QString annotatedBefore = mine.revParse(QStringLiteral("refs/tags/") + annotated);
            other->commitFile(QStringLiteral("moved.txt"), suffix.toUtf8());
            other->git({QStringLiteral("tag"), QStringLiteral("-f"), light});
            other->git({QStringLiteral("tag"), QStringLiteral("-f"), QStringLiteral("-a"), QStringLiteral("-m"),
                        QStringLiteral("second"), annotated});
            push({QStringLiteral("main"), QStringLiteral("--force"), QStringLiteral("refs/tags/") + light,
                  QStringLiteral("refs/tags/") + annotated});

            const GitRepo probe = theirs.copy();
            const bool gitRefused = probe.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")}).exitCode != 0;
            ASSERT_EQ(gitRefused, c.refused);
            fetchBoth(mine, theirs);
            EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), other->revParse(QStringLiteral("main")));
            if (c.refused || c.config.isEmpty()) {
                EXPECT_EQ(mine.revParse(QStringLiteral("refs/tags/") + light), lightBefore);
                EXPECT_EQ(mine.revParse(QStringLiteral("refs/tags/") + annotated), annotatedBefore);
            }
        }
    }
}

// A server with thousands of refs: every tag on a fetched commit is followed,
// lightweight ones and annotated ones whose tag objects the clone lacks.
TEST_F(FetchRefs, ThousandsOfTagsOnFetchedCommits) {
    const Served server = servers().first();
    auto [mine, theirs] = clones(server.url);
    const QByteArray tip = other->revParse(QStringLiteral("main")).toUtf8();
    const QByteArray parent = other->revParse(QStringLiteral("main~1")).toUtf8();
    QByteArray lightweight;
    QByteArray annotated;
    for (int n = 0; n < 1500; ++n) {
        const QByteArray target = n % 2 ? tip : parent;
        lightweight += "create refs/tags/light-" + QByteArray::number(n) + ' ' + target + '\n';
        const QByteArray message = "release " + QByteArray::number(n) + '\n';
        annotated += "tag annotated-" + QByteArray::number(n) + "\nfrom " + target +
                     "\ntagger Tia Tagger <tia@example.com> 1700000000 +0000\ndata " +
                     QByteArray::number(message.size()) + '\n' + message + '\n';
    }
    other->git({QStringLiteral("update-ref"), QStringLiteral("--stdin")}, lightweight);
    other->git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, annotated);
    push({QStringLiteral("--tags")});
    fetchBoth(mine, theirs);
    const QString refs = refsOf(mine);
    EXPECT_TRUE(refs.contains(QStringLiteral("refs/tags/annotated-1499 ")));
    EXPECT_TRUE(refs.contains(QStringLiteral("refs/tags/light-1499 ")));
}

// Pruning as git reads the configuration: branches with prune, tags only with
// pruneTags too; the remote's own setting before fetch.*; pruneTags alone
// fetches every tag and removes nothing.
TEST_P(FetchRefsOver, PruningFollowsTheConfiguration) {
    struct Case {
        const char* name;
        QStringList config;
        bool branchGone;
        bool tagGone;
    };
    const Case cases[] = {
        {"nothing set", {}, false, false},
        {"fetch.prune", {QStringLiteral("fetch.prune"), QStringLiteral("true")}, true, false},
        {"fetch.prune and fetch.pruneTags",
         {QStringLiteral("fetch.prune"), QStringLiteral("true"), QStringLiteral("fetch.pruneTags"), QStringLiteral("true")},
         true, true},
        {"remote.origin.prune and remote.origin.pruneTags",
         {QStringLiteral("remote.origin.prune"), QStringLiteral("true"), QStringLiteral("remote.origin.pruneTags"),
          QStringLiteral("true")},
         true, true},
        {"the remote's setting wins",
         {QStringLiteral("fetch.prune"), QStringLiteral("true"), QStringLiteral("fetch.pruneTags"), QStringLiteral("true"),
          QStringLiteral("remote.origin.pruneTags"), QStringLiteral("false")},
         true, false},
        {"fetch.pruneTags alone", {QStringLiteral("fetch.pruneTags"), QStringLiteral("true")}, false, false},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            const QString suffix = QString::number(++round);
            const QString branch = QStringLiteral("gone") + suffix;
            const QString annotated = QStringLiteral("old") + suffix;
            const QString light = QStringLiteral("light") + suffix;
            other->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("old"), annotated});
            other->git({QStringLiteral("tag"), light, QStringLiteral("main~1")});
            push({QStringLiteral("main:") + branch, QStringLiteral("refs/tags/") + annotated,
                  QStringLiteral("refs/tags/") + light});
            auto [mine, theirs] = clones(server.url, c.config);
            // A tag only here stays unless tags are pruned, as with git.
            for (const GitRepo* repo : {&mine, &theirs}) repo->git({QStringLiteral("tag"), QStringLiteral("mine") + suffix});
            push({QStringLiteral("--delete"), branch, QStringLiteral("refs/tags/") + annotated,
                  QStringLiteral("refs/tags/") + light});
            // A new tag on the server, fetched in any case (pruneTags alone: every tag).
            other->git({QStringLiteral("tag"), QStringLiteral("new") + suffix, QStringLiteral("main~1")});
            push({QStringLiteral("refs/tags/new") + suffix});

            fetchBoth(mine, theirs);
            const QString refs = refsOf(mine);
            EXPECT_EQ(refs.contains(QStringLiteral("refs/remotes/origin/") + branch + u' '), !c.branchGone);
            EXPECT_EQ(refs.contains(QStringLiteral("refs/tags/") + annotated + u' '), !c.tagGone);
            EXPECT_EQ(refs.contains(QStringLiteral("refs/tags/") + light + u' '), !c.tagGone);
            EXPECT_EQ(refs.contains(QStringLiteral("refs/tags/mine") + suffix + u' '), !c.tagGone);
        }
    }
}

// The tags the following takes, from a listing as libgit2 gives it: missing
// refs whose object or target is here.
TEST(TagsToFollow, OnlyMissingTagsWhoseTargetIsHere) {
    GitRepo repo;
    const QString here = repo.commitFile(QStringLiteral("a.txt"), "a\n");
    repo.git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("x"), QStringLiteral("present")});
    const QString presentTag = repo.revParse(QStringLiteral("refs/tags/present"));
    git::ensureLibgit2();
    const git::Repository handle = git::openRepository(repo.path());
    const git_oid commit = git::oidFromString(here);
    const git_oid tagHere = git::oidFromString(presentTag);
    const git_oid missing = git::oidFromString(QStringLiteral("1111111111111111111111111111111111111111"));
    const git_oid missing2 = git::oidFromString(QStringLiteral("2222222222222222222222222222222222222222"));
    git_remote_head list[] = {
        {0, missing, {}, const_cast<char*>("refs/tags/follow"), nullptr},
        {0, commit, {}, const_cast<char*>("refs/tags/follow^{}"), nullptr},
        {0, missing, {}, const_cast<char*>("refs/tags/present"), nullptr},  // a tag of that name is here
        {0, commit, {}, const_cast<char*>("refs/tags/present^{}"), nullptr},
        {0, tagHere, {}, const_cast<char*>("refs/tags/object-here"), nullptr},  // only the ref is missing
        {0, commit, {}, const_cast<char*>("refs/tags/object-here^{}"), nullptr},
        {0, commit, {}, const_cast<char*>("refs/tags/light-here"), nullptr},
        {0, missing, {}, const_cast<char*>("refs/tags/elsewhere"), nullptr},
        {0, missing2, {}, const_cast<char*>("refs/tags/elsewhere^{}"), nullptr},
        {0, missing2, {}, const_cast<char*>("refs/tags/light-elsewhere"), nullptr},
        {0, missing, {}, const_cast<char*>("refs/heads/follow"), nullptr},
        {0, missing, {}, const_cast<char*>("refs/tags/bad..name"), nullptr},
        {0, commit, {}, const_cast<char*>("refs/tags/bad..name^{}"), nullptr},
    };
    std::vector<const git_remote_head*> heads;
    for (const auto& head : list) heads.push_back(&head);
    QStringList followed;
    for (const git::FollowedTag& tag : git::tagsToFollow(handle.get(), heads.data(), heads.size())) {
        followed.append(QString::fromLatin1(tag.name) + (tag.present ? QStringLiteral(" here ") : QStringLiteral(" fetch ")) +
                        git::oidToString(&tag.id));
    }
    EXPECT_EQ(followed, QStringList({QStringLiteral("refs/tags/follow fetch 1111111111111111111111111111111111111111"),
                                     QStringLiteral("refs/tags/object-here here ") + presentTag,
                                     QStringLiteral("refs/tags/light-here here ") + here}));
}

// A boolean setting git's fetch reads that is not a boolean stops git's fetch and
// pull before they transfer anything ("bad boolean config value"), for any
// remote's settings, not only those of the remote fetched; the engine stops with
// git's words and moves no ref, in every operation that fetches. The core settings
// a transfer reads count too, and so do the submodule settings of the fetch; valid
// spellings of true and false (and "always", "on-demand" where taken) go through.
TEST_F(FetchRefs, ABadBooleanStopsTheFetchAsItStopsGits) {
    struct Case {
        const char* key;
        const char* value;
        bool refused;
    };
    const Case cases[] = {
        {"fetch.pruneTags", "maybe", true},
        {"fetch.prune", "maybe", true},
        {"remote.origin.prune", "maybe", true},
        {"remote.origin.pruneTags", "2x", true},
        {"remote.Other.prune", "maybe", true},
        {"fetch.showForcedUpdates", "maybe", true},
        {"fetch.writeCommitGraph", "maybe", true},
        {"remote.origin.skipFetchAll", "maybe", true},
        {"remote.origin.skipDefaultUpdate", "maybe", true},
        {"fetch.recurseSubmodules", "maybe", true},
        {"submodule.recurse", "maybe", true},
        {"core.logAllRefUpdates", "maybe", true},
        {"core.fileMode", "maybe", true},
        {"core.symlinks", "maybe", true},
        {"core.ignoreCase", "maybe", true},
        {"core.precomposeUnicode", "maybe", true},
        {"core.protectHFS", "maybe", true},
        {"core.protectNTFS", "maybe", true},
        {"core.fsyncObjectFiles", "maybe", true},
        {"core.sparseCheckout", "maybe", true},
        {"core.sparseCheckoutCone", "maybe", true},
        {"core.trustCtime", "maybe", true},
        {"core.bare", "maybe", true},
        {"fetch.pruneTags", "off", false},
        {"fetch.prune", "yes", false},
        {"fetch.recurseSubmodules", "on-demand", false},
        {"core.logAllRefUpdates", "always", false},
    };
    const Served server = servers().first();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        auto [mine, theirs] = clones(server.url, {QString::fromLatin1(c.key), QString::fromLatin1(c.value)});
        other->commitFile(QStringLiteral("bool.txt"), QByteArray(c.key) + c.value);
        push({QStringLiteral("main")});
        const GitResult byGit = theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
        ASSERT_EQ(byGit.exitCode != 0, c.refused) << byGit.err.toStdString();
        if (!c.refused) {
            await(gitService().fetch(mine.path(), nullptr));
            EXPECT_EQ(refsOf(mine), refsOf(theirs));
            continue;
        }
        // "fatal: bad boolean config value 'maybe' for 'fetch.prunetags'"; the
        // setting for submodules has words of its own.
        const QString said = byGit.err.trimmed().section(QStringLiteral("fatal: "), 1);
        EXPECT_TRUE(said.startsWith(QStringLiteral("bad boolean config value")) ||
                    said == QStringLiteral("bad fetch.recursesubmodules argument: maybe"))
            << byGit.err.toStdString();
        const auto e = gitError(gitService().fetch(mine.path(), nullptr));
        ASSERT_TRUE(e);
        EXPECT_EQ(QString::fromUtf8(e->what()), said);
        const auto pulled = gitError(gitService().pull(mine.path(), nullptr, PullMode::merge,
                                                       QStringLiteral("tia@example.com"), QStringLiteral("Tia")));
        ASSERT_TRUE(pulled);
        EXPECT_EQ(QString::fromUtf8(pulled->what()), said);
        const auto updated = gitError(gitService().updateBranches(mine.path(), nullptr, std::nullopt));
        ASSERT_TRUE(updated);
        EXPECT_EQ(QString::fromUtf8(updated->what()), said);
        // git reads no refs while a core setting is bad.
        for (const GitRepo* repo : {&mine, &theirs}) {
            // From outside: git opens no repository whose core.bare it cannot read.
            runGit(dir.path(), {QStringLiteral("config"), QStringLiteral("--file"), repo->file(QStringLiteral(".git/config")),
                                QStringLiteral("--unset"), QString::fromLatin1(c.key)});
        }
        EXPECT_EQ(refsOf(mine), refsOf(theirs));
    }
}

// git's clone reads the user's settings: a core setting or one of any remote that
// is not a boolean stops it before it makes the folder; the settings of the fetch
// do not. The engine's clone stops where git's does, in git's words.
TEST_P(FetchRefsOver, ABadBooleanInTheUsersSettingsStopsTheCloneAsItStopsGits) {
    struct Case {
        const char* key;
        const char* value;
        bool refused;
    };
    const Case cases[] = {
        {"core.logAllRefUpdates", "maybe", true},
        {"core.fileMode", "maybe", true},
        {"core.fsyncObjectFiles", "maybe", true},
        {"remote.origin.prune", "maybe", true},
        {"remote.upstream.pruneTags", "maybe", true},
        {"fetch.prune", "maybe", false},
        {"fetch.recurseSubmodules", "maybe", false},
        {"fetch.fsckObjects", "maybe", true},
        {"transfer.fsckObjects", "maybe", true},
        {"fetch.writeCommitGraph", "maybe", true},
        {"core.bare", "maybe", true},
        {"core.logAllRefUpdates", "always", false},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.key + "=" + c.value);
            const QString key = QString::fromLatin1(c.key);
            ASSERT_EQ(runGit(dir.path(), {QStringLiteral("config"), QStringLiteral("--global"), key,
                                          QString::fromLatin1(c.value)}).exitCode, 0);
            const struct Unset {
                QString folder;
                QString key;
                ~Unset() { runGit(folder, {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--unset"), key}); }
            } unset{dir.path(), key};
            const QString suffix = QString::number(++round);
            const QString theirs = dir.file(QStringLiteral("cloned-by-git") + suffix);
            const QString ours = dir.file(QStringLiteral("cloned-by-engine") + suffix);
            const GitResult byGit = runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url, theirs});
            ASSERT_EQ(byGit.exitCode != 0, c.refused) << byGit.err.toStdString();
            const Outcome byEngine = outcomeOf(gitService().clone(nullptr, ours, server.url));
            EXPECT_EQ(byEngine.succeeded, !c.refused) << byEngine.said.toStdString();
            EXPECT_EQ(QFileInfo::exists(ours), QFileInfo::exists(theirs));
            if (c.refused) {
                const auto firstFatal = [](const GitResult& r) {
                    return r.err.trimmed().section(QStringLiteral("fatal: "), 1, 1).trimmed();
                };
                QString said = firstFatal(byGit);
                if (!said.startsWith(QStringLiteral("bad boolean"))) {
                    // The server read the user's settings too and failed first: git then
                    // reports the broken connection. Its own words come from a clone that
                    // alone reads the setting.
                    runGit(dir.path(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--unset"), key});
                    said = firstFatal(runGit(dir.path(), {QStringLiteral("-c"), key + u'=' + QString::fromLatin1(c.value),
                                                          QStringLiteral("clone"), QStringLiteral("-q"), server.url,
                                                          dir.file(QStringLiteral("words") + suffix)}));
                }
                EXPECT_EQ(byEngine.said, said);
                continue;
            }
            EXPECT_EQ(allRefsOf(GitRepo(ours, false)), allRefsOf(GitRepo(theirs, false)));
            // The clone's own configuration has git's sections, and no trace of the user's settings.
            EXPECT_EQ(sectionsOf(ours), sectionsOf(theirs));
        }
    }
}

// A negative refspec ("^refs/heads/skip*") leaves the refs it matches out of the
// fetch: git neither makes nor moves their remote-tracking refs and fetches the
// rest; so does the engine, over git daemon and http-backend, and its push
// still finds the remote.
TEST_P(FetchRefsOver, ANegativeRefspecLeavesItsRefsOut) {
    int round = 0;
    for (const Served& server : servers()) {
        SCOPED_TRACE(server.name);
        const QString suffix = QString::number(++round);
        push({QStringLiteral("main:refs/heads/skip-old") + suffix});
        auto [mine, theirs] = clones(server.url);
        for (const GitRepo* repo : {&mine, &theirs}) {
            repo->git({QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("remote.origin.fetch"),
                       QStringLiteral("^refs/heads/skip*")});
        }
        other->commitFile(QStringLiteral("n.txt"), suffix.toUtf8());
        push({QStringLiteral("main"), QStringLiteral("main:refs/heads/keep") + suffix,
              QStringLiteral("main:refs/heads/skip-new") + suffix, QStringLiteral("+main:refs/heads/skip-old") + suffix});

        fetchBoth(mine, theirs);
        const QString refs = refsOf(mine);
        EXPECT_TRUE(refs.contains(QStringLiteral("refs/remotes/origin/keep") + suffix + u' ')) << refs.toStdString();
        EXPECT_FALSE(refs.contains(QStringLiteral("refs/remotes/origin/skip-new") + suffix)) << refs.toStdString();
        EXPECT_NE(mine.revParse(QStringLiteral("origin/skip-old") + suffix), other->revParse(QStringLiteral("main")));
        EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), other->revParse(QStringLiteral("main")));

        // The push over git daemon; http-backend here takes no pushes.
        if (QByteArray(server.name) == "git daemon") {
            mine.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("pushed") + suffix});
            await(gitService().push(mine.path(), nullptr));
            EXPECT_EQ(served->revParse(QStringLiteral("refs/heads/pushed") + suffix), mine.revParse(QStringLiteral("HEAD")));
        }
    }
}

// A refspec without "+" moves no ref to a commit that does not descend from the
// one it holds: git refuses ("! [rejected] ... (non-fast-forward)"), updates the
// other refs and fails, in every operation that fetches; libgit2 skipped such a
// ref without a word, or moved it where refspecs were passed (pruneTags, --tags).
// With "+" the ref moves and nothing fails.
TEST_P(FetchRefsOver, ARefThatDoesNotFastForwardIsRejectedAsGitRejectsIt) {
    struct Case {
        const char* name;
        QStringList config;
    };
    const QString unforced = QStringLiteral("refs/heads/*:refs/remotes/origin/*");
    const Case cases[] = {
        {"a refspec without +", {QStringLiteral("remote.origin.fetch"), unforced}},
        {"a refspec without + and pruneTags",
         {QStringLiteral("remote.origin.fetch"), unforced, QStringLiteral("fetch.prune"), QStringLiteral("true"),
          QStringLiteral("fetch.pruneTags"), QStringLiteral("true")}},
        {"a refspec without + and --tags",
         {QStringLiteral("remote.origin.fetch"), unforced, QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--tags")}},
        {"a refspec with +", {}},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            for (const Caller& caller : fetchingCallers()) {
                SCOPED_TRACE(std::string(server.name) + ", " + c.name + ", " + caller.name);
                const QString suffix = QString::number(++round);
                const QString rewritten = QStringLiteral("rewritten") + suffix;
                push({QStringLiteral("main:refs/heads/") + rewritten});
                auto [mine, theirs] = clones(server.url, c.config);
                // The server's branch rewritten, main moved on, a new branch.
                other->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), rewritten,
                            QStringLiteral("main~1")});
                other->commitFile(QStringLiteral("rewritten.txt"), suffix.toUtf8());
                other->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("main")});
                other->commitFile(QStringLiteral("main.txt"), suffix.toUtf8());
                push({QStringLiteral("--force"), rewritten, QStringLiteral("main"),
                      QStringLiteral("main:refs/heads/new") + suffix});

                expectAsGit(caller, mine, theirs);
                EXPECT_EQ(mine.revParse(QStringLiteral("origin/new") + suffix), other->revParse(QStringLiteral("main")));
            }
        }
    }
}

// git fetches into no branch that a worktree has checked out ("refusing to fetch
// into branch ... checked out at ..."), nor into one a rebase or a bisection will
// return to, and stops before it fetches anything; the engine moved the branch
// and left the files behind, so that the status showed the server's change
// reverted. git's pull lets its fetch move the branch and brings the working tree
// after it.
TEST_P(FetchRefsOver, NoFetchMovesACheckedOutBranch) {
    struct Case {
        const char* name;
        QString refspec;
        std::function<void(const GitRepo&)> prepare;
        bool pull;  // git's pull goes on, to compare with
    };
    const Case cases[] = {
        {"the branch checked out here", QStringLiteral("refs/heads/main:refs/heads/main"), [](const GitRepo&) {}, true},
        {"a branch checked out in another worktree", QStringLiteral("refs/heads/*:refs/heads/*"),
         [](const GitRepo& repo) {
             repo.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("--detach")});
             repo.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), repo.path() + QStringLiteral("-side"),
                       QStringLiteral("main")});
         },
         false},
        {"the branch a rebase returns to", QStringLiteral("refs/heads/main:refs/heads/main"),
         [](const GitRepo& repo) {
             const GitResult stopped = repo.tryGit({QStringLiteral("rebase"), QStringLiteral("--exec"), QStringLiteral("false"),
                                                    QStringLiteral("HEAD~1")});
             ASSERT_NE(stopped.exitCode, 0);
             ASSERT_TRUE(QFileInfo::exists(repo.path() + QStringLiteral("/.git/rebase-merge"))) << stopped.err.toStdString();
         },
         false},
        {"the branch a bisection returns to", QStringLiteral("refs/heads/main:refs/heads/main"),
         [](const GitRepo& repo) {
             repo.git({QStringLiteral("bisect"), QStringLiteral("start"), QStringLiteral("HEAD"), QStringLiteral("HEAD~3")});
             ASSERT_NE(repo.tryGit({QStringLiteral("symbolic-ref"), QStringLiteral("-q"), QStringLiteral("HEAD")}).exitCode, 0);
         },
         false},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            for (const Caller& caller : fetchingCallers()) {
                if (QByteArray(caller.name) == "pull" && !c.pull) continue;
                SCOPED_TRACE(std::string(server.name) + ", " + c.name + ", " + caller.name);
                const QString suffix = QString::number(++round);
                // History enough for a bisection to stop halfway.
                for (const char* name : {"x.txt", "y.txt"}) other->commitFile(QString::fromLatin1(name), suffix.toUtf8());
                push({QStringLiteral("main")});
                auto [mine, theirs] = clones(server.url);
                for (const GitRepo* repo : {&mine, &theirs}) {
                    repo->git({QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("remote.origin.fetch"), c.refspec});
                    c.prepare(*repo);
                }
                other->commitFile(QStringLiteral("checked-out.txt"), suffix.toUtf8());
                push({QStringLiteral("main")});
                const QString before = mine.revParse(QStringLiteral("refs/heads/main"));

                expectAsGit(caller, mine, theirs);
                if (QByteArray(caller.name) != "pull") {
                    EXPECT_EQ(mine.revParse(QStringLiteral("refs/heads/main")), before);
                } else {
                    EXPECT_EQ(mine.head(), other->revParse(QStringLiteral("main")));
                    EXPECT_EQ(mine.read(QStringLiteral("checked-out.txt")), suffix.toUtf8());
                }
            }
        }
    }
}

// With a negative refspec and pruning, git keeps the remote-tracking refs of the
// refs it leaves out, even those the server no longer has (the prune knows the
// exclusions), prunes the rest, and asks for no object that only a left-out ref
// needs: every operation that fetches ends with git's refs and git's objects.
TEST_P(FetchRefsOver, ANegativeRefspecKeepsItsRefsThroughPruning) {
    int round = 0;
    for (const Served& server : servers()) {
        for (const Caller& caller : fetchingCallers()) {
            SCOPED_TRACE(std::string(server.name) + ", " + caller.name);
            const QString suffix = QString::number(++round);
            const QString gone = QStringLiteral("skip/gone") + suffix;
            const QString kept = QStringLiteral("skip/kept") + suffix;
            const QString pruned = QStringLiteral("pruned") + suffix;
            push({QStringLiteral("main:refs/heads/") + gone, QStringLiteral("main:refs/heads/") + kept,
                  QStringLiteral("main:refs/heads/") + pruned});
            auto [mine, theirs] = clones(server.url, {QStringLiteral("fetch.prune"), QStringLiteral("true")});
            for (const GitRepo* repo : {&mine, &theirs}) {
                repo->git({QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("remote.origin.fetch"),
                           QStringLiteral("^refs/heads/skip/*")});
            }
            // Gone on the server, and a commit only a left-out branch leads to.
            push({QStringLiteral("--delete"), gone, pruned});
            other->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("skip/new") + suffix});
            const QString onlyLeftOut = other->commitFile(QStringLiteral("left-out.txt"), suffix.toUtf8());
            other->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("main")});
            push({QStringLiteral("skip/new") + suffix});

            expectAsGit(caller, mine, theirs);
            const QString refs = allRefsOf(mine);
            EXPECT_TRUE(refs.contains(QStringLiteral("refs/remotes/origin/") + gone + u' ')) << refs.toStdString();
            EXPECT_TRUE(refs.contains(QStringLiteral("refs/remotes/origin/") + kept + u' ')) << refs.toStdString();
            EXPECT_FALSE(refs.contains(QStringLiteral("refs/remotes/origin/") + pruned + u' ')) << refs.toStdString();
            const auto objects = [](const GitRepo& repo) {
                return repo.git({QStringLiteral("cat-file"), QStringLiteral("--batch-all-objects"),
                                 QStringLiteral("--batch-check=%(objectname) %(objecttype)")});
            };
            EXPECT_EQ(objects(mine), objects(theirs));
            EXPECT_FALSE(objects(mine).contains(onlyLeftOut));
        }
    }
}

// A server renamed a branch into a folder of its old name ("feat" to "feat/x").
// With pruning git removes origin/feat before it writes origin/feat/x; every
// operation that fetches ends with git's refs, and so does the fetch after it
// (a fetch that failed here once failed on every later fetch from the remote).
TEST_P(FetchRefsOver, PruningMakesRoomForABranchRenamedIntoAFolder) {
    int round = 0;
    for (const Served& server : servers()) {
        for (const Caller& caller : fetchingCallers()) {
            SCOPED_TRACE(std::string(server.name) + ", " + caller.name);
            const QString feat = QStringLiteral("feat") + QString::number(++round);
            push({QStringLiteral("main:refs/heads/") + feat});
            auto [mine, theirs] = clones(server.url, {QStringLiteral("fetch.prune"), QStringLiteral("true")});
            push({QStringLiteral("--delete"), feat});
            push({QStringLiteral("main:refs/heads/") + feat + QStringLiteral("/x")});

            expectAsGit(caller, mine, theirs);
            EXPECT_TRUE(allRefsOf(mine).contains(QStringLiteral("refs/remotes/origin/") + feat + QStringLiteral("/x ")));
            other->commitFile(QStringLiteral("later.txt"), feat.toUtf8());
            push({QStringLiteral("main")});
            expectAsGit(caller, mine, theirs);
            EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), other->revParse(QStringLiteral("main")));
        }
    }
}

// git's pull with rebase refuses changed tracked files before it transfers
// anything ("cannot pull with rebase: You have unstaged changes."): no
// remote-tracking ref moves, nothing in the working tree changes.
TEST_P(FetchRefsOver, APullWithRebaseOverChangesFetchesNothing) {
    struct Case {
        const char* name;
        bool staged;
    };
    const Case cases[] = {{"unstaged changes", false}, {"staged changes", true}};
    const Caller rebasing{"pull with rebase",
                          {QStringLiteral("pull"), QStringLiteral("--no-progress"), QStringLiteral("--rebase")},
                          [](const QString& path) {
                              return outcomeOf(gitService().pull(path, nullptr, PullMode::rebase,
                                                                 QStringLiteral("tia@example.com"), QStringLiteral("Tia")));
                          }};
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            const QString suffix = QString::number(++round);
            auto [mine, theirs] = clones(server.url);
            for (const GitRepo* repo : {&mine, &theirs}) {
                repo->write(QStringLiteral("README.md"), "changed " + suffix.toUtf8());
                if (c.staged) repo->git({QStringLiteral("add"), QStringLiteral("README.md")});
            }
            other->commitFile(QStringLiteral("server.txt"), suffix.toUtf8());
            push({QStringLiteral("main")});

            expectAsGit(rebasing, mine, theirs);
            EXPECT_NE(mine.revParse(QStringLiteral("origin/main")), other->revParse(QStringLiteral("main")));
            EXPECT_EQ(mine.read(QStringLiteral("README.md")), "changed " + suffix.toUtf8());
        }
    }
}

// An address with a password: git's clone and fetch keep the password in the
// repository's configuration and nowhere else (the reflogs and FETCH_HEAD name
// the address without it); the engine's leave the same files, and their reflogs
// and FETCH_HEAD say what git's say.
TEST_F(FetchRefs, APasswordInTheAddressStaysInTheConfiguration) {
    const QByteArray password = "s3cret-pw";
    const HttpsGitServer guarded(root.path(), trustedTestCa(), {{QStringLiteral("tia"), QString::fromLatin1(password)}},
                                 QStringLiteral("/git/"), true);
    ASSERT_TRUE(guarded.isRunning());
    QString url = guarded.url(QStringLiteral("origin.git"));
    url.replace(QStringLiteral("http://"), QStringLiteral("http://tia:") + QString::fromLatin1(password) + u'@');
    const QString theirs = dir.file(QStringLiteral("cloned-by-git"));
    const QString mine = dir.file(QStringLiteral("cloned-by-engine"));
    const GitResult byGit = runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, theirs});
    ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
    await(gitService().clone(nullptr, mine, url));
    other->commitFile(QStringLiteral("fetched.txt"), "fetched\n");
    push({QStringLiteral("main")});
    GitRepo(theirs, false).git({QStringLiteral("fetch"), QStringLiteral("-q")});
    await(gitService().fetch(mine, nullptr));

    // The files below .git that hold the password, by their path there.
    const auto holding = [&](const QString& repo) {
        QStringList found;
        QDirIterator files(repo + QStringLiteral("/.git"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(password)) {
                found.append(QDir(repo).relativeFilePath(file.fileName()));
            }
        }
        found.sort();
        return found;
    };
    EXPECT_EQ(holding(mine), holding(theirs));
    EXPECT_EQ(holding(mine), QStringList{QStringLiteral(".git/config")});
    // The messages of the reflogs, and FETCH_HEAD whole.
    const auto messages = [](const QString& repo, const QString& log) {
        QStringList lines;
        QFile file(repo + QStringLiteral("/.git/logs/") + log);
        if (!file.open(QIODevice::ReadOnly)) return QStringList{QStringLiteral("<no reflog>")};
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) lines.append(QString::fromUtf8(line.mid(line.indexOf('\t') + 1)));
        }
        return lines;
    };
    for (const QString& log : {QStringLiteral("HEAD"), QStringLiteral("refs/heads/main"), QStringLiteral("refs/remotes/origin/HEAD")}) {
        SCOPED_TRACE(log.toStdString());
        EXPECT_EQ(messages(mine, log), messages(theirs, log));
    }
    const auto fetchHead = [](const QString& repo) { return GitRepo(repo, false).read(QStringLiteral(".git/FETCH_HEAD")); };
    EXPECT_EQ(fetchHead(mine), fetchHead(theirs));
}

// FETCH_HEAD as git writes it: one line per ref the refspecs take and per tag the
// fetch followed, the address without ".git", and marked for merging only what
// the current branch merges, or, without an upstream, the ref of a first refspec
// without a pattern.
TEST_P(FetchRefsOver, FetchHeadIsWhatGitWrites) {
    struct Case {
        const char* name;
        QStringList config;
        std::function<void(const GitRepo&)> prepare;
    };
    const QString one = QStringLiteral("refs/heads/main:refs/remotes/origin/main");
    const QString all = QStringLiteral("+refs/heads/*:refs/remotes/origin/*");
    const auto onBranchWithoutUpstream = [](const GitRepo& repo) {
        repo.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("local")});
    };
    const Case cases[] = {
        {"the branch's upstream", {}, [](const GitRepo&) {}},
        {"a branch without upstream", {}, onBranchWithoutUpstream},
        {"a first refspec without a pattern", {QStringLiteral("remote.origin.fetch"), one}, onBranchWithoutUpstream},
        {"a first refspec without a pattern and an upstream", {QStringLiteral("remote.origin.fetch"), one}, [](const GitRepo&) {}},
        {"a detached HEAD", {}, [](const GitRepo& repo) {
             repo.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("--detach")});
         }},
        {"--tags", {QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--tags")}, [](const GitRepo&) {}},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            const QString suffix = QString::number(++round);
            auto [mine, theirs] = clones(server.url, c.config);
            for (const GitRepo* repo : {&mine, &theirs}) {
                if (c.config.contains(one)) {
                    repo->git({QStringLiteral("config"), QStringLiteral("--add"), QStringLiteral("remote.origin.fetch"), all});
                }
                c.prepare(*repo);
            }
            other->commitFile(QStringLiteral("head.txt"), suffix.toUtf8());
            other->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("r"), QStringLiteral("release") + suffix});
            other->git({QStringLiteral("tag"), QStringLiteral("light") + suffix, QStringLiteral("main~1")});
            push({QStringLiteral("main"), QStringLiteral("main:refs/heads/side") + suffix, QStringLiteral("refs/tags/release") + suffix,
                  QStringLiteral("refs/tags/light") + suffix});

            fetchBoth(mine, theirs);
            EXPECT_EQ(mine.read(QStringLiteral(".git/FETCH_HEAD")), theirs.read(QStringLiteral(".git/FETCH_HEAD")));
        }
    }
}

namespace {

// Every reflog's messages, HEAD's first, one ref a line: "ref: oldest|newer|…".
// Read from the files: git's reflog walk shows no entry of a tag object.
QString reflogsOf(const GitRepo& repo) {
    QStringList refs = {QStringLiteral("HEAD")};
    refs += repo.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)")}).split(u'\n', Qt::SkipEmptyParts);
    QString all;
    for (const QString& ref : refs) {
        QStringList messages;
        QFile file(repo.file(QStringLiteral(".git/logs/") + ref));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) messages.append(QString::fromUtf8(line.mid(line.indexOf('\t') + 1)));
            }
        }
        all += ref + QStringLiteral(": ") + messages.join(u'|') + u'\n';
    }
    return all;
}

}  // namespace

// Each ref a fetch moves gets git's own reflog message, by how it moved ("fetch
// origin: storing head", "…: fast-forward", "…: forced-update", "…: storing tag");
// in a pull the fetch says "pull", and so do the fast-forward and the rebase of
// the branch that follow it. The update of the branches moves a branch as git's
// "fetch origin <branch>:<branch>" does after the fetch.
TEST_P(FetchRefsOver, ReflogsSayWhatGitsSay) {
    const QString always = QStringLiteral("core.logAllRefUpdates");
    struct Case {
        const char* name;
        QStringList config;
        // On the server before the clone, and after it; the suffix keeps names apart.
        std::function<void(const QString& suffix)> before;
        std::function<void(const QString& suffix)> after;
        std::function<void(const GitRepo&, const QString& suffix)> local;
        std::function<QList<QStringList>(const QString& suffix)> byGit;
        std::function<void(const QString& path)> byEngine;
    };
    const auto nothing = [](const QString&) {};
    const auto nothingHere = [](const GitRepo&, const QString&) {};
    const auto fetchByGit = [](const QString&) {
        return QList<QStringList>{{QStringLiteral("fetch"), QStringLiteral("origin")}};
    };
    const auto fetchByEngine = [](const QString& path) { await(gitService().fetch(path, nullptr)); };
    const auto pullByGit = [](const char* setting) {
        return [setting](const QString&) {
            return QList<QStringList>{{QStringLiteral("-c"), QString::fromLatin1(setting), QStringLiteral("pull")}};
        };
    };
    const auto pullByEngine = [](PullMode mode) {
        return [mode](const QString& path) {
            await(gitService().pull(path, nullptr, mode, QStringLiteral("tia@example.com"), QStringLiteral("Tia")));
        };
    };
    const auto commitOnMain = [this](const QString& suffix) {
        other->commitFile(QStringLiteral("main.txt"), suffix.toUtf8());
        push({QStringLiteral("main")});
    };
    const auto commitHere = [](const GitRepo& repo, const QString& suffix) {
        repo.commitFile(QStringLiteral("here.txt"), suffix.toUtf8());
    };
    const auto side = [](const QString& suffix) { return QStringLiteral("side") + suffix; };
    const auto pushSide = [this, side](const QString& suffix) {
        push({QStringLiteral("main:refs/heads/") + side(suffix)});
    };
    // The side branch on a commit that does not descend from where it was.
    const auto forceSide = [this, side](const QString& suffix) {
        const QString tree = other->git({QStringLiteral("rev-parse"), QStringLiteral("main^{tree}")}).trimmed();
        const QString forced = other->git({QStringLiteral("commit-tree"), QStringLiteral("-p"), QStringLiteral("main~1"),
                                           QStringLiteral("-m"), QStringLiteral("forced"), tree}).trimmed();
        push({QStringLiteral("+") + forced + QStringLiteral(":refs/heads/") + side(suffix)});
    };
    const Case cases[] = {
        {"a new branch", {}, nothing, pushSide, nothingHere, fetchByGit, fetchByEngine},
        {"a fast-forward", {}, nothing, commitOnMain, nothingHere, fetchByGit, fetchByEngine},
        {"a forced update", {}, pushSide, forceSide, nothingHere, fetchByGit, fetchByEngine},
        {"a new tag", {always, QStringLiteral("always")}, nothing,
         [&](const QString& suffix) {
             other->commitFile(QStringLiteral("tagged.txt"), suffix.toUtf8());
             other->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("r"),
                         QStringLiteral("release") + suffix});
             push({QStringLiteral("main"), QStringLiteral("refs/tags/release") + suffix});
         },
         nothingHere, fetchByGit, fetchByEngine},
        {"a tag followed onto a commit here", {always, QStringLiteral("always")}, nothing,
         [&](const QString& suffix) {
             other->git({QStringLiteral("tag"), QStringLiteral("light") + suffix, QStringLiteral("main~1")});
             push({QStringLiteral("refs/tags/light") + suffix});
         },
         nothingHere, fetchByGit, fetchByEngine},
        {"all of it, pruning", {always, QStringLiteral("always"), QStringLiteral("fetch.prune"), QStringLiteral("true")},
         [&](const QString& suffix) {
             pushSide(suffix);
             push({QStringLiteral("main:refs/heads/gone") + suffix});
         },
         [&](const QString& suffix) {
             forceSide(suffix);
             push({QStringLiteral(":refs/heads/gone") + suffix, QStringLiteral("main:refs/heads/new") + suffix});
             other->git({QStringLiteral("tag"), QStringLiteral("light") + suffix, QStringLiteral("main~1")});
             push({QStringLiteral("refs/tags/light") + suffix});
             commitOnMain(suffix);
         },
         nothingHere, fetchByGit, fetchByEngine},
        {"a pull that fast-forwards", {}, nothing, commitOnMain, nothingHere, pullByGit("pull.ff=only"),
         pullByEngine(PullMode::fastForwardOnly)},
        // The engine's merge stops before its commit, as git's does with --no-commit.
        {"a pull that merges", {QStringLiteral("branch.main.mergeOptions"), QStringLiteral("--no-commit")}, nothing,
         commitOnMain, commitHere, pullByGit("pull.rebase=false"), pullByEngine(PullMode::merge)},
        {"a pull that rebases", {}, nothing, commitOnMain, commitHere, pullByGit("pull.rebase=true"),
         pullByEngine(PullMode::rebase)},
    };
    int round = 0;
    for (const Served& server : servers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server.name) + ", " + c.name);
            const QString suffix = QString::number(++round);
            c.before(suffix);
            auto [mine, theirs] = clones(server.url, c.config);
            for (const GitRepo* repo : {&mine, &theirs}) c.local(*repo, suffix);
            c.after(suffix);
            for (const QStringList& args : c.byGit(suffix)) theirs.git(args);
            c.byEngine(mine.path());
            EXPECT_EQ(reflogsOf(mine), reflogsOf(theirs));
        }
    }
}
