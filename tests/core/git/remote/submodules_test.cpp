// Submodule listing and update, checked against the git program; the credential
// rules against what an HTTPS server received.
#include "support/loopback_servers.h"
#include "support/repo_compare.h"
#include "core/git/worktree/fs_support.h"
#include "transfer_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A repository with one commit, to be used as a submodule.
std::unique_ptr<GitRepo> makeLibrary(const QByteArray& content) {
    auto repo = std::make_unique<GitRepo>();
    repo->commitFile(QStringLiteral("lib.txt"), content, QStringLiteral("library"));
    return repo;
}

void addSubmodule(const GitRepo& parent, const QString& url, const QString& path) {
    parent.git({QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"), QStringLiteral("submodule"),
                QStringLiteral("add"), QStringLiteral("-q"), url, path});
}

// Substate of every submodule from `git status --porcelain=v2`: "S<c><m><u>".
QMap<QString, QString> porcelainSubstates(const GitRepo& repo) {
    QMap<QString, QString> states;
    const QString out = repo.git({QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u' ');
        if (f.value(0) == QLatin1String("1") && f.value(2).startsWith(u'S')) states[f.last()] = f[2];
    }
    return states;
}

}  // namespace

TEST(Submodules, ListFlagsAgreeWithGit) {
    auto a = makeLibrary("a\n");
    auto b = makeLibrary("b\n");
    auto c = makeLibrary("c\n");
    auto d = makeLibrary("d\n");
    GitRepo parent;
    parent.commitFile(QStringLiteral("top.txt"), "top\n");
    addSubmodule(parent, a->path(), QStringLiteral("libs/a"));
    addSubmodule(parent, b->path(), QStringLiteral("B"));
    addSubmodule(parent, c->path(), QStringLiteral("c"));
    addSubmodule(parent, d->path(), QStringLiteral("d"));
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("subs")});
    // B: deinitialised; c: another commit checked out; d: untracked file inside.
    parent.git({QStringLiteral("submodule"), QStringLiteral("deinit"), QStringLiteral("-q"), QStringLiteral("B")});
    GitRepo(parent.file(QStringLiteral("c")), false).commitFile(QStringLiteral("more.txt"), "more\n");
    GitRepo(parent.file(QStringLiteral("d")), false).write(QStringLiteral("scratch.txt"), "x\n");

    const QList<SubmoduleInfo> list = await(gitService().submodules(parent.path()));
    ASSERT_EQ(list.size(), 4);
    QStringList paths;
    for (const auto& info : list) paths << info.path;
    EXPECT_EQ(paths, (QStringList{QStringLiteral("B"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("libs/a")}));

    // `git submodule status`: "-" uninitialised, "+" other commit checked out.
    QMap<QString, QChar> gitPrefix;
    for (const QString& line : parent.git({QStringLiteral("submodule"), QStringLiteral("status"), QStringLiteral("--recursive")})
                                   .split(u'\n', Qt::SkipEmptyParts)) {
        gitPrefix[line.mid(1).section(u' ', 1, 1)] = line.at(0);
    }
    const QMap<QString, QString> substates = porcelainSubstates(parent);
    for (const auto& info : list) {
        SCOPED_TRACE(info.path.toStdString());
        EXPECT_EQ(info.recordedId, parent.revParse(QStringLiteral("HEAD:") + info.path));
        EXPECT_EQ(info.initialized, gitPrefix[info.path] != u'-');
        EXPECT_EQ(info.commitChanged, gitPrefix[info.path] == u'+');
        const QString sub = substates.value(info.path, QStringLiteral("S..."));
        EXPECT_EQ(info.dirty, sub[2] == u'M' || sub[3] == u'U');
        if (info.initialized) {
            EXPECT_EQ(info.checkedOutId, GitRepo(parent.file(info.path), false).head());
        } else {
            EXPECT_EQ(info.checkedOutId, std::nullopt);
        }
    }
    EXPECT_FALSE(list[0].initialized);                          // B
    EXPECT_TRUE(list[1].commitChanged);                         // c
    EXPECT_TRUE(list[2].dirty);                                 // d
    EXPECT_TRUE(list[3].initialized && !list[3].dirty && !list[3].commitChanged);  // libs/a
}

