// A repository made hostile by its history, its working tree or its git folder:
// the engine writes nothing outside the working tree, commits no tree that git
// refuses, reads nothing through a tracked link, takes on no work that a small
// file only claims, and lists what it can when a file cannot be read. The git
// program is the oracle; a folder beside the repository must keep its content
// byte for byte.
#include "core/async/worker.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/index/index_file.h"
#include "core/git/worktree/status_scanner.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvik;
using namespace zorvik::git;
using test::GitRepo;
using test::TempDir;
using test::await;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

void linkOrFail(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// A folder beside the repository that nothing may change: every entry (links
// not followed) with its bytes.
class Outside {
public:
    Outside() {
        writeFile(file(s("secret")), "outside\n");
        writeFile(file(s("victim")), "victim\n");
        _before = snapshot();
    }
    QString path() const { return _dir.path(); }
    QString file(const QString& name) const { return _dir.file(name); }
    // What a case set up outside on purpose is the state to keep.
    void settle() { _before = snapshot(); }
    QMap<QString, QByteArray> snapshot() const {
        QMap<QString, QByteArray> entries;
        QDirIterator it(_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            entries.insert(path, QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : "-");
        }
        return entries;
    }
    void expectUnchanged() const { EXPECT_EQ(snapshot(), _before) << "the folder beside the repository changed"; }

private:
    TempDir _dir;
    QMap<QString, QByteArray> _before;
};

// The repository of most cases: commit A holds lnk/secret and file.txt (tagged
// "A"), branch "linked" has lnk as a link to the folder outside instead.
GitRepo repoWithALinkedBranch(const Outside& outside) {
    GitRepo repo;
    repo.write(s("lnk/secret"), "A\n");
    repo.write(s("file.txt"), "file\n");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("A")});
    repo.git({s("tag"), s("A")});
    repo.git({s("checkout"), s("-q"), s("-b"), s("linked")});
    repo.git({s("rm"), s("-rq"), s("lnk")});
    linkOrFail(outside.path(), repo.file(s("lnk")));
    repo.git({s("add"), s("lnk")});
    repo.git({s("commit"), s("-q"), s("-m"), s("B")});
    repo.git({s("checkout"), s("-q"), s("main")});
    return repo;
}

// Replaces the folder lnk of the working tree by a link to the folder outside.
void linkTheFolder(const GitRepo& repo, const Outside& outside) {
    ASSERT_TRUE(QDir(repo.file(s("lnk"))).removeRecursively());
    linkOrFail(outside.path(), repo.file(s("lnk")));
}

}  // namespace

