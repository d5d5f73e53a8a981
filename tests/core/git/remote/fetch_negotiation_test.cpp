// What a fetch brings when the clone's own tips are old: the engine offers the
// server its newest commits first, so one new commit brings about what it needs,
// over the git protocol (one connection for the whole talk) and over HTTPS (one
// request per round), into a clone with old tags and branches and a local branch
// behind its upstream.
#include "core/git/transport/fetch_negotiation.h"
#include "core/git/transport/have_negotiator.h"
#include "core/git/libgit2_support.h"
#include "support/fast_import.h"
#include "support/loopback_servers.h"
#include "transfer_support.h"

#include <QFile>
#include <QRegularExpression>

using namespace zorvik;
using namespace zorvik::test;

namespace {

QByteArray pkt(const QByteArray& payload) {
    return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + payload;
}

QByteArray id(char c) { return QByteArray(40, c); }

}  // namespace

// The haves offered first: the newest commits reachable from any ref, by commit
// date, as git rev-list --all lists them, however long the history behind them.
TEST(FetchNegotiation, NewestLocalCommitsAreGitsNewest) {
    GitRepo repo;
    FastImport s;
    qint64 time = 1600000000;
    int main = 0;
    int side = 0;
    for (int n = 0; n < 40; ++n) {
        const QList<FastImport::FileChange> change = {{QStringLiteral("f%1.txt").arg(n % 7), QByteArray::number(n)}};
        main = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("main %1").arg(n), time += 60,
                        main ? QList<int>{main} : QList<int>{}, change);
        if (n == 10) side = main;
        if (n > 10 && n % 3 == 0) {
            side = s.commit(QStringLiteral("refs/heads/side"), QStringLiteral("side %1").arg(n), time += 60, {side}, change);
        }
        if (n == 20) s.reset(QStringLiteral("refs/tags/v1"), main);
        if (n == 25) s.reset(QStringLiteral("refs/remotes/origin/main"), main);
    }
    // A merge joins the side line, whose newest commits interleave with main's.
    s.commit(QStringLiteral("refs/heads/merged"), QStringLiteral("merge"), time += 60, {main, side}, {});
    ASSERT_TRUE(s.run(repo.path()));
    repo.git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("annotated"),
              QStringLiteral("v2"), QStringLiteral("side")});

    git::ensureLibgit2();
    const git::Repository handle = git::openRepository(repo.path());
    for (const int count : {1, 5, 17, 1000}) {
        SCOPED_TRACE(count);
        const QStringList expected =
            repo.git({QStringLiteral("rev-list"), QStringLiteral("--all"), QStringLiteral("-n"), QString::number(count)})
                .split(u'\n', Qt::SkipEmptyParts);
        QStringList ours;
        for (const QByteArray& id : git::newestLocalCommits(handle.get(), count)) ours.append(QString::fromLatin1(id));
        EXPECT_EQ(ours, expected);
    }
}

