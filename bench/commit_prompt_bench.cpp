// The prompt of a commit-message suggestion over a large staged change: 300 files of
// 5,000 diff lines, every line checked against the secret patterns (none matches,
// so nothing ends the check early). There is no git counterpart; the rows give the
// engine's figures alone. "PromptOnWorker" builds it as the suggestion does, on a
// worker, and gives the longest time the UI thread did not come back to its event
// loop meanwhile ("max_stall_ms").

#include "bench/bench_support.h"

#include "core/async/worker.h"
#include "features/ai/commit_prompt.h"
#include "support/async_helpers.h"

#include <QEventLoop>

namespace zorvik {
namespace {

constexpr int kFiles = 300;
constexpr int kLines = 5000;
constexpr int kHunkLines = 50;

const QList<FileDiff>& stagedDiffs() {
    static const QList<FileDiff> diffs = [] {
        QList<FileDiff> all;
        all.reserve(kFiles);
        for (int f = 0; f < kFiles; ++f) {
            FileDiff diff;
            diff.path = QStringLiteral("src/module%1/file%2.cpp").arg(f % 17).arg(f);
            for (int start = 0; start < kLines; start += kHunkLines) {
                DiffHunk hunk;
                hunk.header = QStringLiteral("@@ -%1,%2 +%1,%2 @@ void Widget::update(int index)").arg(start + 1).arg(kHunkLines);
                for (int i = start; i < start + kHunkLines; ++i) {
                    const int phase = i % kHunkLines;
                    const DiffLineKind kind = phase < 3 || phase >= 47 ? DiffLineKind::context
                                              : phase % 2 == 0         ? DiffLineKind::added
                                                                       : DiffLineKind::removed;
                    hunk.lines.append(DiffLine{
                        kind,
                        QStringLiteral("    const auto value%1 = compute(alpha_%2, beta) + %3;  // keep the order")
                            .arg(i)
                            .arg(f)
                            .arg(i * 7),
                        i + 1, i + 1});
                }
                diff.hunks.append(std::move(hunk));
            }
            all.append(std::move(diff));
        }
        return all;
    }();
    return diffs;
}

void CommitPrompt_Zorvik(benchmark::State& state) {
    const QList<FileDiff>& diffs = stagedDiffs();
    state.SetLabel("300 files x 5,000 lines");
    bench::measure(state, RUSAGE_SELF, [&] {
        const auto prompt = buildCommitPrompt(diffs, QStringLiteral("Deutsch"));
        if (!prompt || prompt->notSent.size() != kFiles - 3) state.SkipWithError("unexpected prompt");
        benchmark::DoNotOptimize(prompt);
    });
}

void PromptOnWorker(benchmark::State& state) {
    const QList<FileDiff>& diffs = stagedDiffs();
    double stall = 0;
    for (auto _ : state) {
        bench::StallProbe probe;
        probe.start();
        QFuture<std::optional<CommitPrompt>> building =
            runOnWorker([&diffs] { return buildCommitPrompt(diffs, QStringLiteral("Deutsch")); });
        test::waitUntil([&] { return building.isFinished(); }, 600000);
        probe.stop();
        stall = std::max(stall, probe.slowestMs());
        benchmark::DoNotOptimize(building.result());
    }
    state.counters["max_stall_ms"] = stall;
}

BENCHMARK(CommitPrompt_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PromptOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zorvik

// No git pair: the rows carry the engine's figures with git's left at 0.
int main(int argc, char** argv) {
    using namespace zorvik;
    test::TestEnvironment::setUpProcess();
    {
        QCoreApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        bench::TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\n");
        const auto prompt = reporter.figures.find("CommitPrompt_Zorvik");
        if (prompt != reporter.figures.end()) {
            const auto& f = prompt->second;
            std::printf("row\tCommitPrompt\t%s\t%.1f\t0\n", f.label.c_str(), f.wallMs);
            std::printf("row\tCommitPrompt (processor ms)\t%s\t%.1f\t0\n", f.label.c_str(), f.counters.at("cpu_ms"));
        }
        const auto worker = reporter.figures.find("PromptOnWorker");
        if (worker != reporter.figures.end()) {
            std::printf("row\tCommitPrompt on a worker (max stall ms)\t300 files x 5,000 lines\t%.1f\t0\n",
                        worker->second.counters.at("max_stall_ms"));
        }
        std::fflush(stdout);
        benchmark::Shutdown();
    }
    test::TestEnvironment::tearDownProcess();
    return 0;
}