// Every engine operation that writes working files, against a link standing where
// the target has a folder, a link or a hard link in place of the file: nothing
// changes outside, the repository stays sound, and where the operation succeeds
// the files are where git puts them (a real folder lnk with A's content).
TEST(HostileWorkingTree, NoOperationWritesThroughALink) {
    struct Case {
        const char* name;
        // Prepares the working tree and runs the operation; false when it must be refused.
        std::function<bool(const GitRepo&, Outside&)> run;
        const char* file;       // written by the operation: its content afterwards
        const char* content;
    };
    const std::vector<Case> cases = {
        {"discard below a folder replaced by a link",
         [](const GitRepo& repo, Outside& outside) {
             linkTheFolder(repo, outside);
             await(service.discard(repo.path(), {s("lnk/secret")}));
             return true;
         },
         "lnk/secret", "A\n"},
        {"hard reset with a folder replaced by a link",
         [](const GitRepo& repo, Outside& outside) {
             linkTheFolder(repo, outside);
             await(service.resetTo(repo.path(), repo.revParse(s("A")), ResetMode::hard));
             return true;
         },
         "lnk/secret", "A\n"},
        {"hard reset from the linked commit, index already at A",
         [](const GitRepo& repo, Outside&) {
             repo.git({s("checkout"), s("-q"), s("linked")});
             repo.git({s("reset"), s("-q"), s("A")});
             await(service.resetTo(repo.path(), repo.revParse(s("A")), ResetMode::hard));
             return true;
         },
         "lnk/secret", "A\n"},
        {"hard reset from the linked commit",
         [](const GitRepo& repo, Outside&) {
             repo.git({s("checkout"), s("-q"), s("linked")});
             await(service.resetTo(repo.path(), repo.revParse(s("A")), ResetMode::hard));
             return true;
         },
         "lnk/secret", "A\n"},
        {"switch from the linked branch",
         [](const GitRepo& repo, Outside&) {
             repo.git({s("checkout"), s("-q"), s("linked")});
             await(service.switchBranch(repo.path(), s("main")));
             return true;
         },
         "lnk/secret", "A\n"},
        {"switch with an untracked link where the branch has a folder",
         [](const GitRepo& repo, Outside& outside) {
             repo.git({s("checkout"), s("-q"), s("-b"), s("bare")});
             repo.git({s("rm"), s("-rq"), s("lnk")});
             repo.git({s("commit"), s("-q"), s("-m"), s("no lnk")});
             linkOrFail(outside.path(), repo.file(s("lnk")));
             return !test::gitError(service.switchBranch(repo.path(), s("main")));
         },
         nullptr, nullptr},
        {"discard of a file replaced by a link",
         [](const GitRepo& repo, Outside& outside) {
             repo.remove(s("file.txt"));
             linkOrFail(outside.file(s("victim")), repo.file(s("file.txt")));
             await(service.discard(repo.path(), {s("file.txt")}));
             return true;
         },
         "file.txt", "file\n"},
        {"discard of a file hard-linked outside",
         [](const GitRepo& repo, Outside& outside) {
             repo.remove(s("file.txt"));
             EXPECT_EQ(::link(outside.file(s("victim")).toUtf8().constData(),
                              repo.file(s("file.txt")).toUtf8().constData()),
                       0);
             await(service.discard(repo.path(), {s("file.txt")}));
             return true;
         },
         "file.txt", "file\n"},
        {"hard reset of a file hard-linked outside",
         [](const GitRepo& repo, Outside& outside) {
             repo.remove(s("file.txt"));
             EXPECT_EQ(::link(outside.file(s("victim")).toUtf8().constData(),
                              repo.file(s("file.txt")).toUtf8().constData()),
                       0);
             await(service.resetTo(repo.path(), repo.head(), ResetMode::hard));
             return true;
         },
         "file.txt", "file\n"},
        {"switch over a clean file hard-linked outside",
         [](const GitRepo& repo, Outside& outside) {
             repo.git({s("checkout"), s("-q"), s("-b"), s("other")});
             repo.write(s("file.txt"), "other\n");
             repo.git({s("commit"), s("-qam"), s("other")});
             // The working file is clean (the branch's content) but shares its inode.
             writeFile(outside.file(s("victim")), "other\n");
             repo.remove(s("file.txt"));
             EXPECT_EQ(::link(outside.file(s("victim")).toUtf8().constData(),
                              repo.file(s("file.txt")).toUtf8().constData()),
                       0);
             outside.settle();
             await(service.switchBranch(repo.path(), s("main")));
             return true;
         },
         "file.txt", "file\n"},
        {"discard through a chain of links in a deeper folder",
         [](const GitRepo& repo, Outside& outside) {
             repo.write(s("deep/dir/secret"), "deep\n");
             repo.git({s("add"), s("deep")});
             repo.git({s("commit"), s("-q"), s("-m"), s("deep")});
             EXPECT_TRUE(QDir(repo.file(s("deep/dir"))).removeRecursively());
             linkOrFail(outside.path(), repo.file(s("deep/hop")));
             linkOrFail(s("hop"), repo.file(s("deep/dir")));
             await(service.discard(repo.path(), {s("deep/dir/secret")}));
             return true;
         },
         "deep/dir/secret", "deep\n"},
        {"stash applied over a folder replaced by a link",
         [](const GitRepo& repo, Outside& outside) {
             repo.write(s("lnk/secret"), "stashed\n");
             repo.git({s("stash"), s("-q")});
             linkTheFolder(repo, outside);
             const auto stashes = await(service.stashes(repo.path()));
             EXPECT_EQ(stashes.size(), 1);
             return !test::gitError(service.stashApply(repo.path(), 0, stashes.value(0).id, false));
         },
         nullptr, nullptr},
        {"merge of a branch that changes the folder the link replaced",
         [](const GitRepo& repo, Outside&) {
             repo.git({s("checkout"), s("-q"), s("-b"), s("theirs"), s("A")});
             repo.write(s("lnk/secret"), "theirs\n");
             repo.git({s("commit"), s("-qam"), s("theirs")});
             repo.git({s("checkout"), s("-q"), s("linked")});
             await(service.mergeBranch(repo.path(), s("refs/heads/theirs")));
             return true;
         },
         nullptr, nullptr},
        {"rebase onto a branch that has the folder again",
         [](const GitRepo& repo, Outside&) {
             repo.git({s("checkout"), s("-q"), s("-b"), s("ahead"), s("A")});
             repo.write(s("lnk/secret"), "ahead\n");
             repo.git({s("commit"), s("-qam"), s("ahead")});
             repo.git({s("checkout"), s("-q"), s("linked")});
             try {
                 await(service.rebase(repo.path(), s("refs/heads/ahead"), s("t@example.com"), s("T")));
             } catch (const std::exception&) {
             }
             return true;
         },
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outside outside;
        GitRepo repo = repoWithALinkedBranch(outside);
        const bool done = c.run(repo, outside);
        outside.expectUnchanged();
        test::expectFsckClean(repo);
        if (c.file) {
            EXPECT_TRUE(done);
            EXPECT_FALSE(QFileInfo(repo.file(s(c.file))).isSymLink());
            EXPECT_FALSE(QFileInfo(QFileInfo(repo.file(s(c.file))).path()).isSymLink());
            EXPECT_EQ(repo.read(s(c.file)), QByteArray(c.content));
        } else if (QString::fromUtf8(c.name).startsWith(s("switch with"))) {
            EXPECT_FALSE(done) << "git refuses: the untracked link would be overwritten";
        }
    }
}

namespace {

struct RawEntry {
    quint32 mode;
    QByteArray id;  // hex
    QByteArray path;
};

void putBe32(QByteArray& out, quint32 v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// An index file of version 2 as git lays it out (entries in the given order, no
// stat data), followed by `extensions` and a valid checksum; `count` overrides
// the header's number of entries.
QByteArray indexFile(const std::vector<RawEntry>& entries, const QByteArray& extensions = {},
                     std::optional<quint32> count = std::nullopt) {
    QByteArray out("DIRC");
    putBe32(out, 2);
    putBe32(out, count.value_or(quint32(entries.size())));
    for (const RawEntry& e : entries) {
        const qsizetype start = out.size();
        out.append(QByteArray(24, '\0'));
        putBe32(out, e.mode);
        out.append(QByteArray(12, '\0'));
        out.append(QByteArray::fromHex(e.id));
        const quint16 flags = quint16(std::min<qsizetype>(e.path.size(), 0xfff));
        out.append(char(flags >> 8));
        out.append(char(flags & 0xff));
        out.append(e.path);
        const qsizetype length = out.size() - start;
        out.append(QByteArray(8 - length % 8, '\0'));
    }
    out.append(extensions);
    out.append(QCryptographicHash::hash(out, QCryptographicHash::Sha1));
    return out;
}

QByteArray treeExtension(const QByteArray& body) {
    QByteArray out("TREE");
    putBe32(out, quint32(body.size()));
    return out + body;
}

}  // namespace

// Index entries git refuses to build a tree of, or whose tree its fsck rejects:
// the engine's commit refuses them as a broken entry with the entry named, writes
// no object for a commit, and leaves HEAD where it was.
TEST(HostileIndex, CommitRefusesWhatGitRefuses) {
    struct Case {
        const char* name;
        std::vector<RawEntry> extra;  // beside "a.txt"
        bool gitCommits;              // git writes the commit (its fsck then reports the tree)
    };
    const QByteArray blob = "78981922613b2afb6025042ff6bd878ac1994e85";  // "a\n"
    const QByteArray missing = "1111111111111111111111111111111111111111";
    const QByteArray null(40, '0');
    const std::vector<Case> cases = {
        {"blob missing", {{0100644, missing, "b.txt"}}, false},
        {"null id", {{0100644, null, "b.txt"}}, false},
        {"link beside a folder of its name", {{0120000, blob, "lnk"}, {0100644, blob, "lnk/x"}}, false},
        // git looks at neighbours only and writes two entries "lnk".
        {"link beside a folder, names between", {{0120000, blob, "lnk"}, {0100644, blob, "lnk-b"}, {0100644, blob, "lnk/x"}}, true},
        {"empty last name", {{0100644, blob, "dir/"}}, false},
        {"empty inner name", {{0100644, blob, "d//x"}}, true},
        {"mode of a group-writable file", {{0100664, blob, "b.txt"}}, true},
        {"mode of a folder", {{0040000, blob, "b.txt"}}, false},
        {"git folder in capitals", {{0100644, blob, ".GIT/config"}}, true},
        {"git folder with a trailing dot and space", {{0100644, blob, "sub/.git. /hooks"}}, true},
        {"git folder by its short name", {{0100644, blob, "GIT~1/config"}}, true},
        {"dot dot", {{0100644, blob, "../x"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n");
        const QString head = repo.head();
        std::vector<RawEntry> entries = c.extra;
        entries.push_back({0100644, blob, "a.txt"});
        std::sort(entries.begin(), entries.end(), [](const RawEntry& x, const RawEntry& y) { return x.path < y.path; });
        repo.write(s(".git/index"), indexFile(entries));

        // The oracle: git refuses, or its commit holds a tree its fsck rejects.
        GitRepo copy = repo.copy();
        const auto gitCommit = copy.tryGit({s("commit"), s("-q"), s("-m"), s("by git")});
        EXPECT_EQ(gitCommit.exitCode == 0, c.gitCommits) << gitCommit.err.toStdString();
        if (gitCommit.exitCode == 0) {
            const auto fsck = copy.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
            EXPECT_TRUE(fsck.exitCode != 0 || fsck.err.contains(s("warning in tree"))) << fsck.err.toStdString();
        }

        try {
            await(service.commit(repo.path(), s("t@example.com"), s("T"), s("by the engine")));
            ADD_FAILURE() << "committed";
        } catch (const GitOperationException& e) {
            EXPECT_EQ(enumName(e.kind()), s("brokenIndexEntry")) << e.message().toStdString();
            EXPECT_EQ(e.args().size(), 2) << e.message().toStdString();
            EXPECT_EQ(e.args().value(0), QString::fromUtf8(c.extra.back().path)) << "the entry is named";
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.extra.back().path))) << e.message().toStdString();
        } catch (const std::exception& e) {
            // libgit2's own path (an index the engine's reader leaves to it) refuses too.
            EXPECT_STRNE(e.what(), "");
        }
        EXPECT_EQ(repo.head(), head);
        repo.git({s("read-tree"), s("HEAD")});  // fsck also checks the index's own entries
        test::expectFsckClean(repo);
    }
}

// The index holds a link lnk (to a folder outside) and lnk/secret, and claims in
// its cached tree to be HEAD's tree. git does not look through the link: lnk/secret
// is added and deleted. The file outside has the blob's very content, so reading
// it through the link would hide the deletion.
TEST(HostileIndex, StatusReadsNothingThroughATrackedLink) {
    for (const int counted : {1, 2}) {
        SCOPED_TRACE(counted);
        Outside outside;
        writeFile(outside.file(s("secret")), "inside\n");
        outside.settle();
        GitRepo repo;
        linkOrFail(outside.path(), repo.file(s("lnk")));
        repo.git({s("add"), s("lnk")});
        repo.git({s("commit"), s("-q"), s("-m"), s("link")});
        const QByteArray link = repo.git({s("rev-parse"), s("HEAD:lnk")}).toLatin1();
        const QByteArray secret = repo.git({s("hash-object"), s("-w"), s("--stdin")}, "inside\n").toLatin1();
        const QByteArray tree = repo.git({s("rev-parse"), s("HEAD^{tree}")}).toLatin1();
        const QByteArray root = '\0' + QByteArray::number(counted) + " 0\n" + QByteArray::fromHex(tree);
        repo.write(s(".git/index"), indexFile({{0120000, link, "lnk"}, {0100644, secret, "lnk/secret"}},
                                              treeExtension(root)));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), s("AD lnk/secret"));
        const RepoStatus status = await(service.status(repo.path()));
        const QList<FileChange> expected{{s("lnk/secret"), FileChangeKind::added, true},
                                         {s("lnk/secret"), FileChangeKind::deleted, false}};
        EXPECT_EQ(status.changes, expected);
        outside.expectUnchanged();
    }
}