TEST(FetchNegotiation, RefsNoRepositoryCanStoreAreLeftOutOfTheAdvertisement) {
    const QByteArray caps = QByteArray("\0multi_ack side-band-64k", 24);
    const QByteArray longRef = "refs/heads/" + QByteArray(5000, 'x');
    struct Case {
        const char* name;
        QByteArray advertisement;
        QByteArray expected;
    };
    const QByteArray flush = "0000";
    const QByteArray service = pkt("# service=git-upload-pack\n") + flush;
    const Case cases[] = {
        {"nothing to leave out", pkt(id('a') + " HEAD" + caps + "\n") + pkt(id('a') + " refs/heads/main\n") + flush,
         pkt(id('a') + " HEAD" + caps + "\n") + pkt(id('a') + " refs/heads/main\n") + flush},
        {"a later line", pkt(id('a') + " HEAD" + caps + "\n") + pkt(id('b') + " " + longRef + "\n") +
                             pkt(id('c') + " " + longRef + "^{}\n") + pkt(id('a') + " refs/heads/main\n") + flush,
         pkt(id('a') + " HEAD" + caps + "\n") + pkt(id('a') + " refs/heads/main\n") + flush},
        {"the first line: its capabilities move on",
         service + pkt(id('b') + " " + longRef + caps + "\n") + pkt(id('a') + " refs/heads/main\n") + flush,
         service + pkt(id('a') + " refs/heads/main" + caps + "\n") + flush},
        {"the only line", pkt(id('b') + " " + longRef + caps + "\n") + flush,
         pkt(QByteArray(40, '0') + " capabilities^{}" + caps + "\n") + flush},
        {"a part of 255 characters is fine", pkt(id('a') + " refs/heads/" + QByteArray(255, 'y') + caps + "\n") + flush,
         pkt(id('a') + " refs/heads/" + QByteArray(255, 'y') + caps + "\n") + flush},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git::advertisementLength(c.advertisement), c.advertisement.size());
        EXPECT_EQ(git::withoutUnstorableRefs(c.advertisement), c.expected);
        // Incomplete: more has to be read first.
        EXPECT_EQ(git::advertisementLength(c.advertisement.left(c.advertisement.size() - 1)), -1);
    }
}

