// Names that differ only in case ("Case.txt" and "case.txt", folders "Dir" and
// "dir") on a file system that keeps case, with core.ignorecase=true in the
// repository's or the user's configuration. git compares index names byte for
// byte there, so both twins stay two files; every operation of the engine runs
// beside the same operation of the git program on a copy and must leave the
// same index, status, HEAD tree and working tree.
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::await;
using test::GitRepo;
using test::TempDir;

namespace zorvik {
inline void PrintTo(const FileChange& c, std::ostream* os) {
    *os << '{' << c.path.toStdString() << ' ' << enumName(c.kind).toStdString() << (c.staged ? " staged}" : "}");
}
}  // namespace zorvik

namespace {

const Libgit2GitService engineService;
const GitService& service = engineService;
const QString kEmail = u"ada@example.com"_s;
const QString kName = u"Ada Author"_s;

enum class Scope { repository, user };

// The user's setting, taken back when the case ends.
struct UserIgnoreCase {
    explicit UserIgnoreCase(Scope scope) : set(scope == Scope::user) {
        if (set) test::runGit(QDir::tempPath(), {u"config"_s, u"--global"_s, u"core.ignorecase"_s, u"true"_s});
    }
    ~UserIgnoreCase() {
        if (set) test::runGit(QDir::tempPath(), {u"config"_s, u"--global"_s, u"--unset"_s, u"core.ignorecase"_s});
    }
    bool set;
};

// main: the twins, a folder "Only" without a twin and a .gitignore, then an edit
// of "Case.txt". "side" (from main) changes "case.txt". The clone "work" follows
// main and has "side" too; the origin's main then moves one commit ahead, changing
// "case.txt" and "dir/b". Made before the user's setting is: with it, git refuses
// to add a twin.
struct Origin {
    GitRepo repo;
    Origin() {
        repo.write(u"Case.txt"_s, "upper one\n");
        repo.write(u"case.txt"_s, "lower one\n");
        repo.write(u"Dir/a"_s, "a\n");
        repo.write(u"dir/b"_s, "b\n");
        repo.write(u"Only/x"_s, "x\n");
        repo.write(u".gitignore"_s, "*.log\n");
        repo.git({u"add"_s, u"-A"_s});
        repo.git({u"commit"_s, u"-qm"_s, u"twins"_s});
        repo.write(u"Case.txt"_s, "upper two\n");
        repo.git({u"commit"_s, u"-qam"_s, u"upper edited"_s});
        repo.git({u"checkout"_s, u"-qb"_s, u"side"_s});
        repo.write(u"case.txt"_s, "lower on side\n");
        repo.git({u"commit"_s, u"-qam"_s, u"lower on side"_s});
        repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    }
    void moveAhead() const {
        repo.write(u"case.txt"_s, "lower three\n");
        repo.write(u"dir/b"_s, "b three\n");
        repo.git({u"commit"_s, u"-qam"_s, u"ahead"_s});
    }
};

std::map<QString, QByteArray> workingTree(const GitRepo& repo) {
    std::map<QString, QByteArray> files;
    const QDir root(repo.path());
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (relative.startsWith(u".git/"_s)) continue;
        files[relative] = repo.read(relative);
    }
    return files;
}

// git's status of `repo` as the engine's rows: staged row first, then the other.
QList<FileChange> oracleRows(const GitRepo& repo) {
    const QString out = repo.git({u"status"_s, u"--porcelain=v2"_s, u"--no-renames"_s, u"-z"_s});
    const auto kind = [](QChar c) -> std::optional<FileChangeKind> {
        if (c == u'A') return FileChangeKind::added;
        if (c == u'M' || c == u'T') return FileChangeKind::modified;
        if (c == u'D') return FileChangeKind::deleted;
        return std::nullopt;
    };
    QList<FileChange> rows;
    for (const QString& record : out.split(QChar(0), Qt::SkipEmptyParts)) {
        if (record.startsWith(u"? "_s)) {
            rows.append({record.mid(2), FileChangeKind::untracked, false});
        } else if (record.startsWith(u"1 "_s)) {
            const QString path = record.section(u' ', 8);
            if (auto k = kind(record.at(2))) rows.append({path, *k, true});
            if (auto k = kind(record.at(3))) rows.append({path, *k, false});
        } else {
            ADD_FAILURE() << "unexpected status record " << record.toStdString();
        }
    }
    return rows;
}

QList<FileChange> byPath(QList<FileChange> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const FileChange& a, const FileChange& b) {
        return a.path != b.path ? a.path < b.path : a.staged > b.staged;
    });
    return rows;
}

