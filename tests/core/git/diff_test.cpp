#include "core/git/worktree/attribute_view.h"
#include "core/git/worktree/index_status.h"
#include "core/git/worktree/status_scanner.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/staged_diff.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMap>

#include <functional>

#include <git2/sys/repository.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvik {
inline void PrintTo(const CommitFile& f, std::ostream* os) {
    *os << f.path.toStdString() << (f.binary ? " binary" : "") << " +" << f.additions << " -" << f.deletions;
}
}  // namespace zorvik

using namespace zorvik;
using test::GitRepo;
using test::await;

namespace {

const Libgit2GitService service;
const QString kEmptyTree = QStringLiteral("4b825dc642cb6eb9a060e54bf8d69288fbee4904");

QString s(const char* text) { return QString::fromUtf8(text); }

struct OracleFile {
    bool binary = false;
    QString hunks;  // from the first "@@" line on, without the final line end

    friend bool operator==(const OracleFile&, const OracleFile&) = default;
};

}  // namespace

inline void PrintTo(const OracleFile& f, std::ostream* os) {
    *os << (f.binary ? "<binary>" : "") << "\n" << f.hunks.toStdString();
}

namespace {

// Our diff in git's patch notation.
OracleFile render(const FileDiff& diff) {
    OracleFile file;
    file.binary = diff.binary;
    QStringList lines;
    for (const auto& hunk : diff.hunks) {
        lines.append(hunk.header);
        for (const auto& line : hunk.lines) {
            switch (line.kind) {
            case DiffLineKind::context: lines.append(u' ' + line.text); break;
            case DiffLineKind::added: lines.append(u'+' + line.text); break;
            case DiffLineKind::removed: lines.append(u'-' + line.text); break;
            case DiffLineKind::note: lines.append(line.text.trimmed()); break;
            }
        }
    }
    file.hunks = lines.join(u'\n');
    return file;
}

// git's patch split per file, keyed by the new path (the old one for deletions).
QMap<QString, OracleFile> parseGitDiff(const QString& output) {
    QMap<QString, OracleFile> files;
    const QStringList lines = output.split(u'\n');
    qsizetype i = 0;
    while (i < lines.size()) {
        if (!lines[i].startsWith(QStringLiteral("diff --git "))) {
            ++i;
            continue;
        }
        const QString header = lines[i];
        QString path = header.mid(header.lastIndexOf(QStringLiteral(" b/")) + 3);
        OracleFile file;
        QStringList hunk;
        bool inHunks = false;
        for (++i; i < lines.size() && !lines[i].startsWith(QStringLiteral("diff --git ")); ++i) {
            const QString& line = lines[i];
            if (!inHunks && line.startsWith(QStringLiteral("@@"))) inHunks = true;
            if (inHunks) {
                hunk.append(line);
            } else if (line.startsWith(QStringLiteral("+++ b/"))) {
                path = line.mid(6);
            } else if (line.startsWith(QStringLiteral("rename to "))) {
                path = line.mid(10);
            } else if (line.startsWith(QStringLiteral("Binary files "))) {
                file.binary = true;
            }
        }
        while (path.endsWith(u'\t')) path.chop(1);
        file.hunks = hunk.join(u'\n');
        files.insert(path, file);
    }
    return files;
}

QMap<QString, OracleFile> rendered(const QList<FileDiff>& diffs) {
    QMap<QString, OracleFile> files;
    for (const auto& d : diffs) files.insert(d.path, render(d));
    return files;
}

QStringList diffArgs(QStringList extra) {
    return QStringList{s("-c"), s("core.quotePath=false"), s("diff"), s("-U3"), s("--inter-hunk-context=0")} + extra;
}

QByteArray numberedLines(int from, int to, const QByteArray& prefix = "line ") {
    QByteArray text;
    for (int i = from; i <= to; ++i) text += prefix + QByteArray::number(i) + '\n';
    return text;
}

// 200 lines; the changes below touch lines far apart, so they form separate hunks.
QByteArray longText() { return numberedLines(1, 200); }

void commitAll(const GitRepo& repo, const QString& message = s("commit")) {
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("--allow-empty"), s("-m"), message});
}

// A tree with every kind of change against its predecessor.
void arrangeChanges(const GitRepo& repo) {
    repo.write(s("multi.txt"), longText());
    repo.write(s("tail.txt"), "one\ntwo\nthree\n");
    repo.write(s("gone.txt"), "bye\nbye\n");
    repo.write(s("code.c"), "int main(void)\n{\n\tint a = 1;\n\tint b = 2;\n\tint c = 3;\n\tint d = 4;\n\tint e = 5;\n\treturn a;\n}\n");
    repo.write(s("blob.bin"), QByteArray("\0\1\2\3", 4));
    repo.write(s("with space ü.txt"), "x\n");
    repo.write(s("crlf.txt"), "a\r\nb\r\n");
    commitAll(repo, s("base"));

    QByteArray multi = longText();
    multi.replace("line 3\n", "line three\n");
    multi.replace("line 100\n", "line hundred\nextra\n");
    multi.replace("line 199\n", "");
    repo.write(s("multi.txt"), multi);
    repo.write(s("tail.txt"), "one\ntwo\nthree");  // newline at the end removed
    repo.remove(s("gone.txt"));
    repo.write(s("code.c"), "int main(void)\n{\n\tint a = 1;\n\tint b = 2;\n\tint c = 3;\n\tint d = 4;\n\tint e = 6;\n\treturn a;\n}\n");
    repo.write(s("blob.bin"), QByteArray("\0\1\2\4", 4));
    repo.write(s("with space ü.txt"), "y\n");
    repo.write(s("crlf.txt"), "a\r\nc\r\n");
    repo.write(s("fresh.txt"), "new\nfile\n");
}

}  // namespace

