// Which servers a transfer reaches when "origin" has more than one address: the
// engine beside the git program, each with its own set of servers made alike
// and configured alike (several "url" values, several "pushurl" values,
// "insteadOf" and "pushInsteadOf"). git fetches from the first address and
// pushes to every push address.
#include "transfer_support.h"

#include <QFile>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Three servers "a", "b" and "c", each holding a branch of its own name, so
// that the remote-tracking refs tell which one a fetch reached.
struct Servers {
    QString prefix;  // the folder names' start, "git-" or "engine-"
    QString url(const GitDaemon& daemon, const QString& name) const {
        return daemon.url(prefix + name + QStringLiteral(".git"));
    }
};

class RemoteAddresses : public testing::Test {
protected:
    void SetUp() override {
        seed.commitFile(QStringLiteral("README.md"), "hello\n", QStringLiteral("initial"));
        for (const QString& prefix : {QStringLiteral("git-"), QStringLiteral("engine-")}) {
            for (const QString& name : letters) {
                const QString bare = root.file(prefix + name + QStringLiteral(".git"));
                runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), bare});
                runGit(bare, {QStringLiteral("branch"), QStringLiteral("only-") + name, QStringLiteral("main")});
            }
        }
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
    }

    // A clone of the seed whose "origin" is configured by `configure` for the
    // servers of `servers`.
    GitRepo cloneFor(const Servers& servers, const std::function<void(const GitRepo&, const Servers&)>& configure) const {
        GitRepo repo(clones.file(servers.prefix + QString::number(++made)), false);
        runGit(clones.path(), {QStringLiteral("clone"), QStringLiteral("-q"), seed.path(), repo.path()});
        repo.git({QStringLiteral("remote"), QStringLiteral("remove"), QStringLiteral("origin")});
        configure(repo, servers);
        return repo;
    }

    // The servers (by letter) that hold `ref` (a full name).
    QStringList holding(const Servers& servers, const QString& ref) const {
        QStringList found;
        for (const QString& name : letters) {
            const GitResult r = runGit(root.file(servers.prefix + name + QStringLiteral(".git")),
                                       {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                                        ref});
            if (r.exitCode == 0) found.append(name);
        }
        return found;
    }

    const QStringList letters = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    TempDir root;
    TempDir clones;
    GitRepo seed;
    std::unique_ptr<GitDaemon> daemon;
    mutable int made = 0;
};

QString remoteTrackingRefs(const GitRepo& repo) {
    return repo.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)"), QStringLiteral("refs/remotes")});
}

}  // namespace