// What the engine left in `engine` against what git left in `git`.
void expectAlike(const GitRepo& engine, const GitRepo& git, const std::string& context) {
    // The engine's own status first: git's status below refreshes the index.
    const RepoStatus status = await(service.status(engine.path()));
    EXPECT_EQ(byPath(status.changes), byPath(oracleRows(engine))) << context << ": the engine's status";
    const auto same = [&](const QStringList& args) {
        EXPECT_EQ(engine.tryGit(args).out.toStdString(), git.tryGit(args).out.toStdString())
            << context << ": git " << args.join(u' ').toStdString();
    };
    same({u"ls-files"_s, u"-s"_s});
    same({u"status"_s, u"--porcelain=v2"_s, u"--untracked-files=all"_s});
    same({u"cat-file"_s, u"-p"_s, u"HEAD^{tree}"_s});
    same({u"stash"_s, u"list"_s, u"--format=%T"_s});
    EXPECT_EQ(workingTree(engine), workingTree(git)) << context << ": the working tree";
    const auto fsck = engine.tryGit({u"fsck"_s, u"--strict"_s, u"--no-progress"_s});
    EXPECT_EQ(fsck.exitCode, 0) << context << ": " << fsck.out.toStdString() << fsck.err.toStdString();
}

struct Case {
    const char* name;
    std::function<void(const GitRepo&)> arrange;  // on the clone, before both copies are made
    std::function<void(const GitRepo&)> engine;
    std::function<void(const GitRepo&)> git;
};

const QString kHeadParent = u"HEAD~1"_s;

const std::vector<Case>& operations() {
    static const std::vector<Case> cases = {
        {"status after the clone", [](const GitRepo&) {}, [](const GitRepo&) {}, [](const GitRepo&) {}},
        {"stage all and commit after editing one twin",
         [](const GitRepo& r) {
             r.write(u"case.txt"_s, "lower edited\n");
             r.write(u"dir/b"_s, "b edited\n");
         },
         [](const GitRepo& r) {
             const RepoStatus status = await(service.status(r.path()));
             QStringList files;
             for (const FileChange& change : status.changes) files.append(change.path);
             await(service.stage(r.path(), files));
             await(service.commit(r.path(), kEmail, kName, u"edited"_s));
         },
         [](const GitRepo& r) {
             r.git({u"add"_s, u"-A"_s});
             r.git({u"commit"_s, u"-qm"_s, u"edited"_s});
         }},
        {"hard reset",
         [](const GitRepo& r) {
             r.write(u"case.txt"_s, "lower edited\n");
             r.git({u"add"_s, u"case.txt"_s});
             r.write(u"Case.txt"_s, "upper edited\n");
         },
         [](const GitRepo& r) { await(service.resetTo(r.path(), r.revParse(kHeadParent), ResetMode::hard)); },
         [](const GitRepo& r) { r.git({u"reset"_s, u"-q"_s, u"--hard"_s, kHeadParent}); }},
        {"mixed reset", [](const GitRepo& r) { r.write(u"case.txt"_s, "lower edited\n"); },
         [](const GitRepo& r) { await(service.resetTo(r.path(), r.revParse(kHeadParent), ResetMode::mixed)); },
         [](const GitRepo& r) { r.git({u"reset"_s, u"-q"_s, u"--mixed"_s, kHeadParent}); }},
        {"switch to a branch where one twin differs", [](const GitRepo&) {},
         [](const GitRepo& r) { await(service.switchBranch(r.path(), u"side"_s)); },
         [](const GitRepo& r) { r.git({u"switch"_s, u"-q"_s, u"side"_s}); }},
        {"switch there and back", [](const GitRepo&) {},
         [](const GitRepo& r) {
             await(service.switchBranch(r.path(), u"side"_s));
             await(service.switchBranch(r.path(), u"main"_s));
         },
         [](const GitRepo& r) {
             r.git({u"switch"_s, u"-q"_s, u"side"_s});
             r.git({u"switch"_s, u"-q"_s, u"main"_s});
         }},
        {"discard one twin",
         [](const GitRepo& r) {
             r.write(u"case.txt"_s, "lower edited\n");
             r.write(u"Case.txt"_s, "upper edited\n");
         },
         [](const GitRepo& r) { await(service.discard(r.path(), {u"case.txt"_s})); },
         [](const GitRepo& r) { r.git({u"checkout"_s, u"--"_s, u"case.txt"_s}); }},
        {"stash push and pop of an edit to one twin", [](const GitRepo& r) { r.write(u"case.txt"_s, "lower edited\n"); },
         [](const GitRepo& r) {
             await(service.stashPush(r.path(), kEmail, kName, std::nullopt));
             const QList<StashEntry> stashes = await(service.stashes(r.path()));
             ASSERT_EQ(stashes.size(), 1);
             await(service.stashApply(r.path(), 0, stashes.first().id, true));
         },
         [](const GitRepo& r) {
             r.git({u"stash"_s, u"push"_s, u"-q"_s});
             r.git({u"stash"_s, u"pop"_s, u"-q"_s});
         }},
        // git matches .gitignore's patterns without regard to case under the
        // setting.
        {"a .gitignore pattern in another case",
         [](const GitRepo& r) {
             r.write(u"NOTES.LOG"_s, "ignored\n");
             r.write(u"Only/KEEP.Log"_s, "ignored\n");
         },
         [](const GitRepo&) {}, [](const GitRepo&) {}},
        // Without links the engine's own scan steps aside for libgit2's status.
        {"a .gitignore pattern in another case, in libgit2's status",
         [](const GitRepo& r) {
             r.git({u"config"_s, u"core.symlinks"_s, u"false"_s});
             r.write(u"NOTES.LOG"_s, "ignored\n");
             r.write(u"Only/KEEP.Log"_s, "ignored\n");
             r.write(u"logs/A.LOG"_s, "ignored\n");
             r.write(u"mixed/B.LOG"_s, "ignored\n");
             r.write(u"mixed/b.txt"_s, "listed\n");
         },
         [](const GitRepo&) {}, [](const GitRepo&) {}},
        {"merge fast-forward", [](const GitRepo& r) { r.git({u"fetch"_s, u"-q"_s}); },
         [](const GitRepo& r) {
             EXPECT_EQ(await(service.mergeBranch(r.path(), u"refs/remotes/origin/main"_s)), PullOutcome::fastForwarded);
         },
         [](const GitRepo& r) { r.git({u"merge"_s, u"-q"_s, u"--ff-only"_s, u"origin/main"_s}); }},
        {"pull fast-forward", [](const GitRepo&) {},
         [](const GitRepo& r) {
             EXPECT_EQ(await(service.pull(r.path(), nullptr, PullMode::merge, kEmail, kName)),
                       PullOutcome::fastForwarded);
         },
         [](const GitRepo& r) { r.git({u"pull"_s, u"-q"_s, u"--ff-only"_s}); }},
    };
    return cases;
}

