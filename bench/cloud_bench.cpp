// The embedded cloud: how long a write takes to reach a live snapshot, from this
// connection and from another one (another app instance on the same database, which
// sees it through polling), and what a sign-in costs with the default key stretching.
#include "platform/cloud/cloud_admin.h"
#include "platform/cloud/cloud_app.h"
#include "support/async_helpers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

using namespace zorvik;
using namespace zorvik::cloud;

namespace {

// Two app instances, a and b, on one database file, each with its own session folder and both
// signed in as the same user.
struct Devices {
    QTemporaryDir dir;
    std::unique_ptr<CloudApp> a;
    std::unique_ptr<CloudApp> b;
    QString uid;

    // The same stretching count goes to the admin that stores the password and to both apps that
    // check it.
    explicit Devices(int passwordIterations = 1000) {
        CloudAdmin admin(dir.filePath("cloud.sqlite"), passwordIterations);
        uid = admin.createUser({"ada@example.org", "secret-pw", true}).uid;
        a = std::make_unique<CloudApp>(options("a", passwordIterations));
        b = std::make_unique<CloudApp>(options("b", passwordIterations));
        for (CloudApp* app : {a.get(), b.get()}) signIn(*app);
    }
    CloudOptions options(const QString& device, int iterations) {
        // Only the database and session paths and the stretching count differ from the defaults.
        CloudOptions o;  // default polling interval and limits
        o.databasePath = dir.filePath("cloud.sqlite");
        o.sessionPath = dir.filePath(device + "/session");
        o.passwordIterations = iterations;
        return o;
    }
    // Waits for the first auth-state callback, pumping events in 5 ms slices, before signing in;
    // the listener lives until the function returns.
    static void signIn(CloudApp& app) {
        bool restored = false;
        QObject context;
        auto l = app.auth()->authStateChanges(&context, [&](const auto&) { restored = true; });
        while (!restored) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        test::await(app.auth()->signInWithEmailAndPassword("ada@example.org", "secret-pw"));
    }
};

// The counter is taken by reference and rises in listener callbacks during processEvents; there is
// no time limit, so a snapshot that never arrives hangs the run.
void waitFor(const int& counter, int target) {
    while (counter < target) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
}

void WriteReachesSnapshot(benchmark::State& state) {
    // Argument 0 writes through a, the listener's own instance; 1 writes through b.
    const bool otherConnection = state.range(0) == 1;
    Devices devices;
    const QString path = "users/" + devices.uid + "/devices/d";
    int seen = 0;
    QObject context;
    auto listener = devices.a->store()->doc(path).snapshots(&context, [&](const DocumentSnapshot&) { ++seen; });
    // Waits for the initial snapshot, so the timed loop counts only the writes.
    waitFor(seen, 1);
    CloudStore* writer = otherConnection ? devices.b->store() : devices.a->store();
    qint64 n = 0;
    for (auto _ : state) {
        const int target = seen + 1;
        // The value rises each time, so every write carries different data.
        writer->doc(path).set({{"n", ++n}});
        waitFor(seen, target);
    }
    state.SetLabel(otherConnection ? "other connection (polling)" : "same connection");
}
BENCHMARK(WriteReachesSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A write while many documents of the user are watched, as the repository list does.
void WriteWithWatchedDocuments(benchmark::State& state) {
    Devices devices;
    const QString base = "users/" + devices.uid + "/repositories/";
    int seen = 0;
    QObject context;
    std::vector<CloudListener> listeners;
    for (int i = 0; i < state.range(0); ++i) {
        listeners.push_back(devices.a->store()->doc(base + QString::number(i) + "/clones/dev").snapshots(
            &context, [&](const DocumentSnapshot&) { ++seen; }));
    }
    // Waits for one initial snapshot per watched document, 10 or 200 in all.
    waitFor(seen, int(state.range(0)));
    qint64 n = 0;
    for (auto _ : state) {
        const int target = seen + 1;
        // Writes only document 0, so each iteration waits for exactly one more snapshot.
        devices.a->store()->doc(base + "0/clones/dev").set({{"path", QString::number(++n)}});
        waitFor(seen, target);
    }
}
BENCHMARK(WriteWithWatchedDocuments)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void SignInWithDefaultStretching(benchmark::State& state) {
    // Passes the default stretching count instead of the cheaper 1,000 used elsewhere.
    Devices devices(CloudOptions().passwordIterations);
    for (auto _ : state) {
        test::await(devices.a->auth()->signInWithEmailAndPassword("ada@example.org", "secret-pw"));
    }
}
BENCHMARK(SignInWithDefaultStretching)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The event loop that waitFor and signIn pump needs a QCoreApplication.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