// Fetch, push and push of another branch reach the servers git reaches; a user
// who mirrors to two servers updates both.
TEST_F(RemoteAddresses, TransfersReachTheServersGitReaches) {
    using Configure = std::function<void(const GitRepo&, const Servers&)>;
    const GitDaemon& d = *daemon;
    const auto set = [](const GitRepo& repo, const QString& key, const QString& value) {
        repo.git({QStringLiteral("config"), QStringLiteral("--add"), key, value});
    };
    const auto fetchAll = [](const GitRepo& repo) {
        repo.git({QStringLiteral("config"), QStringLiteral("remote.origin.fetch"),
                  QStringLiteral("+refs/heads/*:refs/remotes/origin/*")});
    };
    struct Case {
        const char* name;
        Configure configure;
    };
    const Case cases[] = {
        {"two addresses",
         [&](const GitRepo& repo, const Servers& s) {
             set(repo, QStringLiteral("remote.origin.url"), s.url(d, QStringLiteral("a")));
             set(repo, QStringLiteral("remote.origin.url"), s.url(d, QStringLiteral("b")));
             fetchAll(repo);
         }},
        {"two push addresses",
         [&](const GitRepo& repo, const Servers& s) {
             set(repo, QStringLiteral("remote.origin.url"), s.url(d, QStringLiteral("c")));
             set(repo, QStringLiteral("remote.origin.pushurl"), s.url(d, QStringLiteral("a")));
             set(repo, QStringLiteral("remote.origin.pushurl"), s.url(d, QStringLiteral("b")));
             fetchAll(repo);
         }},
        {"insteadOf of equal length",
         [&](const GitRepo& repo, const Servers& s) {
             const QString base = s.url(d, QString()).chopped(4);  // git://127.0.0.1:P/<prefix>
             set(repo, QStringLiteral("url.") + base + QStringLiteral("b.insteadOf"), QStringLiteral("short:"));
             set(repo, QStringLiteral("url.") + base + QStringLiteral("c.insteadOf"), QStringLiteral("short:"));
             set(repo, QStringLiteral("remote.origin.url"), QStringLiteral("short:.git"));
             fetchAll(repo);
         }},
        {"insteadOf of equal length, its base seen before",
         [&](const GitRepo& repo, const Servers& s) {
             // Written by hand: git config would add the third value to the first section.
             const QString base = s.url(d, QString()).chopped(4);
             QFile config(repo.file(QStringLiteral(".git/config")));
             ASSERT_TRUE(config.open(QIODevice::Append));
             config.write(QStringLiteral("[url \"%1c\"]\n\tinsteadOf = other:\n[url \"%1b\"]\n\tinsteadOf = short:\n"
                                         "[url \"%1c\"]\n\tinsteadOf = short:\n").arg(base).toUtf8());
             config.close();
             set(repo, QStringLiteral("remote.origin.url"), QStringLiteral("short:.git"));
             fetchAll(repo);
         }},
        {"pushInsteadOf on the second address",
         [&](const GitRepo& repo, const Servers& s) {
             const QString base = s.url(d, QString()).chopped(4);
             set(repo, QStringLiteral("url.") + base + QStringLiteral("c.pushInsteadOf"), base + QStringLiteral("b"));
             set(repo, QStringLiteral("remote.origin.url"), s.url(d, QStringLiteral("a")));
             set(repo, QStringLiteral("remote.origin.url"), s.url(d, QStringLiteral("b")));
             fetchAll(repo);
         }},
    };
    const Servers byGit{QStringLiteral("git-")};
    const Servers byEngine{QStringLiteral("engine-")};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString suffix = QString::number(++round);
        const GitRepo theirs = cloneFor(byGit, c.configure);
        const GitRepo mine = cloneFor(byEngine, c.configure);

        ASSERT_EQ(theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")}).exitCode, 0);
        await(gitService().fetch(mine.path(), nullptr));
        EXPECT_EQ(remoteTrackingRefs(mine), remoteTrackingRefs(theirs));

        // The current branch, and another one by name.
        const QString current = QStringLiteral("current") + suffix;
        const QString named = QStringLiteral("named") + suffix;
        for (const GitRepo* repo : {&theirs, &mine}) {
            repo->git({QStringLiteral("branch"), named});
            repo->git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), current});
        }
        for (const QString& branch : {current, named}) {
            const GitResult pushed = theirs.tryGit({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), branch});
            ASSERT_EQ(pushed.exitCode, 0) << pushed.err.toStdString();
        }
        await(gitService().push(mine.path(), nullptr));
        await(gitService().pushBranch(mine.path(), named, nullptr));
        for (const QString& ref : {QStringLiteral("refs/heads/") + current, QStringLiteral("refs/heads/") + named}) {
            EXPECT_FALSE(holding(byGit, ref).isEmpty());
            EXPECT_EQ(holding(byEngine, ref), holding(byGit, ref)) << ref.toStdString();
        }
        // A tag goes where the branches went, and its deletion too.
        const QString tag = QStringLiteral("tag") + suffix;
        for (const GitRepo* repo : {&theirs, &mine}) repo->git({QStringLiteral("tag"), tag});
        theirs.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("refs/tags/") + tag});
        await(gitService().pushTag(mine.path(), tag, nullptr));
        theirs.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("--delete"), named});
        await(gitService().deleteRemoteBranch(mine.path(), named, nullptr));
        for (const QString& ref : {QStringLiteral("refs/tags/") + tag, QStringLiteral("refs/heads/") + named}) {
            EXPECT_EQ(holding(byEngine, ref), holding(byGit, ref)) << ref.toStdString();
        }
        EXPECT_EQ(remoteTrackingRefs(mine), remoteTrackingRefs(theirs));
    }
}