TEST(WorkingTreeDiff, UnstagedAndStagedAgreeWithGit) {
    GitRepo repo;
    arrangeChanges(repo);
    // Tracked changes, unstaged.
    repo.git({s("add"), s("-N"), s("fresh.txt")});
    auto ours = rendered(await(service.diff(repo.path(), std::nullopt, false)));
    auto oracle = parseGitDiff(repo.git(diffArgs({s("--no-renames")})));
    EXPECT_EQ(oracle.size(), 8);
    EXPECT_EQ(ours.keys(), oracle.keys());
    for (const auto& path : oracle.keys()) {
        if (path == s("crlf.txt")) continue;  // our texts carry no line ends; checked below
        EXPECT_EQ(ours.value(path), oracle.value(path)) << path.toStdString();
    }

    // The same changes, staged.
    repo.git({s("add"), s("-A")});
    ours = rendered(await(service.diff(repo.path(), std::nullopt, true)));
    oracle = parseGitDiff(repo.git(diffArgs({s("--no-renames"), s("--cached")})));
    EXPECT_EQ(ours.keys(), oracle.keys());
    for (const auto& path : oracle.keys()) {
        if (path == s("crlf.txt")) continue;
        EXPECT_EQ(ours.value(path), oracle.value(path)) << path.toStdString();
    }
}

namespace {

// Both times of `file` set to `when`, to the nanosecond.
void setTimes(const QString& file, const timespec& when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << file.toStdString();
}

git::Repository openRepo(const GitRepo& repo) {
    git::ensureLibgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path().toUtf8().constData()), 0);
    return git::Repository(raw);
}

// Whether each status of ours lists `path` as changed in the working tree: the
// engine's own reading of the index file and libgit2's pass, neither of which writes.
struct StatusSays {
    std::optional<bool> own;  // none: the own reading left it to libgit2
    bool libgit2 = false;
};

StatusSays statusOf(const GitRepo& repo, const QString& path) {
    StatusSays says;
    const git::Repository handle = openRepo(repo);
    if (const auto own = git::indexStatus(handle.get())) says.own = (own->rows.bits(path) & GIT_STATUS_WT_MODIFIED) != 0;
    git_repository_set_index(handle.get(), nullptr);
    const git::Repository again = openRepo(repo);
    says.libgit2 = (git::scanStatus(again.get(), false, false, 1).bits(path) & GIT_STATUS_WT_MODIFIED) != 0;
    return says;
}

// code.c written again with other content of its size and its recorded time put
// back, the index's time in the file's instant (racily clean) or ten seconds after.
void sameSizeTimesKept(const GitRepo& r, bool racy) {
    r.git({s("checkout"), s("-q"), s("--"), s(".")});
    r.git({s("config"), s("core.trustctime"), s("false")});
    const timespec recorded = {QDateTime::currentSecsSinceEpoch() - 100, 250000000};
    setTimes(r.file(s("code.c")), recorded);
    r.git({s("update-index"), s("-q"), s("--really-refresh")});
    setTimes(r.file(s(".git/index")), racy ? recorded : timespec{recorded.tv_sec + 10, 0});
    r.write(s("code.c"), "int main(void)\n{\n\tint a = 1;\n\tint b = 2;\n\tint c = 3;\n\tint d = 4;\n\tint e = 7;\n\treturn a;\n}\n");
    setTimes(r.file(s("code.c")), recorded);
}

}  // namespace