// Index files that claim more than they hold: libgit2 would reserve room for all
// of it (gigabytes), read a large sparse file whole, or recurse once per level of
// cached trees. git refuses each at once (cached trees it cannot read it drops);
// the engine refuses before libgit2 sees them, with the reason.
TEST(HostileIndex, FilesThatClaimMoreAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> damage;
        const char* reason;
    };
    const QByteArray blob = "78981922613b2afb6025042ff6bd878ac1994e85";
    const std::vector<Case> cases = {
        {"entries far beyond the file's size",
         [&](const GitRepo& r) { r.write(s(".git/index"), indexFile({{0100644, blob, "a.txt"}}, {}, 652'000'000)); },
         "claims 652000000 entries"},
        {"a cached tree with 2^31 subtrees",
         [&](const GitRepo& r) {
             r.write(s(".git/index"),
                     indexFile({{0100644, blob, "a.txt"}}, treeExtension(QByteArray("\0-1 2147483647\n", 16))));
         },
         "claims 2147483647 subtrees"},
        {"cached trees nested without end",
         [&](const GitRepo& r) {
             QByteArray body;
             for (int i = 0; i < 100000; ++i) body += QByteArray("x\0-1 1\n", 7);
             r.write(s(".git/index"), indexFile({{0100644, blob, "a.txt"}}, treeExtension(body)));
         },
         "nested too deep"},
        {"a sparse file of 2 GB behind the entries",
         [&](const GitRepo& r) {
             r.write(s(".git/index"), indexFile({{0100644, blob, "a.txt"}}));
             QFile f(r.file(s(".git/index")));
             ASSERT_TRUE(f.resize(qint64(2) << 30));
         },
         "extension"},
        {"a FIFO",
         [&](const GitRepo& r) {
             QFile::remove(r.file(s(".git/index")));
             ASSERT_EQ(::mkfifo(r.file(s(".git/index")).toUtf8().constData(), 0600), 0);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n");
        c.damage(repo);
        const QString name = QString::fromUtf8(c.name);
        if (name.contains(s("nested"))) {
            // On a copy: git rewrites an index whose cached trees it drops.
            EXPECT_EQ(repo.copy().tryGit({s("status")}).exitCode, 0) << "git drops cached trees it cannot read";
        } else if (!name.contains(s("FIFO"))) {
            EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0) << "git refuses it too";
        }
        QElapsedTimer clock;
        clock.start();
        for (auto run : std::vector<std::function<void()>>{
                 [&] { await(service.status(repo.path())); },
                 [&] { await(service.stage(repo.path(), {s("*")})); },
                 [&] { await(service.commit(repo.path(), s("t@example.com"), s("T"), s("x"))); },
             }) {
            try {
                run();
                ADD_FAILURE() << "no error";
            } catch (const std::exception& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(s(c.reason))) << e.what();
            }
        }
        // Not a speed target: without the check each of these runs for minutes.
        EXPECT_LT(clock.elapsed(), 60'000);
    }
}

