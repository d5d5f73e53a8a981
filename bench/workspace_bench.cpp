// The workspace page on a large working tree: 100,000 files in 5,000 folders, the tree
// of worktree_bench.cpp, here with 5,000 of its files modified. Opening the page must
// paint at once, with the status computed on the engine's worker: a probe on the UI
// thread records the longest stretch in which the event loop did not turn, and the
// page's own builds are timed. Beside it, the git program reading the same status.
// Ten reload requests while one status computation runs must start one more
// computation after it, not ten; beside that row, git reading the status twice.
// Saving a file to seeing its row in the change list, on that tree and on a
// repository of twenty files: the floor is the watcher's quiet period (400 ms) and
// one status computation, which git's row gives (400 ms plus git reading the status).
// The same with the save landing while a status computation runs that refreshes
// the index, against the same floor.
// Runs on Qt's offscreen platform unless another one is set. ZORVIK_BENCH_FILES
// makes the tree smaller (the changes stay one in twenty files).
#include "bench/widget_bench_main.h"
#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/watch/repo_watcher.h"
#include "core/state/provider_container.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/recording_git_service.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

using namespace zorvik;
using namespace zorvik::bench;

namespace {

int fileCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_FILES") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_FILES")
                                                           : 100000;
}

QString trackedFile(int k) {
    const int d = k / 20;
    return QStringLiteral("d%1/s%2/f%3.txt").arg(d / 100).arg(d % 100).arg(k % 20);
}

QString treePath;
QString smallPath;

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(content);
}

// The committed tree of worktree_bench.cpp (built here when that program has not
// built it yet; the same files, so both share it), then one in twenty files modified.
void prepareTree() {
    treePath = dataDir() + QStringLiteral("/worktree-%1").arg(fileCount());
    const QString marker = treePath + QStringLiteral("/.git/zorvik-bench-built");
    QDir root(treePath);
    if (!QFileInfo::exists(marker)) {
        QDir(treePath).removeRecursively();
        QDir().mkpath(treePath);
        std::fprintf(stderr, "building %d files under %s ...\n", fileCount(), qPrintable(treePath));
        git(treePath, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
        git(treePath, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
        for (int k = 0; k < fileCount(); ++k) {
            const QString file = root.filePath(trackedFile(k));
            if (k % 20 == 0) root.mkpath(QFileInfo(file).path());
            writeFile(file, QByteArray("content of file ") + QByteArray::number(k) + '\n');
        }
        QByteArray big;
        for (int i = 0; i < 5000; ++i) big += "line " + QByteArray::number(i) + '\n';
        writeFile(root.filePath(QStringLiteral("big.txt")), big);
        git(treePath, {QStringLiteral("add"), QStringLiteral("-A")});
        git(treePath, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("tree")});
        QFile(marker).open(QIODevice::WriteOnly);
    }
    git(treePath, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("main")});
    git(treePath, {QStringLiteral("clean"), QStringLiteral("-fdq")});
    for (int k = 0; k < fileCount(); k += 20) writeFile(root.filePath(trackedFile(k)), "modified content, longer\n");
    git(treePath, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});

    smallPath = dataDir() + QStringLiteral("/save-small");
    QDir(smallPath).removeRecursively();
    QDir().mkpath(smallPath);
    git(smallPath, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    for (int k = 0; k < 20; ++k) {
        writeFile(smallPath + QStringLiteral("/f%1.txt").arg(k), QByteArray("small file ") + QByteArray::number(k) + '\n');
    }
    git(smallPath, {QStringLiteral("add"), QStringLiteral("-A")});
    git(smallPath, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("small")});
}

int changeCount() {
    return (fileCount() + 19) / 20;
}

struct PageWindow {
    std::shared_ptr<test::RecordingGitService> git;
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Navigator* navigator;
    RepoDetailPage* page = nullptr;

