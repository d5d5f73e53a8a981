// Fetch of 1,000 new commits into a clone of a 200,000-commit history with 50
// branches, from a git daemon on loopback, by the engine and by the git program,
// each into a clone of its own. Before each fetch the server's main grows by
// 1,000 commits; the size of what arrived is reported beside the time.
//
// And the negotiation: 1,000 new commits on the server's main over a
// 50,000-commit history with old branches and tags, fetched into a clone whose
// main has 25 (and 300) commits the server never saw. The objects received are
// reported beside the time: the git program finds the commits in common however
// many local commits come first, and receives about four objects per new commit.
//
// The history is generated once below $ZORVIK_BENCH_DATA (default: bench-data
// beside the program); server and clones are made afresh for each run.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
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
    if (setup) return;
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
    prepare();
    const QString clone = setup->cloneFor(QStringLiteral("engine"));
    state.SetLabel("1,000 new commits, 200,000-commit clone");
    fetchLoop(state, clone, [&] { test::await(service.fetch(clone, nullptr, nullptr, {}), 600000); });
}

void Fetch_Git(benchmark::State& state) {
    prepare();
    const QString clone = setup->cloneFor(QStringLiteral("git"));
    fetchLoop(state, clone, [&] { git(clone, {QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")}); });
}

BENCHMARK(Fetch_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Fetch_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 50,000 commits on main, each changing one small file; 30 branches and 50 tags
// on old commits, spread over the history.
QString negotiationHistory() {
    return bench::ensureRepository(QStringLiteral("history-50k"), [](test::FastImport& s) {
        constexpr int total = 50000;
        int tip = 0;
        qint64 time = 1500000000;
        for (int n = 0; n < total; ++n) {
            tip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("main %1").arg(n), time += 60,
                           tip ? QList<int>{tip} : QList<int>{},
                           {{QStringLiteral("d%1/f%2.txt").arg(n % 50).arg(n % 997), QByteArray::number(n) + '\n'}});
            if (n % 1000 == 999) s.reset(QStringLiteral("refs/tags/v%1").arg(n / 1000), tip);
            if (n % 1500 == 1499 && n < 45000) s.reset(QStringLiteral("refs/heads/old-%1").arg(n / 1500), tip);
        }
    });
}

// One server and two identical clones of it (one for each side) per number of
// unpushed commits, made before the first of the pair runs; the server's main
// has grown by 1,000 commits since the clones were made.
struct UnpushedCase {
    QTemporaryDir root{bench::dataDir() + QStringLiteral("/negotiation-XXXXXX")};
    std::unique_ptr<test::GitDaemon> daemon;
    QString engine;
    QString git;
};

std::map<int, std::unique_ptr<UnpushedCase>> unpushedCases;

UnpushedCase& unpushedCase(int unpushed) {
    auto& made = unpushedCases[unpushed];
    if (made) return *made;
    const QString history = negotiationHistory();
    made = std::make_unique<UnpushedCase>();
    UnpushedCase& c = *made;
    const QString server = c.root.path() + QStringLiteral("/server.git");
    git(c.root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), history, server});
    git(server, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    c.daemon = std::make_unique<test::GitDaemon>(c.root.path());
    if (!c.daemon->isRunning()) std::abort();
    for (QString* side : {&c.engine, &c.git}) {
        *side = c.root.path() + (side == &c.engine ? QStringLiteral("/engine") : QStringLiteral("/git"));
        git(c.root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"), server, *side});
        git(*side, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
        git(*side, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
                    c.daemon->url(QStringLiteral("server.git"))});
        // The same commits on both sides: same content, same times.
        test::FastImport local;
        int tip = 0;
        qint64 time = 1600000000;
        for (int n = 0; n < unpushed; ++n) {
            const QString message = QStringLiteral("local %1").arg(n);
            const QList<test::FastImport::FileChange> change = {
                {QStringLiteral("local/l%1.txt").arg(n % 13), QByteArray::number(n) + '\n'}};
            tip = tip ? local.commit(QStringLiteral("refs/heads/main"), message, time += 60, {tip}, change)
                      : local.commitOnto(QStringLiteral("refs/heads/main"), message, time += 60,
                                         QStringLiteral("refs/heads/main^0"), change);
        }
        if (!local.run(*side)) std::abort();
    }
    qint64 time = 1700000000;
    bench::growMain(server, 1, time);
    return c;
}

void fetchUnpushedEngine(benchmark::State& state, int unpushed) {
    UnpushedCase& c = unpushedCase(unpushed);
    state.SetLabel(QStringLiteral("%1 unpushed, 1,000 new, 50,000 commits").arg(unpushed).toStdString());
    qint64 objects = 0;
    for (auto _ : state) {
        GitProgress last;
        test::await(service.fetch(c.engine, nullptr, nullptr, [&](const GitProgress& p) { last = p; }), 600000);
        objects = last.total;
    }
    state.counters["objects"] = double(objects);
}

void fetchUnpushedGit(benchmark::State& state, int unpushed) {
    UnpushedCase& c = unpushedCase(unpushed);
    qint64 objects = 0;
    for (auto _ : state) {
        QProcess process;
        process.setWorkingDirectory(c.git);
        process.start(QStringLiteral("git"), {QStringLiteral("fetch"), QStringLiteral("--progress"), QStringLiteral("origin")});
        process.waitForFinished(-1);
        // "Receiving objects: 100% (n/n), ..., done." (or "Unpacking" for few).
        static const QRegularExpression done(QStringLiteral("(?:Receiving|Unpacking) objects: 100% \\((\\d+)/\\d+\\)[^\\r\\n]*done"));
        auto it = done.globalMatch(QString::fromUtf8(process.readAllStandardError()));
        objects = 0;
        while (it.hasNext()) objects += it.next().captured(1).toLongLong();
    }
    state.counters["objects"] = double(objects);
}

// One fetch each: a second would find nothing new.
void FetchUnpushed25_Zorvik(benchmark::State& state) { fetchUnpushedEngine(state, 25); }
void FetchUnpushed25_Git(benchmark::State& state) { fetchUnpushedGit(state, 25); }
void FetchUnpushed300_Zorvik(benchmark::State& state) { fetchUnpushedEngine(state, 300); }
void FetchUnpushed300_Git(benchmark::State& state) { fetchUnpushedGit(state, 300); }

BENCHMARK(FetchUnpushed25_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FetchUnpushed25_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FetchUnpushed300_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FetchUnpushed300_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return bench::benchMain(argc, argv, {}, {{"received (KB)", "received_kb"}, {"(objects)", "objects"}}, [] {
        delete setup;
        unpushedCases.clear();
    });
}
