// History page and blame of large generated repositories, each measured beside
// the git program on the same repository; the ratios (ours / git) end the output.
//
// The repositories are generated once with `git fast-import`, repacked as a clone
// would receive them, into $ZORVIK_BENCH_DATA (default: bench-data beside the
// program) and reused.
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/bench_ratio.h"
#include "support/fast_import.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <random>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;

namespace {

const Libgit2GitService service;

QString dataDir() {
    const QString configured = qEnvironmentVariable("ZORVIK_BENCH_DATA");
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() + u"/bench-data"_s : configured;
}

// Runs git and answers its standard output; aborts the benchmark on failure.
QByteArray git(const QString& dir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(u"git"_s, args);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "git %s failed: %s\n", qPrintable(args.join(u' ')),
                     process.readAllStandardError().constData());
        std::abort();
    }
    return process.readAllStandardOutput();
}

// Builds the repository once: `generate` fills a fast-import stream. A marker file
// tells a finished repository from one whose generation was interrupted.
QString ensureRepository(const QString& name, const std::function<void(test::FastImport&)>& generate) {
    const QString path = dataDir() + u'/' + name;
    const QString marker = path + u"/.git/zorvik-bench-repacked"_s;
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    git(path, {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s});
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    test::FastImport stream;
    generate(stream);
    if (!stream.run(path)) {
        std::fprintf(stderr, "fast-import failed for %s\n", qPrintable(path));
        std::abort();
    }
    // fast-import's pack stores each version as a delta on the one before; a server
    // hands out packs with the newest version whole, so pack the way a clone gets it.
    // No commit-graph is written (a clone made by libgit2 has none either).
    git(path, {u"repack"_s, u"-adfq"_s});
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

// 200,000 commits: a main line with 49 topic branches that fork off, grow beside
// main (interleaved in time) and half of which are merged back; 50 tags on main.
QString historyRepository() {
    return ensureRepository(u"history-200k"_s, [](test::FastImport& s) {
        constexpr int total = 200000;
        constexpr int topics = 49;
        constexpr int topicLength = 150;
        const int forkEvery = total / (topics + 1);
        int count = 0;
        qint64 time = 1500000000;
        int mainTip = 0;
        int tags = 0;
        auto change = [&](int n) {
            return QList<test::FastImport::FileChange>{
                {u"d%1/f%2.txt"_s.arg(n % 50).arg(n % 997), QByteArray::number(n) + '\n'}};
        };
        auto onMain = [&] {
            mainTip = s.commit(u"refs/heads/main"_s, u"main %1"_s.arg(count), time += 60,
                               mainTip ? QList<int>{mainTip} : QList<int>{}, change(count));
            ++count;
            if (count % (total / 50) == 0 && tags < 50) s.reset(u"refs/tags/v%1"_s.arg(++tags), mainTip);
        };
        int topic = 0;
        while (count < total) {
            if (topic < topics && count > 0 && count % forkEvery == 0) {
                const QString ref = u"refs/heads/topic-%1"_s.arg(topic);
                int topicTip = mainTip;
                for (int i = 0; i < topicLength && count < total - 2; ++i) {
                    topicTip = s.commit(ref, u"topic %1 step %2"_s.arg(topic).arg(i), time += 60,
                                        {topicTip}, change(count));
                    ++count;
                    onMain();
                }
                if (topic % 2 == 0 && count < total) {
                    mainTip = s.commit(u"refs/heads/main"_s, u"merge topic %1"_s.arg(topic),
                                       time += 60, {mainTip, topicTip}, {});
                    ++count;
                }
                ++topic;
                continue;
            }
            onMain();
        }
        while (tags < 50) s.reset(u"refs/tags/v%1"_s.arg(++tags), mainTip);
    });
}

// A 3,000-line file in a history of 20,000 commits; every tenth commit rewrites
// three of its lines, the others change small files beside it.
QString blameRepository() {
    return ensureRepository(u"blame-20k"_s, [](test::FastImport& s) {
        constexpr int total = 20000;
        constexpr int lineCount = 3000;
        std::mt19937 random(42);
        QList<QByteArray> lines;
        for (int i = 0; i < lineCount; ++i) lines.append("line " + QByteArray::number(i) + " original");
        int tip = 0;
        qint64 time = 1500000000;
        for (int n = 0; n < total; ++n) {
            QList<test::FastImport::FileChange> changes;
            if (n % 10 == 0) {
                for (int k = 0; k < 3 && n > 0; ++k) {
                    const int at = int(random() % lineCount);
                    lines[at] = "line " + QByteArray::number(at) + " changed in " + QByteArray::number(n);
                }
                changes.append({u"big.txt"_s, lines.join('\n') + '\n'});
            } else {
                changes.append({u"small/f%1.txt"_s.arg(n % 97), QByteArray::number(n) + '\n'});
            }
            tip = s.commit(u"refs/heads/main"_s, u"commit %1"_s.arg(n), time += 60,
                           tip ? QList<int>{tip} : QList<int>{}, changes);
        }
    });
}

void HistoryFirstPage_Zorvik(benchmark::State& state) {
    const QString repo = historyRepository();
    test::measureWithCpu(state, RUSAGE_SELF, [&] {
        const CommitHistory page = test::await(service.history(repo, {}, 300));
        if (page.commits.size() != 300 || !page.hasMore) state.SkipWithError("unexpected page");
        benchmark::DoNotOptimize(page);
    });
}

void HistoryFirstPage_Git(benchmark::State& state) {
    const QString repo = historyRepository();
    test::measureWithCpu(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {u"log"_s, u"--topo-order"_s, u"--all"_s, u"-n"_s, u"301"_s,
                                          u"--format=%H"_s});
        benchmark::DoNotOptimize(out);
    });
}

void Blame_Zorvik(benchmark::State& state) {
    const QString repo = blameRepository();
    const QString head = QString::fromLatin1(git(repo, {u"rev-parse"_s, u"HEAD"_s}).trimmed());
    test::measureWithCpu(state, RUSAGE_SELF, [&] {
        const QList<BlameLine> lines = test::await(service.blame(repo, u"big.txt"_s, head));
        if (lines.size() != 3000) state.SkipWithError("unexpected line count");
        benchmark::DoNotOptimize(lines);
    });
}

void Blame_Git(benchmark::State& state) {
    const QString repo = blameRepository();
    test::measureWithCpu(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {u"blame"_s, u"--porcelain"_s, u"HEAD"_s, u"--"_s, u"big.txt"_s});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(HistoryFirstPage_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPage_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Blame_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Blame_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    test::TestEnvironment::setUpProcess();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    test::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"HistoryFirstPage", "Blame"}) {
        const auto ours = reporter.times.find(std::string(name) + "_Zorvik");
        const auto theirs = reporter.times.find(std::string(name) + "_Git");
        if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
        std::printf("ratio %-18s wall: zorvik %8.1f ms / git %8.1f ms = %.2f", name, ours->second,
                    theirs->second, ours->second / theirs->second);
        const double ourCpu = reporter.cpu[ours->first];
        const double theirCpu = reporter.cpu[theirs->first];
        if (theirCpu > 0) {
            std::printf("   processor: %8.1f ms / %8.1f ms = %.2f", ourCpu, theirCpu, ourCpu / theirCpu);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    test::TestEnvironment::tearDownProcess();
    return 0;
}