    PageWindow() : PageWindow(nullptr) {}
    explicit PageWindow(std::shared_ptr<test::RecordingGitService> engine)
        : git(engine ? std::move(engine)
                     : std::make_shared<test::RecordingGitService>(std::make_shared<Libgit2GitService>())),
          container({gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git))}) {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QStringLiteral("en")));
        navigator = new Navigator(window.get());
        navigator->setRoot(startPage());
        window->resize(1280, 800);
        navigator->resize(1280, 800);
        window->show();
        // What the application's start did before any workspace opens (the font database,
        // the icon font and its table) is not the page's to pay.
        test::pump(50);
    }
    // In place of the repository list the application starts with: a text and an icon.
    static QWidget* startPage() {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addWidget(new QLabel(QStringLiteral("Repositories"), page));
        column->addWidget(new MaterialIconLabel(QStringLiteral("folder"), 24, page));
        return page;
    }
    void open(const QString& path = treePath) {
        const QString url = QStringLiteral("https://example.com/bench/tree.git");
        page = new RepoDetailPage(RepoEntry(RepoEntry::idFor(url), QStringLiteral("tree"), url,
                                            RepoEntry::providerOf(url)),
                                  path);
        navigator->push(page);
        window->repaint();
    }
    bool statusShown() const {
        const RepoDetailPageState* state = page ? page->state() : nullptr;
        return state && state->status() && !state->statusValue.isLoading();
    }
    void close() {
        navigator->pop();
        test::pump(50);
        page = nullptr;
    }
};

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// From creating the page to the status on screen, with the first frame and the
// longest UI stall beside it.
void OpenPage_Zorvik(benchmark::State& state) {
    state.SetLabel(QStringLiteral("%1 files, %2 changes").arg(fileCount()).arg(changeCount()).toStdString());
    PageWindow w;
    StallProbe probe;
    StallProbe afterFrame;
    double firstFrame = 0, builds = 0;
    const double before = cpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        probe.start();
        w.open();
        firstFrame += elapsedMs(start);
        afterFrame.start();
        test::waitUntil([&] { return w.statusShown(); }, 600000);
        afterFrame.stop();
        state.SetIterationTime(elapsedMs(start) / 1e3);
        probe.stop();
        builds += w.page->state()->builds();
        if (int(w.page->state()->status()->changes.size()) != changeCount()) state.SkipWithError("unexpected rows");
        state.PauseTiming();
        w.close();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    const double longest = probe.slowestMs();
    state.counters["cpu_ms"] = (cpuMs(RUSAGE_SELF) - before) / n;
    state.counters["first_frame_ms"] = firstFrame / n;
    state.counters["stall_after_first_frame_ms"] = afterFrame.slowestMs();
    state.counters["longest_ui_stall_ms"] = longest;
    // The UI thread's own processor time, which a loaded machine does not stretch: in
    // the longest stall, and the most between two turns of its event loop.
    state.counters["longest_ui_stall_cpu_ms"] = probe.slowestCpuMs();
    state.counters["ui_cpu_per_turn_max_ms"] = probe.busiestCpuMs();
    state.counters["ui_cpu_per_turn_max_after_first_frame_ms"] = afterFrame.busiestCpuMs();
    state.counters["page_builds"] = builds / n;
    state.counters["stalled_over_50ms"] = longest > 50 ? 1 : 0;
}

