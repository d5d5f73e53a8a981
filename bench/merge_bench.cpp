// Merge, cherry-pick, revert and rebase on a generated history of real size, by the
// engine and by the git program, each in a clone of its own, in the same run:
//   Merge          mergeBranch of "topic" into main against `git merge --no-ff --no-commit`;
//   CherryPick     one commit of "topic" onto main against `git cherry-pick`;
//   Revert         an older commit of main against `git revert --no-edit`;
//   Rebase         "topic" (ten commits) onto main against `git rebase`;
//   RebaseSubtree  "vendored" onto main against `git rebase`: its range holds the ten
//                  commits of another project that a subtree merge brought in below
//                  "vendor/" (files at the project's root in those commits, under
//                  the prefix on the branch), as the git program's own history
//                  brings in git-gui and gitk.
// The history: 5,000 files of 30 lines in 50 folders, 300 commits on main that change
// three of its even-numbered files each; "topic" forks at the 150th and changes
// odd-numbered files (one of its commits renames a file); the other project has 200
// files. Every iteration starts from the same state (a hard reset, the branch put
// back). The repository is generated once below $ZORVIK_BENCH_DATA (default:
// bench-data beside the program); ZORVIK_BENCH_FILES makes the tree smaller.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"

#include <QThread>

using namespace zorvik;
using bench::git;

namespace {

const Libgit2GitService service;

const QString kEmail = QStringLiteral("bench@zorvik.invalid");
const QString kName = QStringLiteral("Bench Committer");

int fileCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_FILES") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_FILES")
                                                           : 5000;
}
constexpr int kMainCommits = 300;
constexpr int kForkAt = 150;
constexpr int kTopicCommits = 10;
constexpr int kVendoredFiles = 200;

QString trackedFile(int k) { return QStringLiteral("src/d%1/f%2.c").arg(k % 50).arg(k); }
QString vendoredFile(int k) { return QStringLiteral("lib/x%1.tcl").arg(k); }

// Thirty lines; from the first revision on, one of them names the revision.
QByteArray content(int k, int revision) {
    QByteArray text;
    for (int line = 0; line < 30; ++line) {
        if (revision > 0 && line == (revision * 7 + k) % 30) {
            text += "file " + QByteArray::number(k) + " line " + QByteArray::number(line) + " revision " +
                    QByteArray::number(revision) + '\n';
        } else {
            text += "file " + QByteArray::number(k) + " line " + QByteArray::number(line) +
                    " of the generated history, long enough to compare\n";
        }
    }
    return text;
}

// main, with "fork" at its 150th commit and "revertable" 100 commits below its tip;
// "topic" and "picked" (its fourth commit) off the fork; "project" (the other
// project's own history) and "vendored" (the fork with the project merged in).
QString sourceRepository() {
    return bench::ensureRepository(QStringLiteral("merge-%1").arg(fileCount()), [](test::FastImport& s) {
        const int files = fileCount();
        std::vector<int> revision(size_t(files), 0);
        qint64 time = 1700000000;
        QList<test::FastImport::FileChange> tree;
        for (int k = 0; k < files; ++k) tree.append({trackedFile(k), content(k, 0)});
        int mainTip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("tree"), time, {}, tree);
        int fork = 0;
        for (int n = 1; n <= kMainCommits; ++n) {
            QList<test::FastImport::FileChange> changes;
            for (int i = 0; i < 3; ++i) {
                const int k = 2 * (((n * 3 + i) * 37) % (files / 2));
                changes.append({trackedFile(k), content(k, ++revision[size_t(k)])});
            }
            mainTip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("main %1").arg(n), time += 60, {mainTip},
                            changes);
            if (n == kForkAt) fork = mainTip;
            if (n == kMainCommits - 100) s.reset(QStringLiteral("refs/heads/revertable"), mainTip);
        }

        int topic = fork;
        for (int t = 0; t < kTopicCommits; ++t) {
            QList<test::FastImport::FileChange> changes;
            for (int i = 0; i < 2; ++i) {
                const int k = 2 * (((t * 2 + i) * 53) % (files / 2)) + 1;
                changes.append({trackedFile(k), content(k, 1000 + t)});
            }
            if (t == 5) {
                const int k = 2 * ((t * 97) % (files / 2)) + 1;
                changes.append({trackedFile(k), {}, true});
                changes.append({QStringLiteral("src/moved/f%1.c").arg(k), content(k, 0)});
            }
            topic = s.commit(QStringLiteral("refs/heads/topic"), QStringLiteral("topic %1").arg(t), time += 60,
                             {topic}, changes);
            if (t == 3) s.reset(QStringLiteral("refs/heads/picked"), topic);
        }

        QList<test::FastImport::FileChange> own;
        for (int k = 0; k < kVendoredFiles; ++k) own.append({vendoredFile(k), content(100000 + k, 0)});
        int project = s.commit(QStringLiteral("refs/heads/project"), QStringLiteral("project 0"), time += 60, {}, own);
        std::vector<int> ownRevision(kVendoredFiles, 0);
        for (int n = 1; n < kTopicCommits; ++n) {
            QList<test::FastImport::FileChange> changes;
            for (int i = 0; i < 2; ++i) {
                const int k = (n * 17 + i * 5) % kVendoredFiles;
                own[k].content = content(100000 + k, ++ownRevision[size_t(k)]);
                changes.append(own[k]);
            }
            project = s.commit(QStringLiteral("refs/heads/project"), QStringLiteral("project %1").arg(n), time += 60,
                               {project}, changes);
        }
        // As `git merge -s subtree` or `git read-tree --prefix=vendor/` records it.
        QList<test::FastImport::FileChange> below;
        for (const auto& file : own) below.append({QStringLiteral("vendor/") + file.path, file.content});
        s.commit(QStringLiteral("refs/heads/vendored"), QStringLiteral("Merge the project below vendor/"), time += 60,
                 {fork, project}, below);
    });
}

