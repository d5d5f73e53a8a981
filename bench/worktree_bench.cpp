// Reading a large working tree: the engine's status and single-file diff against
// the git program on the same tree, in the same run. Prints the ratios at the end
// (engine time / git time; at or below 1.0 is the goal).
//
// The tree: 100,000 files in 5,000 folders, committed; then 1% of the files
// modified and 100 untracked files added; one more file with a 5,000-line change
// for the diff. Set ZORVIK_BENCH_FILES to build a smaller tree, ZORVIK_BENCH_DIR to
// build it in (or reuse it from) a folder that stays, for profiling.

#include "core/git/libgit2_git_service.h"
#include "support/bench_ratio.h"
#include "support/git_fixture.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace zorvik;

namespace {

const Libgit2GitService service;

struct Tree {
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

Tree* tree = nullptr;

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(content);
}

void runGitOrDie(const QString& dir, const QStringList& args) {
    const auto r = test::runGit(dir, args);
    if (r.exitCode != 0) qFatal("git %s failed: %s", qPrintable(args.join(u' ')), qPrintable(r.err));
}

QByteArray bigText(const char* word) {
    QByteArray text;
    for (int i = 0; i < 5000; ++i) text += word + QByteArray::number(i) + '\n';
    return text;
}

void buildTree() {
    const int files = qEnvironmentVariableIsSet("ZORVIK_BENCH_FILES")
                          ? qEnvironmentVariableIntValue("ZORVIK_BENCH_FILES")
                          : 100000;
    const int folders = files / 20;
    tree = new Tree;
    if (qEnvironmentVariableIsSet("ZORVIK_BENCH_DIR")) {
        tree->path = qEnvironmentVariable("ZORVIK_BENCH_DIR");
        if (QFile::exists(tree->path + QStringLiteral("/.git"))) return;
        QDir().mkpath(tree->path);
    } else {
        tree->dir = std::make_unique<QTemporaryDir>();
        tree->path = tree->dir->path();
    }
    QElapsedTimer timer;
    timer.start();
    std::fprintf(stderr, "building %d files in %d folders under %s ...\n", files, folders, qPrintable(tree->path));
    runGitOrDie(tree->path, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    // No automatic gc in the background: it would compete with the measurements
    // and still write into the folder while it is removed.
    runGitOrDie(tree->path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    QDir root(tree->path);
    for (int d = 0; d < folders; ++d) {
        const QString folder = QStringLiteral("d%1/s%2").arg(d / 100).arg(d % 100);
        root.mkpath(folder);
        for (int f = 0; f < files / folders; ++f) {
            writeFile(root.filePath(QStringLiteral("%1/f%2.txt").arg(folder).arg(f)),
                      QByteArray("content of file ") + QByteArray::number(d * 100 + f) + '\n');
        }
    }
    writeFile(root.filePath(QStringLiteral("big.txt")), bigText("line "));
    runGitOrDie(tree->path, {QStringLiteral("add"), QStringLiteral("-A")});
    runGitOrDie(tree->path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("tree")});

    // 1% modified (every 100th file, so spread over the folders), 100 untracked,
    // one 5,000-line change.
    const int perFolder = files / folders;
    auto folderName = [](int d) { return QStringLiteral("d%1/s%2").arg(d / 100).arg(d % 100); };
    for (int k = 0; k < files; k += 100) {
        writeFile(root.filePath(QStringLiteral("%1/f%2.txt").arg(folderName(k / perFolder)).arg(k % perFolder)),
                  "modified content, longer\n");
    }
    for (int u = 0; u < 100; ++u) {
        writeFile(root.filePath(QStringLiteral("%1/untracked%2.txt").arg(folderName(u * folders / 100)).arg(u)),
                  "new\n");
    }
    writeFile(root.filePath(QStringLiteral("big.txt")), bigText("changed "));
    // Let git refresh and write its index once, as any git status would.
    runGitOrDie(tree->path, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
    std::fprintf(stderr, "built in %.1f s\n", timer.elapsed() / 1000.0);
}

void runGitTimed(benchmark::State& state, const QStringList& args) {
    for (auto _ : state) {
        QProcess git;
        git.setWorkingDirectory(tree->path);
        git.start(QStringLiteral("git"), args);
        git.waitForFinished(-1);
        const QByteArray out = git.readAllStandardOutput();
        if (git.exitCode() != 0) state.SkipWithError("git failed");
        benchmark::DoNotOptimize(out.size());
    }
}

void BM_StatusEngine(benchmark::State& state) {
    for (auto _ : state) {
        const RepoStatus status = service.status(tree->path).result();
        benchmark::DoNotOptimize(status.changes.size());
        state.counters["rows"] = double(status.changes.size());
    }
}

void BM_StatusGit(benchmark::State& state) {
    runGitTimed(state, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
}

void BM_DiffEngine(benchmark::State& state) {
    for (auto _ : state) {
        const auto diffs = service.diff(tree->path, QStringLiteral("big.txt"), false).result();
        if (diffs.size() != 1) state.SkipWithError("no diff");
        benchmark::DoNotOptimize(diffs.size());
    }
}

void BM_DiffGit(benchmark::State& state) {
    runGitTimed(state, {QStringLiteral("diff"), QStringLiteral("--"), QStringLiteral("big.txt")});
}

BENCHMARK(BM_StatusEngine)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_StatusGit)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DiffEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DiffGit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    test::TestEnvironment::setUpProcess();
    QCoreApplication application(argc, argv);
    buildTree();
    test::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* label, const std::string& engine, const std::string& git) {
        if (!reporter.times.count(engine) || !reporter.times.count(git)) return;
        const double e = reporter.times[engine], g = reporter.times[git];
        std::printf("%-8s engine %9.1f ms   git %9.1f ms   ratio %.2f\n", label, e, g, e / g);
    };
    std::printf("\n");
    ratio("status", "BM_StatusEngine", "BM_StatusGit");
    ratio("diff", "BM_DiffEngine", "BM_DiffGit");
    delete tree;
    test::TestEnvironment::tearDownProcess();
    benchmark::Shutdown();
    return 0;
}
