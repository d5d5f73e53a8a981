// Costs of the provider container on the UI thread: reading a cached family member,
// and invalidating a whole watched family (one recomputation per member, one
// notification per watcher) as the repository list does after fetching all clones.
#include "core/state/provider_container.h"
#include "core/state/watcher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

using namespace zorvik;

namespace {

int computations = 0;

// Every computation gives a new value, so every invalidation reaches the watchers.
const auto summaryFamily = Provider<int>::family<QString>(
    "summaryProvider", [](Ref, const QString& path) { return int(path.size()) + ++computations; });

QStringList paths(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out.append(QStringLiteral("/home/user/src/repository-%1").arg(i));
    return out;
}

}  // namespace

static void ReadCachedMember(benchmark::State& state) {
    ProviderContainer container;
    QObject owner;
    const QStringList keys = paths(int(state.range(0)));
    for (const auto& k : keys) container.watch(summaryFamily(k), &owner, [](int) {});
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(container.read(summaryFamily(keys[i++ % keys.size()])));
    }
}

static void InvalidateWatchedFamily(benchmark::State& state) {
    ProviderContainer container;
    QObject page;
    const QStringList keys = paths(int(state.range(0)));
    int rebuilds = 0;
    new Watcher(container, &page, [&](Watcher& w) {
        ++rebuilds;
        for (const auto& k : keys) benchmark::DoNotOptimize(w.watch(summaryFamily(k)));
    });
    for (auto _ : state) {
        container.invalidate(summaryFamily);
        QCoreApplication::processEvents();  // recompute
        QCoreApplication::processEvents();  // one coalesced rebuild
    }
    state.counters["rebuilds/iteration"] = double(rebuilds - 1) / double(state.iterations());
}

BENCHMARK(ReadCachedMember)->Arg(1000);
BENCHMARK(InvalidateWatchedFamily)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
