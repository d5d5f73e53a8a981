// Switching branches on a working tree of 100,000 files in 5,000 folders whose two
// branches differ in 5,000 files (one in twenty, in every folder), by the engine and
// by the git program, each in a clone of its own, in the same run:
//   SwitchBranch  the engine's switchBranch against `git switch`;
//   SwitchOnPage  the workspace page (wide, commit mode): from the sidebar's "Switch"
//                 until the change lists show the new branch and the runner is done,
//                 against `git switch` followed by `git status` (what a user of the
//                 git program does to see the same). Beside it:
//                   max_stall_ms  the longest time the UI thread's event loop did not
//                                 turn while the switch ran and the page reloaded;
//                   stall_cpu_ms  the most processor time the UI thread spent between
//                                 two turns: its own work, without the time it waited
//                                 for a processor on a busy machine;
//                   status_runs   the status computations that followed the switch
//                                 (the runner's reload and the watcher's), counted once
//                                 the page stayed quiet for two watcher periods.
// Each iteration switches to the branch that is not checked out (main and "other" in
// turn). Before each one the clone's index is brought up to date with `git status`,
// as the page's own status does before a user chooses a branch.
// The repository is generated once below $ZORVIK_BENCH_DATA (default: bench-data
// beside the program); ZORVIK_BENCH_FILES makes the tree smaller.
#include "bench/widget_bench_main.h"

#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/watch/repo_watcher.h"
#include "core/storage/secure_storage_provider.h"
#include "core/ui/navigator.h"
#include "features/auth/auth_providers.h"
#include "features/messages/message_log.h"
#include "features/refs/ref_sidebar.h"
#include "features/repositories/repo_entry.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <memory>

using namespace zorvik;
using bench::git;

namespace {

int fileCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_FILES") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_FILES")
                                                           : 100000;
}
int changedCount() { return (fileCount() + 19) / 20; }

QString trackedFile(int k) { return QStringLiteral("d%1/s%2/f%3.txt").arg(k / 2000).arg((k / 20) % 100).arg(k % 20); }

std::string sizeLabel() {
    return QStringLiteral("%1 of %2 files differ").arg(changedCount()).arg(fileCount()).toStdString();
}

// "main" with the tree, "other" on top of it with every twentieth file changed.
QString sourceRepository() {
    return bench::ensureRepository(QStringLiteral("switch-%1").arg(fileCount()), [](test::FastImport& s) {
        QList<test::FastImport::FileChange> files;
        for (int k = 0; k < fileCount(); ++k)
            files.append({trackedFile(k), "content of file " + QByteArray::number(k) + '\n'});
        const int base = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("tree"), 1700000000, {}, files);
        QList<test::FastImport::FileChange> changes;
        for (int k = 0; k < fileCount(); k += 20)
            changes.append({trackedFile(k), "other content of file " + QByteArray::number(k) + '\n'});
        s.commit(QStringLiteral("refs/heads/other"), QStringLiteral("5% changed"), 1700000060, {base}, changes);
    });
}

