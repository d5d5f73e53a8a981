// The conflict page's text at the size limit of a conflicted file (204,800 bytes,
// about 5,000 lines, a conflict block every 40 lines): parsing it and showing it up to
// the first painted viewport, and painting one viewport after each scroll step. The
// budgets are 100 ms for showing and 16 ms for any frame while scrolling; the
// counters "max_ms" and "within_budget" say how the run went. The git program has no
// step that does the same work, so there is no row beside git here.
//
// Runs on Qt's offscreen platform unless another one is set.
#include "bench/widget_bench_main.h"
#include "core/state/provider_container.h"
#include "features/workspace/conflict_page.h"
#include "l10n/localization_scope.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace zorvik;

namespace {

constexpr int kLimit = 204800;

// Lines of about 40 characters; every 40 lines a block of 5 local and 5 server lines.
QString conflictText() {
    QString text;
    text.reserve(kLimit);
    int line = 0;
    while (true) {
        QString next;
        if (line % 40 == 10) {
            next = QStringLiteral("<<<<<<< HEAD\n");
            for (int i = 0; i < 5; ++i) next += QStringLiteral("    local = compute(%1, \"ours\");\n").arg(line + i);
            next += QStringLiteral("=======\n");
            for (int i = 0; i < 5; ++i) next += QStringLiteral("    server = compute(%1, \"theirs\");\n").arg(line + i);
            next += QStringLiteral(">>>>>>> feature/branch\n");
            line += 13;
        } else {
            next = QStringLiteral("int value_%1 = something(%1) + other;\n").arg(line, 5, 10, QLatin1Char('0'));
            ++line;
        }
        if (text.size() + next.size() > kLimit) break;
        text += next;
    }
    return text;
}

struct TextWindow {
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ConflictText* text = nullptr;

    TextWindow() {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QStringLiteral("en")));
        auto* column = new QVBoxLayout(window.get());
        text = new ConflictText(window.get());
        column->addWidget(text);
        window->resize(1000, 760);
        window->show();
        QCoreApplication::processEvents();
    }
};

double elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void ConflictTextShow(benchmark::State& state) {
    const QString content = conflictText();
    TextWindow w;
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.text->show(parseConflictLines(content));
        QCoreApplication::processEvents();
        w.text->viewport()->repaint();
        const double ms = elapsedMs(start);
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.SetLabel(QStringLiteral("%1 bytes, %2 lines").arg(content.size()).arg(w.text->document()->blockCount()).toStdString());
    state.counters["max_ms"] = worst;
    state.counters["within_budget"] = worst < 100 ? 1 : 0;
}

void ConflictTextParse(benchmark::State& state) {
    const QString content = conflictText();
    for (auto _ : state) benchmark::DoNotOptimize(parseConflictLines(content));
}

// One frame while scrolling: the scroll step and the repaint of the whole viewport.
void ConflictTextScrollFrame(benchmark::State& state) {
    TextWindow w;
    w.text->show(parseConflictLines(conflictText()));
    QCoreApplication::processEvents();
    QScrollBar* bar = w.text->verticalScrollBar();
    int offset = 0;
    double worst = 0;
    for (auto _ : state) {
        offset = (offset + 37) % (bar->maximum() + 1);
        const auto start = std::chrono::steady_clock::now();
        bar->setValue(offset);
        w.text->viewport()->repaint();
        const double ms = elapsedMs(start);
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1e3);
        QCoreApplication::processEvents();
    }
    state.counters["max_ms"] = worst;
    state.counters["within_budget"] = worst < 16 ? 1 : 0;
}

BENCHMARK(ConflictTextParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ConflictTextShow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(ConflictTextScrollFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
