// History page and blame of large generated repositories, each measured beside
// the git program on the same repository; the rows (ours beside git) end the output.
//
// The repositories are generated once with `git fast-import`, repacked as a clone
// would receive them, into $ZORVIK_BENCH_DATA (default: bench-data beside the
// program) and reused.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/fast_import.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <random>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::ensureRepository;
using bench::git;
using bench::historyRepository;
using bench::measure;

const Libgit2GitService service;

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
    state.SetLabel("200,000 commits");
    measure(state, RUSAGE_SELF, [&] {
        const CommitHistory page = test::await(service.history(repo, {}, 300));
        if (page.commits.size() != 300 || !page.hasMore) state.SkipWithError("unexpected page");
        benchmark::DoNotOptimize(page);
    });
}

void HistoryFirstPage_Git(benchmark::State& state) {
    const QString repo = historyRepository();
    measure(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {u"log"_s, u"--topo-order"_s, u"--all"_s, u"-n"_s, u"301"_s,
                                          u"--format=%H"_s});
        benchmark::DoNotOptimize(out);
    });
}

void Blame_Zorvik(benchmark::State& state) {
    const QString repo = blameRepository();
    const QString head = QString::fromLatin1(git(repo, {u"rev-parse"_s, u"HEAD"_s}).trimmed());
    state.SetLabel("3,000 lines, 20,000 commits");
    measure(state, RUSAGE_SELF, [&] {
        const QList<BlameLine> lines = test::await(service.blame(repo, u"big.txt"_s, head));
        if (lines.size() != 3000) state.SkipWithError("unexpected line count");
        benchmark::DoNotOptimize(lines);
    });
}

void Blame_Git(benchmark::State& state) {
    const QString repo = blameRepository();
    measure(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {u"blame"_s, u"--porcelain"_s, u"HEAD"_s, u"--"_s, u"big.txt"_s});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(HistoryFirstPage_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPage_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Blame_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Blame_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return bench::benchMain(argc, argv); }
