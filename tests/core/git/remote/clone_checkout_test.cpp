// What a clone and a pull write to the working tree, and where a clone leaves
// HEAD, compared with the git program doing the same against the same git daemon.
#include "support/fast_import.h"
#include "support/loopback_servers.h"
#include "transfer_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <filesystem>
#include <map>

using namespace zorvik;
using namespace zorvik::test;

namespace {

using Files = QList<FastImport::FileChange>;

// Every file below `root` except the git folder: its bytes, a link's target.
std::map<QString, QByteArray> worktreeOf(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QStringLiteral(".git/"))) continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            files[relative] = "link -> " + QByteArray::fromStdString(std::filesystem::read_symlink(path.toStdString()).string());
            continue;
        }
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files[relative] = f.readAll();
    }
    return files;
}

// The engine's status as "<kind><staged ? '+' : ' '><path>" rows.
QStringList statusRows(const QString& path) {
    QStringList rows;
    for (const FileChange& c : await(gitService().status(path)).changes) {
        rows << QString::number(int(c.kind)) + (c.staged ? QLatin1Char('+') : QLatin1Char(' ')) + c.path.left(80);
    }
    return rows;
}

void expectSameWorktree(const QString& engine, const QString& git) {
    const auto ours = worktreeOf(engine);
    const auto theirs = worktreeOf(git);
    for (const auto& [path, bytes] : theirs) {
        const auto it = ours.find(path);
        if (it == ours.end()) {
            ADD_FAILURE() << "missing: " << path.toStdString();
            continue;
        }
        EXPECT_EQ(it->second.toStdString(), bytes.toStdString()) << path.toStdString();
    }
    for (const auto& [path, bytes] : ours) {
        if (!theirs.count(path)) ADD_FAILURE() << "extra: " << path.toStdString();
    }
}

// core.autocrlf for both programs (the user's configuration) while it lives.
class AutoCrlf {
public:
    explicit AutoCrlf(const char* value) : _set(value != nullptr) {
        if (_set) runGit(QDir::homePath(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("core.autocrlf"), QString::fromLatin1(value)});
    }
    ~AutoCrlf() {
        if (_set) runGit(QDir::homePath(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--unset"), QStringLiteral("core.autocrlf")});
    }

private:
    bool _set;
};

class CloneCheckout : public testing::Test {
protected:
    // A served repository whose "main" holds `files` (one commit), behind git daemon.
    QString serve(const Files& files) {
        const QString bare = root.file(QStringLiteral("served%1.git").arg(++served));
        runGit(root.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), bare});
        grow(bare, files);
        if (!daemon) daemon = std::make_unique<GitDaemon>(root.path());
        EXPECT_TRUE(daemon->isRunning());
        return daemon->url(QFileInfo(bare).fileName());
    }
    void grow(const QString& bare, const Files& files) {
        FastImport stream;
        const bool first = runGit(bare, {QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"), QStringLiteral("refs/heads/main")}).exitCode != 0;
        if (first) {
            stream.commit(QStringLiteral("refs/heads/main"), QStringLiteral("files"), 1700000000 + ++commits, {}, files);
        } else {
            stream.commitOnto(QStringLiteral("refs/heads/main"), QStringLiteral("more"), 1700000000 + ++commits,
                              QStringLiteral("refs/heads/main^0"), files);
        }
        ASSERT_TRUE(stream.run(bare));
    }
    QString byGit(const QString& url) {
        const QString path = root.file(QStringLiteral("git%1").arg(++clones));
        EXPECT_EQ(runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, path}).exitCode, 0);
        return path;
    }
    QString byEngine(const QString& url) {
        const QString path = root.file(QStringLiteral("engine%1").arg(++clones));
        await(gitService().clone(nullptr, path, url));
        return path;
    }

    TempDir root;
    std::unique_ptr<GitDaemon> daemon;
    int served = 0;
    int clones = 0;
    int commits = 0;
};

// Files that sort before a folder's attribute file (blank, "!", "#", "+", "-"),
// the attribute file itself, nested folders, macros, "-text", "eol=lf" and
// "ident" with several keywords, with and without core.autocrlf.
struct AttributeCase {
    const char* name;
    const char* autocrlf;
    Files files;
    // git status reads the file again when its stat data is racy; a blob that holds
    // an expanded keyword is then modified after git's own checkout too.
    bool statusClean = true;
};

const QByteArray kText = "one\ntwo\n";
const QByteArray kIdents = "a $Id$ b\n$Id$\n$Id: kept 1.2 other $\n$Idea$ $Id$\n$Id: 0123 $\n";