// The advertisement read a piece at a time, split at every byte: each scan goes
// on from where the last stopped and finds the end where a scan of the whole
// finds it, the HTTP service line and its flush passed over, what follows the
// refs (the rest of the stream) left alone.
TEST(FetchNegotiation, AnAdvertisementSplitAnywhereEndsWhereTheWholeEnds) {
    const QByteArray caps = QByteArray("\0multi_ack side-band-64k", 24);
    const QByteArray flush = "0000";
    const QByteArray refs = pkt(id('a') + " HEAD" + caps + "\n") + pkt(id('a') + " refs/heads/main\n") +
                            pkt(id('b') + " refs/heads/" + QByteArray(300, 'x') + "\n") + flush;
    const QByteArray service = pkt("# service=git-upload-pack\n") + flush;
    struct Case {
        const char* name;
        QByteArray stream;
        qsizetype end;
    };
    const Case cases[] = {
        {"git protocol", refs + "0032more after the refs", refs.size()},
        {"HTTP", service + refs + "PACK", service.size() + refs.size()},
        {"no refs", flush + "0008NAK\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(git::advertisementLength(c.stream), c.end);
        for (qsizetype split = 0; split <= c.stream.size(); ++split) {
            for (qsizetype second = split; second <= c.stream.size(); second += std::max<qsizetype>(1, c.stream.size() / 7)) {
                git::AdvertisementScan scan;
                const qsizetype first = scan.lengthIn(c.stream.left(split));
                EXPECT_EQ(first, split >= c.end ? c.end : -1) << split;
                if (first >= 0) continue;
                EXPECT_EQ(scan.lengthIn(c.stream.left(second)), second >= c.end ? c.end : -1) << split << ' ' << second;
                EXPECT_EQ(scan.lengthIn(c.stream), c.end) << split << ' ' << second;
            }
        }
    }
}

// git asks for the tags pointing into the pack only when it follows tags: the
// capability leaves the first want line, whatever its place in the list, and
// nothing else changes.
TEST(FetchNegotiation, IncludeTagLeavesTheWants) {
    const QByteArray flush = "0000";
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray expected;
    };
    const QByteArray haves = pkt("have " + id('c') + "\n") + flush;
    const Case cases[] = {
        {"among others",
         pkt("want " + id('a') + " multi_ack_detailed side-band-64k include-tag thin-pack ofs-delta agent=git/2.0\n") +
             pkt("want " + id('b') + "\n") + flush + haves,
         pkt("want " + id('a') + " multi_ack_detailed side-band-64k thin-pack ofs-delta agent=git/2.0\n") +
             pkt("want " + id('b') + "\n") + flush + haves},
        {"last, without a line end", pkt("want " + id('a') + " ofs-delta include-tag") + flush + pkt("done\n"),
         pkt("want " + id('a') + " ofs-delta") + flush + pkt("done\n")},
        {"not asked for", pkt("want " + id('a') + " ofs-delta\n") + flush, pkt("want " + id('a') + " ofs-delta\n") + flush},
        {"a word that only starts so", pkt("want " + id('a') + " include-tags\n") + flush,
         pkt("want " + id('a') + " include-tags\n") + flush},
        {"no wants", haves, haves},
        {"not pkt-lines", "include-tag", "include-tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git::withoutIncludeTag(c.request), c.expected);
    }
}

// A server whose history is shallow names the commits it lacks the parents of
// in "shallow" lines after its refs; a ref of that name does not count.
TEST(FetchNegotiation, AShallowHistoryIsToldByItsShallowLines) {
    const QByteArray caps = QByteArray("\0multi_ack side-band-64k shallow", 32);
    const QByteArray head = pkt(id('a') + " HEAD" + caps + "\n");
    EXPECT_TRUE(git::advertisesShallowHistory(head + pkt("shallow " + id('a') + "\n") + "0000"));
    EXPECT_TRUE(git::advertisesShallowHistory(pkt("# service=git-upload-pack\n") + "0000" + head +
                                              pkt("shallow " + id('a') + "\n") + pkt("shallow " + id('b') + "\n") + "0000"));
    EXPECT_FALSE(git::advertisesShallowHistory(head + "0000"));
    EXPECT_FALSE(git::advertisesShallowHistory(head + pkt(id('b') + " refs/heads/shallow\n") + "0000"));
}

TEST(FetchNegotiation, HaveLinesReorderedInPlace) {
    const QByteArray wants = pkt("want " + id('a') + " multi_ack_detailed side-band-64k\n") + "0000";
    struct Case {
        const char* name;
        QByteArray request;
        QList<QByteArray> newest;
        QByteArray expected;
    };
    const Case cases[] = {
        {"newest first, own haves after, count kept",
         wants + pkt("have " + id('1') + '\n') + pkt("have " + id('2') + '\n') + pkt("have " + id('3') + '\n') + "0000",
         {id('9'), id('2')},
         wants + pkt("have " + id('9') + '\n') + pkt("have " + id('2') + '\n') + pkt("have " + id('1') + '\n') + "0000"},
        {"more newest than haves",
         wants + pkt("have " + id('1') + '\n') + "0000",
         {id('8'), id('9')},
         wants + pkt("have " + id('8') + '\n') + "0000"},
        {"done after the haves stays",
         wants + pkt("have " + id('1') + '\n') + pkt("done\n"),
         {id('7')},
         wants + pkt("have " + id('7') + '\n') + pkt("done\n")},
        {"no haves: unchanged", wants + pkt("done\n"), {id('7')}, wants + pkt("done\n")},
        {"no newest: unchanged",
         wants + pkt("have " + id('1') + '\n') + "0000", {},
         wants + pkt("have " + id('1') + '\n') + "0000"},
        {"not pkt-lines: unchanged", "have " + id('1') + '\n', {id('7')}, "have " + id('1') + '\n'},
        {"cut short: unchanged", (wants + pkt("have " + id('1') + '\n')).chopped(3), {id('7')},
         (wants + pkt("have " + id('1') + '\n')).chopped(3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(git::withNewestHavesFirst(c.request, c.newest), c.expected) << c.name;
    }
}

namespace {

// main: 300 commits, each adding a file of its own; tags on the 40 oldest commits
// and a branch on the fifth, so that the oldest tips are many and far behind.
void seedHistory(GitRepo& seed) {
    FastImport stream;
    int tip = 0;
    qint64 time = 1600000000;
    for (int n = 0; n < 300; ++n) {
        tip = stream.commit(QStringLiteral("refs/heads/main"), QStringLiteral("commit %1").arg(n), time += 60,
                            tip ? QList<int>{tip} : QList<int>{},
                            {{QStringLiteral("f%1.txt").arg(n), QByteArray(1000, char('a' + n % 26)) + QByteArray::number(n)}});
        if (n < 40) stream.reset(QStringLiteral("refs/tags/old-%1").arg(n), tip);
        if (n == 5) stream.reset(QStringLiteral("refs/heads/old-branch"), tip);
    }
    ASSERT_TRUE(stream.run(seed.path()));
    seed.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("main")});
}

// Clones `url` (with git, or with the engine when credentials are needed) and keeps 25 local branches on its oldest commits; then the server's main grows by 30 commits that
// the engine fetches (its local main stays behind, as after any fetch without a
// merge), and by one more commit. Answers the objects the second fetch received
// beside the objects that one commit needs.
std::pair<qint64, qint64> fetchOneCommit(const QString& url, const QString& bare, GitCredentialsPtr credentials,
                                         const QString& newFile) {
    TempDir dir;
    const QString mine = dir.file(QStringLiteral("mine"));
    if (credentials) {
        await(gitService().clone(credentials, mine, url));
    } else {
        runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, mine});
    }
    // Old local branches whose names sort before everything else, so that the
    // first commits offered by name or by ref order would be old ones.
    GitRepo mineRepo(mine, false);
    for (int n = 0; n < 25; ++n) {
        mineRepo.git({QStringLiteral("branch"), QStringLiteral("archive/%1").arg(n, 2, 10, QChar(u'0')),
                      QStringLiteral("main~%1").arg(299 - n)});
    }
    const QString other = dir.file(QStringLiteral("other"));
    runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), bare, other});
    GitRepo otherRepo(other, false);
    for (int n = 0; n < 30; ++n) otherRepo.commitFile(newFile, QByteArray::number(n) + QByteArray(2000, 'x'));
    otherRepo.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    await(gitService().fetch(mine, credentials, nullptr, {}));
    const QString before = otherRepo.head();
    otherRepo.commitFile(newFile, "last\n");
    otherRepo.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    const QString needed = otherRepo.git({QStringLiteral("rev-list"), QStringLiteral("--objects"), QStringLiteral("--count"),
                                          QStringLiteral("main"), QStringLiteral("^") + before});

    GitProgress last;
    await(gitService().fetch(mine, credentials, nullptr, [&](const GitProgress& p) { last = p; }));
    EXPECT_EQ(mineRepo.revParse(QStringLiteral("origin/main")), otherRepo.head());
    return {last.total, needed.toLongLong()};
}

