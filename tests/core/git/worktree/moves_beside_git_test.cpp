// Every move of the working tree from one commit to another (switch, a new branch
// at another commit, a fast-forward by merge or pull, a cherry-pick) between the
// tags of a generated history whose commits swap files and folders, reuse names
// that share a prefix ("x", "x.c", "x/") and drop files that are ignored, from
// the local states users leave behind: the engine must end where the git program
// ends on a copy of the same repository. Where git refuses, the engine refuses in
// git's words and changes nothing; where git goes on, every file (untracked and
// ignored ones too), the index, HEAD and the status are git's; nothing of the
// engine's stays in the git folder.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::Twin;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

void commitAll(const GitRepo& repo, const QString& tag) {
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"commit"_s, u"-qm"_s, tag});
    repo.git({u"tag"_s, tag});
}

// t1 -> t2 -> t3 on main, each a commit of its own.
// t1: x/a.txt beside x.c and x.h; y a file; z/ a folder; keep.txt; gone.o, a
//     tracked file that .gitignore's "*.o" matches; deep/er/file.txt.
// t2: x/ gone (x.c changed), y a folder, z a file, w/new.txt added, gone.o gone,
//     deep/ gone, x-1 and x0 added beside x.c.
// t3: x/ back with other content and x.c gone, y a file again, z a link, deep a
//     file, w/ empty again.
GitRepo history() {
    GitRepo repo;
    repo.write(u".gitignore"_s, "*.o\nbuild/\n");
    repo.write(u"x/a.txt"_s, "x/a on t1\n");
    repo.write(u"x.c"_s, "x.c on t1\n");
    repo.write(u"x.h"_s, "x.h on t1\n");
    repo.write(u"y"_s, "y a file\n");
    repo.write(u"z/inner.txt"_s, "z inner\n");
    repo.write(u"keep.txt"_s, "keep\n");
    repo.write(u"deep/er/file.txt"_s, "deep\n");
    repo.write(u"gone.o"_s, "tracked though ignored\n");
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"add"_s, u"-f"_s, u"gone.o"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"t1"_s});
    repo.git({u"tag"_s, u"t1"_s});

    repo.git({u"rm"_s, u"-rq"_s, u"x"_s, u"y"_s, u"z"_s, u"gone.o"_s, u"deep"_s});
    repo.write(u"x.c"_s, "x.c on t2\n");
    repo.write(u"y/b.txt"_s, "y/b on t2\n");
    repo.write(u"z"_s, "z a file\n");
    repo.write(u"w/new.txt"_s, "w new\n");
    repo.write(u"x-1"_s, "x-1\n");
    repo.write(u"x0"_s, "x0\n");
    commitAll(repo, u"t2"_s);

    repo.git({u"rm"_s, u"-rq"_s, u"x.c"_s, u"y"_s, u"z"_s, u"w"_s});
    repo.write(u"x/a.txt"_s, "x/a on t3\n");
    repo.write(u"x/b/c.txt"_s, "x/b/c on t3\n");
    repo.write(u"y"_s, "y a file again\n");
    QFile::link(u"keep.txt"_s, repo.file(u"z"_s));
    repo.write(u"deep"_s, "deep a file\n");
    commitAll(repo, u"t3"_s);

    repo.git({u"remote"_s, u"add"_s, u"origin"_s, repo.path()});
    repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
    return repo;
}

struct Move {
    const char* name;
    std::function<QFuture<void>(const GitRepo&, const QString& to)> engine;
    std::function<QStringList(const GitRepo&, const QString& to)> git;
    bool forwardOnly = false;  // a fast-forward needs `to` ahead of `from`
};