TEST(Submodules, UpdateInitialisesAndHonoursTheList) {
    auto a = makeLibrary("a\n");
    auto b = makeLibrary("b\n");
    auto inner = makeLibrary("inner\n");
    addSubmodule(*a, inner->path(), QStringLiteral("inner"));
    a->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("nested")});
    GitRepo parent;
    addSubmodule(parent, a->path(), QStringLiteral("a"));
    addSubmodule(parent, b->path(), QStringLiteral("b"));
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("subs")});

    TempDir dir;
    const QString path = dir.file(QStringLiteral("clone"));
    runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), parent.path(), path});
    GitRepo clone(path, false);
    ASSERT_FALSE(await(gitService().submodules(path))[0].initialized);

    // Only "a" at the top, but everything below it.
    EXPECT_EQ(await(gitService().updateSubmodules(path, nullptr, QStringList{QStringLiteral("a")})), 2);
    EXPECT_EQ(clone.read(QStringLiteral("a/lib.txt")), QByteArray("a\n"));
    EXPECT_EQ(clone.read(QStringLiteral("a/inner/lib.txt")), QByteArray("inner\n"));
    EXPECT_FALSE(QFileInfo::exists(clone.file(QStringLiteral("b/lib.txt"))));

    // "a" and its inner one are at their commits already: only "b" counts.
    EXPECT_EQ(await(gitService().updateSubmodules(path, nullptr, std::nullopt)), 1);
    for (const QString& line : clone.git({QStringLiteral("submodule"), QStringLiteral("status"), QStringLiteral("--recursive")})
                                   .split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_EQ(line.at(0), u' ') << line.toStdString();
    }
}