// A one-file diff reads one entry of the index, not the whole index: each file
// alone gives what git gives for it, also where stat data cannot be trusted, where
// attributes live only in the index, and where the entry is conflicted, outside a
// sparse checkout or added with intent to add.
TEST(WorkingTreeDiff, OneFileAgreesWithGit) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
    };
    const std::vector<Case> cases = {
        {"every kind of change", [](const GitRepo& r) { r.git({s("add"), s("-N"), s("fresh.txt")}); }},
        {"index version 4", [](const GitRepo& r) { r.git({s("update-index"), s("--index-version"), s("4")}); }},
        {"touched, content unchanged",
         [](const GitRepo& r) {
             r.git({s("checkout"), s("-q"), s("--"), s(".")});
             QFile f(r.file(s("code.c")));
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
         }},
        // The recorded time put back to the nanosecond; whether git reads the file
        // depends only on the index's time, set here (see RacilyCleanEntriesAsGitJudgesThem).
        {"same size, the recorded times kept, racily clean",
         [](const GitRepo& r) { sameSizeTimesKept(r, true); }},
        {"same size, the recorded times kept, older than the index",
         [](const GitRepo& r) { sameSizeTimesKept(r, false); }},
        {"attributes only in the index",
         [](const GitRepo& r) {
             r.write(s("sub/.gitattributes"), "*.txt -diff\n");
             r.write(s("sub/plain.txt"), "a\n");
             commitAll(r, s("attributes"));
             r.remove(s("sub/.gitattributes"));
             r.write(s("sub/plain.txt"), "b\n");
         }},
        {"outside a sparse checkout",
         [](const GitRepo& r) { r.git({s("update-index"), s("--skip-worktree"), s("multi.txt")}); }},
        {"conflicted",
         [](const GitRepo& r) {
             r.git({s("checkout"), s("-q"), s("--"), s(".")});
             r.git({s("checkout"), s("-q"), s("-b"), s("side")});
             r.write(s("tail.txt"), "side\n");
             commitAll(r, s("side"));
             r.git({s("checkout"), s("-q"), s("-")});
             r.write(s("tail.txt"), "main\n");
             commitAll(r, s("main"));
             r.tryGit({s("merge"), s("-q"), s("side")});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        arrangeChanges(repo);
        c.arrange(repo);
        QStringList paths;
        for (const QString& line : repo.git({s("ls-files"), s("-c"), s("-o"), s("--exclude-standard")}).split(u'\n', Qt::SkipEmptyParts)) {
            paths.append(line);
        }
        paths.removeDuplicates();
        for (const QString& path : paths) {
            const auto ours = rendered(await(service.diff(repo.path(), path, false)));
            auto oracle = parseGitDiff(repo.git(diffArgs({s("--no-renames"), s("--"), path})));
            // Untracked files: git shows them against nothing with --no-index.
            if (repo.git({s("ls-files"), s("--"), path}).isEmpty()) {
                oracle = parseGitDiff(repo.tryGit(diffArgs({s("--no-index"), s("/dev/null"), path})).out);
            }
            if (path == s("tail.txt") && c.name == std::string("conflicted")) {
                // git shows a combined diff of the stages; ours is the working file
                // against the index, as without the narrow index.
                EXPECT_EQ(ours.keys(), QStringList{path});
                continue;
            }
            if (path == s("crlf.txt") || path == s("tail.txt")) {
                EXPECT_EQ(ours.keys(), oracle.keys()) << path.toStdString();  // line ends
                continue;
            }
            EXPECT_EQ(ours, oracle) << path.toStdString();
        }
    }
}

// Whether a file is changed where its stat data matches the index: git compares the
// content only of racily clean entries (changed in the second the index was written
// or later) and takes an entry older than the index for unchanged by its stat data.
// The one-file diff, which reads a narrow index of its own, must judge as the status
// does and as the whole index's diff does. Every time is set to the nanosecond, the
// index's own too, so that each case holds whatever the machine's load.
TEST(WorkingTreeDiff, RacilyCleanEntriesAsGitJudgesThem) {
    enum class Then { nothing, ourStatus, gitRefresh };
    struct Case {
        const char* name;
        timespec recorded;  // the file's time when the index took its stat data
        timespec index;     // the index file's time
        bool changed;       // same size, other content, a time put back
        timespec kept;      // the time put back; the recorded one when zero
        Then then;          // who writes the index afterwards
        bool shows;         // the change that the status and both diffs of ours show
        // git compares times to the second (it is built without nanosecond times),
        // libgit2 to the nanosecond: where a time differs within its second, git
        // takes a changed file for unchanged...
        bool gitAgrees = true;
        // ...and libgit2 one changed before the index in the index's second; ours
        // reads that one as git does (libgit2's whole-index diff and status do not).
        bool libgit2Agrees = true;
    };
    const time_t t = QDateTime::currentSecsSinceEpoch() - 100;
    const std::vector<Case> cases = {
        {"unchanged, racily clean", {t, 500000000}, {t, 500000000}, false, {}, Then::nothing, false},
        {"changed in the index's instant", {t, 500000000}, {t, 500000000}, true, {}, Then::nothing, true},
        {"changed, older than the index", {t - 10, 123456789}, {t, 0}, true, {}, Then::nothing, false},
        {"changed in the index's second, after its instant", {t, 900000000}, {t, 100000000}, true, {}, Then::nothing,
         true},
        {"changed in the index's second, before its instant", {t, 100000000}, {t, 900000000}, true, {}, Then::nothing,
         true, true, false},
        {"changed, older than the index, the time put back to the millisecond", {t - 10, 123456789}, {t, 0}, true,
         {t - 10, 123000000}, Then::nothing, true, false},
        {"changed in the index's instant, then our status writes the index", {t, 500000000}, {t, 500000000}, true, {},
         Then::ourStatus, true},
        {"changed in the index's instant, then git writes the index", {t, 500000000}, {t, 500000000}, true, {},
         Then::gitRefresh, true},
        // The index written afterwards is newer than the file: only the entry's size,
        // smudged to 0, still tells git to read it.
        {"changed in the index's second before its instant, then our status writes the index", {t, 100000000},
         {t, 900000000}, true, {}, Then::ourStatus, true},
        {"unchanged, racily clean, then our status writes the index", {t, 500000000}, {t, 500000000}, false, {},
         Then::ourStatus, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(s("code.c"), "int a = 5;\n");
        repo.write(s("other.txt"), "other\n");
        commitAll(repo);
        repo.git({s("config"), s("core.trustctime"), s("false")});  // a write changes the ctime
        setTimes(repo.file(s("code.c")), c.recorded);
        setTimes(repo.file(s("other.txt")), {t - 20, 0});
        repo.git({s("update-index"), s("-q"), s("--really-refresh")});
        setTimes(repo.file(s(".git/index")), c.index);
        if (c.changed) {
            repo.write(s("code.c"), "int a = 6;\n");
            setTimes(repo.file(s("code.c")), c.kept.tv_sec != 0 ? c.kept : c.recorded);
        }
        if (c.then == Then::ourStatus) {
            // Another file's stat data to refresh, so that the status writes the index.
            setTimes(repo.file(s("other.txt")), {t - 15, 0});
            const RepoStatus status = await(service.status(repo.path()));
            ASSERT_EQ(status.changes.size(), c.shows ? 1 : 0);
            EXPECT_TRUE(repo.git({s("ls-files"), s("--debug"), s("other.txt")}).contains(s("mtime: %1:0").arg(t - 15)))
                << "the status wrote the index";
        } else if (c.then == Then::gitRefresh) {
            repo.git({s("update-index"), s("-q"), s("--refresh")});
        }

        const bool git = !repo.git({s("diff-files"), s("--name-only"), s("--"), s("code.c")}).isEmpty();
        EXPECT_EQ(git, c.gitAgrees ? c.shows : !c.shows) << "git";
        const auto oneFile = await(service.diff(repo.path(), s("code.c"), false));
        EXPECT_EQ(!oneFile.isEmpty(), c.shows) << "the one-file diff";
        if (c.shows && c.gitAgrees) {
            ASSERT_EQ(oneFile.size(), 1);
            const auto oracle = parseGitDiff(repo.git(diffArgs({s("--"), s("code.c")})));
            EXPECT_EQ(rendered(oneFile), oracle);
        }
        const StatusSays status = statusOf(repo, s("code.c"));
        ASSERT_TRUE(status.own.has_value()) << "the own status reads this index";
        EXPECT_EQ(*status.own, c.shows) << "the status";
        bool whole = false;
        for (const FileDiff& d : await(service.diff(repo.path(), std::nullopt, false))) whole = whole || d.path == s("code.c");
        EXPECT_EQ(whole, c.libgit2Agrees ? c.shows : !c.shows) << "libgit2's diff of the whole index";
        EXPECT_EQ(status.libgit2, c.libgit2Agrees ? c.shows : !c.shows) << "libgit2's status";
    }
}

TEST(WorkingTreeDiff, LineNumbersNotesAndLineEnds) {
    GitRepo repo;
    arrangeChanges(repo);
    const auto diffs = await(service.diff(repo.path(), s("tail.txt"), false));
    ASSERT_EQ(diffs.size(), 1);
    ASSERT_EQ(diffs[0].hunks.size(), 1);
    const auto& lines = diffs[0].hunks[0].lines;
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], (DiffLine{DiffLineKind::context, s("one"), 1, 1}));
    EXPECT_EQ(lines[1], (DiffLine{DiffLineKind::context, s("two"), 2, 2}));
    EXPECT_EQ(lines[2], (DiffLine{DiffLineKind::removed, s("three"), 3, std::nullopt}));
    EXPECT_EQ(lines[3], (DiffLine{DiffLineKind::added, s("three"), std::nullopt, 3}));
    EXPECT_EQ(lines[4].kind, DiffLineKind::note);
    EXPECT_TRUE(lines[4].text.contains(s("No newline at end of file")));
    EXPECT_FALSE(lines[4].oldLine || lines[4].newLine);
    EXPECT_EQ(diffs[0].additions(), 1);
    EXPECT_EQ(diffs[0].deletions(), 1);

    const auto crlf = await(service.diff(repo.path(), s("crlf.txt"), false));
    ASSERT_EQ(crlf.size(), 1);
    for (const auto& line : crlf[0].hunks[0].lines) EXPECT_FALSE(line.text.contains(u'\r')) << line.text.toStdString();
    EXPECT_EQ(crlf[0].hunks[0].lines[1].text, s("b"));

    const auto binary = await(service.diff(repo.path(), s("blob.bin"), false));
    ASSERT_EQ(binary.size(), 1);
    EXPECT_TRUE(binary[0].binary);
    EXPECT_TRUE(binary[0].hunks.isEmpty());
}

