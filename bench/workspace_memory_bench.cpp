// The workspace page kept open through rounds of refreshing work on a clone made with
// the git program (tests/features/workspace/refresh_rounds.h: an edit, F5, Ctrl+1,
// Ctrl+2, `git checkout` of the file, F5, with real key events on Qt's offscreen
// platform). Reported per program run: the heap in use (glibc's count of what is
// handed out and not given back) after 20 rounds and after the last, the growth per
// round between them, the resident size at both points, and the time a round takes.
// The heap is what the program keeps; the resident size also holds what the
// allocator has not returned. ZORVIK_BENCH_ROUNDS sets the number of rounds (500).
//
// OpenClose_Zorvik opens the workspace of a clone of 5,000 files, waits until its
// history, sidebar and watcher are there, selects the newest commit (500 files
// changed: its details load), opens the repository's settings and leaves them, and
// closes the workspace again, 50 times (ZORVIK_BENCH_CYCLES): the heap in use and the
// resident size after one warm-up cycle and after the last, and the growth per cycle
// between them. A closed workspace should leave nothing behind. OpenClose_Git reads
// the same repository's status, newest 50 commits and the newest commit's files with
// the git program as many times, for the time beside it.
#include "bench/widget_bench_main.h"
#include "core/ui/navigator.h"
#include "tests/features/workspace/refresh_rounds.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <chrono>
#include <utility>

using namespace zorvik;
using namespace zorvik::bench;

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

int cycleCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_CYCLES") ? std::max(2, qEnvironmentVariableIntValue("ZORVIK_BENCH_CYCLES"))
                                                            : 50;
}

// One commit of 5,000 files in 50 folders and a second that changes 500 of them,
// checked out, with "origin" and the upstream of main configured as a clone has them
// (the workspace and the settings page read the remotes).
QString fiveThousandFiles() {
    const QString path = ensureRepository(
        QStringLiteral("workspace-5k"),
        [](test::FastImport& s) {
            QList<test::FastImport::FileChange> all;
            for (int i = 0; i < 5000; ++i) {
                all.append({QStringLiteral("d%1/file%2.txt").arg(i % 50).arg(i), "line " + QByteArray::number(i) + '\n'});
            }
            const int first = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("all files"), 1600000000, {}, all);
            QList<test::FastImport::FileChange> changed;
            for (int i = 0; i < 5000; i += 10) {
                changed.append({QStringLiteral("d%1/file%2.txt").arg(i % 50).arg(i), "changed " + QByteArray::number(i) + '\n'});
            }
            s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("a large change"), 1600000060, {first}, changed);
        },
        [](const QString& path) { git(path, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")}); });
    const std::pair<QString, QString> clone[] = {
        {QStringLiteral("remote.origin.url"), QStringLiteral("https://example.com/ada/big.git")},
        {QStringLiteral("remote.origin.fetch"), QStringLiteral("+refs/heads/*:refs/remotes/origin/*")},
        {QStringLiteral("branch.main.remote"), QStringLiteral("origin")},
        {QStringLiteral("branch.main.merge"), QStringLiteral("refs/heads/main")},
    };
    for (const auto& [key, value] : clone) git(path, {QStringLiteral("config"), key, value});
    return path;
}

// One cycle; false when something never showed.
bool openAndClose(test::WorkspaceHarness& h, const QString& path) {
    h.open(test::WorkspaceHarness::entryFor(QStringLiteral("https://example.com/ada/big.git")), path, 1280);
    RepoDetailPageState& st = h.state();
    if (!test::waitUntil([&] { return st.historyView && st.sidebar && st.watcher && !st.historyView->isLoading(); }, 60000)) {
        return false;
    }
    if (!st.historyView->list() || st.historyView->list()->commits().isEmpty()) return false;
    const CommitNode newest = st.historyView->list()->commits().first();
    st.setState([&] { st.selectedCommit = newest; });
    test::pump(300);
    st._openRepoSettings();
    Navigator* navigator = h.ui->navigator;
    if (!test::waitUntil([&] {
            QWidget* top = navigator->top();
            return top && top != h.page && top->findChild<QWidget*>(QStringLiteral("repoSettingsSave"));
        }, 60000)) {
        return false;
    }
    navigator->pop();
    test::pump(50);
    return h.close();
}

std::size_t settled() {
    for (int i = 0; i < 3; ++i) {
        test::pump(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return test::heapInUse().value_or(0);
}

void OpenClose_Zorvik(benchmark::State& state) {
    const QString path = fiveThousandFiles();
    const int cycles = cycleCount();
    for (auto _ : state) {
        test::WorkspaceHarness h;
        if (!openAndClose(h, path)) {
            state.SkipWithError("the warm-up cycle never showed the workspace");
            return;
        }
        const double heapBefore = double(settled());
        const double residentBefore = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1; n < cycles; ++n) {
            if (!openAndClose(h, path)) {
                state.SkipWithError(("cycle " + std::to_string(n) + " never showed the workspace").c_str());
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double heapAfter = double(settled());
        state.counters["heap_before_MB"] = heapBefore / 1e6;
        state.counters["heap_after_MB"] = heapAfter / 1e6;
        state.counters["heap_per_cycle_KB"] = (heapAfter - heapBefore) / (cycles - 1) / 1e3;
        state.counters["rss_before_MB"] = residentBefore / 1e6;
        state.counters["rss_after_MB"] = residentBytes() / 1e6;
        state.counters["ms_per_cycle"] = seconds * 1000 / (cycles - 1);
        state.SetLabel(std::to_string(cycles) + " cycles, 5000 files");
    }
}

void OpenClose_Git(benchmark::State& state) {
    const QString path = fiveThousandFiles();
    const int cycles = cycleCount();
    for (auto _ : state) {
        for (int n = 1; n < cycles; ++n) {
            git(path, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
            git(path, {QStringLiteral("log"), QStringLiteral("-50"), QStringLiteral("--format=%H %s")});
            git(path, {QStringLiteral("show"), QStringLiteral("--stat"), QStringLiteral("HEAD")});
        }
    }
}

BENCHMARK(OpenClose_Zorvik)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(OpenClose_Git)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
