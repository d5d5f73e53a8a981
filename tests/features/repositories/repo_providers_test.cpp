// The per-repository families on clones made by the git program, below a documents
// folder of the test ("Zorvik/<name>", as the default clone folder stores them). The
// engine is the real one behind a recorder that counts its calls; git is the oracle.
#include "features/repositories/repo_providers.h"

#include "core/async/worker.h"
#include "core/git/git_service_provider.h"
#include "core/storage/clone_locations.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;

namespace {

// Builds one line per number, from and to both included: (1, 3, "row ") gives "row 1\nrow 2\nrow
// 3\n". When from is greater than to, the result is empty.
QByteArray numberedLines(int from, int to, const char* word) {
    QByteArray text;
    for (int i = from; i <= to; ++i) text += word + QByteArray::number(i) + '\n';
    return text;
}

// Takes the list by value and sorts the copy, so engine output and git output can be compared
// without depending on their order.
QStringList sorted(QStringList lines) {
    lines.sort();
    return lines;
}

// The clones of every test, built once: "rich" (a clone of a local origin with a
// submodule, branches, tags, stashes and staged and unstaged changes), "lfs" (one
// large file whose object never reached the local store) and "conflict" (a merge
// that git stopped on a conflict).
struct Clones {
    // The folder the clone locations hand out; every clone lives below its Zorvik subfolder, the
    // way stored paths name them.
    test::TempDir documents;
    // Holds the bare origin, the seed that pushes to it and the submodule's source, all outside
    // the documents folder.
    test::TempDir servers;
    // Its folder is filled by the git clone in the constructor body, not by this initializer.
    GitRepo rich;
    GitRepo lfs;
    GitRepo conflict;
    QString first;      // the origin's first commit
    QString submodule;  // adds the submodule
    QString second;     // edits, deletes, renames and adds files
    // Rewrites c.txt on top of second. It is where the feature branch and the v1 tag point.
    QString third;

    Clones()
        : rich(documents.file(u"Zorvik/rich"_s), false),
          lfs(documents.file(u"Zorvik/lfs"_s)),
          conflict(documents.file(u"Zorvik/conflict"_s)) {
        // A bare origin whose first branch is main, so the clone gets main and its upstream
        // origin/main.
        const QString origin = servers.file(u"origin.git"_s);
        test::runGit(servers.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, origin});
        GitRepo seed(servers.file(u"seed"_s));
        seed.write(u"a.txt"_s, numberedLines(1, 12, "line "));
        seed.write(u"b.txt"_s, "b\n");
        seed.write(u"old.txt"_s, numberedLines(1, 20, "row "));
        // The NUL byte makes git treat img.bin as binary, so numstat shows "-" for it and the
        // engine must report it as binary.
        seed.write(u"img.bin"_s, QByteArray("\0\1\2", 3));
        seed.git({u"add"_s, u"-A"_s});
        seed.git({u"commit"_s, u"-q"_s, u"-m"_s, u"first"_s});
        first = seed.head();
        seed.git({u"remote"_s, u"add"_s, u"origin"_s, origin});
        // Pushing main as both main and topic leaves topic as a branch that exists only on the
        // server.
        seed.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s, u"main:topic"_s});
        GitRepo lib(servers.file(u"lib"_s));
        lib.commitFile(u"lib.txt"_s, "lib\n");

        test::runGit(documents.file(u"Zorvik"_s), {u"clone"_s, u"-q"_s, origin, u"rich"_s});
        // git refuses file-protocol submodule sources unless protocol.file.allow is set, and the
        // source here is a local path.
        rich.git({u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, u"-q"_s, lib.path(), u"lib"_s});
        rich.git({u"commit"_s, u"-q"_s, u"-m"_s, u"lib"_s});
        submodule = rich.head();
        QByteArray a = numberedLines(1, 12, "line ");
        a.replace("line 3\n", "line three\n");
        rich.write(u"a.txt"_s, a);
        rich.git({u"rm"_s, u"-q"_s, u"b.txt"_s});
        rich.git({u"mv"_s, u"old.txt"_s, u"moved.txt"_s});
        QByteArray moved = numberedLines(1, 20, "row ");
        moved.replace("row 7\n", "row seven\n");
        rich.write(u"moved.txt"_s, moved);
        rich.write(u"img.bin"_s, QByteArray("\0\1\3", 3));
        rich.write(u"c.txt"_s, numberedLines(1, 5, "c "));
        rich.git({u"add"_s, u"-A"_s});
        rich.git({u"commit"_s, u"-q"_s, u"-m"_s, u"second"_s});
        second = rich.head();
        third = rich.commitFile(u"c.txt"_s, numberedLines(2, 7, "c "), u"third"_s);
        // feature has no upstream, and the annotated v1 sits on third while the lightweight light
        // sits on second, so the refs list holds both kinds of tag.
        rich.git({u"branch"_s, u"feature"_s});
        rich.git({u"tag"_s, u"-a"_s, u"v1"_s, u"-m"_s, u"release"_s});
        rich.git({u"tag"_s, u"light"_s, second});
        // After this push and the fetch, rich is 3 commits ahead of origin/main (lib, second,
        // third) and 1 behind (d.txt), which status shows as ab +3 -1.
        seed.commitFile(u"d.txt"_s, "d\n");
        seed.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s});
        rich.git({u"fetch"_s, u"-q"_s});
        // Two stashes, so stash list has two rows, and the latest, "second stash", is stash@{0}.
        rich.write(u"a.txt"_s, "stashed once\n");
        rich.git({u"stash"_s, u"push"_s, u"-q"_s, u"-m"_s, u"first stash"_s});
        rich.write(u"c.txt"_s, "stashed twice\n");
        rich.git({u"stash"_s, u"push"_s, u"-q"_s, u"-m"_s, u"second stash"_s});
        a.replace("line 8\n", "line eight, staged\n");
        rich.write(u"a.txt"_s, a);
        rich.git({u"add"_s, u"a.txt"_s});
        a.replace("line 11\n", "line eleven, not staged\n");
        rich.write(u"a.txt"_s, a);
        rich.write(u"untracked.txt"_s, "u\n");

        // As after a clone that skipped one download: the working file is the
        // pointer and the object is not in the local store.
        lfs.git({u"lfs"_s, u"install"_s, u"--local"_s});
        lfs.git({u"lfs"_s, u"track"_s, u"*.bin"_s});
        lfs.write(u"here.bin"_s, "downloaded\n");
        lfs.write(u"missing.bin"_s, "never downloaded\n");
        lfs.git({u"add"_s, u"-A"_s});
        lfs.git({u"commit"_s, u"-q"_s, u"-m"_s, u"large files"_s});
        const QString pointer = lfs.git({u"show"_s, u"HEAD:missing.bin"_s});
        // The object id is the rest of the pointer line that starts after "sha256:".
        const QString oid = pointer.section(u"sha256:"_s, 1).section(u'\n', 0, 0);
        lfs.write(u"missing.bin"_s, pointer.toUtf8() + '\n');
        // git-lfs keeps an object under two folders made of the first four characters of its id;
        // deleting that file leaves the pointer with nothing to download from the local store.
        QFile::remove(lfs.file(u".git/lfs/objects/%1/%2/%3"_s.arg(oid.left(2), oid.mid(2, 2), oid)));

        // main and side both change the one line of the base, so the merge of side into main stops
        // with a conflict on a.txt. tryGit is used because merge reports failure here.
        conflict.commitFile(u"a.txt"_s, "base\n");
        conflict.git({u"branch"_s, u"side"_s});
        conflict.commitFile(u"a.txt"_s, "ours\n");
        conflict.git({u"checkout"_s, u"-q"_s, u"side"_s});
        conflict.commitFile(u"a.txt"_s, "theirs\n");
        conflict.git({u"checkout"_s, u"-q"_s, u"main"_s});
        conflict.tryGit({u"merge"_s, u"side"_s});
    }

    // Locations whose folder future is ready at once with the documents folder, so resolving a
    // stored path never waits.
    std::shared_ptr<CloneLocations> locations() const {
        const QString folder = documents.path();
        return std::make_shared<CloneLocations>([folder] { return readyFuture(folder); });
    }
};