const QStringList kBranches = {QStringLiteral("main"),    QStringLiteral("topic"),   QStringLiteral("picked"),
                                QStringLiteral("revertable"), QStringLiteral("project"), QStringLiteral("vendored")};

// A clone of its own with every branch local and main checked out; kept between
// runs (a marker tells a finished one).
QString cloneFor(const QString& name) {
    const QString source = sourceRepository();
    const QString path = source + QStringLiteral("-clones/") + name;
    const QString marker = path + QStringLiteral("/.git/zorvik-bench-cloned");
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    QDir().mkpath(QFileInfo(path).path());
    std::fprintf(stderr, "cloning %s ...\n", qPrintable(path));
    git(QFileInfo(path).path(), {QStringLiteral("clone"), QStringLiteral("-q"), source, path});
    git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    for (const QString& branch : kBranches) {
        if (branch != QStringLiteral("main")) git(path, {QStringLiteral("branch"), QStringLiteral("-q"), branch, QStringLiteral("origin/") + branch});
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

// `branch` checked out at the source's commit of that name, index and files
// matching it, no operation left running.
void putBack(const QString& clone, const QString& branch) {
    const QStringList quiet = {QStringLiteral("-c"), QStringLiteral("advice.detachedHead=false")};
    git(clone, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
    if (QFileInfo::exists(clone + QStringLiteral("/.git/rebase-merge"))) {
        git(clone, {QStringLiteral("rebase"), QStringLiteral("--abort")});
    }
    git(clone, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-B"), branch,
                QStringLiteral("origin/") + branch});
    // A rebase moved its branch, which another operation names.
    for (const QString& other : kBranches) {
        if (other == branch) continue;
        git(clone, {QStringLiteral("update-ref"), QStringLiteral("refs/heads/") + other, QStringLiteral("origin/") + other});
    }
    // The files just written are as old as the index, to the second: git and the
    // engine would both read them again to be sure of them, as nobody's working
    // tree needs. A second later, git's status writes the index anew.
    QThread::msleep(1100);
    git(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")});
}

QString commitOf(const QString& clone, const QString& revision) {
    return QString::fromLatin1(git(clone, {QStringLiteral("rev-parse"), revision}).trimmed());
}

// One operation by the engine and by git on `branch`, each iteration from the
// same state; `check` (optional) looks at the engine's clone after each run.
struct Operation {
    QString branch;
    std::function<void(const QString& clone)> engine;
    QStringList gitArguments;
    std::function<bool(const QString& clone)> check;
};

void runEngine(benchmark::State& state, const Operation& operation) {
    const QString clone = cloneFor(QStringLiteral("engine"));
    state.SetLabel(QStringLiteral("%1 files, %2 commits").arg(fileCount()).arg(kMainCommits + 1).toStdString());
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        putBack(clone, operation.branch);
        const double before = bench::cpuMs(RUSAGE_SELF);
        state.ResumeTiming();
        std::string failure;
        try {
            operation.engine(clone);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure.empty() && operation.check && !operation.check(clone)) failure = "not the outcome git has";
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.PauseTiming();
        cpu += bench::cpuMs(RUSAGE_SELF) - before;
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

void runGit(benchmark::State& state, const Operation& operation) {
    const QString clone = cloneFor(QStringLiteral("git"));
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        putBack(clone, operation.branch);
        const double before = bench::cpuMs(RUSAGE_CHILDREN);
        state.ResumeTiming();
        git(clone, operation.gitArguments);
        state.PauseTiming();
        cpu += bench::cpuMs(RUSAGE_CHILDREN) - before;
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

bool onePickedCommitMore(const QString& clone) {
    return commitOf(clone, QStringLiteral("HEAD~1")) == commitOf(clone, QStringLiteral("origin/main"));
}

bool rebasedOntoMain(const QString& clone) {
    return git(clone, {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), QStringLiteral("origin/main"),
                       QStringLiteral("HEAD")})
               .isEmpty() &&
           !QFileInfo::exists(clone + QStringLiteral("/.git/rebase-merge"));
}

const Operation merge{
    QStringLiteral("main"),
    [](const QString& clone) {
        const PullOutcome outcome = test::await(service.mergeBranch(clone, QStringLiteral("refs/heads/topic")), 600000);
        if (outcome != PullOutcome::mergeStarted) {
            throw std::runtime_error("the merge did not start cleanly: " + std::to_string(int(outcome)));
        }
    },
    {QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-ff"), QStringLiteral("--no-commit"),
     QStringLiteral("topic")},
    {}};

const Operation cherryPick{
    QStringLiteral("main"),
    [](const QString& clone) {
        test::await(service.cherryPick(clone, commitOf(clone, QStringLiteral("picked")), kEmail, kName), 600000);
    },
    {QStringLiteral("cherry-pick"), QStringLiteral("picked")},
    onePickedCommitMore};

const Operation revert{
    QStringLiteral("main"),
    [](const QString& clone) {
        test::await(service.revertCommit(clone, commitOf(clone, QStringLiteral("revertable")), kEmail, kName),
                    600000);
    },
    {QStringLiteral("revert"), QStringLiteral("--no-edit"), QStringLiteral("revertable")},
    onePickedCommitMore};

Operation rebaseOf(const QString& branch) {
    return Operation{branch,
                     [](const QString& clone) {
                         const RebaseResult result =
                             test::await(service.rebase(clone, QStringLiteral("refs/heads/main"), kEmail, kName),
                                         600000);
                         if (!result.completed) throw std::runtime_error("the rebase stopped");
                     },
                     {QStringLiteral("rebase"), QStringLiteral("-q"), QStringLiteral("main")},
                     rebasedOntoMain};
}

// main itself moves nowhere: every clone's main stays at the source's.
void Merge_Zorvik(benchmark::State& state) { runEngine(state, merge); }
void Merge_Git(benchmark::State& state) { runGit(state, merge); }
void CherryPick_Zorvik(benchmark::State& state) { runEngine(state, cherryPick); }
void CherryPick_Git(benchmark::State& state) { runGit(state, cherryPick); }
void Revert_Zorvik(benchmark::State& state) { runEngine(state, revert); }
void Revert_Git(benchmark::State& state) { runGit(state, revert); }
void Rebase_Zorvik(benchmark::State& state) { runEngine(state, rebaseOf(QStringLiteral("topic"))); }
void Rebase_Git(benchmark::State& state) { runGit(state, rebaseOf(QStringLiteral("topic"))); }
void RebaseSubtree_Zorvik(benchmark::State& state) { runEngine(state, rebaseOf(QStringLiteral("vendored"))); }
void RebaseSubtree_Git(benchmark::State& state) { runGit(state, rebaseOf(QStringLiteral("vendored"))); }

#define MERGE_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)
MERGE_BENCH(Merge_Zorvik);
MERGE_BENCH(Merge_Git);
MERGE_BENCH(CherryPick_Zorvik);
MERGE_BENCH(CherryPick_Git);
MERGE_BENCH(Revert_Zorvik);
MERGE_BENCH(Revert_Git);
MERGE_BENCH(Rebase_Zorvik);
MERGE_BENCH(Rebase_Git);
MERGE_BENCH(RebaseSubtree_Zorvik);
MERGE_BENCH(RebaseSubtree_Git);

}  // namespace

int main(int argc, char** argv) {
    return bench::benchMain(argc, argv, [] {
        cloneFor(QStringLiteral("engine"));
        cloneFor(QStringLiteral("git"));
    });
}
