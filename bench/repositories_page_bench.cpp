// The repository list with 500 registry entries, 100 of them cloned on this device:
// page creation to the first painted frame, one search keystroke (filter, relayout,
// paint), and scroll frames. Beside them, the rows in view settling their clone
// health and sync line, paired with the git program reading the same clones' branch
// state. Reports how many clone streams, health and summary members live at rest.
// Runs on Qt's offscreen platform unless another one is set.
#include "bench/widget_bench_main.h"
#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "core/state/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/ui/navigator.h"
#include "core/ui/sync_line.h"
#include "features/repo_list/repositories_page.h"
#include "features/repositories/registry_documents.h"
#include "features/repositories/repo_providers.h"
#include "features/repositories/repository_providers.h"
#include "features/update/update_notice.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <memory>

using namespace zorvik;
using namespace zorvik::bench;
namespace fields = zorvik::registry_documents;

namespace {

constexpr int kEntries = 500;
constexpr int kCloned = 100;

QString entryName(int i) {
    return QStringLiteral("repo-%1").arg(i, 3, 10, QLatin1Char('0'));
}

// One signed-in device over a database with the registry, the clones made by the git
// program from one small origin; built once for the whole program.
struct Registry {
    test::CloudSandbox sandbox;
    test::TempDir settings;
    test::TempDir clones;
    QString uid;
    QString deviceId;
    std::unique_ptr<cloud::CloudApp> app;
    QStringList clonePaths;  // by entry index; empty when not cloned

    Registry() {
        uid = sandbox.createUser(QStringLiteral("ada@example.com"));
        app = sandbox.app();
        test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.com"));
        deviceId = test::await(loadDeviceIdentity(settings.path())).id();
        const QString origin = clones.file(QStringLiteral("origin"));
        QDir().mkpath(origin);
        git(origin, {"init", "-q", "-b", "main"});
        git(origin, {"-c", "user.name=A", "-c", "user.email=a@example.org", "commit", "-q", "--allow-empty", "-m", "one"});
        for (int i = 0; i < kEntries; ++i) {
            const QString name = entryName(i);
            sandbox.admin().setDocument(fields::collectionPath(uid) + QLatin1Char('/') + name,
                                        {{fields::name, name},
                                         {fields::remoteUrl, "https://github.com/ada/" + name},
                                         {fields::provider, "github"}});
            QString path;
            if (i % (kEntries / kCloned) == 0) {
                path = clones.file(name);
                git(clones.path(), {"clone", "-q", "--local", origin, name});
                git(path, {"-c", "user.name=A", "-c", "user.email=a@example.org", "commit", "-q", "--allow-empty",
                           "-m", "ahead"});
                sandbox.admin().setDocument(
                    fields::collectionPath(uid) + QLatin1Char('/') + name + QStringLiteral("/clones/") + deviceId,
                    {{fields::path, path}});
            }
            clonePaths << path;
        }
    }

    static Registry& shared() {
        static Registry registry;
        return registry;
    }
};

// A window as the root component sets it up, 1000 by 800 pixels, with the page as
// the navigator's root once open() runs.
struct PageWindow {
    Registry& registry = Registry::shared();
    ProviderContainer container{std::vector<Override>{
        cloudAppProvider.overrideWithValue(registry.app.get()),
        deviceIdentityProvider.overrideWith([folder = registry.settings.path()](Ref) { return loadDeviceIdentity(folder); }),
        availableUpdateProvider.overrideWithValue(std::optional<QString>())}};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Navigator* navigator;
    RepositoriesPage* page = nullptr;