// A merge whose message file is a FIFO or huge: the status neither hangs nor reads
// it all; the message shown is the file's beginning, in whole lines.
TEST(HostileGitFolder, StatusReadsAMergeMessageOnlyBounded) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.write(s(".git/MERGE_HEAD"), repo.head().toLatin1() + '\n');
    ASSERT_EQ(::mkfifo(repo.file(s(".git/MERGE_MSG")).toUtf8().constData(), 0600), 0);
    RepoStatus status = await(service.status(repo.path()));
    EXPECT_TRUE(status.merging);
    EXPECT_FALSE(status.mergeMessage.has_value());

    QFile::remove(repo.file(s(".git/MERGE_MSG")));
    QByteArray line(99, 'm');
    line += '\n';
    repo.write(s(".git/MERGE_MSG"), "Merge branch 'x'\n\n" + line.repeated(5000));
    QFile f(repo.file(s(".git/MERGE_MSG")));
    ASSERT_TRUE(f.resize(qint64(1) << 30));  // sparse: a gigabyte the status must not read
    status = await(service.status(repo.path()));
    ASSERT_TRUE(status.mergeMessage.has_value());
    EXPECT_TRUE(status.mergeMessage->startsWith(s("Merge branch 'x'\n\n") + QString::fromLatin1(line)));
    EXPECT_LE(status.mergeMessage->size(), 256 * 1024);
    EXPECT_TRUE(status.mergeMessage->endsWith(u'm'));
}