std::vector<AttributeCase> attributeCases() {
    auto f = [](const char* path, const QByteArray& content) { return FastImport::FileChange{QString::fromUtf8(path), content}; };
    return {
        {"files before the folder's rules", nullptr,
         {f("sub/.gitattributes", "*.txt eol=crlf\n*.id ident\n"), f("sub/-a.txt", kText), f("sub/+b.txt", kText),
          f("sub/ c.txt", kText), f("sub/!d.txt", kText), f("sub/#e.txt", kText), f("sub/z.txt", kText),
          f("sub/+c.id", "$Id$\n"), f("sub/-deeper/-n.txt", kText), f("-top.txt", kText)}},
        {"nested rules override the outer ones", nullptr,
         {f(".gitattributes", "*.txt eol=crlf\n"), f("a/.gitattributes", "*.txt eol=lf\n-x.txt -text\n"),
          f("a/-x.txt", kText), f("a/-y.txt", kText), f("a/b/.gitattributes", "*.txt text eol=crlf\n"),
          f("a/b/+z.txt", kText), f("+outer.txt", kText)}},
        {"macro of the top folder", nullptr,
         {f(".gitattributes", "[attr]windows text eol=crlf\n*.win windows\n"), f("-first.win", kText),
          f("sub/#second.win", kText)}},
        {"ident expands every keyword", nullptr,
         {f(".gitattributes", "*.c ident\n"), f("-a.c", kIdents), f("sub/b.c", kIdents)},
         false},
        {"autocrlf with everything -text", "true",
         {f(".gitattributes", "* -text\n"), f("-a.txt", kText), f("b.txt", kText)}},
        {"autocrlf with everything binary", "true",
         {f(".gitattributes", "* binary\n"), f("-a.txt", kText), f("b.txt", kText)}},
        {"autocrlf beside -text and eol=lf", "true",
         {f(".gitattributes", "*.lf eol=lf\n*.raw -text\n"), f("-a.lf", kText), f("-b.raw", kText),
          f("plain.txt", kText), f("sub/.gitattributes", "*.txt -text\n"), f("sub/-c.txt", kText),
          f("sub/d.txt", kText)}},
        {"autocrlf without attributes", "true", {f("a.txt", kText), f("sub/b.txt", kText)}},
    };
}

}  // namespace