// Built by the first suite setup and shared by every test of the suite.
Clones* clones = nullptr;

class RepoProviders : public ::testing::Test {
protected:
    // The clones are built once per suite, since setting up all three takes many git runs.
    static void SetUpTestSuite() {
        if (!clones) clones = new Clones;
    }
    static void TearDownTestSuite() {
        delete clones;
        clones = nullptr;
    }

public:
    // The next settled value of `provider` (rethrows its error).
    template <typename P>
    auto valueOf(const P& provider) {
        // Awaits the container's future for the provider; an error state comes out as a thrown
        // exception.
        return test::await(container->future(provider));
    }
    // The state of `provider` once its computation has ended, data or error, while a
    // screen watches it.
    template <typename P>
    typename P::Value settle(const P& provider) {
        // The screen keeps the provider watched while this runs and is destroyed when the method
        // returns, which ends the watch.
        QObject screen;
        container->watch(provider, &screen, [](const typename P::Value&) {});
        // Polls until the state leaves loading, then returns it whether it holds a value or an
        // error.
        EXPECT_TRUE(test::waitUntil([&] { return !container->read(provider).isLoading(); }));
        return container->read(provider);
    }

protected:
    // A new recorder and container per test, so call counts start at zero and no cached value
    // carries over from an earlier test.
    void SetUp() override {
        recorder = std::make_shared<test::RecordingGitService>();
        container = std::make_unique<ProviderContainer>(
            std::vector<Override>{gitServiceProvider.overrideWithValue(recorder),
                                  cloneLocationsProvider.overrideWithValue(clones->locations())});
    }

    std::shared_ptr<test::RecordingGitService> recorder;
    std::unique_ptr<ProviderContainer> container;
};

// ---- projections of engine values and git output onto comparable lines ---------------

QString kindName(FileChangeKind kind) {
    // Engine kinds and git's letters are both turned into this text, so the two sides compare as
    // strings.
    return enumName(kind);
}

// Maps a porcelain status letter to the engine's kind name. An unknown letter becomes "?" plus the
// letter, so it shows up as a mismatch instead of being dropped.
QString statusKind(QChar code) {
    switch (code.unicode()) {
    case u'A': return kindName(FileChangeKind::added);
    case u'M': return kindName(FileChangeKind::modified);
    case u'D': return kindName(FileChangeKind::deleted);
    case u'R': return kindName(FileChangeKind::renamed);
    default: return u"?"_s + code;
    }
}