// A clone of its own with both branches local and "main" checked out; kept between
// runs (a marker tells a finished one).
QString cloneFor(const QString& name) {
    const QString source = sourceRepository();
    const QString path = source + QStringLiteral("-clones/") + name;
    const QString marker = path + QStringLiteral("/.git/zorvik-bench-cloned");
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    QDir().mkpath(QFileInfo(path).path());
    std::fprintf(stderr, "cloning %s ...\n", qPrintable(path));
    git(QFileInfo(path).path(), {QStringLiteral("clone"), QStringLiteral("-q"), source, path});
    git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    git(path, {QStringLiteral("branch"), QStringLiteral("-q"), QStringLiteral("other"), QStringLiteral("origin/other")});
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

QString currentBranch(const QString& clone) {
    return QString::fromUtf8(git(clone, {QStringLiteral("branch"), QStringLiteral("--show-current")})).trimmed();
}

// The branch the next switch goes to; the index made fresh first.
QString prepareSwitch(const QString& clone) {
    git(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    return currentBranch(clone) == QStringLiteral("main") ? QStringLiteral("other") : QStringLiteral("main");
}

// Runs the event loop until `done` answers true (checked every millisecond).
bool runUntil(const std::function<bool()>& done, int deadlineMs = 600000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    deadline.start(deadlineMs);
    loop.exec();
    return done();
}

const Libgit2GitService service;

void SwitchBranch_Zorvik(benchmark::State& state) {
    const QString clone = cloneFor(QStringLiteral("engine"));
    state.SetLabel(sizeLabel());
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = prepareSwitch(clone);
        const double before = bench::cpuMs(RUSAGE_SELF);
        state.ResumeTiming();
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(service.switchBranch(clone, target));
        loop.exec();
        state.PauseTiming();
        cpu += bench::cpuMs(RUSAGE_SELF) - before;
        try {
            watcher.waitForFinished();
        } catch (...) {
            state.SkipWithError("the switch failed");
        }
        if (currentBranch(clone) != target) state.SkipWithError("not on the new branch");
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

// `git switch` in the git program's clone, with `git status` after it when asked.
void gitSwitches(benchmark::State& state, bool thenStatus) {
    const QString clone = cloneFor(QStringLiteral("git"));
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = prepareSwitch(clone);
        const double before = bench::cpuMs(RUSAGE_CHILDREN);
        state.ResumeTiming();
        git(clone, {QStringLiteral("switch"), QStringLiteral("-q"), target});
        if (thenStatus) git(clone, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
        state.PauseTiming();
        cpu += bench::cpuMs(RUSAGE_CHILDREN) - before;
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

void SwitchBranch_Git(benchmark::State& state) { gitSwitches(state, false); }

// The workspace page of the engine's clone with a signed-in user (the switch's
// large-file step builds credentials) and the engine behind a recorder that counts
// the status computations.
struct PageWindow {
    test::SignedInCloud cloud;
    std::shared_ptr<test::RecordingGitService> engine =
        std::make_shared<test::RecordingGitService>(std::make_shared<Libgit2GitService>());
    std::unique_ptr<test::UiWindow> ui;
    RepoDetailPage* page = nullptr;

    explicit PageWindow(const QString& clone) {
        ui = std::make_unique<test::UiWindow>(std::vector<Override>{
            cloudAppProvider.overrideWithValue(cloud.app.get()),
            gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(engine)),
            secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<SecureStorage>(std::make_shared<MemorySecureStorage>()))});
        ui->container.watch(authStateProvider, ui->window.get(), [](const auto&) {});
        runUntil([&] {
            const AsyncValue<std::optional<cloud::CloudUser>> auth = ui->container.read(authStateProvider);
            return auth.valueOrNull() && auth.valueOrNull()->has_value();
        });
        ui->window->resize(1280, 800);
        ui->navigator->resize(1280, 800);
        const QString url = QStringLiteral("https://example.com/bench/switch.git");
        page = new RepoDetailPage(RepoEntry(RepoEntry::idFor(url), QStringLiteral("switch"), url,
                                            RepoEntry::providerOf(url)),
                                  clone);
        ui->navigator->push(page);
        runUntil([&] { return state().status() && !state().statusValue.isLoading(); });
        state()._switchMode(WorkMode::commit);
        quiet();
    }
    ~PageWindow() {
        ui->navigator->pop();
        test::pump(50);
    }

    RepoDetailPageState& state() const { return *page->state(); }
    int notices() const { return int(ui->container.read(messageLogProvider).size()); }
    bool shows(const QString& branch) const {
        const RepoStatus* status = state().status();
        return !state().busy && status && status->branch == branch && !state().statusValue.isLoading();
    }
    // Waits until nothing more happens: no reload running and none started by a
    // watcher report within two of its quiet periods.
    void quiet() {
        const int period = int(2 * RepoWatcher(QString(), [](bool) {}).debounce().count());
        for (;;) {
            runUntil([&] { return !state().busy && !state().statusValue.isLoading(); });
            const int before = engine->calls(QStringLiteral("status"));
            test::pump(period);
            if (engine->calls(QStringLiteral("status")) == before && !state().statusValue.isLoading()) return;
        }
    }
};

void SwitchOnPage_Zorvik(benchmark::State& state) {
    const QString clone = cloneFor(QStringLiteral("engine"));
    state.SetLabel(sizeLabel());
    PageWindow w(clone);
    bench::StallProbe probe;
    double cpu = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = prepareSwitch(clone);
        w.quiet();
        w.engine->resetCounts();
        const int notices = w.notices();
        const double before = bench::cpuMs(RUSAGE_SELF);
        probe.start();
        state.ResumeTiming();
        w.state()._sidebarActions().onCheckout(CommitRef{target, RefKind::localBranch, false});
        runUntil([&] { return w.notices() > notices && w.shows(target); });
        state.PauseTiming();
        cpu += bench::cpuMs(RUSAGE_SELF) - before;
        // The watcher's reload comes after; it counts for the stall and the status runs.
        w.quiet();
        probe.stop();
        runs += w.engine->calls(QStringLiteral("status"));
        if (currentBranch(clone) != target || !w.shows(target)) state.SkipWithError("the page does not show the new branch");
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["max_stall_ms"] = probe.slowestMs();
    state.counters["stall_cpu_ms"] = probe.busiestCpuMs();
    state.counters["status_runs"] = runs / n;
}

void SwitchOnPage_Git(benchmark::State& state) { gitSwitches(state, true); }

BENCHMARK(SwitchBranch_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(SwitchBranch_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(SwitchOnPage_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(SwitchOnPage_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    return bench::widgetBenchMain(argc, argv, {},
                                  {{"UI stall (max ms)", "max_stall_ms"},
                                   {"UI stall, own work (processor ms)", "stall_cpu_ms"},
                                   {"status computations", "status_runs"}});
}