TEST_F(CloneCheckout, CloneWritesWhatGitWritesUnderAttributes) {
    for (const AttributeCase& c : attributeCases()) {
        SCOPED_TRACE(c.name);
        const AutoCrlf autocrlf(c.autocrlf);
        const QString url = serve(c.files);
        const QString theirs = byGit(url);
        const QString ours = byEngine(url);
        expectSameWorktree(ours, theirs);
        const GitRepo engine(ours, false);
        if (c.statusClean) {
            EXPECT_EQ(engine.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
        }
        EXPECT_EQ(engine.git({QStringLiteral("ls-files"), QStringLiteral("-s")}),
                  GitRepo(theirs, false).git({QStringLiteral("ls-files"), QStringLiteral("-s")}));
    }
}

TEST_F(CloneCheckout, PullWritesWhatGitWritesUnderNewAttributes) {
    for (const AttributeCase& c : attributeCases()) {
        SCOPED_TRACE(c.name);
        const AutoCrlf autocrlf(c.autocrlf);
        // Without a line end the first file reads alike under every rule the pull brings.
        const QString url = serve({{QStringLiteral("README"), "start"}});
        const QString theirs = byGit(url);
        const QString ours = byEngine(url);
        grow(root.file(QStringLiteral("served%1.git").arg(served)), c.files);
        EXPECT_EQ(runGit(theirs, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--ff-only")}).exitCode, 0);
        EXPECT_EQ(await(gitService().pull(ours, nullptr, PullMode::merge, std::nullopt, std::nullopt)),
                  PullOutcome::fastForwarded);
        expectSameWorktree(ours, theirs);
        if (c.statusClean) {
            EXPECT_EQ(GitRepo(ours, false).git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
        }
    }
}

// A server whose HEAD names a tag: git clones and detaches HEAD at the tag's
// commit, with origin/HEAD naming the tag.
TEST_F(CloneCheckout, HeadAtATagDetachesAtItsCommit) {
    for (const bool annotated : {true, false}) {
        SCOPED_TRACE(annotated ? "annotated tag" : "lightweight tag");
        const QString url = serve({{QStringLiteral("a.txt"), "first\n"}});
        const QString bare = root.file(QStringLiteral("served%1.git").arg(served));
        runGit(bare, annotated ? QStringList{QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("release"), QStringLiteral("v1"), QStringLiteral("main")}
                               : QStringList{QStringLiteral("tag"), QStringLiteral("v1"), QStringLiteral("main")});
        grow(bare, {{QStringLiteral("a.txt"), "second\n"}});
        runGit(bare, {QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/tags/v1")});

        const GitRepo theirs(byGit(url), false);
        const GitRepo ours(byEngine(url), false);
        EXPECT_EQ(ours.head(), GitRepo(bare, false).revParse(QStringLiteral("v1^{commit}")));
        EXPECT_NE(ours.tryGit({QStringLiteral("symbolic-ref"), QStringLiteral("-q"), QStringLiteral("HEAD")}).exitCode, 0);
        EXPECT_EQ(ours.read(QStringLiteral("a.txt")), QByteArray("first\n"));
        const QStringList refs = {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname) %(symref)")};
        EXPECT_EQ(ours.git(refs), theirs.git(refs));
        EXPECT_EQ(ours.head(), theirs.head());
        EXPECT_EQ(ours.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
        expectSameWorktree(ours.path(), theirs.path());
    }
}

namespace {

// The index file's bytes with what differs between two checkouts of the same tree
// cleared: each entry's times, device and inode (its mode, size, id, flags and
// path stay), and the checksum at the end. Empty when the file is not an index
// of version 2.
QByteArray indexWithoutTimes(const QString& gitDir) {
    QFile file(QDir(gitDir).filePath(QStringLiteral("index")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    if (bytes.size() < 32 || !bytes.startsWith("DIRC") || bytes.at(7) != 2) return {};
    const auto be32 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    };
    qsizetype at = 12;
    for (quint32 i = 0, count = be32(8); i < count; ++i) {
        std::fill(bytes.begin() + at, bytes.begin() + at + 24, '\0');
        const qsizetype end = bytes.indexOf('\0', at + 62);
        if (end < 0) return {};
        at += (end - at + 8) & ~qsizetype(7);
    }
    bytes.chop(20);
    return bytes;
}

}  // namespace

// The index a clone leaves is git's own but for the times and inodes: entries in
// git's order with git's modes (a link, an executable, a submodule, a file an
// attribute converts), and the same cached trees, for folders whose names sort
// differently by length than by bytes. Its stat data is the files' own: git
// finds every entry unchanged without reading a file.
TEST_F(CloneCheckout, IndexIsTheOneGitWrites) {
    GitRepo seed;
    seed.write(QStringLiteral(".gitattributes"), "*.txt text eol=crlf\n");
    for (const char* path : {"a.txt", "a/b.txt", "a-b/c", "a0", "ab/x", "b/y", "d1/d2/d3/d4/f", "empty"}) {
        seed.write(QString::fromUtf8(path), QByteArray(path) == "empty" ? QByteArray() : QByteArray(path) + "\nline\n");
    }
    seed.write(QStringLiteral("run.sh"), "#!/bin/sh\n");
    seed.git({QStringLiteral("add"), QStringLiteral("-A")});
    seed.git({QStringLiteral("update-index"), QStringLiteral("--chmod=+x"), QStringLiteral("run.sh")});
    seed.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("files")});
    const QString head = seed.head();
    const QString link = seed.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")}, "a.txt").trimmed();
    seed.git({QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
              QStringLiteral("120000,%1,link").arg(link)});
    seed.git({QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
              QStringLiteral("160000,%1,sub").arg(head)});
    seed.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("link and submodule")});
    const QString bare = root.file(QStringLiteral("seeded.git"));
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), bare});
    if (!daemon) daemon = std::make_unique<GitDaemon>(root.path());
    const QString url = daemon->url(QStringLiteral("seeded.git"));

    const GitRepo theirs(byGit(url), false);
    const GitRepo ours(byEngine(url), false);
    expectSameWorktree(ours.path(), theirs.path());
    const QByteArray index = indexWithoutTimes(ours.file(QStringLiteral(".git")));
    ASSERT_FALSE(index.isEmpty());
    EXPECT_EQ(index.toHex().toStdString(), indexWithoutTimes(theirs.file(QStringLiteral(".git"))).toHex().toStdString());
    // Without a refresh git compares each entry's stat data with the file's.
    EXPECT_EQ(ours.git({QStringLiteral("diff-files"), QStringLiteral("--name-status")}), QString());
    EXPECT_EQ(ours.git({QStringLiteral("write-tree")}), ours.revParse(QStringLiteral("HEAD^{tree}")));
    EXPECT_EQ(ours.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_FALSE(QFileInfo::exists(ours.file(QStringLiteral(".git/index.lock"))));
}

// Trees that git refuses to check out: a folder that a file system could take for
// the repository's own (".git" in other spellings of Windows and macOS file
// systems, which git refuses everywhere) or that climbs out of the working tree.
// Neither program writes a file of such a tree; the engine's clone fails naming
// the file, as git does. Only files count: an empty folder of such a name is
// passed over by both.
TEST_F(CloneCheckout, NamesGitRefusesFailTheClone) {
    struct Case {
        const char* name;
        QList<QByteArray> folders;  // outermost first, the last one holding "x" (or nothing)
        bool empty = false;
    };
    const std::vector<Case> cases = {
        {"the git folder", {".git", "hooks"}},
        {"the git folder in capitals", {".GIT"}},
        {"its short name", {"GIT~1"}},
        {"with a trailing blank, below a folder", {"sub", ".git "}},
        {"with trailing dots", {".git.."}},
        {"the parent folder", {".."}},
        {"its short name, empty", {"GIT~1"}, true},
        {"the git folder, empty below", {"sub", ".git", "hooks"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bare = root.file(QStringLiteral("served%1.git").arg(++served));
        runGit(root.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), bare});
        GitRepo repo(bare, false);
        const auto hash = [&](const QByteArray& content, const char* type) {
            return repo.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--literally"),
                             QStringLiteral("-t"), QString::fromLatin1(type), QStringLiteral("--stdin")}, content).trimmed();
        };
        const auto entry = [](const QByteArray& mode, const QByteArray& name, const QString& id) {
            return mode + ' ' + name + '\0' + QByteArray::fromHex(id.toLatin1());
        };
        QString tree = hash(c.empty ? QByteArray() : entry("100755", "x", hash("#!/bin/sh\necho hostile\n", "blob")), "tree");
        for (qsizetype i = c.folders.size() - 1; i > 0; --i) tree = hash(entry("40000", c.folders[i], tree), "tree");
        // Entries in git's order, a tree's name taken with a slash after it.
        const QByteArray readme = entry("100644", "README", hash("readme\n", "blob"));
        const QByteArray hostile = entry("40000", c.folders.first(), tree);
        const QByteArray rootTree =
            (c.folders.first() + '/') < QByteArray("README") ? hostile + readme : readme + hostile;
        const QString commit = repo.git({QStringLiteral("commit-tree"), QStringLiteral("-m"), QStringLiteral("hostile"),
                                         hash(rootTree, "tree")}).trimmed();
        repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), commit});
        repo.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/main")});
        if (!daemon) daemon = std::make_unique<GitDaemon>(root.path());
        const QString url = daemon->url(QFileInfo(bare).fileName());

        const QString theirs = root.file(QStringLiteral("git%1").arg(++clones));
        const QString ours = root.file(QStringLiteral("engine%1").arg(++clones));
        const auto byGitRun = runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, theirs});
        if (c.empty) {
            EXPECT_EQ(byGitRun.exitCode, 0) << byGitRun.err.toStdString();
            await(gitService().clone(nullptr, ours, url));
            expectSameWorktree(ours, theirs);
            EXPECT_EQ(QDir(ours).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            EXPECT_EQ(GitRepo(ours, false).git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
            continue;
        }
        EXPECT_NE(byGitRun.exitCode, 0);
        const QString file = QString::fromUtf8(c.folders.join('/') + "/x");
        EXPECT_TRUE(byGitRun.err.contains(QStringLiteral("invalid path '%1'").arg(file))) << byGitRun.err.toStdString();
        try {
            await(gitService().clone(nullptr, ours, url));
            ADD_FAILURE() << "the clone succeeded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("invalid path: '" + file.toStdString() + "'"), std::string::npos)
                << e.what();
        }
        for (const QString& clone : {theirs, ours}) {
            QDirIterator it(clone, {QStringLiteral("x")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("x"))));
    }
}