// Three header lines, branch, upstream and ahead/behind, followed by the sorted change rows "path
// kind" with " staged" appended for index entries.
QStringList statusLines(const RepoStatus& status) {
    QStringList rows;
    for (const FileChange& c : status.changes) {
        rows << u"%1 %2%3"_s.arg(c.path, kindName(c.kind), c.staged ? u" staged"_s : QString());
    }
    // A missing branch or upstream reads "(none)", and the counts read like git's, e.g. "ab +3 -1"
    // for 3 ahead and 1 behind.
    return QStringList{u"branch "_s + status.branch.value_or(u"(none)"_s),
                       u"upstream "_s + status.upstream.value_or(u"(none)"_s),
                       u"ab +%1 -%2"_s.arg(status.ahead).arg(status.behind)} +
           sorted(rows);
}

// Reads porcelain v2 with -z, where records are split on NUL bytes.
QStringList gitStatusLines(const GitRepo& repo) {
    const QString out = repo.git({u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s});
    QStringList head;
    QStringList rows;
    for (const QString& record : out.split(QChar(0), Qt::SkipEmptyParts)) {
        // Each mid skips its own prefix: "# branch.head " is 14 characters, "# branch.upstream "
        // 18 and "# branch.ab " 12.
        if (record.startsWith(u"# branch.head "_s)) head << u"branch "_s + record.mid(14);
        if (record.startsWith(u"# branch.upstream "_s)) head << u"upstream "_s + record.mid(18);
        if (record.startsWith(u"# branch.ab "_s)) head << u"ab "_s + record.mid(12);
        // "? path" records are untracked files.
        if (record.startsWith(u"? "_s)) rows << record.mid(2) + u' ' + kindName(FileChangeKind::untracked);
        // Only ordinary change records ("1 ") are taken apart; other record kinds are skipped. The
        // path is the ninth space-separated field.
        if (record.startsWith(u"1 "_s)) {
            const QString path = record.section(u' ', 8);
            // X, the index letter, yields a staged row and Y, the worktree letter, an unstaged
            // one, so a.txt here gives both "a.txt modified staged" and "a.txt modified".
            if (record.at(2) != u'.') rows << u"%1 %2 staged"_s.arg(path, statusKind(record.at(2)));
            if (record.at(3) != u'.') rows << u"%1 %2"_s.arg(path, statusKind(record.at(3)));
        }
    }
    return head + sorted(rows);
}

// One line per changed file: a rename reads "old => new", and a binary file carries no counts.
QStringList fileLines(const QList<CommitFile>& files) {
    QStringList lines;
    for (const CommitFile& f : files) {
        const QString name = f.oldPath ? *f.oldPath + u" => "_s + f.path : f.path;
        lines << (f.binary ? u"%1 binary"_s.arg(name) : u"%1 +%2 -%3"_s.arg(name).arg(f.additions).arg(f.deletions));
    }
    return sorted(lines);
}

// `git ... --numstat -z` output as fileLines shows engine values.
QStringList numstatLines(const QString& out) {
    // Numstat -z records are NUL-separated, and the loop stops at the first empty field, which
    // ends the output.
    const QStringList fields = out.split(QChar(0));
    QStringList lines;
    for (qsizetype i = 0; i < fields.size() && !fields[i].isEmpty();) {
        // Each record is added, deleted and path, separated by tabs. For a rename the path field
        // is empty and the old and new paths follow as the next two fields.
        const QStringList counts = fields[i].split(u'\t');
        QString name = counts.value(2);
        i += 1;
        if (name.isEmpty()) {  // a rename: old and new path follow
            name = fields.value(i) + u" => "_s + fields.value(i + 1);
            i += 2;
        }
        // Numstat prints "-" as the count of a binary file.
        lines << (counts[0] == u"-"_s ? u"%1 binary"_s.arg(name)
                                      : u"%1 +%2 -%3"_s.arg(name, counts[0], counts[1]));
    }
    return sorted(lines);
}

// Keeps the "@@ ... @@" range and drops the function context after it: "@@ -1,5 +1,5 @@ foo"
// becomes "@@ -1,5 +1,5 @@". The search starts at 2 so that the opening "@@" is not matched.
QString hunkRange(const QString& header) {
    return header.left(header.indexOf(u"@@"_s, 2) + 2);
}

QStringList diffLines(const QList<FileDiff>& diffs) {
    QStringList lines;
    for (const FileDiff& d : diffs) {
        for (const DiffHunk& h : d.hunks) {
            lines << hunkRange(h.header);
            for (const DiffLine& l : h.lines) {
                // Kinds other than added, removed and context are shown with a backslash, like
                // git's line about a missing newline at the end of a file.
                const QChar sign = l.kind == DiffLineKind::added     ? u'+'
                                   : l.kind == DiffLineKind::removed ? u'-'
                                   : l.kind == DiffLineKind::context ? u' '
                                                                     : u'\\';
                lines << sign + l.text;
            }
        }
    }
    return lines;
}

// The hunks of git's unified diff of one file.
QStringList gitDiffLines(const QString& out) {
    QStringList lines;
    bool inHunks = false;
    for (const QString& line : out.split(u'\n')) {
        if (line.startsWith(u"@@"_s)) {
            inHunks = true;
            lines << hunkRange(line);
        } else if (inHunks) {
            lines << line;
        }
    }
    return lines;
}

