// The change lists and the hunk buttons at size: a 100,000-file tree with 5,000
// changes (filling, refilling after a reload, paging through), a 5,000-line diff
// with 200 hunks (scrolling with the buttons moving), and staging one hunk (the
// engine against `git apply --cached` of the same hunk, and the longest stall of
// the UI thread until the lists show the new status).

#include "bench/widget_bench_main.h"

#include "core/git/libgit2_git_service.h"
#include "core/git/git_service_provider.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/ui/keyboard_list.h"
#include "features/diff/diff_view.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/change_lists.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace zorvik {
namespace {

constexpr int kFiles = 100000;
constexpr int kFolders = 1000;

QString fileName(int n) {
    return QStringLiteral("d%1/f%2.txt").arg(n % kFolders, 4, 10, QChar(u'0')).arg(n, 6, 10, QChar(u'0'));
}

// 40 lines; a change to lines 5 and 30 gives two hunks.
QByteArray content(int n, bool changed) {
    QByteArray text;
    for (int i = 1; i <= 40; ++i) {
        text += "file " + QByteArray::number(n) + " line " + QByteArray::number(i);
        if (changed && (i == 5 || i == 30)) text += " changed";
        text += '\n';
    }
    return text;
}

// 2,500 staged and 2,000 unstaged modifications and 500 new files.
QString changedTree() {
    return bench::ensureRepository(
        QStringLiteral("changes-100k-5000"),
        [](test::FastImport& s) {
            QList<test::FastImport::FileChange> files;
            files.reserve(kFiles);
            for (int n = 0; n < kFiles; ++n) files.append({fileName(n), content(n, false)});
            s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("tree"), 1500000000, {}, files);
        },
        [](const QString& path) {
            bench::git(path, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
            QStringList staged;
            for (int k = 0; k < 4500; ++k) {
                const int n = k * (kFiles / 4500);
                QFile file(path + u'/' + fileName(n));
                file.open(QIODevice::WriteOnly);
                file.write(content(n, true));
                if (k < 2500) staged << fileName(n);
            }
            for (int k = 0; k < staged.size(); k += 500) {
                bench::git(path, QStringList{QStringLiteral("add"), QStringLiteral("--")} + staged.mid(k, 500));
            }
            // New files in folders that hold tracked files are listed one by one.
            for (int k = 0; k < 500; ++k) {
                QFile file(path + QStringLiteral("/d%1/new%2.txt").arg(k * 2, 4, 10, QChar(u'0')).arg(k));
                file.open(QIODevice::WriteOnly);
                file.write("new\n");
            }
        });
}

const Libgit2GitService& engine() {
    static const Libgit2GitService service;
    return service;
}

const RepoStatus& treeStatus() {
    static const RepoStatus status = test::await(engine().status(changedTree()));
    return status;
}

// A window holding one list, as the wide changes column shows it.
struct ListWindow {
    QWidget window;
    ChangeLists* lists;
    ChangeListState state;
    explicit ListWindow(ChangeListActions actions = {}) {
        new LocalizationScope(&window, QLocale(QStringLiteral("en")));
        lists = new ChangeLists(true, std::move(actions), &window);
        window.resize(440, 900);
        lists->resize(440, 900);
        window.show();
        QApplication::processEvents();
    }
    // What a frame costs: the new rows, their layout and one paint.
    void show(const ChangeListState& next) {
        state = next;
        lists->setState(state);
        lists->view()->doItemsLayout();
        lists->view()->viewport()->repaint();
    }
};

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// The slowest step and the step that 99 % of the steps stay under, by wall time and
// by the UI thread's processor time ("_cpu_ms").
void frameCounters(benchmark::State& state, std::vector<double> frames, std::vector<double> cpu) {
    if (frames.empty()) return;
    const auto percentile = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, size_t(double(values.size()) * 0.99))];
    };
    state.counters["p99_frame_ms"] = percentile(frames);
    state.counters["max_frame_ms"] = frames.back();
    state.counters["p99_frame_cpu_ms"] = percentile(cpu);
    state.counters["max_frame_cpu_ms"] = cpu.back();
    state.counters["steps"] = double(frames.size());
}

void ListsFill(benchmark::State& state) {
    ChangeListState full;
    full.status = treeStatus();
    if (full.status.changes.size() != 5000) state.SkipWithError("the tree does not have 5,000 changes");
    state.SetLabel("5,000 changes in 100,000 files");
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<ListWindow>();
        state.ResumeTiming();
        const double before = bench::threadCpuMs();
        window->show(full);
        cpu += bench::threadCpuMs() - before;
        benchmark::DoNotOptimize(window->lists->model()->rowCount());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["ui_cpu_ms"] = cpu / double(state.iterations());
}

