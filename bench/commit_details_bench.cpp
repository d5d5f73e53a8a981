// The commit details screens on large generated repositories: listing the files of a
// commit that changes 10,000 of them (beside `git show --numstat`), the first paint of
// that list, of the blame of a 3,000-line file and of a 5,000-line diff, and scrolling
// the blame by one viewport. Paint figures are wall time of the UI thread on the
// offscreen platform; the rows (ours beside git) end the output.
#include "widget_bench_main.h"

#include "core/git/libgit2_git_service.h"
#include "core/state/provider_container.h"
#include "core/theme/app_theme.h"
#include "features/diff/diff_view.h"
#include "features/history/commit_file_list.h"
#include "features/history/file_history_page.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>

#include <chrono>
#include <memory>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;

namespace {

using bench::blameRepository;
using bench::ensureRepository;
using bench::git;
using bench::measure;

const Libgit2GitService service;

// 10,000 files in 100 folders, then one commit that changes every one of them.
QString manyFilesRepository() {
    return ensureRepository(u"files-10k"_s, [](test::FastImport& s) {
        QList<test::FastImport::FileChange> first, second;
        for (int i = 0; i < 10000; ++i) {
            const QString path = u"d%1/file%2.txt"_s.arg(i % 100).arg(i);
            QByteArray text;
            for (int l = 0; l < 8; ++l) text += "line " + QByteArray::number(l) + " of " + QByteArray::number(i) + '\n';
            first.append({path, text});
            second.append({path, text.replace("line 3 ", "LINE 3 ") + "added\n"});
        }
        const int root = s.commit(u"refs/heads/main"_s, u"ten thousand files"_s, 1500000000, {}, first);
        s.commit(u"refs/heads/main"_s, u"change them all"_s, 1500000060, {root}, second);
    });
}

// A file of 2,500 lines whose every line the second commit rewrites: a diff of
// 5,000 lines in one hunk.
QString longDiffRepository() {
    return ensureRepository(u"diff-5k"_s, [](test::FastImport& s) {
        QByteArray before, after;
        for (int i = 0; i < 2500; ++i) {
            before += "    value_" + QByteArray::number(i) + " = compute(" + QByteArray::number(i) + ");\n";
            after += "    value_" + QByteArray::number(i) + " = compute(" + QByteArray::number(i * 7) + ", cache);\n";
        }
        const int root = s.commit(u"refs/heads/main"_s, u"before"_s, 1500000000, {}, {{u"code.cpp"_s, before}});
        s.commit(u"refs/heads/main"_s, u"after"_s, 1500000060, {root}, {{u"code.cpp"_s, after}});
    });
}

QString headOf(const QString& repo) {
    return QString::fromLatin1(git(repo, {u"rev-parse"_s, u"HEAD"_s}).trimmed());
}

// One window with its provider container and language, as the root component sets
// them up.
struct Window {
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    Window() {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(u"en"_s));
        window->resize(900, 760);
        window->show();
    }
    // Keeps a provider's value cached for the whole benchmark and waits for it.
    template <typename P>
    void keep(const P& provider) {
        subscriptions.push_back(container.subscribe(provider, [] {}));
        test::await(container.future(provider));
    }
    // Runs `before`, places `widget` in the window, lets it build until `ready` and
    // paints it once; answers the wall time in seconds.
    template <typename Before, typename Ready>
    double firstPaint(QWidget* widget, Before before, Ready ready) {
        const auto start = std::chrono::steady_clock::now();
        before();
        widget->setParent(window.get());
        widget->setGeometry(window->rect());
        widget->show();
        while (!ready()) QCoreApplication::processEvents();
        // Rendering into an image paints every row in view, whatever the window
        // system does with the window.
        benchmark::DoNotOptimize(widget->grab());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::vector<ProviderContainer::Subscription> subscriptions;
};

void CommitFiles10k_Zorvik(benchmark::State& state) {
    const QString repo = manyFilesRepository();
    const QString head = headOf(repo);
    state.SetLabel("10,000 files");
    measure(state, RUSAGE_SELF, [&] {
        const QList<CommitFile> files = test::await(service.commitFiles(repo, head));
        if (files.size() != 10000) state.SkipWithError("unexpected file count");
        benchmark::DoNotOptimize(files);
    });
}

void CommitFiles10k_Git(benchmark::State& state) {
    const QString repo = manyFilesRepository();
    measure(state, RUSAGE_CHILDREN, [&] {
        const QByteArray out = git(repo, {u"show"_s, u"--numstat"_s, u"--format="_s, u"HEAD"_s});
        benchmark::DoNotOptimize(out);
    });
}

void FileListFirstPaint(benchmark::State& state) {
    const QString repo = manyFilesRepository();
    Window w;
    CommitFileListConfig config;
    config.storedClonePath = repo;
    config.commit.id = headOf(repo);
    config.commit.parents << u"0"_s;
    config.navigable = true;
    w.keep(commitFilesProvider({repo, config.commit.id}));
    // A running application has its fonts and glyphs loaded: one list before the measured ones.
    {
        auto* warm = new CommitFileList(config);
        w.firstPaint(warm, [] {}, [&] { return !warm->isLoading(); });
        delete warm;
    }
    for (auto _ : state) {
        auto* list = new CommitFileList(config);
        state.SetIterationTime(w.firstPaint(list, [] {}, [&] { return !list->isLoading(); }));
        if (list->files().size() != 10000) state.SkipWithError("the list is not complete");
        state.PauseTiming();
        delete list;
        state.ResumeTiming();
    }
}

// The blame of the 3,000-line file, loaded once, and a window to show it in.
struct BlameBench {
    QString repo = blameRepository();
    CommitNode commit;
    QList<BlameLine> lines;
    Window w;
    BlameBench() {
        commit.id = headOf(repo);
        lines = test::await(service.blame(repo, u"big.txt"_s, commit.id));
    }
    // A tab that shows the lines, painted once; answers the wall time in seconds.
    double show(BlameTab*& tab) {
        tab = new BlameTab(repo, u"big.txt"_s, commit);
        BlameTab* shown = tab;
        return w.firstPaint(tab, [&] { shown->showLines(lines); }, [] { return true; });
    }
};

void BlameFirstPaint(benchmark::State& state) {
    BlameBench b;
    // A running application has its fonts and glyphs loaded: one tab before the measured ones.
    BlameTab* tab = nullptr;
    b.show(tab);
    delete tab;
    for (auto _ : state) {
        // From the loaded lines on: the list is set up and painted.
        state.SetIterationTime(b.show(tab));
        state.PauseTiming();
        delete tab;
        state.ResumeTiming();
    }
}

void BlameScrollViewport(benchmark::State& state) {
    BlameBench b;
    BlameTab* tab = nullptr;
    b.show(tab);
    QListView* list = tab->list();
    QScrollBar* bar = list->verticalScrollBar();
    const int step = list->viewport()->height();
    state.SetLabel(std::to_string(step) + " px viewport");
    for (auto _ : state) {
        const int next = bar->value() + step > bar->maximum() ? 0 : bar->value() + step;
        const auto start = std::chrono::steady_clock::now();
        bar->setValue(next);
        benchmark::DoNotOptimize(list->viewport()->grab());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void DiffFirstPaint(benchmark::State& state) {
    const QString repo = longDiffRepository();
    Window w;
    DiffViewConfig config;
    config.storedClonePath = repo;
    config.filePath = u"code.cpp"_s;
    config.commitId = headOf(repo);
    w.keep(commitFileDiffsProvider({repo, *config.commitId, config.filePath}));
    // A running application has its fonts and glyphs loaded: one view before the measured ones.
    {
        auto* warm = new DiffView(config);
        w.firstPaint(warm, [] {}, [&] { return !warm->isLoading(); });
        delete warm;
    }
    for (auto _ : state) {
        auto* view = new DiffView(config);
        state.SetIterationTime(w.firstPaint(view, [] {}, [&] { return !view->isLoading(); }));
        if (view->text()->rows().size() != 5001) state.SkipWithError("not a diff of 5,000 lines");
        state.PauseTiming();
        delete view;
        state.ResumeTiming();
    }
}

BENCHMARK(CommitFiles10k_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CommitFiles10k_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FileListFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BlameFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BlameScrollViewport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(DiffFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
