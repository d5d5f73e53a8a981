// A large working tree: the engine's status, staging, commit, stash and single-file
// diff against the git program on the same tree, in the same run, and the peak
// memory of one status in a process of its own beside git's (and of each on a
// repository of one file, the part of the peak that is not the status's).
//
// The tree: 100,000 files in 5,000 folders, committed; then 1% of the files
// modified and 100 untracked files added; one more file with a 5,000-line change
// for the diff. It is generated once below $ZORVIK_BENCH_DATA (default: bench-data
// beside the program) and brought back to that state before each benchmark. Set
// ZORVIK_BENCH_FILES for a smaller tree.
#include "bench_support.h"
#include "large_tree.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstring>
#include <ctime>

using namespace zorvik;
using bench::git;

namespace {

const Libgit2GitService service;
const QString email = QStringLiteral("bench@zorvik.invalid");
const QString author = QStringLiteral("Bench");

using bench::large_tree::fileCount;
using bench::large_tree::trackedFile;
using bench::large_tree::writeFile;

QString treePath;

void buildTree() { treePath = bench::large_tree::base(); }

// Back to the committed tree, nothing staged, no stash.
void cleanTree() { bench::large_tree::clean(treePath); }

void changedTree() { bench::large_tree::changed(treePath); }

// Gives 1,000 unmodified tracked files a new modification time, content unchanged.
void touchFiles() {
    static int round = 0;
    bench::large_tree::touch(treePath, {time(nullptr) - 3600 + (++round), 0});
}

QStringList changedPaths() { return bench::large_tree::changedPaths(treePath); }

void gitLoop(benchmark::State& state, const QStringList& args) {
    bench::measure(state, RUSAGE_CHILDREN, [&] { benchmark::DoNotOptimize(git(treePath, args).size()); });
}

const QStringList gitStatus = {QStringLiteral("status"), QStringLiteral("--porcelain=v2")};

RepoStatus engineStatus() { return test::await(service.status(treePath)); }

// ---- status

void Status_Zorvik(benchmark::State& state) {
    changedTree();
    state.SetLabel("100,000 files, 1% modified");
    bench::measure(state, RUSAGE_SELF, [&] {
        const RepoStatus status = engineStatus();
        if (status.changes.size() != fileCount() / 100 + 101) state.SkipWithError("unexpected rows");
        benchmark::DoNotOptimize(status);
    });
}

void Status_Git(benchmark::State& state) {
    changedTree();
    gitLoop(state, gitStatus);
}

void StatusClean_Zorvik(benchmark::State& state) {
    cleanTree();
    state.SetLabel("100,000 files, clean");
    bench::measure(state, RUSAGE_SELF, [&] {
        const RepoStatus status = engineStatus();
        if (!status.changes.isEmpty()) state.SkipWithError("unexpected rows");
        benchmark::DoNotOptimize(status);
    });
}

void StatusClean_Git(benchmark::State& state) {
    cleanTree();
    gitLoop(state, gitStatus);
}

// Repeated status after 1,000 files got a new time but kept their content: the
// first one has to read them, the later ones find them refreshed.
void StatusTouched_Zorvik(benchmark::State& state) {
    changedTree();
    touchFiles();
    state.SetLabel("100,000 files, 1,000 touched");
    bench::measure(state, RUSAGE_SELF, [&] { benchmark::DoNotOptimize(engineStatus()); });
}

void StatusTouched_Git(benchmark::State& state) {
    changedTree();
    touchFiles();
    gitLoop(state, gitStatus);
}

// Peak memory of one status in a process of its own: this program started with
// --status-once, against git status (see bench::runProcess).
long peakKb(const QString& dir, const std::vector<std::string>& command) {
    const bench::ProcessSample sample = bench::runProcess(dir, command);
    return sample.ok ? sample.peakKb : -1;
}

std::string selfProgram;


void peakLoop(benchmark::State& state, const QString& dir, const std::vector<std::string>& command) {
    long peak = 0;
    for (auto _ : state) {
        const long kb = peakKb(dir, command);
        peak = kb < 0 || peak < 0 ? -1 : std::max(peak, kb);
    }
    if (peak < 0) state.SkipWithError("status failed");
    state.counters["peak_mb"] = double(peak) / 1024.0;
}

void StatusMemory_Zorvik(benchmark::State& state) {
    changedTree();
    state.SetLabel("100,000 files, 1% modified");
    peakLoop(state, treePath, {selfProgram, "--status-once=" + treePath.toStdString()});
}

void StatusMemory_Git(benchmark::State& state) {
    changedTree();
    peakLoop(state, treePath, {"git", "status", "--porcelain=v2"});
}

void StatusMemoryOneFile_Zorvik(benchmark::State& state) {
    const QString dir = bench::large_tree::oneFile();
    state.SetLabel("1 file");
    peakLoop(state, dir, {selfProgram, "--status-once=" + dir.toStdString()});
}

void StatusMemoryOneFile_Git(benchmark::State& state) {
    peakLoop(state, bench::large_tree::oneFile(), {"git", "status", "--porcelain=v2"});
}

// ---- staging, commit, stash

// Stages every change (1% modified, 100 untracked, the large change): the engine
// with the list the user sees, git with add -A. Unstaged again between runs.
void Stage_Zorvik(benchmark::State& state) {
    changedTree();
    const QStringList paths = changedPaths();
    state.SetLabel(QStringLiteral("%1 changes in 100,000 files").arg(paths.size()).toStdString());
    for (auto _ : state) {
        test::await(service.stage(treePath, paths));
        state.PauseTiming();
        git(treePath, {QStringLiteral("reset"), QStringLiteral("-q")});
        state.ResumeTiming();
    }
}

void Stage_Git(benchmark::State& state) {
    changedTree();
    for (auto _ : state) {
        git(treePath, {QStringLiteral("add"), QStringLiteral("-A")});
        state.PauseTiming();
        git(treePath, {QStringLiteral("reset"), QStringLiteral("-q")});
        state.ResumeTiming();
    }
}

// Commits the staged changes; the branch goes back one commit (index kept) between runs.
void Commit_Zorvik(benchmark::State& state) {
    changedTree();
    git(treePath, {QStringLiteral("add"), QStringLiteral("-A")});
    state.SetLabel("1,101 staged in 100,000 files");
    for (auto _ : state) {
        benchmark::DoNotOptimize(test::await(service.commit(treePath, email, author, QStringLiteral("bench"))));
        state.PauseTiming();
        git(treePath, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--soft"), QStringLiteral("HEAD~1")});
        state.ResumeTiming();
    }
}

void Commit_Git(benchmark::State& state) {
    changedTree();
    git(treePath, {QStringLiteral("add"), QStringLiteral("-A")});
    for (auto _ : state) {
        git(treePath, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("bench")});
        state.PauseTiming();
        git(treePath, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--soft"), QStringLiteral("HEAD~1")});
        state.ResumeTiming();
    }
}

// 5,000 files modified and staged, then stashed with the untracked files (none
// here, but both look for them); the stash is dropped between runs.
void stageFiveThousand() {
    static int round = 0;
    ++round;
    QDir root(treePath);
    for (int n = 0; n < 5000; ++n) {
        writeFile(root.filePath(trackedFile(n * (fileCount() / 5000) + 2)),
                  "stashed " + QByteArray::number(round) + '\n');
    }
    git(treePath, {QStringLiteral("add"), QStringLiteral("-A")});
}

template <typename Push>
void stashLoop(benchmark::State& state, Push&& push) {
    cleanTree();
    for (auto _ : state) {
        state.PauseTiming();
        stageFiveThousand();
        state.ResumeTiming();
        push();
        state.PauseTiming();
        git(treePath, {QStringLiteral("stash"), QStringLiteral("drop"), QStringLiteral("-q")});
        state.ResumeTiming();
    }
}

void Stash_Zorvik(benchmark::State& state) {
    state.SetLabel("5,000 staged in 100,000 files");
    stashLoop(state, [] { test::await(service.stashPush(treePath, email, author, QStringLiteral("bench"))); });
}

void Stash_Git(benchmark::State& state) {
    stashLoop(state, [] {
        git(treePath, {QStringLiteral("stash"), QStringLiteral("push"), QStringLiteral("-u"), QStringLiteral("-q"),
                       QStringLiteral("-m"), QStringLiteral("bench")});
    });
}

// ---- diff of one file

void Diff_Zorvik(benchmark::State& state) {
    changedTree();
    state.SetLabel("5,000 changed lines");
    bench::measure(state, RUSAGE_SELF, [&] {
        const auto diffs = test::await(service.diff(treePath, QStringLiteral("big.txt"), false));
        if (diffs.size() != 1) state.SkipWithError("no diff");
        benchmark::DoNotOptimize(diffs.size());
    });
}

void Diff_Git(benchmark::State& state) {
    changedTree();
    gitLoop(state, {QStringLiteral("diff"), QStringLiteral("--"), QStringLiteral("big.txt")});
}

#define PAIR(name, ...)                                                                      \
    BENCHMARK(name##_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime() __VA_ARGS__;     \
    BENCHMARK(name##_Git)->Unit(benchmark::kMillisecond)->UseRealTime() __VA_ARGS__

PAIR(Status, ->MinTime(3.0));
PAIR(StatusClean, ->MinTime(3.0));
PAIR(StatusTouched, ->Iterations(5));
PAIR(StatusMemory, ->Iterations(2));
PAIR(StatusMemoryOneFile, ->Iterations(2));
PAIR(Stage, ->Iterations(5));
PAIR(Commit, ->Iterations(5));
PAIR(Stash, ->Iterations(5));
PAIR(Diff, ->MinTime(2.0));

}  // namespace

int main(int argc, char** argv) {
    test::TestEnvironment::setUpProcess();
    QCoreApplication application(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--status-once=", 14) == 0) {
            treePath = QString::fromLocal8Bit(argv[i] + 14);
            const RepoStatus status = engineStatus();
            test::TestEnvironment::tearDownProcess();
            return status.branch ? 0 : 1;
        }
    }
    selfProgram = QCoreApplication::applicationFilePath().toStdString();
    const int rc = bench::runBenchmarks(argc, argv, buildTree, {{"peak memory (MB)", "peak_mb"}});
    test::TestEnvironment::tearDownProcess();
    return rc;
}