TEST(WorkingTreeDiff, UntrackedFolderGivesEveryFileWhollyAdded) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "b\n");
    repo.write(s("fresh/a.txt"), "1\n2\n");
    repo.write(s("fresh/deep/b.txt"), "3\n");
    repo.write(s("freshly.txt"), "not below the folder\n");
    const auto diffs = await(service.diff(repo.path(), s("fresh/"), false));
    ASSERT_EQ(diffs.size(), 2);
    for (const auto& d : diffs) {
        const auto oracle = parseGitDiff(
            repo.tryGit(diffArgs({s("--no-index"), s("/dev/null"), d.path})).out);
        ASSERT_EQ(oracle.size(), 1) << d.path.toStdString();
        EXPECT_EQ(render(d), oracle.first()) << d.path.toStdString();
        EXPECT_EQ(d.deletions(), 0);
    }
    EXPECT_EQ(diffs[0].path, s("fresh/a.txt"));
    EXPECT_EQ(diffs[1].path, s("fresh/deep/b.txt"));
}

TEST(WorkingTreeDiff, StagedWithoutCommitsListsEverythingAdded) {
    GitRepo repo;
    repo.write(s("a.txt"), "a\n");
    repo.write(s("dir/b.txt"), "b\nc\n");
    repo.git({s("add"), s(".")});
    const auto diffs = await(service.diff(repo.path(), std::nullopt, true));
    ASSERT_EQ(diffs.size(), 2);
    EXPECT_EQ(diffs[0].path, s("a.txt"));
    EXPECT_EQ(diffs[0].additions(), 1);
    EXPECT_EQ(diffs[1].additions(), 2);
    auto oracle = parseGitDiff(repo.git(diffArgs({s("--cached"), s("--no-renames")})));
    EXPECT_EQ(rendered(diffs), oracle);
}

TEST(WorkingTreeDiff, PathFilterIsLiteral) {
    GitRepo repo;
    repo.write(s("*"), "star\n");
    repo.write(s("[x]"), "bracket\n");
    repo.write(s("x"), "x\n");
    repo.write(s("a.txt"), "a\n");
    repo.write(s("dir/a.txt"), "a\n");
    repo.write(s("dirt.txt"), "d\n");
    commitAll(repo);
    for (const char* name : {"*", "[x]", "x", "a.txt", "dir/a.txt", "dirt.txt"}) {
        repo.write(s(name), "changed\n");
    }
    struct Case {
        std::optional<QString> filter;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {s("*"), {s("*")}},
        {s("[x]"), {s("[x]")}},
        {s("dir/"), {s("dir/a.txt")}},
        {s("dir"), {}},
        {s("missing.txt"), {}},
        {s(""), {}},
        {std::nullopt, {s("*"), s("[x]"), s("a.txt"), s("dir/a.txt"), s("dirt.txt"), s("x")}},
    };
    for (const auto& c : cases) {
        QStringList got;
        for (const auto& d : await(service.diff(repo.path(), c.filter, false))) got.append(d.path);
        EXPECT_EQ(got, c.expected) << c.filter.value_or(s("<none>")).toStdString();
    }
    // A file without changes gives nothing.
    repo.git({s("add"), s("-A")});
    EXPECT_TRUE(await(service.diff(repo.path(), s("a.txt"), false)).isEmpty());
}

TEST(CommitDiff, AgreesWithGitIncludingRenamesAndRootCommit) {
    GitRepo repo;
    repo.write(s("keep.txt"), longText());
    repo.write(s("old name.txt"), numberedLines(1, 40, "row "));
    const QString root = [&] { commitAll(repo, s("root")); return repo.head(); }();
    QByteArray renamed = numberedLines(1, 40, "row ");
    renamed.replace("row 20\n", "row twenty\n");
    repo.remove(s("old name.txt"));
    repo.write(s("new name.txt"), renamed);
    QByteArray keep = longText();
    keep.replace("line 50\n", "line fifty\n");
    repo.write(s("keep.txt"), keep);
    repo.write(s("blob.bin"), QByteArray("\0\1", 2));
    commitAll(repo, s("second"));
    const QString second = repo.head();

    for (const auto& [base, commit] : {std::pair{kEmptyTree, root}, std::pair{root, second}}) {
        const auto ours = rendered(await(service.commitDiff(repo.path(), commit, std::nullopt)));
        const auto oracle = parseGitDiff(repo.git(diffArgs({s("-M50%"), base, commit})));
        EXPECT_EQ(ours, oracle) << commit.toStdString();
    }
    const auto filtered = await(service.commitDiff(repo.path(), second, s("new name.txt")));
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_EQ(filtered[0].additions(), 1);
    EXPECT_EQ(filtered[0].deletions(), 1);

    const auto compared = rendered(await(service.compareDiff(repo.path(), s("HEAD~1"), s("main"), std::nullopt)));
    EXPECT_EQ(compared, parseGitDiff(repo.git(diffArgs({s("-M50%"), root, second}))));
}