// The tracking text follows for-each-ref's %(upstream:track) format: "[ahead 1, behind 2]", only
// one part when the other count is zero, and nothing when both are zero.
QStringList branchLines(const BranchList& list) {
    QStringList lines{u"current "_s + list.current.value_or(u"(none)"_s)};
    QStringList local;
    for (const BranchInfo& b : list.local) {
        QString track;
        if (b.ahead && b.behind) {
            track = u"[ahead %1, behind %2]"_s.arg(b.ahead).arg(b.behind);
        } else if (b.ahead) {
            track = u"[ahead %1]"_s.arg(b.ahead);
        } else if (b.behind) {
            track = u"[behind %1]"_s.arg(b.behind);
        }
        // The fields are joined with "|" in the same order as the git format below, with "*"
        // marking the checked-out branch.
        local << u"%1|%2|%3|%4"_s.arg(b.name, b.isHead ? u"*"_s : u" "_s, b.upstream.value_or(QString()), track);
    }
    QStringList remote;
    for (const BranchInfo& b : list.remote) remote << u"remote "_s + b.name;
    return lines + sorted(local) + sorted(remote);
}

QStringList gitBranchLines(const GitRepo& repo) {
    const QString current = repo.git({u"branch"_s, u"--show-current"_s});
    const QStringList local = repo.git({u"for-each-ref"_s,
                                        u"--format=%(refname:short)|%(HEAD)|%(upstream:short)|%(upstream:track)"_s,
                                        u"refs/heads"_s})
                                  .split(u'\n');
    QStringList names;
    for (const QString& line : local) names << line.section(u'|', 0, 0);
    QStringList remote;
    // Only the branches that exist on the server alone; not the remote's HEAD.
    for (const QString& name :
         repo.git({u"for-each-ref"_s, u"--format=%(refname:lstrip=2)"_s, u"refs/remotes"_s}).split(u'\n')) {
        // origin/main is skipped because a local main exists (the part after the first "/" is
        // compared), and origin/HEAD is skipped too, so in rich only origin/topic remains.
        if (name.endsWith(u"/HEAD"_s) || names.contains(name.section(u'/', 1))) continue;
        remote << u"remote "_s + name;
    }
    return QStringList{u"current "_s + current} + sorted(local) + sorted(remote);
}

// Full ref names, sorted, with " *" after the ref HEAD points at.
QStringList refLines(const QList<CommitRef>& refs) {
    QStringList lines;
    for (const CommitRef& r : refs) lines << r.fullName() + (r.isHead ? u" *"_s : QString());
    return sorted(lines);
}

QStringList gitRefLines(const GitRepo& repo) {
    // For the rich clone this prints refs/heads/main, which the loop marks as the head.
    const QString head = repo.git({u"symbolic-ref"_s, u"HEAD"_s});
    QStringList lines;
    for (const QString& name : repo.git({u"for-each-ref"_s, u"--format=%(refname)"_s, u"refs/heads"_s,
                                         u"refs/remotes"_s, u"refs/tags"_s})
                                   .split(u'\n')) {
        // The remote's HEAD is left out, as the engine's list is expected to leave it out.
        if (name.startsWith(u"refs/remotes/"_s) && name.endsWith(u"/HEAD"_s)) continue;
        lines << name + (name == head ? u" *"_s : QString());
    }
    return sorted(lines);
}

// Mirrors the prefix of git submodule status: "-" when not initialized, "+" when the checked-out
// commit differs from the recorded one, and a space otherwise. When the commit changed, the
// checked-out id is shown.
QStringList submoduleLines(const QList<SubmoduleInfo>& list) {
    QStringList lines;
    for (const SubmoduleInfo& s : list) {
        const QChar state = !s.initialized ? u'-' : s.commitChanged ? u'+' : u' ';
        const QString shown = s.commitChanged && s.checkedOutId ? *s.checkedOutId : s.recordedId;
        lines << state + shown + u' ' + s.path;
    }
    return lines;
}

QStringList gitSubmoduleLines(const GitRepo& repo) {
    QStringList lines;
    for (const QString& line : repo.git({u"submodule"_s, u"status"_s}).split(u'\n')) {
        // Cutting at " (" drops the describe part git adds after the path.
        lines << line.section(u" ("_s, 0, 0);  // without the describe part
    }
    return lines;
}

// ---- one row per family ---------------------------------------------------------------

struct FamilyCase {
    // The name shown in the failure trace.
    const char* family;
    const char* operation;  // the engine operation it calls; none for the resolution
    const char* clone;      // below "Zorvik/" in the documents folder
    // Runs the comparison for one family against the shared clones.
    std::function<void(RepoProviders&, const Clones&)> check;
};

}  // namespace