// The count says how many submodules the update changed: cloned, or moved to the
// recorded commit. Those already there are not counted, nested ones alike.
TEST(Submodules, CountHoldsOnlyWhatTheUpdateChanged) {
    auto inner = makeLibrary("inner 1\n");
    inner->commitFile(QStringLiteral("lib.txt"), "inner 2\n", QStringLiteral("second"));
    auto a = makeLibrary("a\n");
    addSubmodule(*a, inner->path(), QStringLiteral("inner"));
    a->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("nested")});
    auto b = makeLibrary("b 1\n");
    b->commitFile(QStringLiteral("lib.txt"), "b 2\n", QStringLiteral("second"));
    GitRepo parent;
    addSubmodule(parent, a->path(), QStringLiteral("a"));
    addSubmodule(parent, b->path(), QStringLiteral("b"));
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("subs")});

    const auto gitInClone = [](const QString& clone, const QString& sub, const QStringList& args) {
        GitRepo(sub.isEmpty() ? clone : clone + u'/' + sub, false).git(args);
    };
    const QStringList checkoutPrevious{QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("HEAD~1")};
    struct Case {
        const char* name;
        bool recursive;                // cloned with every submodule
        QList<QStringList> preparation; // sub path, then the git arguments
        int count;
    };
    const QList<Case> cases{
        {"all current", true, {}, 0},
        {"one moved", true, {QStringList{QStringLiteral("b")} + checkoutPrevious}, 1},
        {"a nested one moved", true, {QStringList{QStringLiteral("a/inner")} + checkoutPrevious}, 1},
        {"one not cloned, with one nested inside", false,
         {{QString(), QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"), QStringLiteral("submodule"),
           QStringLiteral("update"), QStringLiteral("-q"), QStringLiteral("--init"), QStringLiteral("b")}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.file(QStringLiteral("clone"));
        QStringList clone{QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"), QStringLiteral("clone"),
                          QStringLiteral("-q")};
        if (c.recursive) clone << QStringLiteral("--recurse-submodules");
        ASSERT_EQ(runGit(dir.path(), clone << parent.path() << path).exitCode, 0);
        for (const QStringList& step : c.preparation) gitInClone(path, step.first(), step.mid(1));
        EXPECT_EQ(await(gitService().updateSubmodules(path, nullptr, std::nullopt)), c.count);
        for (const QString& line : GitRepo(path, false)
                                       .git({QStringLiteral("submodule"), QStringLiteral("status"), QStringLiteral("--recursive")})
                                       .split(u'\n', Qt::SkipEmptyParts)) {
            EXPECT_EQ(line.at(0), u' ') << line.toStdString();
        }
    }
}

// A submodule's working file that its update would write over, edited where only
// its content tells it and read by a required clean driver that fails: git's
// update refuses in the submodule, and so does the engine's, with the edit, the
// submodule's index and its HEAD as they were.
TEST(Submodules, UpdateRefusesWhereARequiredDriverCannotReadAFile) {
    auto library = std::make_unique<GitRepo>();
    library->write(QStringLiteral(".gitattributes"), "*.sec filter=crypt\n");
    library->write(QStringLiteral("lib.sec"), "version 1\n");
    library->git({QStringLiteral("add"), QStringLiteral("-A")});
    library->git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("one")});
    library->commitFile(QStringLiteral("lib.sec"), "version 2\n", QStringLiteral("two"));
    GitRepo parent;
    addSubmodule(parent, library->path(), QStringLiteral("sub"));
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("sub")});

    TempDir dir;
    const QString path = dir.file(QStringLiteral("clone"));
    ASSERT_EQ(runGit(dir.path(), {QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"),
                                  QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--recurse-submodules"),
                                  parent.path(), path})
                  .exitCode,
              0);
    const GitRepo sub(path + QStringLiteral("/sub"), false);
    sub.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("HEAD~1")});
    for (const auto& [key, value] : {std::pair{"clean", "false"}, {"smudge", "cat"}, {"required", "true"}}) {
        sub.git({QStringLiteral("config"), QStringLiteral("filter.crypt.") + QLatin1String(key), QLatin1String(value)});
    }
    sub.write(QStringLiteral("lib.sec"), "VERSION 1\n");  // the same size
    const QString subHead = sub.head();
    const QString gitDir = sub.git({QStringLiteral("rev-parse"), QStringLiteral("--absolute-git-dir")});
    const auto subIndex = [&] {
        QFile file(gitDir + QStringLiteral("/index"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray indexBefore = subIndex();
    ASSERT_FALSE(indexBefore.isEmpty());

    Twin twin{GitRepo(path, false)};
    EXPECT_NE(twin.repo.tryGit({QStringLiteral("submodule"), QStringLiteral("update"), QStringLiteral("-q")}).exitCode,
              0);

    // The driver's failure, named as git names it.
    const auto refused = failure<int, GitOperationException>(gitService().updateSubmodules(path, nullptr, std::nullopt));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->message().contains(QStringLiteral("lib.sec: clean filter 'crypt' failed")))
        << refused->message().toStdString();
    EXPECT_EQ(sub.read(QStringLiteral("lib.sec")), QByteArray("VERSION 1\n"));
    EXPECT_EQ(sub.head(), subHead);
    EXPECT_EQ(subIndex(), indexBefore);
}

TEST(Submodules, DeepChainStopsBelowTheSixthLevel) {
    // level7 is the innermost; levelN contains level(N+1) at "next".
    std::vector<std::unique_ptr<GitRepo>> levels;
    auto innermost = makeLibrary("level 7\n");
    levels.push_back(std::move(innermost));
    for (int n = 6; n >= 1; --n) {
        auto repo = makeLibrary(QByteArray("level ") + QByteArray::number(n) + "\n");
        addSubmodule(*repo, levels.back()->path(), QStringLiteral("next"));
        repo->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("next")});
        levels.push_back(std::move(repo));
    }
    GitRepo top;
    addSubmodule(top, levels.back()->path(), QStringLiteral("next"));
    top.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("chain")});

    TempDir dir;
    const QString path = dir.file(QStringLiteral("clone"));
    runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), top.path(), path});
    EXPECT_EQ(await(gitService().updateSubmodules(path, nullptr, std::nullopt)), 6);
    QString folder = path;
    for (int n = 1; n <= 7; ++n) {
        folder += QStringLiteral("/next");
        SCOPED_TRACE(n);
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/lib.txt")), n <= 6);
    }
}

