// The workspace page kept open through rounds of refreshing work on a clone made with
// the git program (tests/features/workspace/refresh_rounds.h: an edit, F5, Ctrl+1,
// Ctrl+2, `git checkout` of the file, F5, with real key events on Qt's offscreen
// platform). Reported per program run: the heap in use (glibc's count of what is
// handed out and not given back) after 20 rounds and after the last, the growth per
// round between them, the resident size at both points, and the time a round takes.
// The heap is what the program keeps; the resident size also holds what the
// allocator has not returned. ZORVIK_BENCH_ROUNDS sets the number of rounds (500).
#include "bench/widget_bench_main.h"
#include "tests/features/workspace/refresh_rounds.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <chrono>

using namespace zorvik;

namespace {

int roundCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_ROUNDS") ? std::max(21, qEnvironmentVariableIntValue("ZORVIK_BENCH_ROUNDS"))
                                                            : 500;
}

// The resident size in bytes (Linux); 0 where it cannot be read.
double residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:")) continue;
        return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    return 0;
}

void RefreshRounds_Zorvik(benchmark::State& state) {
    const int last = roundCount();
    for (auto _ : state) {
        test::RefreshRounds rounds;
        if (!rounds.open()) {
            state.SkipWithError("the page never opened");
            return;
        }
        double heap20 = 0, resident20 = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1; n <= last; ++n) {
            const QString stuck = rounds.round(n);
            if (!stuck.isEmpty()) {
                state.SkipWithError(("round stuck: " + stuck).toStdString().c_str());
                return;
            }
            if (n == 20) {
                heap20 = double(rounds.settledHeap());
                resident20 = residentBytes();
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double heapLast = double(rounds.settledHeap());
        state.counters["heap_after_20_MB"] = heap20 / 1e6;
        state.counters["heap_after_last_MB"] = heapLast / 1e6;
        state.counters["heap_per_round_B"] = (heapLast - heap20) / (last - 20);
        state.counters["rss_after_20_MB"] = resident20 / 1e6;
        state.counters["rss_after_last_MB"] = residentBytes() / 1e6;
        state.counters["ms_per_round"] = seconds * 1000 / last;
        state.SetLabel(std::to_string(last) + " rounds");
    }
}

BENCHMARK(RefreshRounds_Zorvik)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