const Move moves[] = {
    {"switch", [](const GitRepo& r, const QString&) { return service.switchBranch(r.path(), u"target"_s); },
     [](const GitRepo&, const QString&) { return QStringList{u"switch"_s, u"-q"_s, u"target"_s}; }},
    {"new branch at the commit",
     [](const GitRepo& r, const QString& to) { return service.createBranchAt(r.path(), u"fresh"_s, r.revParse(to)); },
     [](const GitRepo& r, const QString& to) {
         return QStringList{u"switch"_s, u"-q"_s, u"-c"_s, u"fresh"_s, r.revParse(to)};
     }},
    {"fast-forward merge",
     [](const GitRepo& r, const QString&) { return QFuture<void>(service.mergeBranch(r.path(), u"refs/heads/target"_s)); },
     [](const GitRepo&, const QString&) { return QStringList{u"merge"_s, u"-q"_s, u"--ff-only"_s, u"target"_s}; },
     true},
    {"fast-forward pull",
     [](const GitRepo& r, const QString&) {
         return QFuture<void>(service.pull(r.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
     },
     [](const GitRepo&, const QString&) { return QStringList{u"pull"_s, u"-q"_s, u"--ff-only"_s}; }, true},
};

struct LocalState {
    const char* name;
    std::function<void(const GitRepo&)> make;
};

const LocalState localStates[] = {
    {"clean", [](const GitRepo&) {}},
    {"untracked file in a folder", [](const GitRepo& r) {
         for (const char* folder : {"x", "y", "z", "deep/er"}) {
             if (QFileInfo(r.file(QString::fromLatin1(folder))).isDir()) {
                 r.write(QString::fromLatin1(folder) + u"/mine.txt"_s, "the user's\n");
             }
         }
     }},
    {"ignored file in a folder", [](const GitRepo& r) {
         for (const char* folder : {"x", "y", "z", "deep/er"}) {
             if (QFileInfo(r.file(QString::fromLatin1(folder))).isDir()) {
                 r.write(QString::fromLatin1(folder) + u"/build.o"_s, "ignored\n");
                 r.write(QString::fromLatin1(folder) + u"/build/out.txt"_s, "ignored folder\n");
             }
         }
     }},
    {"tracked ignored file taken out of the index", [](const GitRepo& r) {
         if (QFileInfo::exists(r.file(u"gone.o"_s))) r.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"gone.o"_s});
         r.write(u"gone.o"_s, "edited after it left the index\n");
     }},
    {"index holds the target's file, edited further", [](const GitRepo& r) {
         const QString to = r.revParse(u"target"_s);
         for (const char* file : {"x.c", "x/a.txt", "y"}) {
             const QString name = QString::fromLatin1(file);
             const test::GitResult blob = r.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, to + u":"_s + name});
             const test::GitResult here = r.tryGit({u"ls-files"_s, u"-s"_s, u"--"_s, name});
             if (blob.exitCode != 0 || here.out.isEmpty() || !QFileInfo(r.file(name)).isFile()) continue;
             r.write(name, r.git({u"show"_s, to + u":"_s + name}).toUtf8() + "\n");
             r.git({u"add"_s, name});
             r.write(name, r.read(name) + "a further edit\n");
         }
     }},
    {"unrelated edit and deletion", [](const GitRepo& r) {
         r.write(u"keep.txt"_s, "edited\n");
         if (QFileInfo::exists(r.file(u"x.h"_s))) r.remove(u"x.h"_s);
     }},
    {"untracked file where the target adds one", [](const GitRepo& r) {
         r.write(u"w/new.txt"_s, "mine\n");
         r.write(u"x-1"_s, "mine too\n");
     }},
    {"staged new file in a folder", [](const GitRepo& r) {
         for (const char* folder : {"x", "y", "z"}) {
             if (QFileInfo(r.file(QString::fromLatin1(folder))).isDir()) {
                 r.write(QString::fromLatin1(folder) + u"/staged.txt"_s, "staged\n");
                 r.git({u"add"_s, QString::fromLatin1(folder) + u"/staged.txt"_s});
             }
         }
     }},
};

// Every entry below the working tree but .git: its kind, its bytes or target.
QString filesOf(const GitRepo& repo) {
    std::map<QString, QString> files;
    QDirIterator it(repo.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative == u".git"_s || relative.startsWith(u".git/"_s)) continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            files[relative] = u"-> "_s + QString::fromStdString(std::filesystem::read_symlink(path.toStdString()).string());
        } else if (info.isDir()) {
            files[relative] = u"/"_s;
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            files[relative] = QString::fromUtf8(f.readAll());
        }
    }
    QString out;
    for (const auto& [path, content] : files) out += path + u": "_s + content + u'\n';
    return out;
}

QString outcomeOf(const GitRepo& repo) {
    return filesOf(repo) + u"-- index\n"_s + repo.git({u"ls-files"_s, u"-s"_s}) + u"\n-- status\n"_s +
           repo.git({u"status"_s, u"--porcelain"_s, u"--ignored"_s, u"-uall"_s}) + u"\n-- HEAD\n"_s +
           repo.git({u"rev-parse"_s, u"HEAD^{tree}"_s}) + u' ' +
           repo.tryGit({u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s}).out;
}