class FetchNegotiationPeers : public testing::Test {
protected:
    void SetUp() override {
        GitRepo seed;
        seedHistory(seed);
        bare = QDir(root.path()).filePath(QStringLiteral("repo.git"));
        runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), bare});
        runGit(seed.path(), {QStringLiteral("push"), QStringLiteral("-q"), bare, QStringLiteral("refs/tags/*:refs/tags/*"),
                             QStringLiteral("old-branch")});
    }

    // The repository over the git protocol (one connection for the whole talk) and
    // over HTTPS with a login (one request per round).
    struct Served {
        const char* name;
        QString url;
        GitCredentialsPtr credentials;
    };
    QList<Served> servers() {
        daemon = std::make_unique<GitDaemon>(root.path());
        https = std::make_unique<HttpsGitServer>(root.path(), trustedTestCa(),
                                                 QMap<QString, QString>{{QStringLiteral("alice"), QStringLiteral("s3cret")}});
        if (!daemon->isRunning() || !https->isRunning()) return {};
        const auto token = std::make_shared<TokenCredentials>(QStringLiteral("alice"), QStringLiteral("s3cret"));
        return {{"git protocol", daemon->url(QStringLiteral("repo.git")), nullptr},
                {"https", https->url(QStringLiteral("repo.git")), token}};
    }

    TempDir root;
    QString bare;
    std::unique_ptr<GitDaemon> daemon;
    std::unique_ptr<HttpsGitServer> https;
};

}  // namespace