TEST(Submodules, CredentialsGoOnlyToTheSameServer) {
    trustedTestCa();
    const QMap<QString, QString> users{{QStringLiteral("alice"), QStringLiteral("s3cret")}};
    TempDir rootP;
    TempDir rootQ;
    auto library = makeLibrary("lib\n");
    for (const auto& [root, name] : {std::pair<QString, QString>{rootP.path(), QStringLiteral("same.git")},
                                     {rootP.path(), QStringLiteral("rel.git")},
                                     {rootQ.path(), QStringLiteral("other.git")}}) {
        runGit(root, {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), library->path(),
                      QDir(root).filePath(name)});
    }
    HttpsGitServer serverP(rootP.path(), trustedTestCa(), users);
    HttpsGitServer serverQ(rootQ.path(), trustedTestCa(), users);  // same login, other port
    ASSERT_TRUE(serverP.isRunning() && serverQ.isRunning());

    GitRepo parent;
    for (const char* name : {"same", "rel", "other"}) addSubmodule(parent, library->path(), QLatin1String(name));
    const std::pair<const char*, QString> urls[] = {
        {"same", serverP.url(QStringLiteral("same.git"))},
        {"rel", QStringLiteral("../rel.git")},
        {"other", serverQ.url(QStringLiteral("other.git"))},
    };
    for (const auto& [name, url] : urls) {
        parent.git({QStringLiteral("config"), QStringLiteral("-f"), QStringLiteral(".gitmodules"),
                    QStringLiteral("submodule.%1.url").arg(QLatin1String(name)), url});
    }
    parent.git({QStringLiteral("add"), QStringLiteral(".gitmodules")});
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("served subs")});
    runGit(rootP.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), parent.path(),
                          rootP.file(QStringLiteral("parent.git"))});

    const auto token = std::make_shared<TokenCredentials>(QStringLiteral("alice"), QStringLiteral("s3cret"));
    TempDir dir;
    const QString path = dir.file(QStringLiteral("clone"));
    await(gitService().clone(token, path, serverP.url(QStringLiteral("parent.git"))));

    // Same scheme, host and port, and the relative address: the login is given.
    EXPECT_EQ(await(gitService().updateSubmodules(path, token, QStringList{QStringLiteral("same"), QStringLiteral("rel")})), 2);
    GitRepo clone(path, false);
    EXPECT_EQ(clone.read(QStringLiteral("same/lib.txt")), QByteArray("lib\n"));
    EXPECT_EQ(clone.read(QStringLiteral("rel/lib.txt")), QByteArray("lib\n"));
    EXPECT_EQ(serverP.authenticatedUsers(), QStringList{QStringLiteral("alice")});

    // Same host on another port: no login is offered, so the server refuses.
    const auto e = gitError(gitService().updateSubmodules(path, token, QStringList{QStringLiteral("other")}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::authFailed) << e->args().value(0).toStdString();
    EXPECT_TRUE(serverQ.accessLog().isEmpty()) << serverQ.accessLog().join(u'\n').toStdString();
}

namespace {

// A bare copy of `repo` as "<name>" below `root`.
void serve(const GitRepo& repo, const QString& root, const QString& name) {
    QDir().mkpath(QFileInfo(QDir(root).filePath(name)).path());
    runGit(root, {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), repo.path(),
                  QDir(root).filePath(name)});
}