void OpenPage_Git(benchmark::State& state) {
    measure(state, RUSAGE_CHILDREN,
            [&] { benchmark::DoNotOptimize(git(treePath, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")})); });
}

// Ten reload requests spread over the running computation of one status.
void TenReloads_Zorvik(benchmark::State& state) {
    state.SetLabel(QStringLiteral("%1 files, %2 changes").arg(fileCount()).arg(changeCount()).toStdString());
    PageWindow w;
    w.open();
    test::waitUntil([&] { return w.statusShown(); }, 600000);
    RepoDetailPageState& page = *w.page->state();
    StallProbe probe;
    double runs = 0;
    for (auto _ : state) {
        w.git->resetCounts();
        probe.start();
        page._invalidateStatus();
        test::waitUntil([&] { return page.statusValue.isLoading(); });
        for (int i = 0; i < 10; ++i) {
            page._invalidateStatus();
            test::pump(2);
        }
        test::waitUntil([&] { return w.statusShown() && w.git->calls(QStringLiteral("status")) >= 2; }, 600000);
        test::waitUntil([&] { return w.statusShown(); }, 600000);
        probe.stop();
        runs += w.git->calls(QStringLiteral("status"));
    }
    state.counters["status_runs"] = runs / double(state.iterations());
    state.counters["longest_ui_stall_ms"] = probe.slowestMs();
    state.counters["ui_cpu_per_turn_max_ms"] = probe.busiestCpuMs();
    if (runs != 2 * double(state.iterations())) state.SkipWithError("not exactly one more status computation");
    w.close();
}

void TenReloads_Git(benchmark::State& state) {
    measure(state, RUSAGE_CHILDREN, [&] {
        for (int i = 0; i < 2; ++i) {
            benchmark::DoNotOptimize(git(treePath, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")}));
        }
    });
}

// Setting up the page's file watcher on the tree, on the UI thread (one inotify watch
// per folder); part of opening the page.
void WatcherStart(benchmark::State& state) {
    state.SetLabel(QStringLiteral("%1 folders").arg(fileCount() / 20).toStdString());
    for (auto _ : state) {
        RepoWatcher watcher(treePath, [](bool) {});
        watcher.start();
        watcher.dispose();
    }
}

// The real engine, with the moments at which status computations start.
class TimedGitService : public test::RecordingGitService {
public:
    using RecordingGitService::RecordingGitService;
    QFuture<RepoStatus> status(const QString& path) const override {
        starts.push_back(std::chrono::steady_clock::now());
        return RecordingGitService::status(path);
    }
    mutable std::vector<std::chrono::steady_clock::time_point> starts;
};

// Saves a tracked file that has no change, the way an editor writes it in place, and
// waits for its row among the not-staged changes of the page's change list (commit
// mode of the wide layout). Between saves the file gets its content back and the page
// settles (no status computation for 1.5 s); that part is not timed.
void saveToRow(benchmark::State& state, const QString& repo, QStringList files) {
    state.SetLabel(repo == smallPath ? std::string("20 files, 1 change")
                                     : QStringLiteral("%1 files, %2 changes").arg(fileCount()).arg(changeCount()).toStdString());
    auto git = std::make_shared<TimedGitService>(std::make_shared<Libgit2GitService>());
    PageWindow w(git);
    w.open(repo);
    test::waitUntil([&] { return w.statusShown(); }, 600000);
    RepoDetailPageState& page = *w.page->state();
    page._switchMode(WorkMode::commit);
    // The page is quiet when no status computation started for a while and none runs:
    // the reloads that the page's own index refresh sets off are over.
    auto settle = [&] {
        for (int i = 0; i < 40; ++i) {
            const size_t before = git->starts.size();
            test::pump(1500);
            if (git->starts.size() == before && !page.statusValue.isLoading()) return;
        }
    };
    // The watcher starts on its own thread after the folder is resolved.
    test::waitUntil([&] { return page.watcher != nullptr; }, 60000);
    settle();
    auto rowShown = [&](const QString& file, bool shown) {
        auto* lists = w.page->findChild<ChangeLists*>();
        if (!lists || !lists->isVisible()) return false;
        bool found = false;
        for (const FileChange& change : lists->model()->notStagedList()) found = found || change.path == file;
        return found == shown;
    };
    double toFirstStatus = 0, statusRuns = 0, started = 0;
    int next = 0;
    for (auto _ : state) {
        const QString file = files[next++ % files.size()];
        const QString absolute = repo + u'/' + file;
        QFile f(absolute);
        f.open(QIODevice::ReadOnly);
        const QByteArray original = f.readAll();
        f.close();
        git->starts.clear();
        const auto saved = std::chrono::steady_clock::now();
        writeFile(absolute, original + "saved\n");
        if (!test::waitUntil([&] { return rowShown(file, true); }, 600000)) state.SkipWithError("the row never showed");
        state.SetIterationTime(elapsedMs(saved) / 1e3);
        state.PauseTiming();
        if (!git->starts.empty()) {
            toFirstStatus += std::chrono::duration<double, std::milli>(git->starts.front() - saved).count();
            ++started;
        }
        statusRuns += double(git->starts.size());
        writeFile(absolute, original);
        test::waitUntil([&] { return rowShown(file, false); }, 600000);
        settle();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    // Where the time goes: until the first status computation after the save starts
    // (the watcher's quiet period, the way to the page, and a computation still running
    // that the page waits for), over the saves that started one; and the computations
    // started per save (below 1: a computation that began before the save and read the
    // file after it showed the row).
    state.counters["to_first_status_ms"] = started > 0 ? toFirstStatus / started : 0;
    state.counters["status_runs"] = statusRuns / n;
    w.close();
}

// A save that lands while a status computation runs: a tracked file gets a new
// modification time with its content unchanged (as a build tool or a checkout
// leaves it), the watcher reports it, and as soon as the status that follows has
// started, another file is saved. That status refreshes the touched file's stat
// data and writes the index. Timed from the save to its row; the untimed rest as
// in saveToRow. Counted: the status computations per save, from the touch until
// the page is quiet again.
void saveToRowDuringStatus(benchmark::State& state, const QString& repo, QStringList files, QStringList touched) {
    state.SetLabel(repo == smallPath ? std::string("20 files, 1 change")
                                     : QStringLiteral("%1 files, %2 changes").arg(fileCount()).arg(changeCount()).toStdString());
    auto git = std::make_shared<TimedGitService>(std::make_shared<Libgit2GitService>());
    PageWindow w(git);
    w.open(repo);
    test::waitUntil([&] { return w.statusShown(); }, 600000);
    RepoDetailPageState& page = *w.page->state();
    page._switchMode(WorkMode::commit);
    auto settle = [&] {
        for (int i = 0; i < 40; ++i) {
            const size_t before = git->starts.size();
            test::pump(1500);
            if (git->starts.size() == before && !page.statusValue.isLoading()) return;
        }
    };
    test::waitUntil([&] { return page.watcher != nullptr; }, 60000);
    settle();
    auto rowShown = [&](const QString& file, bool shown) {
        auto* lists = w.page->findChild<ChangeLists*>();
        if (!lists || !lists->isVisible()) return false;
        bool found = false;
        for (const FileChange& change : lists->model()->notStagedList()) found = found || change.path == file;
        return found == shown;
    };
    double statusRuns = 0, landedDuring = 0, metadataReloads = 0;
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        git->resetCounts();
        const int k = next++;
        const QString file = files[k % files.size()];
        const QString absolute = repo + u'/' + file;
        QFile f(absolute);
        f.open(QIODevice::ReadOnly);
        const QByteArray original = f.readAll();
        f.close();
        git->starts.clear();
        QFile touch(repo + u'/' + touched[k % touched.size()]);
        touch.open(QIODevice::ReadWrite);
        touch.setFileTime(QDateTime::currentDateTime().addSecs(-3600 - k), QFileDevice::FileModificationTime);
        touch.close();
        test::waitUntil([&] { return !git->starts.empty(); }, 600000);
        state.ResumeTiming();
        const auto saved = std::chrono::steady_clock::now();
        writeFile(absolute, original + "saved\n");
        if (page.statusValue.isLoading()) ++landedDuring;
        if (!test::waitUntil([&] { return rowShown(file, true); }, 600000)) state.SkipWithError("the row never showed");
        state.SetIterationTime(elapsedMs(saved) / 1e3);
        state.PauseTiming();
        settle();
        statusRuns += double(git->starts.size());
        metadataReloads += double(git->calls(QStringLiteral("refs")));
        writeFile(absolute, original);
        test::waitUntil([&] { return rowShown(file, false); }, 600000);
        settle();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    // From the touch until quiet: the touch's status and one after the save is the floor (2).
    state.counters["status_runs"] = statusRuns / n;
    state.counters["saved_while_running"] = landedDuring / n;
    // Reloads of refs, branches, stashes and history, which only a change of git
    // metadata asks for: none is the floor.
    state.counters["metadata_reloads"] = metadataReloads / n;
    w.close();
}

// The floor: the watcher's quiet period and git reading the status once.
void saveToRowFloor(benchmark::State& state, const QString& repo) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(git(repo, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")}));
        state.SetIterationTime(0.4 + elapsedMs(start) / 1e3);
    }
}

QStringList smallFiles() {
    return {QStringLiteral("f3.txt"), QStringLiteral("f7.txt"), QStringLiteral("f11.txt")};
}

// Files of the large tree that the preparation left unchanged (it modifies every
// twentieth file, from the first).
QStringList largeFiles() {
    const auto unchanged = [](int k) { return trackedFile(k % 20 == 0 ? k + 1 : k); };
    return {unchanged(fileCount() / 2 + 1), unchanged(fileCount() / 3 + 8), unchanged(fileCount() - 2)};
}

void SaveToRowSmall_Zorvik(benchmark::State& state) {
    saveToRow(state, smallPath, smallFiles());
}
void SaveToRowSmall_Git(benchmark::State& state) {
    saveToRowFloor(state, smallPath);
}
void SaveToRow_Zorvik(benchmark::State& state) {
    saveToRow(state, treePath, largeFiles());
}
void SaveToRow_Git(benchmark::State& state) {
    saveToRowFloor(state, treePath);
}
void SaveDuringStatusToRowSmall_Zorvik(benchmark::State& state) {
    saveToRowDuringStatus(state, smallPath, smallFiles(), {QStringLiteral("f5.txt"), QStringLiteral("f9.txt")});
}
void SaveDuringStatusToRowSmall_Git(benchmark::State& state) {
    saveToRowFloor(state, smallPath);
}
void SaveDuringStatusToRow_Zorvik(benchmark::State& state) {
    saveToRowDuringStatus(state, treePath, largeFiles(), {trackedFile(fileCount() / 4 + 3), trackedFile(fileCount() / 5 + 7)});
}
void SaveDuringStatusToRow_Git(benchmark::State& state) {
    saveToRowFloor(state, treePath);
}

BENCHMARK(WatcherStart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenPage_Zorvik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(OpenPage_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TenReloads_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(TenReloads_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(SaveToRowSmall_Zorvik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveToRowSmall_Git)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveToRow_Zorvik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveToRow_Git)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveDuringStatusToRowSmall_Zorvik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveDuringStatusToRowSmall_Git)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveDuringStatusToRow_Zorvik)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(SaveDuringStatusToRow_Git)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    return widgetBenchMain(argc, argv, prepareTree, {{"longest UI stall (ms)", "longest_ui_stall_ms"},
                                                    {"UI thread processor ms per turn, max", "ui_cpu_per_turn_max_ms"},
                                                    {"status computations per run", "status_runs"}});
}