// Each row compares one provider family with git's own answer, then checks what reached the
// engine: the absolute folder for families that call it, and no call at all for the resolution.
TEST_F(RepoProviders, EveryFamilyAgreesWithGit) {
    const std::vector<FamilyCase> cases = {
        {"cloneHealthProvider", "health", "rich",
         [](RepoProviders& t, const Clones& c) {
             const CloneHealth health = t.valueOf(cloneHealthProvider(u"Zorvik/rich"_s));
             EXPECT_EQ(enumName(health), u"ok"_s);
             // git itself sees a .git folder at the top, the layout the ok health stands for.
             EXPECT_EQ(c.rich.git({u"rev-parse"_s, u"--git-dir"_s}), u".git"_s);
         }},
        {"repoSummaryProvider", "summary", "rich",
         [](RepoProviders& t, const Clones& c) {
             const SyncSummary s = t.valueOf(repoSummaryProvider(u"Zorvik/rich"_s));
             // Formatted as "branch upstream behind<TAB>ahead" to match rev-list --left-right
             // --count, whose left count is upstream-only commits and whose right count is
             // HEAD-only commits; here that is "main origin/main 1\t3".
             EXPECT_EQ(u"%1 %2 %3\t%4"_s.arg(s.branch.value_or(QString()), s.upstream.value_or(QString()))
                           .arg(s.behind)
                           .arg(s.ahead),
                       u"%1 %2 %3"_s.arg(c.rich.git({u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}),
                                         c.rich.git({u"rev-parse"_s, u"--abbrev-ref"_s, u"@{upstream}"_s}),
                                         c.rich.git({u"rev-list"_s, u"--left-right"_s, u"--count"_s,
                                                     u"@{upstream}...HEAD"_s})));
         }},
        {"repoStatusProvider", "status", "rich",
         [](RepoProviders& t, const Clones& c) {
             EXPECT_EQ(statusLines(t.valueOf(repoStatusProvider(u"Zorvik/rich"_s))),
                       gitStatusLines(c.rich));
         }},
        {"branchListProvider", "branches", "rich",
         [](RepoProviders& t, const Clones& c) {
             EXPECT_EQ(branchLines(t.valueOf(branchListProvider(u"Zorvik/rich"_s))),
                       gitBranchLines(c.rich));
         }},
        {"repoRefsProvider", "refs", "rich",
         [](RepoProviders& t, const Clones& c) {
             EXPECT_EQ(refLines(t.valueOf(repoRefsProvider(u"Zorvik/rich"_s))), gitRefLines(c.rich));
         }},
        {"repoStashesProvider", "stashes", "rich",
         [](RepoProviders& t, const Clones& c) {
             QStringList lines;
             for (const StashEntry& s : t.valueOf(repoStashesProvider(u"Zorvik/rich"_s))) {
                 lines << u"stash@{%1}: %2"_s.arg(s.index).arg(s.message);
             }
             // The engine's message must hold all the text git prints after "stash@{N}: ", in
             // git's newest-first order.
             EXPECT_EQ(lines, c.rich.git({u"stash"_s, u"list"_s}).split(u'\n'));
         }},
        {"repoSubmodulesProvider", "submodules", "rich",
         [](RepoProviders& t, const Clones& c) {
             EXPECT_EQ(submoduleLines(t.valueOf(repoSubmodulesProvider(u"Zorvik/rich"_s))),
                       gitSubmoduleLines(c.rich));
         }},
        {"repoLfsPendingProvider", "lfsPending", "lfs",
         [](RepoProviders& t, const Clones& c) {
             // git-lfs marks a working file that is still a pointer with "-".
             const int pointers = int(c.lfs.git({u"lfs"_s, u"ls-files"_s}).count(u" - "_s));
             EXPECT_EQ(pointers, 1);
             // The one pointer is missing.bin, whose object was deleted; here.bin still has its
             // object.
             EXPECT_EQ(t.valueOf(repoLfsPendingProvider(u"Zorvik/lfs"_s)), pointers);
         }},
        {"repoOriginUrlProvider", "remotes", "rich",
         [](RepoProviders& t, const Clones& c) {
             // The origin is the bare repository in the servers folder that rich was cloned from.
             EXPECT_EQ(t.valueOf(repoOriginUrlProvider(u"Zorvik/rich"_s)),
                       std::optional<QString>(c.rich.git({u"remote"_s, u"get-url"_s, u"origin"_s})));
         }},
        {"resolvedClonePathProvider", nullptr, "rich",
         [](RepoProviders& t, const Clones& c) {
             // Resolution yields the clone's absolute top folder without calling the engine, which
             // the row's empty operation checks below.
             EXPECT_EQ(t.valueOf(resolvedClonePathProvider(u"Zorvik/rich"_s)),
                       c.rich.git({u"rev-parse"_s, u"--show-toplevel"_s}));
         }},
        {"commitFilesProvider", "commitFiles", "rich",
         [](RepoProviders& t, const Clones& c) {
             // In second, numstat gives a.txt +1 -1, b.txt +0 -1, old.txt => moved.txt +1 -1,
             // img.bin as binary and c.txt +5 -0, and the engine's list must match that.
             EXPECT_EQ(fileLines(t.valueOf(commitFilesProvider({u"Zorvik/rich"_s, c.second}))),
                       numstatLines(c.rich.git({u"show"_s, u"--numstat"_s, u"-z"_s, u"--format="_s, c.second})));
         }},
        {"compareFilesProvider", "compareFiles", "rich",
         [](RepoProviders& t, const Clones& c) {
             // Covers both second and third, so c.txt appears as one addition holding third's
             // lines.
             EXPECT_EQ(fileLines(t.valueOf(
                           compareFilesProvider({u"Zorvik/rich"_s, c.submodule, u"HEAD"_s}))),
                       numstatLines(c.rich.git({u"diff"_s, u"--numstat"_s, u"-z"_s, c.submodule, u"HEAD"_s})));
         }},
        {"commitFileDiffsProvider", "commitDiff", "rich",
         [](RepoProviders& t, const Clones& c) {
             EXPECT_EQ(diffLines(t.valueOf(
                           commitFileDiffsProvider({u"Zorvik/rich"_s, c.second, u"a.txt"_s}))),
                       gitDiffLines(c.rich.git({u"show"_s, u"--format="_s, c.second, u"--"_s, u"a.txt"_s})));
         }},
        {"compareFileDiffsProvider", "compareDiff", "rich",
         [](RepoProviders& t, const Clones& c) {
             EXPECT_EQ(diffLines(t.valueOf(
                           compareFileDiffsProvider({u"Zorvik/rich"_s, c.submodule, u"HEAD"_s, u"c.txt"_s}))),
                       gitDiffLines(c.rich.git({u"diff"_s, c.submodule, u"HEAD"_s, u"--"_s, u"c.txt"_s})));
         }},
        {"fileDiffsProvider", "diff", "rich",
         [](RepoProviders& t, const Clones& c) {
             const QStringList unstaged =
                 diffLines(t.valueOf(fileDiffsProvider({u"Zorvik/rich"_s, u"a.txt"_s, false})));
             const QStringList staged =
                 diffLines(t.valueOf(fileDiffsProvider({u"Zorvik/rich"_s, u"a.txt"_s, true})));
             EXPECT_EQ(unstaged, gitDiffLines(c.rich.git({u"diff"_s, u"--"_s, u"a.txt"_s})));
             EXPECT_EQ(staged, gitDiffLines(c.rich.git({u"diff"_s, u"--cached"_s, u"--"_s, u"a.txt"_s})));
             EXPECT_NE(staged, unstaged);
         }},
        {"conflictFileProvider", "conflictDetails", "conflict",
         [](RepoProviders& t, const Clones& c) {
             const ConflictDetails d =
                 t.valueOf(conflictFileProvider({u"Zorvik/conflict"_s, u"a.txt"_s}));
             // ls-files -u lists one line per conflict stage; stage 2 is ours and stage 3 is
             // theirs, and a missing stage means that side deleted the file. Here both sides
             // edited it, so both flags are false.
             const QString stages = c.conflict.git({u"ls-files"_s, u"-u"_s, u"--"_s, u"a.txt"_s});
             EXPECT_EQ(d.text, QString::fromUtf8(c.conflict.read(u"a.txt"_s)));
             EXPECT_TRUE(d.text.contains(u"<<<<<<<"_s));
             EXPECT_FALSE(d.binary);
             EXPECT_EQ(d.oursDeleted, !stages.contains(u" 2\t"_s));
             EXPECT_EQ(d.theirsDeleted, !stages.contains(u" 3\t"_s));
         }},
    };
    for (const FamilyCase& row : cases) {
        SCOPED_TRACE(row.family);
        // The count before the row, so a row without an operation can show that it added no call.
        const int callsBefore = recorder->totalCalls();
        row.check(*this, *clones);
        const QString folder = clones->documents.file(u"Zorvik/"_s + QString::fromLatin1(row.clone));
        if (row.operation) {
            // The engine got the resolved folder, never the stored path.
            const QStringList paths = recorder->paths(QString::fromLatin1(row.operation));
            ASSERT_FALSE(paths.isEmpty());
            for (const QString& path : paths) EXPECT_EQ(QDir::fromNativeSeparators(path), folder);
        } else {
            EXPECT_EQ(recorder->totalCalls(), callsBefore) << "the resolution alone opens nothing";
        }
    }
}