// Records submodules at `paths` (cloned from local copies) and then points their
// URLs in .gitmodules at the given addresses.
void recordSubmodules(const GitRepo& repo, const QList<std::tuple<QString, const GitRepo*, QString>>& subs) {
    for (const auto& [path, source, url] : subs) addSubmodule(repo, source->path(), path);
    for (const auto& [path, source, url] : subs) {
        repo.git({QStringLiteral("config"), QStringLiteral("-f"), QStringLiteral(".gitmodules"),
                  QStringLiteral("submodule.%1.url").arg(path), url});
    }
    repo.git({QStringLiteral("add"), QStringLiteral(".gitmodules")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("submodules")});
}

}  // namespace

// The login belongs to the server of the top repository's "origin". A relative
// URL counts by the address it resolves to, and a nested submodule is judged
// against that same server, not against its own parent's "origin".
TEST(Submodules, CredentialsFollowTheResolvedAddressAtEveryLevel) {
    trustedTestCa();
    const QMap<QString, QString> users{{QStringLiteral("alice"), QStringLiteral("s3cret")}};
    TempDir rootP;
    TempDir rootQ;
    HttpsGitServer serverP(rootP.path(), trustedTestCa(), users);
    // The other server knows the same login; only its "private" part asks for it.
    HttpsGitServer serverQ(rootQ.path(), trustedTestCa(), users, QStringLiteral("/git/private/"));
    ASSERT_TRUE(serverP.isRunning() && serverQ.isRunning());

    auto leaf = makeLibrary("leaf\n");
    serve(*leaf, rootP.path(), QStringLiteral("deep.git"));
    serve(*leaf, rootQ.path(), QStringLiteral("private/inner.git"));
    serve(*leaf, rootQ.path(), QStringLiteral("private/x.git"));
    // mid (on P) holds deep, relative to itself; hop (public on Q) holds inner,
    // which only a login opens.
    auto mid = makeLibrary("mid\n");
    recordSubmodules(*mid, {{QStringLiteral("deep"), leaf.get(), QStringLiteral("../deep.git")}});
    serve(*mid, rootP.path(), QStringLiteral("mid.git"));
    auto hop = makeLibrary("hop\n");
    recordSubmodules(*hop, {{QStringLiteral("inner"), leaf.get(), serverQ.url(QStringLiteral("private/inner.git"))}});
    serve(*hop, rootQ.path(), QStringLiteral("public/hop.git"));

    GitRepo parent;
    parent.commitFile(QStringLiteral("top.txt"), "top\n");
    recordSubmodules(parent, {
        {QStringLiteral("mid"), mid.get(), QStringLiteral("../mid.git")},
        // Relative, yet it climbs to the other server.
        {QStringLiteral("escape"), leaf.get(),
         QStringLiteral("../../../localhost:%1/git/private/x.git").arg(serverQ.port())},
        {QStringLiteral("hop"), hop.get(), serverQ.url(QStringLiteral("public/hop.git"))},
    });
    serve(parent, rootP.path(), QStringLiteral("parent.git"));

    const auto token = std::make_shared<TokenCredentials>(QStringLiteral("alice"), QStringLiteral("s3cret"));
    TempDir dir;
    const QString path = dir.file(QStringLiteral("clone"));
    await(gitService().clone(token, path, serverP.url(QStringLiteral("parent.git"))));
    GitRepo clone(path, false);

    // Relative on the same server, two levels deep: the login is given.
    EXPECT_EQ(await(gitService().updateSubmodules(path, token, QStringList{QStringLiteral("mid")})), 2);
    EXPECT_EQ(clone.read(QStringLiteral("mid/deep/lib.txt")), QByteArray("leaf\n"));
    EXPECT_EQ(serverP.authenticatedUsers(), QStringList{QStringLiteral("alice")});

    for (const char* name : {"escape", "hop"}) {
        SCOPED_TRACE(name);
        const auto e = gitError(gitService().updateSubmodules(path, token, QStringList{QLatin1String(name)}));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::authFailed) << e->args().value(0).toStdString();
        // No request to the other server came with the login.
        EXPECT_TRUE(serverQ.authenticatedUsers().isEmpty()) << serverQ.accessLog().join(u'\n').toStdString();
    }
    // hop itself is public and arrived; its private inner submodule did not.
    EXPECT_EQ(clone.read(QStringLiteral("hop/lib.txt")), QByteArray("hop\n"));
    EXPECT_FALSE(QFileInfo::exists(clone.file(QStringLiteral("hop/inner/lib.txt"))));
    expectFsckClean(clone);
}

