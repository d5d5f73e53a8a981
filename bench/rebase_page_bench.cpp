// The interactive rebase page over 500 commits: reading the range (the engine beside
// the git program listing the same commits with their messages), filling the page
// with its rows once the range arrived up to the first painted frame, and moving one
// row (by keyboard) up to the next painted frame. Budgets: 100 ms for filling, 16 ms
// for a move; the counters "max_ms" (wall) and "max_cpu_ms" (this thread's processor
// time, what the frame costs on an idle machine) and "within_budget" say how it went.
//
// Runs on Qt's offscreen platform unless another one is set. The repository (a base
// and 500 commits above it) is generated once into $ZORVIK_BENCH_DATA.
#include "bench/widget_bench_main.h"
#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "core/state/provider_container.h"
#include "core/ui/navigator.h"
#include "features/workspace/interactive_rebase_page.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

using namespace zorvik;
using namespace zorvik::bench;

namespace {

constexpr int kCommits = 500;

QString rebaseRepository() {
    return ensureRepository(QStringLiteral("rebase-500"), [](test::FastImport& stream) {
        int parent = stream.commit(QStringLiteral("refs/heads/main"), QStringLiteral("base"), 1700000000, {},
                                   {{QStringLiteral("base.txt"), "base\n"}});
        for (int i = 1; i <= kCommits; ++i) {
            parent = stream.commit(
                QStringLiteral("refs/heads/main"),
                QStringLiteral("Change number %1 of the topic\n\nWhy it changes, in a line or two of body text.").arg(i),
                1700000000 + i * 60, {parent},
                {{QStringLiteral("src/file%1.txt").arg(i % 50), QByteArray::number(i) + '\n'}});
        }
    }, [](const QString& path) {
        git(path, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    });
}

QString baseOf(const QString& repo) {
    return QString::fromUtf8(git(repo, {QStringLiteral("rev-parse"), QStringLiteral("main~500")})).trimmed();
}

double elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void RebaseRange_Zorvik(benchmark::State& state) {
    const QString repo = rebaseRepository();
    const QString base = baseOf(repo);
    Libgit2GitService engine;
    measure(state, RUSAGE_SELF, [&] {
        const QList<CommitNode> range = test::await(engine.rebaseRange(repo, base));
        if (range.size() != kCommits) state.SkipWithError("not 500 commits");
    });
    state.SetLabel("500 commits");
}

void RebaseRange_Git(benchmark::State& state) {
    const QString repo = rebaseRepository();
    const QString base = baseOf(repo);
    measure(state, RUSAGE_CHILDREN, [&] {
        benchmark::DoNotOptimize(git(repo, {QStringLiteral("log"), QStringLiteral("--reverse"),
                                            QStringLiteral("--first-parent"), QStringLiteral("--format=%H%x00%P%x00%an%x00%at%x00%B%x00"),
                                            base + QStringLiteral("..HEAD")}));
    });
}

// A window with a navigator, as the workspace pushes the page.
struct PageWindow {
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Navigator* navigator = nullptr;

    PageWindow() {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QStringLiteral("en")));
        navigator = new Navigator(window.get());
        navigator->setRoot(new QWidget);
        window->resize(1000, 760);
        navigator->resize(1000, 760);
        window->show();
        QCoreApplication::processEvents();
    }
};

QList<CommitNode> range() {
    static const QList<CommitNode> commits = [] {
        const QString repo = rebaseRepository();
        Libgit2GitService engine;
        return test::await(engine.rebaseRange(repo, baseOf(repo)));
    }();
    return commits;
}

void RebasePageFill(benchmark::State& state) {
    const QList<CommitNode> commits = range();
    PageWindow w;
    double worst = 0;
    double worstCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* page = new InteractiveRebasePage(QStringLiteral("/nowhere"), QStringLiteral("0"), QStringLiteral("main"));
        // Not loaded: the range is handed over as it would arrive.
        w.navigator->push(page);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        page->_showRange(commits);
        QCoreApplication::processEvents();
        page->repaint();
        const double ms = elapsedMs(start);
        worst = std::max(worst, ms);
        worstCpu = std::max(worstCpu, threadCpuMs() - cpuStart);
        state.SetIterationTime(ms / 1e3);
        state.PauseTiming();
        w.navigator->pop();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["max_ms"] = worst;
    state.counters["max_cpu_ms"] = worstCpu;
    state.counters["within_budget"] = worst < 100 ? 1 : 0;
}

void RebasePageMoveRow(benchmark::State& state) {
    const QList<CommitNode> commits = range();
    PageWindow w;
    auto* page = new InteractiveRebasePage(QStringLiteral("/nowhere"), QStringLiteral("0"), QStringLiteral("main"));
    w.navigator->push(page);
    QCoreApplication::processEvents();
    page->_showRange(commits);
    QCoreApplication::processEvents();
    double worst = 0;
    double worstCpu = 0;
    int row = 0;
    int direction = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        page->moveRow(row, row + direction);
        // The frame: the list lays its rows out again and paints what changed.
        QCoreApplication::processEvents();
        page->list()->viewport()->repaint();
        const double ms = elapsedMs(start);
        worst = std::max(worst, ms);
        worstCpu = std::max(worstCpu, threadCpuMs() - cpuStart);
        state.SetIterationTime(ms / 1e3);
        row += direction;
        if (row == kCommits - 1 || row == 0) direction = -direction;
    }
    state.counters["max_ms"] = worst;
    state.counters["max_cpu_ms"] = worstCpu;
    state.counters["within_budget"] = worst < 16 ? 1 : 0;
}

BENCHMARK(RebaseRange_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(RebaseRange_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(RebasePageFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(RebasePageMoveRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