namespace {

// Runs `work` in a child process as the user "nobody" and answers what it
// answered; none when the child cannot become that user. Root reads every file
// whatever its mode, so only another user meets an unreadable file. The worker
// pool is emptied first, so that the engine's calls in the child start threads of
// their own (forked threads do not exist there); the child runs libgit2 without
// the owner check (the repository belongs to the test's user).
std::optional<QByteArray> asNobody(const std::function<QByteArray()>& work) {
    workerPool().waitForDone();
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        QByteArray out;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            out = "cannot change user";
        } else {
            try {
                out = "ok\n" + work();
            } catch (const std::exception& e) {
                out = QByteArray("error: ") + e.what();
            }
        }
        const char* at = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], at, size_t(left));
            if (n <= 0) break;
            at += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!answer.startsWith("ok\n")) {
        if (answer == "cannot change user") return std::nullopt;
        ADD_FAILURE() << "the child ended with status " << status << ": " << answer.toStdString();
        return QByteArray();
    }
    return answer.mid(3);
}

// The repository of the cases below, in a folder every user may write: a.txt, b.txt
// and c.txt committed, b.txt changed at its size and then made unreadable, c.txt
// changed, d.txt new. With `ownStatus` false the index holds no cached trees, and
// the engine's own status leaves it to libgit2.
std::unique_ptr<GitRepo> repoWithAnUnreadableFile(const QTemporaryDir& base, bool ownStatus) {
    auto repo = std::make_unique<GitRepo>(base.path() + s("/repo"));
    repo->write(s("a.txt"), "a\n");
    repo->write(s("b.txt"), "b\n");
    repo->write(s("c.txt"), "c\n");
    repo->git({s("add"), s(".")});
    repo->git({s("commit"), s("-q"), s("-m"), s("three")});
    if (!ownStatus) {
        repo->git({s("rm"), s("-q"), s("--cached"), s("a.txt")});
        repo->git({s("add"), s("a.txt")});
    }
    ::sleep(1);  // b.txt's new stat data must not match: its content must be read
    repo->write(s("b.txt"), "B\n");
    repo->write(s("c.txt"), "changed\n");
    repo->write(s("d.txt"), "new\n");
    EXPECT_EQ(std::system(("chmod -R a+rwX " + base.path()).toUtf8().constData()), 0);
    EXPECT_EQ(::chmod(repo->file(s("b.txt")).toUtf8().constData(), 0), 0);
    return repo;
}