// A reload in which one file left the lists and another came: the rows move in
// place, the scroll position and the selection stay.
void ListsRefill(benchmark::State& state) {
    ChangeListState a;
    a.status = treeStatus();
    ChangeListState b = a;
    b.status.changes.removeAt(100);
    b.status.changes.append(FileChange{QStringLiteral("d0000/zz-new.txt"), FileChangeKind::untracked, false});
    a.selected = b.selected = a.status.changes[2600];
    ListWindow window;
    window.show(a);
    QScrollBar* bar = window.lists->view()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    bool flip = false;
    state.SetLabel("5,000 changes, one gone and one new");
    const double before = bench::threadCpuMs();
    for (auto _ : state) {
        window.show(flip ? a : b);
        flip = !flip;
    }
    state.counters["ui_cpu_ms"] = (bench::threadCpuMs() - before) / double(state.iterations());
    if (std::abs(bar->value() - kept) > 2 * ChangeListDelegate::changeHeight) state.SkipWithError("the list jumped");
}

// Page Down through the whole keyboard order: each step selects a row, scrolls it
// into view and paints; the slowest step is the counter "max_frame_ms".
void ListsPaging(benchmark::State& state) {
    ListWindow* windowRef = nullptr;
    ChangeListActions actions;
    actions.openDiff = [&](const FileChange& change) {
        ChangeListState next = windowRef->state;
        next.selected = change;
        windowRef->lists->setState(next);
        windowRef->state = next;
    };
    ListWindow window(actions);
    windowRef = &window;
    ChangeListState full;
    full.status = treeStatus();
    window.show(full);
    KeyboardList* keys = window.lists->keyboardList();
    std::vector<double> frames;
    std::vector<double> cpu;
    state.SetLabel("5,000 changes, Page Down to the end");
    for (auto _ : state) {
        ChangeListState reset = window.state;
        reset.selected.reset();
        window.show(reset);
        const int count = keys->itemCount();
        for (int i = 0; i < count; i += KeyboardList::pageStep) {
            QElapsedTimer timer;
            timer.start();
            const double before = bench::threadCpuMs();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            keys->handleKey(key);
            window.lists->view()->viewport()->repaint();
            cpu.push_back(bench::threadCpuMs() - before);
            frames.push_back(msSince(timer));
        }
    }
    frameCounters(state, frames, cpu);
}

// 5,000 lines with 200 hunks in one working-tree file.
QString longDiffRepository() {
    return bench::ensureRepository(
        QStringLiteral("diff-200-hunks"),
        [](test::FastImport& s) {
            QByteArray text;
            for (int i = 1; i <= 5000; ++i) text += "line " + QByteArray::number(i) + '\n';
            s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("long"), 1500000000, {},
                     {{QStringLiteral("long.txt"), text}});
        },
        [](const QString& path) {
            bench::git(path, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
            QByteArray text;
            for (int i = 1; i <= 5000; ++i) {
                text += "line " + QByteArray::number(i) + (i % 25 == 12 ? " changed" : "") + '\n';
            }
            QFile file(path + QStringLiteral("/long.txt"));
            file.open(QIODevice::WriteOnly);
            file.write(text);
        });
}

// Scrolling the diff by one step at a time from top to bottom; the buttons move
// with each step. The slowest step is "max_frame_ms".
void DiffScroll(benchmark::State& state) {
    const QString repo = longDiffRepository();
    auto git = std::make_shared<Libgit2GitService>();
    ProviderContainer container({gitServiceProvider.overrideWithValue(git)});
    QWidget window;
    container.attachTo(&window);
    new LocalizationScope(&window, QLocale(QStringLiteral("en")));
    DiffViewConfig config;
    config.storedClonePath = repo;
    config.filePath = QStringLiteral("long.txt");
    config.hunksAllowed = true;
    auto* view = new DiffView(config, &window);
    window.resize(900, 800);
    view->resize(900, 800);
    window.show();
    if (!test::waitUntil([&] { return !view->isLoading(); }, 60000) || !view->hunkButtonsOn()) {
        state.SkipWithError("the diff did not load");
        return;
    }
    QScrollBar* bar = view->text()->verticalScrollBar();
    int hunks = 0;
    for (const DiffRow& row : view->text()->rows()) hunks += row.kind == DiffRow::Kind::hunk;
    state.SetLabel(QStringLiteral("%1 hunks").arg(hunks).toStdString());
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        bar->setValue(0);
        QApplication::processEvents();
        while (bar->value() < bar->maximum()) {
            QElapsedTimer timer;
            timer.start();
            const double before = bench::threadCpuMs();
            bar->setValue(bar->value() + bar->singleStep() * 3);
            view->text()->viewport()->repaint();
            cpu.push_back(bench::threadCpuMs() - before);
            frames.push_back(msSince(timer));
        }
        if (view->visibleHunkButtons().isEmpty()) state.SkipWithError("no buttons at the end");
    }
    frameCounters(state, frames, cpu);
}

// One hunk of one file in the big tree; the index goes back after each run.
QString unstagedFile() {
    // The 2,501st change is the first unstaged modification.
    return fileName(2500 * (kFiles / 4500));
}

