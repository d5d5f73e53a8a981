// Fetch of 1,000 new commits into a clone of a 200,000-commit history with 50
// branches, from a git daemon on loopback, by the engine and by the git program,
// each into a clone of its own. Before each fetch the server's main grows by
// 1,000 commits; the size of what arrived is reported beside the time.
//
// The history is generated once below $ZORVIK_BENCH_DATA (default: bench-data
// beside the program); server and clones are made afresh for each run.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

using namespace zorvik;
using bench::git;

namespace {

const Libgit2GitService service;

struct Setup {
    QTemporaryDir root{bench::dataDir() + QStringLiteral("/fetch-XXXXXX")};
    std::unique_ptr<test::GitDaemon> daemon;
    QString server;
    qint64 time = 1700000000;
    int round = 0;

    QString cloneFor(const QString& name) const {
        const QString path = root.path() + u'/' + name;
        if (!QFileInfo::exists(path)) {
            git(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"), server,
                              path});
            git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
            git(path, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
                       daemon->url(QStringLiteral("server.git"))});
        }
        // Up to date before the measured fetches, whichever ran before.
        git(path, {QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
        return path;
    }

    // 1,000 commits on the server's main, each changing one small file.
    void grow() { bench::growMain(server, ++round, time); }
};

Setup* setup = nullptr;

void prepare() {
    const QString history = bench::historyRepository();
    setup = new Setup;
    setup->server = setup->root.path() + QStringLiteral("/server.git");
    git(setup->root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), history,
                             setup->server});
    setup->daemon = std::make_unique<test::GitDaemon>(setup->root.path());
    if (!setup->daemon->isRunning()) std::abort();
}

template <typename Fetch>
void fetchLoop(benchmark::State& state, const QString& clone, Fetch&& fetch) {
    const QString objects = clone + QStringLiteral("/.git/objects");
    qint64 arrived = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup->grow();
        const qint64 before = bench::folderBytes(objects);
        state.ResumeTiming();
        fetch();
        state.PauseTiming();
        arrived += bench::folderBytes(objects) - before;
        state.ResumeTiming();
    }
    state.counters["received_kb"] = double(arrived) / 1024.0 / double(state.iterations());
}

void Fetch_Zorvik(benchmark::State& state) {
    const QString clone = setup->cloneFor(QStringLiteral("engine"));
    state.SetLabel("1,000 new commits, 200,000-commit clone");
    fetchLoop(state, clone, [&] { test::await(service.fetch(clone, nullptr, nullptr, {}), 600000); });
}

void Fetch_Git(benchmark::State& state) {
    const QString clone = setup->cloneFor(QStringLiteral("git"));
    fetchLoop(state, clone, [&] { git(clone, {QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")}); });
}

BENCHMARK(Fetch_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Fetch_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return bench::benchMain(argc, argv, prepare, {{"received (KB)", "received_kb"}}, [] { delete setup; });
}