namespace {

// git's numstat and name-status of base..target as the engine's file list.
QList<CommitFile> numstatOracle(const GitRepo& repo, const QString& base, const QString& target) {
    const QStringList numstat = repo.git({s("diff"), s("--numstat"), s("-z"), s("-M50%"), base, target}).split(QChar(0));
    const QStringList status = repo.git({s("diff"), s("--name-status"), s("-z"), s("-M50%"), base, target}).split(QChar(0));
    QMap<QString, FileChangeKind> kinds;
    for (qsizetype i = 0; i + 1 < status.size();) {
        const QChar code = status[i].at(0);
        if (code == u'R' || code == u'C') {
            kinds.insert(status[i + 2], code == u'R' ? FileChangeKind::renamed : FileChangeKind::added);
            i += 3;
        } else {
            kinds.insert(status[i + 1], code == u'A' ? FileChangeKind::added
                                        : code == u'D' ? FileChangeKind::deleted
                                                       : FileChangeKind::modified);
            i += 2;
        }
    }
    QList<CommitFile> files;
    for (qsizetype i = 0; i < numstat.size() && !numstat[i].isEmpty();) {
        const QStringList fields = numstat[i].split(u'\t');
        CommitFile file;
        file.binary = fields[0] == s("-");
        file.additions = file.binary ? 0 : fields[0].toInt();
        file.deletions = file.binary ? 0 : fields[1].toInt();
        if (fields[2].isEmpty()) {  // rename: old and new path follow
            file.oldPath = numstat[i + 1];
            file.path = numstat[i + 2];
            i += 3;
        } else {
            file.path = fields[2];
            i += 1;
        }
        file.kind = kinds.value(file.path);
        files.append(file);
    }
    std::sort(files.begin(), files.end(), [](const CommitFile& x, const CommitFile& y) { return x.path < y.path; });
    return files;
}

}  // namespace

TEST(CommitFiles, AgreeWithGitNumstat) {
    GitRepo repo;
    repo.write(s("a.txt"), longText());
    repo.write(s("Zebra.txt"), "z\n");
    repo.write(s("old.txt"), numberedLines(1, 30, "row "));
    repo.write(s("gone.txt"), "g\n");
    repo.write(s("img.bin"), QByteArray("\0\1\2", 3));
    commitAll(repo, s("root"));
    const QString root = repo.head();
    QByteArray a = longText();
    a.replace("line 10\n", "line ten\nline ten and a half\n");
    repo.write(s("a.txt"), a);
    QByteArray moved = numberedLines(1, 30, "row ");
    moved.replace("row 7\n", "row seven\n");
    repo.remove(s("old.txt"));
    repo.write(s("sub/moved.txt"), moved);
    repo.remove(s("gone.txt"));
    repo.write(s("img.bin"), QByteArray("\0\1\3", 3));
    repo.write(s("added.txt"), "new\n");
    commitAll(repo, s("second"));
    const QString second = repo.head();


    const auto rootFiles = await(service.commitFiles(repo.path(), root));
    EXPECT_EQ(rootFiles, numstatOracle(repo, kEmptyTree, root));
    for (const auto& f : rootFiles) EXPECT_EQ(f.kind, FileChangeKind::added);
    const auto secondFiles = await(service.commitFiles(repo.path(), second));
    EXPECT_EQ(secondFiles, numstatOracle(repo, root, second));
    EXPECT_EQ(rootFiles.first().path, s("Zebra.txt")) << "upper case sorts first";
    EXPECT_EQ(await(service.compareFiles(repo.path(), s("HEAD^"), s("HEAD"))), secondFiles);
}

// libgit2 looks the "diff" attribute up for every file of a stored diff; where the
// working tree adds nothing to the attribute files, the engine reads them through a
// bare view of the repository instead (a fast path). Each case arranges attribute
// files. The binary marks must be the ones libgit2 gives when it reads the
// attributes in the repository itself (the peer here: git differs from libgit2
// where noted), the lists and diffs must equal git's where the two agree, and the
// fast path is taken exactly where the working tree cannot make a difference.
QMap<QString, bool> libraryBinaryMarks(const QString& path, const QString& base, const QString& target) {
    git::Repository repo = git::openRepository(path);
    const auto treeOf = [&](const QString& id) {
        git_object* raw = nullptr;
        git::check(git_revparse_single(&raw, repo.get(), (id + s("^{tree}")).toUtf8().constData()));
        return git::Tree(reinterpret_cast<git_tree*>(raw));
    };
    const git::Tree oldTree = treeOf(base), newTree = treeOf(target);
    git_diff* raw = nullptr;
    git::check(git_diff_tree_to_tree(&raw, repo.get(), oldTree.get(), newTree.get(), nullptr));
    git::Diff diff(raw);
    git::check(git_diff_foreach(diff.get(), nullptr, nullptr, nullptr, nullptr, nullptr));
    QMap<QString, bool> marks;
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        marks.insert(s(delta->new_file.path), (delta->flags & GIT_DIFF_FLAG_BINARY) != 0);
    }
    return marks;
}