TEST_F(FetchNegotiationPeers, OneNewCommitBringsWhatItNeeds) {
    const QList<Served> cases = servers();
    ASSERT_EQ(cases.size(), 2);
    for (const auto& c : cases) {
        const auto [received, needed] = fetchOneCommit(c.url, bare, c.credentials, QString::fromLatin1(c.name) + QStringLiteral(".txt"));
        EXPECT_GT(needed, 0) << c.name;
        // Had old commits been offered first, the server would send everything newer.
        EXPECT_LE(received, 2 * needed) << c.name << ": received " << received << ", needed " << needed;
    }
}

// Every stream the steering makes goes when its transfer ends. A push over the
// git protocol is the case that leaked: on closing, libgit2 asks for the
// upload-pack stream to say goodbye on and gets the push's own stream back.
TEST_F(FetchNegotiationPeers, TransfersLeaveNoStreamBehind) {
    const QList<Served> cases = servers();
    ASSERT_EQ(cases.size(), 2);
    for (const auto& c : cases) {
        const int before = git::steeredStreamsAlive();
        TempDir dir;
        const QString mine = dir.file(QStringLiteral("mine"));
        await(gitService().clone(c.credentials, mine, c.url));
        EXPECT_EQ(git::steeredStreamsAlive(), before) << c.name << ": clone";
        GitRepo mineRepo(mine, false);
        mineRepo.commitFile(QString::fromLatin1(c.name) + QStringLiteral(".txt"), "pushed\n");
        await(gitService().push(mine, c.credentials));
        EXPECT_EQ(git::steeredStreamsAlive(), before) << c.name << ": push";
        await(gitService().fetch(mine, c.credentials, nullptr, {}));
        EXPECT_EQ(git::steeredStreamsAlive(), before) << c.name << ": fetch";
        EXPECT_EQ(runGit(root.path(), {QStringLiteral("--git-dir=repo.git"), QStringLiteral("rev-parse"), QStringLiteral("main")}).out,
                  mineRepo.head()) << c.name;
    }
}

namespace {

// The objects the git program's fetch received, from its progress report.
qint64 objectsGitReceived(const QString& errors) {
    static const QRegularExpression done(
        QStringLiteral("(?:Receiving|Unpacking) objects: 100% \\((\\d+)/\\d+\\)[^\\r\\n]*done"));
    qint64 total = 0;
    auto it = done.globalMatch(errors);
    while (it.hasNext()) total += it.next().captured(1).toLongLong();
    return total;
}

// 3,000 commits: a main line with topic branches that fork off, grow beside it
// (interleaved in time) and half of which are merged back; tags on main every
// 150 commits. The tips are many and of every age, as in a real project.
void branchyHistory(GitRepo& seed) {
    FastImport s;
    constexpr int total = 3000;
    constexpr int topicLength = 60;
    int count = 0;
    int mainTip = 0;
    qint64 time = 1600000000;
    auto change = [&](int n) {
        return QList<FastImport::FileChange>{
            {QStringLiteral("d%1/f%2.txt").arg(n % 10).arg(n % 97), QByteArray::number(n) + '\n'}};
    };
    auto onMain = [&] {
        mainTip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("main %1").arg(count), time += 60,
                           mainTip ? QList<int>{mainTip} : QList<int>{}, change(count));
        if (++count % 150 == 0) s.reset(QStringLiteral("refs/tags/v%1").arg(count / 150), mainTip);
    };
    int topic = 0;
    while (count < total) {
        if (count > 0 && count % 250 == 0) {
            int topicTip = mainTip;
            for (int i = 0; i < topicLength; ++i) {
                topicTip = s.commit(QStringLiteral("refs/heads/topic-%1").arg(topic), QStringLiteral("topic %1").arg(i),
                                    time += 60, {topicTip}, change(count++));
                onMain();
            }
            if (topic % 2 == 0) {
                mainTip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("merge %1").arg(topic), time += 60,
                                   {mainTip, topicTip}, {});
                ++count;
            }
            ++topic;
            continue;
        }
        onMain();
    }
    ASSERT_TRUE(s.run(seed.path()));
    seed.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("main")});
}