// ---- submodules never through a symbolic link ----------------------------------------------

namespace {

// A repository whose tree holds a link "lnk" to `outside` and, under the same name,
// a folder with the submodule "lnk/inner" (a tree git's fsck calls one with
// duplicate entries; a hostile server can serve it all the same).
std::unique_ptr<GitRepo> makeLinkAndFolderRepo(const GitRepo& library, const QString& outside) {
    auto repo = std::make_unique<GitRepo>();
    auto hash = [&](const QByteArray& content, const QString& type) {
        return repo->git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--literally"),
                          QStringLiteral("-t"), type, QStringLiteral("--stdin")}, content).trimmed();
    };
    auto entry = [](const QByteArray& mode, const QByteArray& name, const QString& id) {
        return mode + ' ' + name + '\0' + QByteArray::fromHex(id.toLatin1());
    };
    const QString modules = hash("[submodule \"inner\"]\n\tpath = lnk/inner\n\turl = " + library.path().toUtf8() + "\n",
                                 QStringLiteral("blob"));
    const QString link = hash(outside.toUtf8(), QStringLiteral("blob"));
    const QString folder = hash(entry("160000", "inner", library.head()), QStringLiteral("tree"));
    const QString root = hash(entry("100644", ".gitmodules", modules) + entry("120000", "lnk", link) +
                                  entry("40000", "lnk", folder),
                              QStringLiteral("tree"));
    const QString commit = repo->git({QStringLiteral("commit-tree"), QStringLiteral("-m"), QStringLiteral("both"), root}).trimmed();
    repo->git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), commit});
    repo->git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/main")});
    return repo;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

// The source trees hold the duplicate entries on purpose; everything else must
// pass git's strict check.
void expectFsckCleanButTheDuplicates(const GitRepo& repo) {
    const auto r = repo.tryGit({QStringLiteral("-c"), QStringLiteral("fsck.duplicateEntries=ignore"), QStringLiteral("fsck"),
                                QStringLiteral("--strict"), QStringLiteral("--no-progress")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

}  // namespace

TEST(Submodules, CloneAndUpdateNeverWriteThroughALinkOfTheTree) {
    auto library = makeLibrary("lib\n");
    TempDir outside;
    auto hostile = makeLinkAndFolderRepo(*library, outside.path());

    // Like git's clone: "lnk" is a real folder, nothing is written where the link
    // points, and the update puts the submodule into the folder.
    TempDir dir;
    const QString path = dir.file(QStringLiteral("clone"));
    await(gitService().clone(nullptr, path, hostile->path()));
    EXPECT_EQ(git::entryType(QDir(path).filePath(QStringLiteral("lnk"))), std::filesystem::file_type::directory);
    runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), hostile->path(), dir.file(QStringLiteral("by-git"))});
    EXPECT_EQ(entriesOf(QDir(path).filePath(QStringLiteral("lnk"))),
              entriesOf(dir.file(QStringLiteral("by-git/lnk"))));
    EXPECT_EQ(await(gitService().updateSubmodules(path, nullptr, std::nullopt)), 1);
    GitRepo clone(path, false);
    EXPECT_EQ(clone.read(QStringLiteral("lnk/inner/lib.txt")), QByteArray("lib\n"));
    EXPECT_TRUE(entriesOf(outside.path()).isEmpty());
    expectFsckCleanButTheDuplicates(clone);
    expectFsckClean(GitRepo(clone.file(QStringLiteral("lnk/inner")), false));

    // One level down: the same tree as a submodule of another repository.
    GitRepo parent;
    addSubmodule(parent, hostile->path(), QStringLiteral("mid"));
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("mid")});
    const QString nested = dir.file(QStringLiteral("nested"));
    runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), parent.path(), nested});
    EXPECT_EQ(await(gitService().updateSubmodules(nested, nullptr, std::nullopt)), 2);
    EXPECT_EQ(git::entryType(QDir(nested).filePath(QStringLiteral("mid/lnk"))), std::filesystem::file_type::directory);
    EXPECT_EQ(GitRepo(nested, false).read(QStringLiteral("mid/lnk/inner/lib.txt")), QByteArray("lib\n"));
    EXPECT_TRUE(entriesOf(outside.path()).isEmpty());
    expectFsckClean(GitRepo(nested, false));
    expectFsckCleanButTheDuplicates(GitRepo(QDir(nested).filePath(QStringLiteral("mid")), false));
}