// Two separately built instances with the same stored path share one cached entry and one engine
// call, while the absolute path of the same clone is a different key and makes a second call that
// yields an equal value.
TEST_F(RepoProviders, EqualKeysShareOneCallAndTheResolvedFolderIsAnotherKey) {
    QObject first, second, third;
    const auto stored = repoStatusProvider(u"Zorvik/rich"_s);
    int firstChanges = 0, secondChanges = 0;
    container->watch(stored, &first, [&](const AsyncValue<RepoStatus>&) { ++firstChanges; });
    // A second screen builds its own instance from the same stored path.
    container->watch(repoStatusProvider(u"Zorvik/rich"_s), &second,
                     [&](const AsyncValue<RepoStatus>&) { ++secondChanges; });
    ASSERT_TRUE(test::waitUntil([&] { return container->read(stored).hasValue(); }));
    // One status call for the two watchers, and each watcher was notified once.
    EXPECT_EQ(recorder->calls(u"status"_s), 1);
    EXPECT_EQ(firstChanges, 1);
    EXPECT_EQ(secondChanges, 1);

    const auto resolved = repoStatusProvider(clones->rich.path());
    container->watch(resolved, &third, [](const AsyncValue<RepoStatus>&) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(resolved).hasValue(); }));
    EXPECT_EQ(recorder->calls(u"status"_s), 2);
    EXPECT_EQ(container->read(resolved).value(), container->read(stored).value());
}