// What the child needs to run the engine as another user on the test's repository.
void openToNobody() {
    ::setenv("HOME", "/nonexistent", 1);
    for (const int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM,
                            GIT_CONFIG_LEVEL_PROGRAMDATA}) {
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "/nonexistent");
    }
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
}

}  // namespace

// One tracked file the user may not read: the status lists every other change and
// that file as changed and unreadable, as git lists it changed ("M"), for the
// engine's own status and for libgit2's; the status's row says it is unreadable.
TEST(UnreadableFile, StatusListsTheRest) {
    for (const bool ownStatus : {true, false}) {
        SCOPED_TRACE(ownStatus ? "own status" : "libgit2's status");
        QTemporaryDir base(QDir::tempPath() + s("/zorvik-unreadable-XXXXXX"));
        ASSERT_TRUE(base.isValid());
        const auto repo = repoWithAnUnreadableFile(base, ownStatus);
        const QString path = repo->path();
        EXPECT_EQ(repo->git({s("status"), s("--porcelain")}), s(" M b.txt\n M c.txt\n?? d.txt"));

        const auto listed = asNobody([&] {
            openToNobody();
            Repository r = openRepository(path);
            QByteArray out;
            const StatusMap map = scanStatusRefreshing(r.get(), 1);
            for (const auto& entry : map.entries()) {
                out += entry.key.toUtf8() + ' ' + QByteArray::number(entry.bits, 16) + '\n';
            }
            // The service's rows, through whichever status the index allows.
            for (const FileChange& c : await(service.status(path)).changes) {
                out += c.path.toUtf8() + ' ' + enumName(c.kind).toUtf8() + (c.staged ? " staged" : "") +
                       (c.unreadable ? " unreadable" : "") + '\n';
            }
            return out;
        });
        if (!listed) GTEST_SKIP() << "no other user to meet an unreadable file as";
        const QByteArray expected = "b.txt " + QByteArray::number(GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_UNREADABLE, 16) +
                                    "\nc.txt " + QByteArray::number(GIT_STATUS_WT_MODIFIED, 16) + "\nd.txt " +
                                    QByteArray::number(GIT_STATUS_WT_NEW, 16) + "\n" +
                                    "b.txt modified unreadable\nc.txt modified\nd.txt untracked\n";
        EXPECT_EQ(*listed, expected);
    }
}