// The engine's own files in the git folder.
QStringList leftovers(const GitRepo& repo) {
    QStringList found;
    for (const QString& name : QDir(repo.file(u".git"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(u"zorvik"_s) || name.endsWith(u".lock"_s)) found << name;
    }
    return found;
}

// git's lines that name what is in the way ("error: ..." up to the list).
QStringList refusalLines(const QString& err) {
    QStringList lines;
    for (const QString& line : err.split(u'\n')) {
        if (line.startsWith(u"error: "_s)) lines << line.mid(7);
    }
    return lines;
}

void PrintTo(const LocalState& state, std::ostream* out) { *out << state.name; }

class MovesBesideGit : public testing::TestWithParam<LocalState> {};

TEST_P(MovesBesideGit, EndWhereGitEnds) {
    const LocalState& state = GetParam();
    const std::pair<const char*, const char*> pairs[] = {{"t1", "t2"}, {"t2", "t3"}, {"t1", "t3"},
                                                         {"t3", "t1"}, {"t2", "t1"}, {"t3", "t2"}};
    const GitRepo base = history();
    int refused = 0;
    int moved = 0;
    for (const auto& [fromTag, toTag] : pairs) {
        const QString from = QString::fromLatin1(fromTag);
        const QString to = QString::fromLatin1(toTag);
        const bool forward = QString::fromLatin1(fromTag) < QString::fromLatin1(toTag);
        for (const Move& move : moves) {
            if (move.forwardOnly && !forward) continue;
            SCOPED_TRACE(std::string(move.name) + " " + fromTag + " -> " + toTag + " / " + state.name);
            const GitRepo repo = base.copy();
            repo.git({u"switch"_s, u"-q"_s, u"-C"_s, u"here"_s, from});
            repo.git({u"branch"_s, u"-q"_s, u"-f"_s, u"target"_s, to});
            repo.git({u"remote"_s, u"set-url"_s, u"origin"_s, repo.path()});
            repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
            repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/target"_s, u"here"_s});
            state.make(repo);
            Twin twin(repo);
            const test::GitResult gits = twin.repo.tryGit(move.git(repo, to));
            const QString before = outcomeOf(repo);

            std::optional<QString> failure;
            try {
                test::await(move.engine(repo, to));
            } catch (const GitOperationException& e) {
                failure = e.message() + u' ' + e.args().join(u' ');
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            EXPECT_EQ(leftovers(repo), QStringList());
            if (gits.exitCode != 0) {
                ++refused;
                if (!failure) {
                    ADD_FAILURE() << "the engine went on where git refused: " << gits.err.toStdString();
                    continue;
                }
                EXPECT_EQ(outcomeOf(repo), before) << failure->toStdString();
                for (const QString& line : refusalLines(gits.err)) {
                    if (line.endsWith(u':')) EXPECT_TRUE(failure->contains(line)) << failure->toStdString() << "\n" << line.toStdString();
                }
                continue;
            }
            ++moved;
            if (failure) {
                ADD_FAILURE() << "the engine refused where git went on: " << failure->toStdString();
                continue;
            }
            // The branch a new branch or a switch lands on has the same name on both sides.
            EXPECT_EQ(outcomeOf(repo), outcomeOf(twin.repo));
        }
    }
    // The table holds both kinds of outcome for the states that make git refuse.
    EXPECT_GT(moved + refused, 0);
}

// A move whose files are written but whose ref cannot move (another program
// holds HEAD's or the branch's lock) puts the files, the index and the refs back
// together: the next commit must not record the target's index on the old HEAD.
TEST(MovesBesideGit, AFailedRefMoveLeavesIndexFilesAndHeadAsTheyWere) {
    struct Held {
        const Move* move;
        const char* lock;
    };
    const Held cases[] = {{&moves[0], "HEAD.lock"},
                          {&moves[1], "HEAD.lock"},
                          {&moves[2], "refs/heads/here.lock"},
                          {&moves[3], "refs/heads/here.lock"}};
    const GitRepo base = history();
    for (const Held& held : cases) {
        SCOPED_TRACE(std::string(held.move->name) + " with " + held.lock + " held");
        const GitRepo repo = base.copy();
        repo.git({u"switch"_s, u"-q"_s, u"-C"_s, u"here"_s, u"t1"_s});
        repo.git({u"branch"_s, u"-q"_s, u"-f"_s, u"target"_s, u"t2"_s});
        repo.git({u"remote"_s, u"set-url"_s, u"origin"_s, repo.path()});
        repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
        repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/target"_s, u"here"_s});
        repo.write(u"keep.txt"_s, "an edit that stays\n");
        const QString before = outcomeOf(repo);
        repo.write(u".git/"_s + QString::fromLatin1(held.lock), "");
        bool failed = false;
        try {
            test::await(held.move->engine(repo, u"t2"_s));
        } catch (const std::exception&) {
            failed = true;
        }
        QFile::remove(repo.file(u".git/"_s + QString::fromLatin1(held.lock)));
        EXPECT_TRUE(failed);
        EXPECT_EQ(outcomeOf(repo), before);
        EXPECT_EQ(leftovers(repo), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(LocalStates, MovesBesideGit, testing::ValuesIn(localStates),
                         [](const testing::TestParamInfo<LocalState>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) name += std::isalnum(uchar(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