// Tree entries with modes a server may send though git never writes them: git
// reads each by its type bits alone (a regular file 0644 or 0755 after the
// owner's execute bit, a link, else a submodule, whose folder it makes empty).
// The engine's clone holds the index, the folders and files git's holds, and git
// finds both alike.
TEST_F(CloneCheckout, MalformedTreeModesReadAsGitReadsThem) {
    struct Case {
        QByteArray mode;
        QByteArray name;
    };
    // In git's order of names.
    const std::vector<Case> cases = {
        {"0", "a-zero"},
        {"100664", "b-group-writable"},
        {"100775", "c-group-executable"},
        {"100744", "d-owner-executable"},
        {"100611", "e-others-executable"},
        {"120755", "f-link-with-execute-bits"},
        {"160755", "g-submodule-with-execute-bits"},
        {"644", "h-without-type"},
        {"755", "i-executable-without-type"},
        {"100644", "z-plain"},
    };
    const QString bare = root.file(QStringLiteral("modes.git"));
    runGit(root.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), bare});
    const GitRepo repo(bare, false);
    const QString blob =
        repo.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")}, "target\n").trimmed();
    QByteArray tree;
    for (const Case& c : cases) tree += c.mode + ' ' + c.name + '\0' + QByteArray::fromHex(blob.toLatin1());
    const QString treeId = repo.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--literally"),
                                     QStringLiteral("-t"), QStringLiteral("tree"), QStringLiteral("--stdin")}, tree).trimmed();
    const QString commit =
        repo.git({QStringLiteral("commit-tree"), QStringLiteral("-m"), QStringLiteral("modes"), treeId}).trimmed();
    repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), commit});
    repo.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/main")});
    daemon = std::make_unique<GitDaemon>(root.path());
    const QString url = daemon->url(QStringLiteral("modes.git"));

    const GitRepo theirs(byGit(url), false);
    const GitRepo ours(byEngine(url), false);
    const QStringList staged{QStringLiteral("ls-files"), QStringLiteral("-s")};
    const QStringList status{QStringLiteral("status"), QStringLiteral("--porcelain")};
    EXPECT_EQ(ours.git(staged), theirs.git(staged));
    EXPECT_EQ(ours.git(status), theirs.git(status));
    expectSameWorktree(ours.path(), theirs.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QFileInfo mine(ours.file(QString::fromLatin1(c.name)));
        const QFileInfo gits(theirs.file(QString::fromLatin1(c.name)));
        EXPECT_EQ(mine.isSymLink(), gits.isSymLink());
        EXPECT_EQ(mine.isDir(), gits.isDir());
        EXPECT_EQ(mine.isExecutable(), gits.isExecutable());
    }
}

