// The repository registry on the embedded cloud (SQLite): the first sorted list of
// a new subscription, a re-sorted list after an access stamp, a bulk registration,
// and how long a removal takes to reach another device's live list.
#include "features/repositories/repository_store.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

using namespace zorvik;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");

// One user on a fresh database, signed in on `devices` installations that poll for
// each other's changes at the normal interval.
struct Cloud {
    // Device i gets options named device<i>, its own CloudApp and a RepositoryStore over that
    // app's store, so apps and stores share an index. The poll interval is set back to the
    // CloudOptions default, whatever the sandbox's options carried.
    explicit Cloud(int devices = 1) {
        uid = sandbox.createUser(kEmail);
        for (int i = 0; i < devices; ++i) {
            cloud::CloudOptions options = sandbox.options(QStringLiteral("device%1").arg(i));
            options.pollIntervalMs = cloud::CloudOptions().pollIntervalMs;
            apps.push_back(std::make_unique<cloud::CloudApp>(options));
            test::CloudSandbox::signIn(*apps.back(), kEmail);
            stores.push_back(std::make_unique<RepositoryStore>(apps.back()->store()));
        }
    }
    // device must be below the count given to the constructor; the vector index is not checked.
    RepositoryStore& store(int device = 0) { return *stores[size_t(device)]; }

    // `count` repositories, one stamped per second apart so that the list has an order.
    void seed(int count) {
        for (int i = 0; i < count; ++i) {
            // Written straight into the database through the admin handle, not through a store.
            // last_accessed rises one second per index, so repo0 is the oldest and repo<count-1>
            // the newest.
            sandbox.admin().setDocument(
                "users/" + uid + "/repositories/repo" + QString::number(i),
                {{"name", QStringLiteral("Repository %1").arg(i)},
                 {"remote_url", QStringLiteral("https://github.com/team/repository-%1").arg(i)},
                 {"provider", "github"},
                 {"last_accessed", QDateTime::fromSecsSinceEpoch(1700000000 + i)}});
        }
    }

    // Members are destroyed in reverse order, so the stores go before their apps and the apps
    // before the sandbox.
    test::CloudSandbox sandbox;
    QString uid;
    std::vector<std::unique_ptr<cloud::CloudApp>> apps;
    std::vector<std::unique_ptr<RepositoryStore>> stores;
};

// Each turn processes events for at most 1 ms and sleeps 50 µs. There is no timeout, so a
// condition that never holds keeps the benchmark waiting.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(50);
    }
}

void WatchFirstSortedList(benchmark::State& state) {
    Cloud cloud;
    cloud.seed(int(state.range(0)));
    // A fresh subscription each iteration, dropped at its end, so every timed value is a first
    // delivery.
    for (auto _ : state) {
        int size = 0;
        QObject context;
        cloud::CloudListener listener =
            cloud.store().watch(cloud.uid, &context, [&](const QList<RepoEntry>& entries) { size = int(entries.size()); });
        // An empty delivery keeps the loop waiting; only a non-empty list ends it.
        spinUntil([&] { return size > 0; });
        if (size != state.range(0)) state.SkipWithError("incomplete list");
    }
    state.SetLabel("target 100 ms");
}
BENCHMARK(WatchFirstSortedList)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void MarkAccessedToResortedList(benchmark::State& state) {
    Cloud cloud;
    const int count = int(state.range(0));
    cloud.seed(count);
    QString first;
    QObject context;
    cloud::CloudListener listener = cloud.store().watch(
        cloud.uid, &context, [&](const QList<RepoEntry>& entries) { first = entries.isEmpty() ? QString() : entries.first().id(); });
    spinUntil([&] { return !first.isEmpty(); });
    int next = 0;
    for (auto _ : state) {
        // The oldest entry each time, so that it moves from the end to the top.
        const QString id = QStringLiteral("repo%1").arg(next++ % count);
        cloud.store().markAccessed(cloud.uid, id);
        // Timed until the listener's first entry is this id, that is, until the re-sorted list
        // arrives.
        spinUntil([&] { return first == id; });
    }
    state.SetLabel("target 50 ms");
}
BENCHMARK(MarkAccessedToResortedList)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void AddManyNewRepositories(benchmark::State& state) {
    Cloud cloud;
    int round = 0;
    for (auto _ : state) {
        // The round number in the URLs makes each iteration's repositories new rather than already
        // registered.
        QList<RegistryItem> items;
        for (int i = 0; i < state.range(0); ++i) {
            items << RegistryItem{QString(), QStringLiteral("https://github.com/round%1/repository-%2").arg(round).arg(i)};
        }
        ++round;
        const int written = test::await(cloud.store().addMany(cloud.uid, items));
        if (written != state.range(0)) state.SkipWithError("not every repository written");
    }
    state.SetLabel("3 commits, target 1 s");
}
BENCHMARK(AddManyNewRepositories)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void RemovalReachesTheOtherDevice(benchmark::State& state) {
    Cloud cloud(2);
    cloud.seed(int(state.range(0)));
    int size = -1;
    QObject context;
    cloud::CloudListener listener =
        cloud.store(1).watch(cloud.uid, &context, [&](const QList<RepoEntry>& entries) { size = int(entries.size()); });
    spinUntil([&] { return size == state.range(0); });
    int next = 0;
    for (auto _ : state) {
        // Adding an entry and waiting for device 1 to see it stay untimed; only the removal, until
        // device 1's list shrinks back, is measured.
        state.PauseTiming();
        const QString url = QStringLiteral("https://github.com/team/removed-%1").arg(next++);
        test::await(cloud.store(0).add(cloud.uid, url, QString()));
        // With Arg(50), device 1 must report 51 entries before timing resumes.
        spinUntil([&] { return size == state.range(0) + 1; });
        state.ResumeTiming();
        test::await(cloud.store(0).remove(cloud.uid, RepoEntry::idFor(url)));
        spinUntil([&] { return size == state.range(0); });
    }
    state.SetLabel("polling every 100 ms");
}
BENCHMARK(RemovalReachesTheOtherDevice)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before spinUntil pumps its events; benchmark::Initialize
    // then strips its own flags from argc and argv.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