TEST(CommitFiles, AttributesDecideBinaryFilesAsGitDoes) {
    struct Case {
        const char* name;
        QMap<QString, QByteArray> committed;            // attribute files of the first commit
        std::function<void(const GitRepo&)> afterwards;  // the working tree after both commits
        bool fastPath;
        bool gitAgrees = true;
    };
    const auto write = [](const char* path, const QByteArray& content) {
        return [=](const GitRepo& repo) { repo.write(s(path), content); };
    };
    const Case cases[] = {
        {"no attributes", {}, {}, true},
        {"committed top and nested files",
         {{s(".gitattributes"), "*.dat -diff\n*.bin diff\n"}, {s("sub/.gitattributes"), "*.txt binary\n"}},
         {},
         true},
        {"the repository's own file", {}, write(".git/info/attributes", "a.txt -diff\n"), true},
        // git reads no index for a diff of two commits; libgit2 does.
        {"only in the index", {{s("sub/.gitattributes"), "*.txt -diff\n"}},
         [](const GitRepo& repo) { repo.remove(s("sub/.gitattributes")); }, true, false},
        // git reads the working tree's file alone; libgit2 reads the index's as well.
        {"top file changed but not committed", {{s(".gitattributes"), "*.dat -diff\n"}},
         write(".gitattributes", "*.txt -diff\n"), false, false},
        {"untracked nested file", {}, write("sub/deep/.gitattributes", "*.txt -diff\n"), false},
        {"macro defined in the top file", {{s(".gitattributes"), "[attr]nodiff -diff\n*.dat nodiff\n"}}, {}, false},
        {"linked folder",
         {},
         [](const GitRepo& repo) {
             ASSERT_TRUE(QDir(repo.path()).rename(s("sub"), s("sub-real")));
             repo.write(s("sub-real/.gitattributes"), "*.txt -diff\n");
             ASSERT_TRUE(QFile::link(s("sub-real"), repo.file(s("sub"))));
         },
         // libgit2 matches the linked folder's patterns against its real name.
         false, false},
        // The repository then reads the setting as false: real paths spell
        // folders as the tree does.
        {"the setting to ignore case on a file system that keeps it",
         {},
         [](const GitRepo& repo) { repo.git({s("config"), s("core.ignorecase"), s("true")}); },
         true},
        {"folder where a file was",
         {},
         [](const GitRepo& repo) {
             repo.remove(s("c.bin"));
             repo.write(s("c.bin/inside.txt"), "x\n");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(s("a.txt"), numberedLines(1, 20));
        repo.write(s("b.dat"), numberedLines(1, 20, "data "));
        repo.write(s("c.bin"), QByteArray("\0\1\n", 3) + numberedLines(1, 20));
        repo.write(s("sub/d.txt"), numberedLines(1, 20, "d "));
        repo.write(s("sub/deep/e.txt"), numberedLines(1, 20, "e "));
        for (auto it = c.committed.cbegin(); it != c.committed.cend(); ++it) repo.write(it.key(), it.value());
        commitAll(repo, s("root"));
        const QString root = repo.head();
        for (const char* path : {"a.txt", "b.dat", "c.bin", "sub/d.txt", "sub/deep/e.txt"}) {
            repo.write(s(path), repo.read(s(path)).replace("5\n", "five\nand more\n"));
        }
        commitAll(repo, s("second"));
        const QString second = repo.head();
        if (c.afterwards) c.afterwards(repo);

        const QList<CommitFile> files = await(service.commitFiles(repo.path(), second));
        QMap<QString, bool> marks;
        for (const CommitFile& f : files) marks.insert(f.path, f.binary);
        EXPECT_EQ(marks, libraryBinaryMarks(repo.path(), root, second));
        QMap<QString, bool> diffMarks;
        for (const FileDiff& d : await(service.commitDiff(repo.path(), second, std::nullopt))) diffMarks.insert(d.path, d.binary);
        EXPECT_EQ(diffMarks, marks);
        EXPECT_EQ(await(service.compareFiles(repo.path(), root, second)), files);
        if (c.gitAgrees) {
            EXPECT_EQ(files, numstatOracle(repo, root, second));
            EXPECT_EQ(rendered(await(service.commitDiff(repo.path(), second, std::nullopt))),
                      parseGitDiff(repo.git(diffArgs({root, second}))));
        }

        git::Repository opened = git::openRepository(repo.path());
        git::Repository view = git::bareAttributeView(opened.get());
        const QList<QByteArray> paths{"a.txt", "b.dat", "c.bin", "sub/d.txt", "sub/deep/e.txt"};
        EXPECT_EQ(view && git::attributesReadAlike(opened.get(), view.get(), paths), c.fastPath);
    }
}

TEST(Revisions, BranchNamesIdsAndFailures) {
    GitRepo repo;
    const QString first = repo.commitFile(s("a.txt"), "1\n");
    repo.git({s("tag"), s("v1")});
    repo.git({s("branch"), s("feature")});
    const QString second = repo.commitFile(s("a.txt"), "2\n");
    const auto expected = await(service.compareFiles(repo.path(), first, second));
    ASSERT_EQ(expected.size(), 1);
    for (const auto& base : {s("feature"), s("v1"), s("HEAD~1"), first.left(10), first, s("refs/heads/feature")}) {
        EXPECT_EQ(await(service.compareFiles(repo.path(), base, s("HEAD"))), expected) << base.toStdString();
    }
    // A branch whose name looks like a full id is still resolved by the revision parser
    // only when it is not 40 lower-case digits.
    const QString idLike = QString(40, u'a');
    repo.git({s("branch"), idLike, first});
    EXPECT_THROW(await(service.compareFiles(repo.path(), idLike, s("HEAD"))), LibGit2Exception);
    repo.git({s("branch"), idLike.toUpper().left(39) + s("G"), first});
    EXPECT_EQ(await(service.compareFiles(repo.path(), idLike.toUpper().left(39) + s("G"), s("HEAD"))), expected);

    EXPECT_THROW(await(service.compareFiles(repo.path(), s("no-such-branch"), s("HEAD"))), LibGit2Exception);
    EXPECT_THROW(await(service.commitFiles(repo.path(), QString(40, u'0'))), LibGit2Exception);
    EXPECT_THROW(await(service.commitDiff(repo.path(), QString(40, u'0'), std::nullopt)), LibGit2Exception);
    EXPECT_THROW(await(service.diff(repo.path() + s("/nowhere"), std::nullopt, false)), LibGit2Exception);
}

TEST(DiffBudget, FiveThousandLinesInOneHunk) {
    struct Case {
        int lines;
        bool truncated;
        int taken;
    };
    for (const auto& c : {Case{5000, false, 5000}, Case{5001, true, 5000}, Case{6000, true, 5000}}) {
        GitRepo repo;
        repo.commitFile(s("big.txt"), numberedLines(1, c.lines));
        const auto diffs = await(service.commitDiff(repo.path(), repo.head(), s("big.txt")));
        ASSERT_EQ(diffs.size(), 1);
        EXPECT_EQ(diffs[0].truncated, c.truncated) << c.lines;
        ASSERT_EQ(diffs[0].hunks.size(), 1);
        EXPECT_EQ(diffs[0].hunks[0].lines.size(), c.taken) << c.lines;
        EXPECT_EQ(diffs[0].hunks[0].lines.last().text, s("line %1").arg(c.taken));
    }
}

TEST(DiffBudget, SpreadOverHunksCutsTheHunkWhereItEnds) {
    // Line 1 changed gives a first hunk of 5 lines; every further change (10 lines
    // apart) a hunk of 8. 5 + 624 * 8 = 4997, so the 626th hunk is cut after 3 lines.
    struct Case {
        int changes;
        bool truncated;
        int hunks;
        int lastHunkLines;
    };
    const std::vector<Case> cases = {
        {625, false, 625, 8},   // 5 + 624 * 8 = 4997 lines: complete
        {627, true, 626, 3},    // budget ends inside hunk 626, hunk 627 missing
    };
    for (const auto& c : cases) {
        GitRepo repo;
        const int total = c.changes * 10 + 20;
        repo.commitFile(s("spread.txt"), numberedLines(1, total));
        QByteArray changed;
        for (int i = 1; i <= total; ++i) {
            const bool touched = i == 1 || (i % 10 == 1 && (i - 1) / 10 < c.changes);
            changed += (touched ? "changed " : "line ") + QByteArray::number(i) + '\n';
        }
        repo.write(s("spread.txt"), changed);
        const auto diffs = await(service.diff(repo.path(), s("spread.txt"), false));
        ASSERT_EQ(diffs.size(), 1);
        const FileDiff& d = diffs[0];
        EXPECT_EQ(d.truncated, c.truncated) << c.changes;
        ASSERT_EQ(d.hunks.size(), c.hunks) << c.changes;
        EXPECT_EQ(d.hunks.last().lines.size(), c.lastHunkLines) << c.changes;
        int taken = 0;
        for (const auto& h : d.hunks) taken += int(h.lines.size());
        EXPECT_LE(taken, 5000);
        // What was taken is git's diff, cut.
        const QString oracle = parseGitDiff(repo.git(diffArgs({s("--no-renames"), s("--"), s("spread.txt")}))).value(s("spread.txt")).hunks;
        EXPECT_TRUE(oracle.startsWith(render(d).hunks)) << c.changes;
    }
}

TEST(LfsDiffs, PointerChangesInsteadOfText) {
    GitRepo repo;
    repo.git({s("lfs"), s("install"), s("--local")});
    repo.commitFile(s(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    const QByteArray v1 = "version one of the large file\n";
    const QByteArray v2 = "version two of the large file, longer\n";
    auto pointerOf = [](const QByteArray& content) {
        return LfsPointer{QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
                          content.size()};
    };
    const QString first = repo.commitFile(s("big.bin"), v1);
    const QString second = repo.commitFile(s("big.bin"), v2);

    // In a commit: both pointers, no hunks.
    const auto committed = await(service.commitDiff(repo.path(), second, s("big.bin")));
    ASSERT_EQ(committed.size(), 1);
    EXPECT_TRUE(committed[0].hunks.isEmpty());
    EXPECT_FALSE(committed[0].binary);
    EXPECT_EQ(committed[0].lfs, (LfsDiff{pointerOf(v1), pointerOf(v2)}));
    const auto added = await(service.commitDiff(repo.path(), first, s("big.bin")));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].lfs, (LfsDiff{std::nullopt, pointerOf(v1)}));

    // In the working tree: unchanged content is no change at all, edited content
    // shows the indexed pointer and the new content's pointer.
    repo.write(s("big.bin"), v2);
    EXPECT_TRUE(await(service.diff(repo.path(), s("big.bin"), false)).isEmpty());
    const QByteArray v3 = "third\n";
    repo.write(s("big.bin"), v3);
    const auto edited = await(service.diff(repo.path(), std::nullopt, false));
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0].lfs, (LfsDiff{pointerOf(v2), pointerOf(v3)}));
    EXPECT_TRUE(edited[0].hunks.isEmpty());

    // A new large file that is not staged yet.
    repo.write(s("new.bin"), v1);
    const auto fresh = await(service.diff(repo.path(), s("new.bin"), false));
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_EQ(fresh[0].lfs, (LfsDiff{std::nullopt, pointerOf(v1)}));

    // A large-file path whose index entry holds the content itself diffs as text.
    repo.write(s("plain.bin"), "text before\n");
    repo.git({s("-c"), s("filter.lfs.process="), s("-c"), s("filter.lfs.clean=cat"), s("-c"), s("filter.lfs.required=false"),
              s("add"), s("plain.bin")});
    ASSERT_EQ(repo.git({s("cat-file"), s("-p"), s(":plain.bin")}), s("text before"));
    repo.write(s("plain.bin"), "text after\n");
    const auto text = await(service.diff(repo.path(), s("plain.bin"), false));
    ASSERT_EQ(text.size(), 1);
    EXPECT_FALSE(text[0].lfs.has_value());
    EXPECT_EQ(text[0].additions(), 1);

    // A working file that is still a pointer is compared as text.
    repo.write(s("big.bin"), pointerOf("not downloaded\n").toText());
    const auto pending = await(service.diff(repo.path(), s("big.bin"), false));
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].lfs, (LfsDiff{pointerOf(v2), pointerOf("not downloaded\n")}));
    repo.write(s("big.bin"), v3);

    // Staged: the pointer texts in the index are recognised.
    repo.git({s("add"), s("big.bin")});
    const auto staged = await(service.diff(repo.path(), s("big.bin"), true));
    ASSERT_EQ(staged.size(), 1);
    EXPECT_EQ(staged[0].lfs, (LfsDiff{pointerOf(v2), pointerOf(v3)}));
}

