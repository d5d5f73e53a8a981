// What packs of a few kilobytes cost a clone's indexer, beside `git clone
// --no-checkout` of the same bytes from the same loopback server:
// - a chain of six large delta results, each a base while the rest of the chain
//   is resolved (object size: ZORVIK_BENCH_PACK_MB, default 128);
// - one delta of five million copies of 8 bytes from a base of that size, which
//   the engine sets aside in a file;
// - a chain of 150 deltas of 4 MiB whose every link stays a base while the chain
//   below it is resolved, longer than the cache of bases holds.
// Each clone runs as a process of its own: wall time, peak resident memory (MB),
// the clone folder's peak size on disk while it ran (MB, sampled every few
// milliseconds) and the two added together.
#include "bench_support.h"

#include "core/git/fetch/clone_steps.h"
#include "core/git/pack/pack_indexer.h"
#include "core/git/pack/costly_packs.h"
#include "core/git/pack/pack_server.h"

#include <git2.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace zorvik;

namespace {

std::string self;

quint64 objectBytes() {
    const int configured = qEnvironmentVariableIntValue("ZORVIK_BENCH_PACK_MB");
    return quint64(configured > 0 ? configured : 128) << 20;
}

// Bytes the files below `dir` take on disk (their blocks: what the disk gives up).
uint64_t diskBytes(const std::filesystem::path& dir) {
    uint64_t total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error); !error && it != std::filesystem::end(it);
         it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += uint64_t(info.st_blocks) * 512;
    }
    return total;
}

// One clone of the served pack into a fresh folder, by the engine (this program
// again, as a child) or by git, with the folder's size watched while it runs.
void cloneOnce(benchmark::State& state, const test::CostlyPack& pack, bool engine) {
    test::PackServer server(pack.bytes, pack.head);
    const QString root = bench::dataDir() + QStringLiteral("/pack-bounds");
    for (auto _ : state) {
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        const QString target = root + QStringLiteral("/clone");
        const std::vector<std::string> command =
            engine ? std::vector<std::string>{self, "--clone", server.url().toStdString(), target.toStdString()}
                   : std::vector<std::string>{"git", "clone", "-q", "--no-checkout", server.url().toStdString(), target.toStdString()};
        std::atomic<bool> running{true};
        uint64_t peakDisk = 0;
        std::thread watcher([&] {
            while (running.load()) {
                peakDisk = std::max(peakDisk, diskBytes(QFile::encodeName(target).toStdString()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const bench::ProcessSample sample = bench::runProcess(root, command);
        running.store(false);
        watcher.join();
        if (!sample.ok) {
            state.SkipWithError("the clone failed");
            break;
        }
        state.SetIterationTime(sample.wallMs / 1e3);
        state.counters["peak_mb"] = double(sample.peakKb) / 1024;
        state.counters["disk_mb"] = double(peakDisk) / 1048576;
        state.counters["total_mb"] = double(sample.peakKb) / 1024 + double(peakDisk) / 1048576;
        state.counters["cpu_ms"] = sample.cpuMs;
    }
    QDir(root).removeRecursively();
}

const test::CostlyPack& deepChain() {
    static const test::CostlyPack pack = test::chainWithLeaves(6, objectBytes());
    return pack;
}
const test::CostlyPack& smallCopies() {
    static const test::CostlyPack pack = test::smallCopies(objectBytes(), 5000000, false);
    return pack;
}
const test::CostlyPack& evictedChain() {
    static const test::CostlyPack pack = test::chainWithLeaves(150, quint64(4) << 20);
    return pack;
}

std::string sizeLabel() { return std::to_string(objectBytes() >> 20) + " MB objects"; }

void DeepChainOfSix_Zorvik(benchmark::State& state) {
    cloneOnce(state, deepChain(), true);
    state.SetLabel(sizeLabel());
}
void DeepChainOfSix_Git(benchmark::State& state) { cloneOnce(state, deepChain(), false); }
void SmallCopiesFromSetAsideBase_Zorvik(benchmark::State& state) {
    cloneOnce(state, smallCopies(), true);
    state.SetLabel("5M copies, " + sizeLabel());
}
void SmallCopiesFromSetAsideBase_Git(benchmark::State& state) { cloneOnce(state, smallCopies(), false); }
void EvictedChainOf150_Zorvik(benchmark::State& state) {
    cloneOnce(state, evictedChain(), true);
    state.SetLabel("150 links of 4 MB");
}
void EvictedChainOf150_Git(benchmark::State& state) { cloneOnce(state, evictedChain(), false); }

BENCHMARK(DeepChainOfSix_Zorvik)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(DeepChainOfSix_Git)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(SmallCopiesFromSetAsideBase_Zorvik)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(SmallCopiesFromSetAsideBase_Git)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(EvictedChainOf150_Zorvik)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(EvictedChainOf150_Git)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The child: the engine's clone as the application makes it before its checkout.
int cloneChild(const char* url, const char* path) {
    git_libgit2_init();
    int rc = 0;
    git::PackIndexer::resetFootprint();
    try {
        git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
        git::cloneRepository(QString::fromUtf8(url), QString::fromUtf8(path), options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "clone failed: %s\n", e.what());
        rc = 1;
    }
    const git::PackIndexer::Footprint footprint = git::PackIndexer::footprint();
    std::fprintf(stderr, "indexer: %llu MB set aside at most, %llu deltas applied, %llu reads of what was set aside\n",
                 (unsigned long long)(footprint.peakSpilledBytes >> 20), (unsigned long long)footprint.deltasApplied,
                 (unsigned long long)footprint.spillReads);
    git_libgit2_shutdown();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--clone") return cloneChild(argv[2], argv[3]);
    self = std::filesystem::canonical("/proc/self/exe").string();
    return bench::benchMain(argc, argv, {}, {{"(peak MB)", "peak_mb"}, {"(disk MB)", "disk_mb"}, {"(memory+disk MB)", "total_mb"}});
}
