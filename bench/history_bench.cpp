// History page and blame of large generated repositories, each measured beside
// the git program on the same repository; the rows (ours beside git) end the output.
//
// The repositories are generated once with `git fast-import`, repacked as a clone
// would receive them, into $ZORVIK_BENCH_DATA (default: bench-data beside the
// program) and reused.
#include "bench_support.h"

#include "core/git/git_history_graph.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/fast_import.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>


using namespace zorvik;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::dataDir;
using bench::ensureRepository;
using bench::blameRepository;
using bench::git;
using bench::historyRepository;
using bench::measure;

const Libgit2GitService service;

// The same repository with a commit-graph file, as `git gc` or `git commit-graph
// write` leave it (a mirror, so refs are the same).
QString historyRepositoryWithGraph() {
    const QString path = dataDir() + u"/history-200k-graph"_s;
    const QString marker = path + u"/zorvik-bench-graph"_s;
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    git(dataDir(), {u"clone"_s, u"-q"_s, u"--mirror"_s, historyRepository(), path});
    git(path, {u"commit-graph"_s, u"write"_s, u"--reachable"_s});
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

CommitHistory firstPage(benchmark::State& state, const QString& repo) {
    CommitHistory page = test::await(service.history(repo, {}, 300));
    if (page.commits.size() != 300 || !page.hasMore) state.SkipWithError("unexpected page");
    return page;
}

// The page as the history view asks for it again and again: the graph of the
// repository is known from the first call (made before the measurement).
void pageWithKnownGraph(benchmark::State& state, const QString& repo) {
    firstPage(state, repo);
    measure(state, RUSAGE_SELF, [&] { benchmark::DoNotOptimize(firstPage(state, repo)); });
}

// The first call on the repository in this process: nothing is known yet.
void pageOnFirstCall(benchmark::State& state, const QString& repo) {
    measure(state, RUSAGE_SELF, [&] {
        git::forgetHistoryGraphs();
        benchmark::DoNotOptimize(firstPage(state, repo));
    });
}

void pageWithGit(benchmark::State& state, const QString& repo) {
    measure(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {u"log"_s, u"--topo-order"_s, u"--all"_s, u"-n"_s, u"301"_s,
                                          u"--format=%H"_s});
        benchmark::DoNotOptimize(out);
    });
}

void HistoryFirstPage_Zorvik(benchmark::State& state) { pageWithKnownGraph(state, historyRepository()); }
void HistoryFirstPageFirstCall_Zorvik(benchmark::State& state) { pageOnFirstCall(state, historyRepository()); }
void HistoryFirstPage_Git(benchmark::State& state) { pageWithGit(state, historyRepository()); }
void HistoryFirstPageCommitGraph_Zorvik(benchmark::State& state) {
    pageWithKnownGraph(state, historyRepositoryWithGraph());
}
void HistoryFirstPageCommitGraphFirstCall_Zorvik(benchmark::State& state) {
    pageOnFirstCall(state, historyRepositoryWithGraph());
}
void HistoryFirstPageCommitGraph_Git(benchmark::State& state) { pageWithGit(state, historyRepositoryWithGraph()); }

void Blame_Zorvik(benchmark::State& state) {
    const QString repo = blameRepository();
    const QString head = QString::fromLatin1(git(repo, {u"rev-parse"_s, u"HEAD"_s}).trimmed());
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
BENCHMARK(HistoryFirstPageFirstCall_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPage_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPageCommitGraph_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPageCommitGraphFirstCall_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPageCommitGraph_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Blame_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Blame_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The first-call rows pair with the same git run as the known-graph rows.
BENCHMARK(HistoryFirstPage_Git)->Name("HistoryFirstPageFirstCall_Git")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(HistoryFirstPageCommitGraph_Git)->Name("HistoryFirstPageCommitGraphFirstCall_Git")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return bench::benchMain(argc, argv); }