class CaseTwins : public testing::TestWithParam<Scope> {};

std::string scopeName(const testing::TestParamInfo<Scope>& info) {
    return info.param == Scope::repository ? "InTheRepository" : "InTheUserConfiguration";
}

// The engine's clone, from a path and from a file:// address, against git's.
TEST_P(CaseTwins, CloneKeepsBothTwins) {
    const Origin origin;
    const UserIgnoreCase user(GetParam());
    for (const QString& url : {origin.repo.path(), u"file://"_s + origin.repo.path()}) {
        const std::string context = "clone of " + url.toStdString();
        const TempDir target;
        const QString ours = target.file(u"engine"_s);
        // The repository's setting exists before the clone only as the user's:
        // the clone is then given it and checked out again, as a user would.
        await(service.clone(nullptr, ours, url));
        ASSERT_TRUE(test::runGit(target.path(), {u"clone"_s, u"-q"_s, url, u"git"_s}).exitCode == 0);
        const GitRepo engine(ours, false);
        const GitRepo git(target.file(u"git"_s), false);
        if (GetParam() == Scope::repository) {
            for (const GitRepo* r : {&engine, &git}) r->git({u"config"_s, u"core.ignorecase"_s, u"true"_s});
        }
        expectAlike(engine, git, context);
    }
}

TEST_P(CaseTwins, EveryOperationKeepsBothTwins) {
    const Origin origin;
    const UserIgnoreCase user(GetParam());
    const TempDir holder;
    const GitRepo work(holder.file(u"work"_s), false);
    ASSERT_EQ(test::runGit(holder.path(), {u"clone"_s, u"-q"_s, origin.repo.path(), u"work"_s}).exitCode, 0);
    work.git({u"branch"_s, u"-q"_s, u"side"_s, u"origin/side"_s});
    if (GetParam() == Scope::repository) work.git({u"config"_s, u"core.ignorecase"_s, u"true"_s});
    origin.moveAhead();
    for (const Case& c : operations()) {
        SCOPED_TRACE(c.name);
        const test::Twin base(work);
        c.arrange(base.repo);
        const test::Twin engine(base.repo);
        const test::Twin git(base.repo);
        try {
            c.engine(engine.repo);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": the engine failed: " << e.what();
            continue;
        }
        c.git(git.repo);
        expectAlike(engine.repo, git.repo, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(IgnoreCase, CaseTwins, testing::Values(Scope::repository, Scope::user), scopeName);

}  // namespace