void resetIndexOf(const QString& path, const QString& file) {
    bench::git(path, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--"), file});
}

void StageHunk_Zorvik(benchmark::State& state) {
    const QString path = changedTree();
    const QString file = unstagedFile();
    const QList<FileDiff> diffs = test::await(engine().diff(path, file, false));
    if (diffs.size() != 1 || diffs[0].hunks.size() != 2) {
        state.SkipWithError("no two-hunk diff");
        return;
    }
    const QByteArray identity = diffs[0].hunks[1].identity;
    state.SetLabel("1 hunk, 100,000 files");
    // The processor time of the engine call alone (every thread of this process),
    // not of the git run that puts the index back.
    double cpu = 0;
    for (auto _ : state) {
        const double before = bench::cpuMs(RUSAGE_SELF);
        test::await(engine().stageHunk(path, file, 1, identity));
        cpu += bench::cpuMs(RUSAGE_SELF) - before;
        state.PauseTiming();
        resetIndexOf(path, file);
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

void StageHunk_Git(benchmark::State& state) {
    const QString path = changedTree();
    const QString file = unstagedFile();
    // The second hunk alone, as a patch git applies to the index.
    const QString diff = QString::fromUtf8(bench::git(path, {QStringLiteral("diff"), QStringLiteral("--"), file}));
    const qsizetype first = diff.indexOf(QStringLiteral("\n@@"));
    const qsizetype second = diff.indexOf(QStringLiteral("\n@@"), first + 1);
    const QString patch = diff.left(first + 1) + diff.mid(second + 1);
    const QString patchFile = path + QStringLiteral("/.git/zorvik-hunk.patch");
    {
        QFile out(patchFile);
        out.open(QIODevice::WriteOnly);
        out.write(patch.toUtf8());
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = bench::cpuMs(RUSAGE_CHILDREN);
        bench::git(path, {QStringLiteral("apply"), QStringLiteral("--cached"), patchFile});
        cpu += bench::cpuMs(RUSAGE_CHILDREN) - before;
        state.PauseTiming();
        resetIndexOf(path, file);
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

// From the click on a hunk button until the lists show the status after it: the
// longest time the UI thread did not come back to its event loop ("max_stall_ms"),
// and the whole time; beside them the UI thread's processor time in that longest gap
// ("max_stall_cpu_ms") and the most it spent in any one gap ("busiest_gap_cpu_ms").
void StageHunkStall(benchmark::State& state) {
    const QString path = changedTree();
    const QString file = unstagedFile();
    auto git = std::make_shared<Libgit2GitService>();
    ProviderContainer container({gitServiceProvider.overrideWithValue(git)});
    QWidget window;
    container.attachTo(&window);
    new LocalizationScope(&window, QLocale(QStringLiteral("en")));
    auto* lists = new ChangeLists(true, {}, &window);
    lists->setGeometry(0, 0, 440, 900);
    int statusSeen = 0;
    auto* statusWatch = new Watcher(container, &window, [&](Watcher& w) {
        const AsyncValue<RepoStatus> value = w.watch(repoStatusProvider(path));
        if (!value.hasValue()) return;
        ChangeListState next;
        next.status = value.value();
        lists->setState(next);
        ++statusSeen;
    });
    Q_UNUSED(statusWatch);
    DiffViewConfig config;
    config.storedClonePath = path;
    config.filePath = file;
    config.hunksAllowed = true;
    auto* view = new DiffView(config, &window);
    view->setGeometry(440, 0, 800, 900);
    window.resize(1240, 900);
    window.show();
    if (!test::waitUntil([&] { return !view->isLoading() && statusSeen > 0; }, 120000)) {
        state.SkipWithError("nothing loaded");
        return;
    }
    bench::StallProbe probe;
    state.SetLabel("1 hunk, 5,000 changes in 100,000 files");
    for (auto _ : state) {
        const int seen = statusSeen;
        const QList<QPushButton*> buttons = view->visibleHunkButtons();
        if (buttons.isEmpty()) {
            state.SkipWithError("no button");
            break;
        }
        probe.start();
        buttons.first()->click();
        test::waitUntil([&] { return !view->isBusy() && statusSeen > seen; }, 120000);
        probe.stop();
        state.PauseTiming();
        resetIndexOf(path, file);
        container.invalidate(repoStatusProvider(path));
        container.invalidate(fileDiffsProvider({path, file, false}));
        test::waitUntil([&] { return statusSeen > seen + 1 && !view->visibleHunkButtons().isEmpty(); }, 120000);
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = probe.slowestMs();
    state.counters["max_stall_cpu_ms"] = probe.slowestCpuMs();
    state.counters["busiest_gap_cpu_ms"] = probe.busiestCpuMs();
}

BENCHMARK(ListsFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(ListsRefill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(ListsPaging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(DiffScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(StageHunk_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(StageHunk_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(StageHunkStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zorvik

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