// Commits on the clone's main that the server has not seen, fast-imported.
void commitLocally(const GitRepo& clone, int count, qint64& time) {
    FastImport stream;
    int tip = 0;
    for (int n = 0; n < count; ++n) {
        const QList<FastImport::FileChange> change = {
            {QStringLiteral("local/l%1.txt").arg(n % 13), QByteArray::number(n) + QByteArray(500, 'l')}};
        tip = tip ? stream.commit(QStringLiteral("refs/heads/main"), QStringLiteral("local %1").arg(n), time += 60, {tip},
                                  change)
                  : stream.commitOnto(QStringLiteral("refs/heads/main"), QStringLiteral("local %1").arg(n), time += 60,
                                      QStringLiteral("refs/heads/main^0"), change);
    }
    ASSERT_TRUE(stream.run(clone.path()));
    clone.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("main")});
}

}  // namespace

// Local commits the server lacks come first in the walk; with more of them than
// one round holds (25) or than libgit2 ever offers (300), the engine still finds
// the commits in common and receives what the git program receives for the same
// fetch from the same clone, over the git protocol and over HTTP.
TEST(FetchNegotiationAgainstGit, UnpushedCommitsDoNotWidenTheFetch) {
    TempDir root;
    GitRepo seed;
    branchyHistory(seed);
    const QString bare = QDir(root.path()).filePath(QStringLiteral("repo.git"));
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), bare});
    runGit(seed.path(), {QStringLiteral("push"), QStringLiteral("-q"), bare, QStringLiteral("refs/tags/*:refs/tags/*"),
                         QStringLiteral("refs/heads/*:refs/heads/*")});
    GitDaemon daemon(root.path());
    HttpsGitServer http(root.path(), trustedTestCa(), {}, QStringLiteral("/git/"), true);
    ASSERT_TRUE(daemon.isRunning());
    ASSERT_TRUE(http.isRunning());
    struct Served {
        const char* name;
        QString url;
    };
    const Served servers[] = {{"git protocol", daemon.url(QStringLiteral("repo.git"))},
                              {"http", http.url(QStringLiteral("repo.git"))}};
    qint64 time = 1700000000;
    for (const int unpushed : {25, 300}) {
        for (const Served& server : servers) {
            SCOPED_TRACE(QStringLiteral("%1 unpushed commits, %2").arg(unpushed).arg(QString::fromLatin1(server.name)).toStdString());
            TempDir dir;
            const QString minePath = dir.file(QStringLiteral("mine"));
            runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url, minePath});
            GitRepo mine(minePath, false);
            commitLocally(mine, unpushed, time);
            const GitRepo theirs = mine.copy();

            // The server's main grows by 40 commits (each a commit, two trees and a blob).
            FastImport grow;
            int tip = 0;
            for (int n = 0; n < 40; ++n) {
                const QList<FastImport::FileChange> change = {
                    {QStringLiteral("new/n%1.txt").arg(n), QByteArray::number(n) + server.name + QByteArray::number(unpushed)}};
                tip = tip ? grow.commit(QStringLiteral("refs/heads/main"), QStringLiteral("new %1").arg(n), time += 60,
                                        {tip}, change)
                          : grow.commitOnto(QStringLiteral("refs/heads/main"), QStringLiteral("new %1").arg(n),
                                            time += 60, QStringLiteral("refs/heads/main^0"), change);
            }
            ASSERT_TRUE(grow.run(bare));

            GitProgress last;
            await(gitService().fetch(mine.path(), nullptr, nullptr, [&](const GitProgress& p) { last = p; }));
            const GitResult git = runGit(theirs.path(), {QStringLiteral("fetch"), QStringLiteral("--progress"),
                                                         QStringLiteral("origin")});
            ASSERT_EQ(git.exitCode, 0) << git.err.toStdString();
            const qint64 gitReceived = objectsGitReceived(git.err);
            EXPECT_EQ(gitReceived, 160);
            EXPECT_EQ(last.total, gitReceived);
            EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), theirs.revParse(QStringLiteral("origin/main")));
            // Whole: every object of the new history is there.
            EXPECT_EQ(mine.git({QStringLiteral("rev-list"), QStringLiteral("--objects"), QStringLiteral("--count"),
                                QStringLiteral("origin/main")}),
                      theirs.git({QStringLiteral("rev-list"), QStringLiteral("--objects"), QStringLiteral("--count"),
                                  QStringLiteral("origin/main")}));
        }
    }
}