// Invalidating a family recomputes its two watched members, one per staged flag, and leaves the
// health family alone; invalidating health then recomputes all three clones.
TEST_F(RepoProviders, InvalidatingAFamilyRecomputesEveryWatchedMemberOfItAlone) {
    QObject page;
    const auto unstaged = fileDiffsProvider({u"Zorvik/rich"_s, u"a.txt"_s, false});
    const auto staged = fileDiffsProvider({u"Zorvik/rich"_s, u"a.txt"_s, true});
    const QStringList clonesOnScreen{u"Zorvik/rich"_s, u"Zorvik/lfs"_s, u"Zorvik/conflict"_s};
    // True when the two diffs and all three healths have left loading.
    auto settled = [&] {
        bool all = !container->read(unstaged).isLoading() && !container->read(staged).isLoading();
        for (const QString& clone : clonesOnScreen) all = all && !container->read(cloneHealthProvider(clone)).isLoading();
        return all;
    };
    // The first computation happens before anyone listens: only reloads are seen.
    int unstagedReloads = 0;
    int stagedReloads = 0;
    container->watch(unstaged, &page, [&](const AsyncValue<QList<FileDiff>>& v) { unstagedReloads += v.isLoading(); });
    container->watch(staged, &page, [&](const AsyncValue<QList<FileDiff>>& v) { stagedReloads += v.isLoading(); });
    for (const QString& clone : clonesOnScreen) {
        container->watch(cloneHealthProvider(clone), &page, [](const AsyncValue<CloneHealth>&) {});
    }
    ASSERT_TRUE(test::waitUntil(settled));
    EXPECT_EQ(recorder->calls(u"diff"_s), 2) << "the flag makes two entries";
    EXPECT_NE(container->read(unstaged).value(), container->read(staged).value());
    EXPECT_EQ(recorder->calls(u"health"_s), 3);

    // Both diff members run again, 2 calls becoming 4, and each watcher sees exactly one loading
    // state.
    container->invalidate(fileDiffsProvider);
    ASSERT_TRUE(test::waitUntil(settled));
    EXPECT_EQ(recorder->calls(u"diff"_s), 4);
    EXPECT_EQ(unstagedReloads, 1);
    EXPECT_EQ(stagedReloads, 1);
    EXPECT_EQ(recorder->calls(u"health"_s), 3) << "another family is left alone";

    container->invalidate(cloneHealthProvider);
    ASSERT_TRUE(test::waitUntil(settled));
    // Three clones on screen, so the health calls go from 3 to 6.
    EXPECT_EQ(recorder->calls(u"health"_s), 6) << "every row's health at once";
    EXPECT_EQ(recorder->calls(u"diff"_s), 4);
    for (const QString& clone : clonesOnScreen) {
        EXPECT_EQ(container->read(cloneHealthProvider(clone)).value(), CloneHealth::ok) << clone.toStdString();
    }
}

TEST_F(RepoProviders, AValueIsDisposedOneTurnAfterItsLastWatcherAndComputedAnewLater) {
    const auto member = repoStashesProvider(u"Zorvik/rich"_s);
    auto screen = std::make_unique<QObject>();
    container->watch(member, screen.get(), [](const AsyncValue<QList<StashEntry>>&) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(member).hasValue(); }));
    EXPECT_EQ(recorder->calls(u"stashes"_s), 1);

    // Destroying the screen ends its watch; the value stays for the rest of the event-loop turn
    // and is then removed.
    screen.reset();
    EXPECT_TRUE(container->contains(member)) << "kept until the turn ends";
    ASSERT_TRUE(test::waitUntil([&] { return !container->contains(member); }));

    QObject next;
    container->watch(member, &next, [](const AsyncValue<QList<StashEntry>>&) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(member).hasValue(); }));
    // A new watch after disposal starts a new computation, so the count goes from 1 to 2.
    EXPECT_EQ(recorder->calls(u"stashes"_s), 2);
}

TEST_F(RepoProviders, AResultThatArrivesAfterAnInvalidationIsDropped) {
    // A temporary repository outside the documents folder, named by its absolute path.
    GitRepo repo;  // stored by its absolute path, as a clone outside the default folder
    repo.commitFile(u"a.txt"_s, "a\n");
    repo.write(u"a.txt"_s, "changed\n");
    const auto member = repoStatusProvider(repo.path());
    // Holding status parks the engine's answers until they are released, so the first computation
    // can be overtaken.
    recorder->hold(u"status"_s);
    QObject page;
    QList<qsizetype> seen;  // number of changes of every value the screen got
    container->watch(member, &page, [&](const AsyncValue<RepoStatus>& v) {
        if (v.hasValue()) seen << v.value().changes.size();
    });
    // The engine has read one change; its answer waits.
    ASSERT_TRUE(test::waitUntil([&] { return recorder->parked(u"status"_s) == 1; }));

    // b.txt is an untracked second change, so a new status shows 2 changes while the parked answer
    // holds 1.
    repo.write(u"b.txt"_s, "new\n");
    container->invalidate(member);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto v = container->read(member);
        return v.hasValue() && !v.isLoading();
    }));
    EXPECT_EQ(container->read(member).value().changes.size(), 2);

    // The parked answer from before the invalidation is now delivered to the container.
    recorder->release(u"status"_s);
    ASSERT_TRUE(test::waitUntil([&] { return recorder->delivered(u"status"_s) == 1; }));
    // Lets any queued delivery run before the value is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(container->read(member).value().changes.size(), 2);
    EXPECT_EQ(seen, QList<qsizetype>{2}) << "the older answer never reached the screen";
    // One call before the invalidation and one after it; the late answer adds no value.
    EXPECT_EQ(recorder->calls(u"status"_s), 2);
}