// The same file tracked as a large file, changed at the size its pointer names: the
// correction for large files, which hashes such files, leaves it listed as changed
// and unreadable instead of failing the whole status.
TEST(UnreadableFile, LargeFileIsListedToo) {
    QTemporaryDir base(QDir::tempPath() + s("/zorvik-unreadable-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    GitRepo repo(base.path() + s("/repo"));
    repo.git({s("lfs"), s("install"), s("--local")});
    repo.write(s(".gitattributes"), "b.txt filter=lfs diff=lfs merge=lfs -text\n");
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("large")});
    ASSERT_TRUE(repo.git({s("cat-file"), s("-p"), s("HEAD:b.txt")}).endsWith(s("size 2"))) << "a pointer";
    ::sleep(1);
    repo.write(s("b.txt"), "B\n");
    ASSERT_EQ(std::system(("chmod -R a+rwX " + base.path()).toUtf8().constData()), 0);
    ASSERT_EQ(::chmod(repo.file(s("b.txt")).toUtf8().constData(), 0), 0);
    const auto listed = asNobody([&] {
        openToNobody();
        QByteArray out;
        for (const FileChange& c : await(service.status(repo.path())).changes) {
            out += c.path.toUtf8() + ' ' + enumName(c.kind).toUtf8() + (c.unreadable ? " unreadable" : "") + '\n';
        }
        return out;
    });
    if (!listed) GTEST_SKIP() << "no other user to meet an unreadable file as";
    EXPECT_EQ(*listed, QByteArray("b.txt modified unreadable\n"));
}

// What the rows of such a file lead to: its diff and its staging fail with the file
// named (git: "open(\"b.txt\"): Permission denied"), staging it among others stages
// none of them, and discarding it writes the committed content anew, as git's
// checkout does, where libgit2 would leave the file and report success.
TEST(UnreadableFile, DiffAndStageNameItDiscardRestoresIt) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> run;  // in the child, as "nobody"
        const char* porcelain;                    // git's status afterwards
    };
    const std::vector<Case> cases = {
        {"diff", [](const QString& path) { await(service.diff(path, s("b.txt"), false)); },
         " M b.txt\n M c.txt\n?? d.txt"},
        {"stage", [](const QString& path) { await(service.stage(path, {s("b.txt")})); },
         " M b.txt\n M c.txt\n?? d.txt"},
        {"stage all", [](const QString& path) { await(service.stage(path, {s("b.txt"), s("c.txt"), s("d.txt")})); },
         " M b.txt\n M c.txt\n?? d.txt"},
        {"discard", [](const QString& path) { await(service.discard(path, {s("b.txt")})); },
         " M c.txt\n?? d.txt"},
    };
    for (const bool ownStatus : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ownStatus ? ", own index" : ", libgit2's index"));
            QTemporaryDir base(QDir::tempPath() + s("/zorvik-unreadable-XXXXXX"));
            ASSERT_TRUE(base.isValid());
            const auto repo = repoWithAnUnreadableFile(base, ownStatus);
            const auto answer = asNobody([&]() -> QByteArray {
                openToNobody();
                try {
                    c.run(repo->path());
                    return "done";
                } catch (const GitOperationException& e) {
                    return enumName(e.kind()).toUtf8() + ' ' + e.args().join(u' ').toUtf8();
                }
            });
            if (!answer) GTEST_SKIP() << "no other user to meet an unreadable file as";
            EXPECT_EQ(*answer, QByteArray(QString::fromUtf8(c.name) == s("discard") ? "done" : "unreadableFile b.txt"));
            EXPECT_EQ(repo->git({s("status"), s("--porcelain")}), s(c.porcelain));
            if (QString::fromUtf8(c.name) == s("discard")) EXPECT_EQ(repo->read(s("b.txt")), QByteArray("b\n"));
        }
    }
}
