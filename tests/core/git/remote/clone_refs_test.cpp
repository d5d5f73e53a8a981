// The refs a clone and a later fetch leave in the repository, against what the
// git program leaves after the same transfer from the same `git daemon`: the files
// below refs/ and logs/, packed-refs byte for byte, and the reflogs' entries.
#include "transfer_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Every file below the git folder's refs/ and logs/, and packed-refs, by relative path.
QStringList refFiles(const QString& repo) {
    const QDir git(repo + QStringLiteral("/.git"));
    QStringList files;
    for (const QString& folder : {QStringLiteral("refs"), QStringLiteral("logs")}) {
        QDirIterator it(git.filePath(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << git.relativeFilePath(it.next());
    }
    if (QFile::exists(git.filePath(QStringLiteral("packed-refs")))) files << QStringLiteral("packed-refs");
    files.sort();
    return files;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A reflog's entries without who and when: "<old> <new>\t<message>", or only
// "<old> <new>" without `messages`.
QList<QByteArray> reflogEntries(const QString& path, bool messages) {
    QList<QByteArray> entries;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.isEmpty()) continue;
        entries << line.left(2 * 40 + 1) + (messages ? line.mid(line.indexOf('\t')) : QByteArray());
    }
    return entries;
}

// git's fetch names its own command line in the reflog: only a clone's messages
// are compared.
void expectSameRefs(const QString& theirs, const QString& ours, bool messages) {
    const QStringList files = refFiles(theirs);
    ASSERT_EQ(refFiles(ours), files);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString mine = ours + QStringLiteral("/.git/") + file;
        const QString gits = theirs + QStringLiteral("/.git/") + file;
        if (file.startsWith(QStringLiteral("logs/"))) {
            EXPECT_EQ(reflogEntries(mine, messages), reflogEntries(gits, messages));
        } else {
            EXPECT_EQ(readFile(mine), readFile(gits));
        }
    }
}

struct Shape {
    const char* name;
    // git commands run in the served repository (which has "main" with one commit).
    QList<QStringList> commands;
    int branches = 0;  // further branches at main, made in one go
    int tags = 0;      // further lightweight tags at main
};

class CloneRefs : public testing::Test {
protected:
    void SetUp() override {
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
    }

    // Many refs at once: one update-ref transaction.
    static void makeRefs(const GitRepo& repo, const QString& prefix, int count) {
        if (count == 0) return;
        const QString main = repo.revParse(QStringLiteral("main"));
        QByteArray input;
        for (int i = 0; i < count; ++i) {
            input += QStringLiteral("create %1%2 %3\n").arg(prefix).arg(i, 5, 10, QLatin1Char('0')).arg(main).toUtf8();
        }
        repo.git({QStringLiteral("update-ref"), QStringLiteral("--stdin")}, input);
    }

    TempDir root;
    std::unique_ptr<GitDaemon> daemon;
    int served = 0;
};

}  // namespace

TEST_F(CloneRefs, CloneAndFetchLeaveTheRefsGitLeaves) {
    const QStringList tagA = {QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("v1"), QStringLiteral("-m"),
                              QStringLiteral("one")};
    const QStringList nested = {QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("v1-again"),
                                QStringLiteral("-m"), QStringLiteral("tag of a tag"), QStringLiteral("v1")};
    const QStringList light = {QStringLiteral("tag"), QStringLiteral("light")};
    const QStringList folder = {QStringLiteral("branch"), QStringLiteral("feature/deep/x")};
    const QStringList treeTag = {QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("tree-tag"),
                                 QStringLiteral("-m"), QStringLiteral("a tree"), QStringLiteral("main^{tree}")};
    const std::vector<Shape> shapes = {
        {"one branch", {}},
        {"branches and tags of every kind", {tagA, nested, light, folder, treeTag}},
        {"thousands of refs", {tagA}, 1500, 1500},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString name = QStringLiteral("served%1").arg(++served);
        GitRepo source = makeServedRepository(root.path(), name);
        for (const QStringList& command : shape.commands) source.git(command);
        makeRefs(source, QStringLiteral("refs/heads/b"), shape.branches);
        makeRefs(source, QStringLiteral("refs/tags/t"), shape.tags);
        const QString url = daemon->url(name + QStringLiteral(".git"));

        const QString theirs = root.file(name + QStringLiteral("-git"));
        const QString ours = root.file(name + QStringLiteral("-engine"));
        runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, theirs});
        await(gitService().clone(nullptr, ours, url));
        {
            SCOPED_TRACE("clone");
            expectSameRefs(theirs, ours, true);
        }

        // New branches and tags on the server, fetched into both clones.
        const QString pushed = source.git({QStringLiteral("commit-tree"), QStringLiteral("-p"), QStringLiteral("main"),
                                           QStringLiteral("-m"), QStringLiteral("next"),
                                           QStringLiteral("main^{tree}")});
        source.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), pushed});
        makeRefs(source, QStringLiteral("refs/heads/new"), 40);
        source.git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("v2"), QStringLiteral("-m"),
                    QStringLiteral("two")});
        GitRepo(theirs, false).git({QStringLiteral("fetch"), QStringLiteral("-q")});
        await(gitService().fetch(ours, nullptr));
        {
            SCOPED_TRACE("fetch");
            expectSameRefs(theirs, ours, false);
        }
    }
}