// Before the server answers anything, the haves follow from the clone and the
// server's refs alone: the first rounds must name the commits git names, in
// git's order (git sends two rounds over one connection before it reads an
// answer).
TEST(FetchNegotiationAgainstGit, FirstHavesAreGitsHaves) {
    TempDir root;
    GitRepo seed;
    branchyHistory(seed);
    const QString bare = QDir(root.path()).filePath(QStringLiteral("repo.git"));
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), bare});
    runGit(seed.path(), {QStringLiteral("push"), QStringLiteral("-q"), bare, QStringLiteral("refs/tags/*:refs/tags/*"),
                         QStringLiteral("refs/heads/*:refs/heads/*")});
    GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const QString url = daemon.url(QStringLiteral("repo.git"));
    TempDir dir;
    GitRepo mine(dir.file(QStringLiteral("mine")), false);
    runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, mine.path()});
    qint64 time = 1700000000;
    commitLocally(mine, 10, time);
    // Local branches on old commits and one topic gone from the server.
    mine.git({QStringLiteral("branch"), QStringLiteral("old"), QStringLiteral("v3")});
    runGit(bare, {QStringLiteral("branch"), QStringLiteral("-D"), QStringLiteral("topic-3")});
    FastImport grow;
    grow.commitOnto(QStringLiteral("refs/heads/main"), QStringLiteral("new"), time += 60, QStringLiteral("refs/heads/main^0"),
                    {{QStringLiteral("new.txt"), "new\n"}});
    ASSERT_TRUE(grow.run(bare));
    const GitRepo before = mine.copy();

    const QString trace = dir.file(QStringLiteral("trace"));
    const GitResult fetched = runGitWith(mine.path(), {QStringLiteral("-c"), QStringLiteral("protocol.version=0"),
                                                       QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")},
                                         {{QStringLiteral("GIT_TRACE_PACKET"), trace}});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err.toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList gits;
    static const QRegularExpression have(QStringLiteral("fetch> have ([0-9a-f]{40})"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto match = have.match(QString::fromLatin1(line));
        if (match.hasMatch()) gits.append(match.captured(1));
    }
    ASSERT_GE(gits.size(), 32);
    gits = gits.mid(0, 32);

    QList<git_oid> advertised;
    for (const QString& line : before.git({QStringLiteral("ls-remote"), url}).split(u'\n', Qt::SkipEmptyParts)) {
        advertised.append(git::oidFromString(line.left(40)));
    }
    git::ensureLibgit2();
    const git::Repository handle = git::openRepository(before.path());
    git::HaveNegotiator negotiator(handle.get(), advertised);
    QStringList ours;
    while (ours.size() < 32) {
        const std::optional<git_oid> next = negotiator.next();
        if (!next) break;
        ours.append(git::oidToString(&*next));
    }
    EXPECT_EQ(ours, gits);
}
