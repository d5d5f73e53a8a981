// The history view: the lane layout on its own, the first page through the view
// (from the request to the painted list) beside the git program producing the same
// listing, and painting one viewport of rows while scrolling. The ratios end the
// output. Runs on Qt's offscreen platform unless another one is set.
//
// The repository is the 200,000-commit one of history_bench (generated once into
// $ZORVIK_BENCH_DATA and reused).
#include "bench/widget_bench_main.h"
#include "core/state/provider_container.h"
#include "core/theme/app_theme.h"
#include "features/history/graph_layout.h"
#include "features/history/history_view.h"
#include "l10n/localization_scope.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>

using namespace zorvik;
using namespace zorvik::bench;

namespace {

// A history of `rows` commits, newest first, on `lanes` branches that run side by
// side: each commit continues its branch, every seventh one also merges the next
// older commit of the neighbouring branch (a lane that is already awaited), and the
// oldest commits' parents lie beyond the list. The lane count stays at `lanes`.
QList<CommitNode> sideBySide(int rows, int lanes) {
    QList<CommitNode> commits;
    commits.reserve(rows);
    const auto id = [](int i) { return QStringLiteral("%1").arg(i, 40, 10, QLatin1Char('0')); };
    for (int i = 0; i < rows; ++i) {
        CommitNode c;
        c.id = id(i);
        c.parents.append(id(i + lanes));
        if (i % 7 == 0 && lanes > 1) c.parents.append(id(i + lanes + 1));
        commits.append(c);
    }
    return commits;
}

void LayoutGraph_50Lanes(benchmark::State& state) {
    const QList<CommitNode> commits = sideBySide(300, 50);
    for (auto _ : state) benchmark::DoNotOptimize(layoutGraph(commits));
    int widest = 0;
    for (const GraphRow& row : layoutGraph(commits)) widest = std::max(widest, row.width);
    state.counters["lanes"] = widest;
}

void LayoutGraph_BoundedLanes(benchmark::State& state) {
    const QList<CommitNode> commits = sideBySide(int(state.range(0)), 8);
    for (auto _ : state) benchmark::DoNotOptimize(layoutGraph(commits));
    state.SetComplexityN(state.range(0));
}

// One window with its provider container and language, holding a history view of
// the large repository; the first load has run before any measurement.
struct ViewWindow {
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    HistoryView* view = nullptr;

    ViewWindow() {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QStringLiteral("en")));
        HistoryViewConfig config;
        config.storedClonePath = historyRepository();
        view = new HistoryView(config, window.get());
        window->resize(1000, 800);
        view->resize(1000, 800);
        window->show();
        waitForList();
    }
    // Runs the event loop until the view has shown the result of its load.
    void waitForList() {
        if (!view->isLoading()) return;
        QEventLoop loop;
        QObject::connect(view, &HistoryView::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Grows the window until the list's viewport is `height` pixels high.
    void setViewportHeight(int height) {
        QWidget* viewport = view->list()->view()->viewport();
        for (int i = 0; i < 5 && viewport->height() != height; ++i) {
            view->resize(view->width(), view->height() + height - viewport->height());
            window->resize(view->size());
            QCoreApplication::processEvents();
        }
    }
};

void HistoryViewFirstPage_Zorvik(benchmark::State& state) {
    ViewWindow w;
    measure(state, RUSAGE_SELF, [&] {
        w.view->_reload();
        w.waitForList();
        HistoryList* list = w.view->list();
        if (!list || list->commits().size() != 300) {
            state.SkipWithError("no list of 300 commits");
            return;
        }
        list->view()->viewport()->repaint();
    });
}

void HistoryViewFirstPage_Git(benchmark::State& state) {
    const QString repo = historyRepository();
    measure(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {QStringLiteral("log"), QStringLiteral("--topo-order"), QStringLiteral("--all"),
                                          QStringLiteral("-n"), QStringLiteral("301"),
                                          QStringLiteral("--format=%H%x00%P%x00%an%x00%at%x00%s%x00%D")});
        benchmark::DoNotOptimize(out);
    });
}

// Painting the rows of one 720-pixel viewport at ever other scroll offsets.
void HistoryViewScrollPaint(benchmark::State& state) {
    ViewWindow w;
    w.setViewportHeight(720);
    QListView* rows = w.view->list()->view();
    if (rows->viewport()->height() != 720) {
        state.SkipWithError("viewport is not 720 pixels high");
        return;
    }
    QScrollBar* bar = rows->verticalScrollBar();
    int offset = 0;
    double cpu = 0;
    for (auto _ : state) {
        offset = (offset + 333) % (bar->maximum() + 1);
        bar->setValue(offset);
        // The scroll bar and the rows uncovered by scrolling are drawn first; the
        // measurement is the whole viewport of rows at the new offset.
        QCoreApplication::processEvents();
        const double cpuBefore = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        rows->viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += threadCpuMs() - cpuBefore;
    }
    // The painting thread's own processor time: what the paint costs on an idle machine.
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

BENCHMARK(LayoutGraph_50Lanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayoutGraph_BoundedLanes)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(HistoryViewFirstPage_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(HistoryViewFirstPage_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(HistoryViewScrollPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