// git writes the files relative to the working tree: a path that fits below it is
// written however long the working tree's own path is. Both clones hold the same,
// git and the engine find them clean.
TEST_F(CloneCheckout, LongPathsCountFromTheWorkingTree) {
    // A 3,905-byte path below a folder whose own path is 303 bytes long.
    QString relative;
    while (relative.size() + 201 < 3905 - 20) relative += QString(200, QLatin1Char('d')) + QLatin1Char('/');
    relative += QString(3905 - relative.size(), QLatin1Char('f'));
    ASSERT_EQ(relative.toUtf8().size(), 3905);
    const QString url = serve({{relative, "deep\n"}, {QStringLiteral("top.txt"), "top\n"}});
    const auto folderOf = [&](const QString& name) {
        QString path = root.file(name);
        while (path.size() < 303 - 1) {
            path += QLatin1Char('/');
            path += QString(std::min<qsizetype>(200, 303 - 1 - path.size()), QLatin1Char('w'));
        }
        EXPECT_EQ(path.toUtf8().size(), 302);
        return path;
    };
    const QString theirsPath = folderOf(QStringLiteral("long-git"));
    const QString oursPath = folderOf(QStringLiteral("long-engine"));
    // The temporary folder's own removal takes whole paths, which are too long here.
    const auto removeLong = qScopeGuard([&] {
        for (const char* name : {"long-git", "long-engine"}) {
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root.file(QString::fromLatin1(name))});
        }
    });
    const auto byGitRun = runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, theirsPath});
    ASSERT_EQ(byGitRun.exitCode, 0) << byGitRun.err.toStdString();
    await(gitService().clone(nullptr, oursPath, url));
    const GitRepo ours(oursPath, false);
    const GitRepo theirs(theirsPath, false);
    const QStringList staged{QStringLiteral("ls-files"), QStringLiteral("-s")};
    EXPECT_EQ(ours.git(staged), theirs.git(staged));
    EXPECT_EQ(ours.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_EQ(ours.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral(":") + relative}), QStringLiteral("deep"));
    EXPECT_EQ(statusRows(oursPath), QStringList());
}