    PageWindow() {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QStringLiteral("en")));
        navigator = new Navigator(window.get());
        navigator->setRoot(new QWidget);
        window->resize(1000, 800);
        navigator->resize(1000, 800);
        window->show();
        // The device id and the user are known before the first page, as in the app.
        test::await(container.future(deviceIdentityProvider));
    }

    // From creating the page to its first frame with rows painted.
    void open() {
        page = new RepositoriesPage(container);
        navigator->setRoot(page);
        while (page->list()->entries().size() != kEntries) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        window->repaint();
    }

    // Whether every built row with a clone shows its sync line.
    bool rowsSettled() const {
        for (RepoTile* tile : page->list()->tiles()) {
            if (!tile->state().clone) {
                if (!registry.clonePaths[tile->entry().name().mid(5).toInt()].isEmpty()) return false;
                continue;
            }
            if (!tile->state().summary) return false;
        }
        return true;
    }

    // Opens the page, waits until its rows show their clones and answers the stored
    // paths of the clones among the built rows.
    QStringList settledClones() {
        open();
        test::waitUntil([&] { return rowsSettled(); });
        QStringList paths;
        for (RepoTile* tile : page->list()->tiles()) {
            if (tile->state().clone) paths << tile->state().clone->path;
        }
        return paths;
    }

    // Members that exist at rest, after the disposals of one turn.
    void countLive(benchmark::State& state) {
        test::pump(100);
        int streams = 0, health = 0, summaries = 0;
        for (int i = 0; i < kEntries; ++i) {
            if (container.contains(repoCloneProvider(entryName(i)))) ++streams;
            const QString& path = registry.clonePaths[i];
            if (path.isEmpty()) continue;
            if (container.contains(cloneHealthProvider(path))) ++health;
            if (container.contains(repoSummaryProvider(path))) ++summaries;
        }
        state.counters["rows_built"] = double(page->list()->tiles().size());
        state.counters["rows_in_view"] =
            double(page->list()->viewport()->height()) / double(page->list()->rowHeight());
        state.counters["clone_streams"] = streams;
        state.counters["health_members"] = health;
        state.counters["summary_members"] = summaries;
    }
};

// What the application's event loop does between two frames, deferred deletions
// included (a bare processEvents outside a running loop leaves those).
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void PageFirstFrame(benchmark::State& state) {
    PageWindow w;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w.open();
        state.SetIterationTime(elapsedMs(start) / 1e3);
        state.PauseTiming();
        // The next page starts without the previous one's subscriptions.
        w.navigator->setRoot(new QWidget);
        test::pump(20);
        state.ResumeTiming();
    }
    w.open();
    test::waitUntil([&] { return w.rowsSettled(); });
    w.countLive(state);
}

// The rows in view until each clone shows its health and sync line: the engine's
// checks of the built rows, fresh each time.
void RowsSettled_Zorvik(benchmark::State& state) {
    PageWindow w;
    const QStringList paths = w.settledClones();
    const int clonesInView = int(paths.size());
    measure(state, RUSAGE_SELF, [&] {
        w.page->_recheckClones();
        // The invalidated members recompute in the next turn; each future waits for
        // the new outcome.
        QCoreApplication::processEvents();
        for (const QString& path : paths) {
            test::await(w.container.future(cloneHealthProvider(path)));
            test::await(w.container.future(repoSummaryProvider(path)));
        }
        test::waitUntil([&] { return w.rowsSettled(); });
    });
    state.SetLabel(std::to_string(clonesInView) + " clones in view of 500 entries");
}

// The git program reading the branch state (branch, upstream, ahead and behind) of
// the same clones.
void RowsSettled_Git(benchmark::State& state) {
    PageWindow w;
    const QStringList paths = w.settledClones();
    measure(state, RUSAGE_CHILDREN, [&] {
        for (const QString& path : paths) {
            benchmark::DoNotOptimize(git(path, {"status", "--porcelain=v2", "--branch", "--untracked-files=no"}));
        }
    });
}

// One keystroke in the search field: the filter, the new rows and the painted list.
void SearchKeystroke(benchmark::State& state) {
    PageWindow w;
    w.open();
    auto* search = w.page->findChild<QLineEdit*>(QStringLiteral("repoListSearch"));
    search->setFocus();
    bool typed = false;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (typed) {
            QTest::keyClick(search, Qt::Key_Backspace);
        } else {
            QTest::keyClick(search, Qt::Key_7);
        }
        w.page->list()->viewport()->repaint();
        state.SetIterationTime(elapsedMs(start) / 1e3);
        typed = !typed;
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    state.SetLabel("between all 500 and the 95 holding a 7");
}

// One frame of scrolling by 1/range(0) of a screen: new offset, rows built or
// dropped, the viewport painted.
void ScrollFrame(benchmark::State& state) {
    PageWindow w;
    w.open();
    QScrollBar* bar = w.page->list()->verticalScrollBar();
    const int step = std::max(1, bar->pageStep() / int(state.range(0)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int next = bar->value() + step;
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        w.page->list()->viewport()->repaint();
        state.SetIterationTime(elapsedMs(start) / 1e3);
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 1 ? "a whole screen per frame" : "1/" + std::to_string(state.range(0)) + " screen per frame");
    test::pump(100);
    w.countLive(state);
}

BENCHMARK(PageFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(RowsSettled_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(RowsSettled_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(SearchKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(ScrollFrame)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