// ---- the staged change read for a summary ---------------------------------------------

namespace {

QMap<QString, OracleFile> rendered(const QList<StagedFileDiff>& diffs) {
    QMap<QString, OracleFile> files;
    for (const auto& d : diffs) files.insert(d.path, render(d));
    return files;
}

}  // namespace

TEST(StagedDiffs, AgreeWithGitIncludingRenamesAndLeaveConflictsOut) {
    GitRepo repo;
    repo.write(s("moved_from.txt"), longText());
    arrangeChanges(repo);
    repo.git({s("add"), s("-A")});
    // A rename with a change, git's way.
    repo.git({s("mv"), s("moved_from.txt"), s("moved_to.txt")});
    QByteArray moved = longText();
    moved.replace("line 50\n", "line fifty\n");
    repo.write(s("moved_to.txt"), moved);
    repo.git({s("add"), s("-A")});

    const QList<StagedFileDiff> ours = await(readStagedDiffs(repo.path(), 1 << 20));
    const auto oracle = parseGitDiff(repo.git(diffArgs({s("--cached"), s("-M")})));
    EXPECT_EQ(rendered(ours).keys(), oracle.keys());
    for (const auto& path : oracle.keys()) {
        if (path == s("crlf.txt")) continue;  // our texts carry no line ends
        EXPECT_EQ(rendered(ours).value(path), oracle.value(path)) << path.toStdString();
    }
    for (const StagedFileDiff& file : ours) {
        EXPECT_EQ(file.oldPath, file.path == s("moved_to.txt") ? std::optional(s("moved_from.txt")) : std::nullopt)
            << file.path.toStdString();
    }

    // A file in conflict is left out, the merge's staged files stay.
    GitRepo merging;
    merging.write(s("m.txt"), "base\n");
    commitAll(merging);
    merging.git({s("checkout"), s("-q"), s("-b"), s("other")});
    merging.write(s("m.txt"), "theirs\n");
    merging.write(s("merged.txt"), "from the other branch\n");
    commitAll(merging);
    merging.git({s("checkout"), s("-q"), s("-")});
    merging.write(s("m.txt"), "ours\n");
    commitAll(merging);
    EXPECT_NE(merging.tryGit({s("merge"), s("other")}).exitCode, 0);
    QStringList paths;
    for (const StagedFileDiff& file : await(readStagedDiffs(merging.path(), 1 << 20))) paths.append(file.path);
    EXPECT_EQ(paths, QStringList{s("merged.txt")});
}