TEST(Submodules, ALinkInTheWorkingTreeIsRefusedAtEveryLevel) {
    // A working tree where a folder on a submodule's path was replaced by a link to
    // a folder that holds a repository: git refuses to update through it, and the
    // list does not take that repository for the submodule.
    auto library = makeLibrary("lib\n");
    auto mid = makeLibrary("mid\n");
    addSubmodule(*mid, library->path(), QStringLiteral("dir/inner"));
    mid->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("inner")});
    GitRepo parent;
    addSubmodule(parent, library->path(), QStringLiteral("top/inner"));
    addSubmodule(parent, mid->path(), QStringLiteral("mid"));
    parent.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("subs")});

    struct Case {
        QString link;       // replaced by a link, relative to the top working tree
        QString submodule;  // the refused submodule's path in its own repository
        bool updateMidFirst;
    };
    for (const Case& c : {Case{QStringLiteral("top"), QStringLiteral("top/inner"), false},
                          Case{QStringLiteral("mid/dir"), QStringLiteral("dir/inner"), true}}) {
        SCOPED_TRACE(c.link.toStdString());
        TempDir dir;
        const QString path = dir.file(QStringLiteral("clone"));
        runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), parent.path(), path});
        if (c.updateMidFirst) {
            runGit(path, {QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"), QStringLiteral("submodule"),
                          QStringLiteral("update"), QStringLiteral("-q"), QStringLiteral("--init"), QStringLiteral("mid")});
        }
        TempDir outside;
        runGit(outside.path(), {QStringLiteral("clone"), QStringLiteral("-q"), library->path(), outside.file(QStringLiteral("inner"))});
        const QString target = QDir(path).filePath(c.link);
        QDir(target).removeRecursively();
        ASSERT_TRUE(QFile::link(outside.path(), target));
        const QStringList before = entriesOf(outside.file(QStringLiteral("inner")));

        const auto error = failure<int, GitOperationException>(gitService().updateSubmodules(path, nullptr, std::nullopt));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), GitErrorKind::linkedPath);
        EXPECT_EQ(error->args(), (QStringList{c.submodule, c.link.section(u'/', -1)}));
        EXPECT_TRUE(error->message().contains(QStringLiteral("symbolischer Link"))) << error->message().toStdString();
        EXPECT_EQ(entriesOf(outside.file(QStringLiteral("inner"))), before);
        // git refuses alike.
        const GitResult byGit = runGit(path, {QStringLiteral("-c"), QStringLiteral("protocol.file.allow=always"),
                                              QStringLiteral("submodule"), QStringLiteral("update"), QStringLiteral("--init"),
                                              QStringLiteral("--recursive")});
        EXPECT_NE(byGit.exitCode, 0);
        EXPECT_TRUE(byGit.err.contains(QStringLiteral("symbolic link"))) << byGit.err.toStdString();

        if (!c.updateMidFirst) {
            const QList<SubmoduleInfo> list = await(gitService().submodules(path));
            for (const SubmoduleInfo& info : list) {
                if (info.path != c.submodule) continue;
                EXPECT_FALSE(info.initialized);
                EXPECT_EQ(info.checkedOutId, std::nullopt);
            }
        }
    }
}