TEST_F(RepoProviders, FailuresAreErrorStatesAndTheOriginUrlIsNoneInstead) {
    GitRepo plain(clones->documents.file(u"Zorvik/plain"_s));
    plain.commitFile(u"a.txt"_s, "a\n");
    // Removing .git leaves a plain folder, which health reports as notARepository.
    QDir(plain.file(u".git"_s)).removeRecursively();
    struct Case {
        const char* what;
        QString stored;
        std::optional<CloneHealth> health;  // none: an error
        bool statusFails;
        bool resolves;
    };
    // For each broken clone the health value or error, whether status fails and whether the path
    // resolves. The conflict clone has no remote, so its status works while its origin is none.
    const std::vector<Case> cases = {
        {"deleted folder", u"Zorvik/gone"_s, CloneHealth::missing, true, true},
        {"folder whose .git was removed", u"Zorvik/plain"_s, CloneHealth::notARepository, true, true},
        {"repository without origin", u"Zorvik/conflict"_s, CloneHealth::ok, false, true},
        {"stored path that leaves the documents folder", u"Zorvik/../../elsewhere"_s, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto health = settle(cloneHealthProvider(c.stored));
        if (c.health) {
            ASSERT_TRUE(health.hasValue());
            EXPECT_EQ(health.value(), *c.health);
        } else {
            EXPECT_TRUE(health.hasError());
        }
        const auto origin = settle(repoOriginUrlProvider(c.stored));
        // The origin URL family reports none instead of an error in every case, even for a path it
        // cannot resolve.
        EXPECT_FALSE(origin.hasError());
        ASSERT_TRUE(origin.hasValue());
        EXPECT_EQ(origin.value(), std::nullopt);
        EXPECT_EQ(settle(repoStatusProvider(c.stored)).hasError(), c.statusFails);
        const auto resolved = settle(resolvedClonePathProvider(c.stored));
        EXPECT_EQ(resolved.hasValue(), c.resolves);
        if (c.resolves) {
            // A resolvable stored path maps to the documents folder joined with it, even when
            // nothing exists there.
            EXPECT_EQ(QDir::fromNativeSeparators(resolved.value()), clones->documents.file(c.stored));
        }
    }
}

TEST(RepoProviderKeys, TextFormEqualityAndHashOfSeparatelyBuiltInstances) {
    const QString app = u"Zorvik/app"_s;
    struct Case {
        ProviderKey a;
        ProviderKey b;  // built apart from a
        bool equal;
        QString text;  // of a
    };
    const std::vector<Case> cases = {
        {fileDiffsProvider({app, u"src/a.txt"_s, true}).key(), fileDiffsProvider({app, u"src/a.txt"_s, true}).key(),
         true, u"fileDiffsProvider(Zorvik/app, src/a.txt, staged: true)"_s},
        {fileDiffsProvider({app, u"src/a.txt"_s, false}).key(), fileDiffsProvider({app, u"src/a.txt"_s, true}).key(),
         false, u"fileDiffsProvider(Zorvik/app, src/a.txt, staged: false)"_s},
        {commitFilesProvider({app, u"1a2b3c"_s}).key(), commitFilesProvider({QString(app), u"1a2b3c"_s}).key(), true,
         u"commitFilesProvider(Zorvik/app, 1a2b3c)"_s},
        {compareFilesProvider({app, u"v1"_s, u"main"_s}).key(), compareFilesProvider({app, u"main"_s, u"v1"_s}).key(),
         false, u"compareFilesProvider(Zorvik/app, v1, main)"_s},
        {commitFileDiffsProvider({app, u"1a2b3c"_s, u"a.txt"_s}).key(),
         commitFileDiffsProvider({app, u"1a2b3c"_s, u"a.txt"_s}).key(), true,
         u"commitFileDiffsProvider(Zorvik/app, 1a2b3c, a.txt)"_s},
        {compareFileDiffsProvider({app, u"v1"_s, u"main"_s, u"a.txt"_s}).key(),
         compareFileDiffsProvider({app, u"v1"_s, u"main"_s, u"b.txt"_s}).key(), false,
         u"compareFileDiffsProvider(Zorvik/app, v1, main, a.txt)"_s},
        {conflictFileProvider({app, u"a.txt"_s}).key(), conflictFileProvider({app, u"a.txt"_s}).key(), true,
         u"conflictFileProvider(Zorvik/app, a.txt)"_s},
        {repoStatusProvider(app).key(), repoStatusProvider(u"Zorvik/"_s + u"app"_s).key(), true,
         u"repoStatusProvider(Zorvik/app)"_s},
        {repoStatusProvider(app).key(), repoSummaryProvider(app).key(), false, u"repoStatusProvider(Zorvik/app)"_s},
        {resolvedClonePathProvider(app).key(), resolvedClonePathProvider(u"/home/ada/Documents/Zorvik/app"_s).key(),
         false, u"resolvedClonePathProvider(Zorvik/app)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a.toString(), c.text);
        // As the container's cache sees them: equal instances are one entry.
        const std::unordered_set<ProviderKey, ProviderKeyHash> entries{c.a, c.b};
        EXPECT_EQ(entries.size(), c.equal ? 1u : 2u);
    }
    // The family's name is the text that starts each key's text form.
    EXPECT_EQ(fileDiffsProvider.name(), u"fileDiffsProvider"_s);
    EXPECT_EQ(cloneHealthProvider.name(), u"cloneHealthProvider"_s);
}