TEST(StagedDiffs, ReadEachFileOnlyAsFarAsTheLimit) {
    GitRepo repo;
    repo.write(s("small.txt"), "one\n");
    commitAll(repo);
    QByteArray huge(3 * 1024 * 1024, 'a');  // one line of three megabytes
    huge += '\n';
    repo.write(s("huge.txt"), huge);
    repo.write(s("many.txt"), numberedLines(1, 20000));
    repo.write(s("small.txt"), "one\ntwo\n");
    repo.git({s("add"), s("-A")});

    constexpr qsizetype limit = 1000;
    const QList<StagedFileDiff> files = await(readStagedDiffs(repo.path(), limit));
    ASSERT_EQ(files.size(), 3);
    for (const StagedFileDiff& file : files) {
        qsizetype text = 0;
        for (const DiffHunk& hunk : file.hunks) {
            text += hunk.header.size() + 2;
            for (const DiffLine& line : hunk.lines) text += line.text.size() + 2;
        }
        if (file.path == s("small.txt")) {
            EXPECT_FALSE(file.truncated);
            EXPECT_EQ(render(file).hunks, s("@@ -1 +1,2 @@\n one\n+two"));
        } else {
            EXPECT_TRUE(file.truncated) << file.path.toStdString();
            EXPECT_LE(text, limit + 2) << file.path.toStdString();
            EXPECT_GE(text, limit) << file.path.toStdString();
        }
    }
    EXPECT_EQ(files[0].path, s("huge.txt"));
    EXPECT_EQ(files[0].hunks[0].lines[0].text, QString(limit - files[0].hunks[0].header.size() - 2, u'a'));
    EXPECT_EQ(files[1].hunks[0].lines[3].text, s("line 4"));
}

TEST(StagedDiffs, CopiesOfNamedFilesNameTheirSource) {
    GitRepo repo;
    QByteArray settings;
    for (int i = 0; i < 30; ++i) settings += "setting_" + QByteArray::number(i) + " = value " + QByteArray::number(i * 13) + "\n";
    repo.write(s("private/settings.ini"), settings);
    repo.write(s("public/readme.txt"), "hello\n");
    repo.write(s("private/old.key"), numberedLines(1, 20, "key line "));
    commitAll(repo);
    repo.write(s("exact.ini"), settings);
    QByteArray edited = settings;
    edited.replace("setting_7 = value 91\n", "setting_7 = value 92\n");
    repo.write(s("edited.ini"), edited);
    repo.write(s("unrelated.ini"), numberedLines(1, 30, "other "));
    repo.write(s("readme_copy.txt"), "hello\n");
    // A named file deleted in the change and a new one made from it.
    repo.remove(s("private/old.key"));
    repo.write(s("key.txt"), numberedLines(1, 14, "key line ") + numberedLines(1, 6, "changed "));
    repo.git({s("add"), s("-A")});

    const auto isSource = [](const QString& path) { return path.startsWith(s("private/")); };
    QMap<QString, std::optional<QString>> from;
    for (const StagedFileDiff& file : await(readStagedDiffs(repo.path(), 1 << 20, isSource))) {
        from.insert(file.path, file.oldPath);
    }
    EXPECT_EQ(from.value(s("exact.ini")), s("private/settings.ini"));
    EXPECT_EQ(from.value(s("edited.ini")), s("private/settings.ini"));
    EXPECT_EQ(from.value(s("unrelated.ini")), std::nullopt);
    EXPECT_EQ(from.value(s("readme_copy.txt")), std::nullopt) << "only the named files are sources";
    EXPECT_EQ(from.value(s("key.txt")), s("private/old.key")) << "a rename or a copy of the deleted file";
}
