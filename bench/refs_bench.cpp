// Refs: the ref tree on its own, the engine's ref and branch listings beside git's
// for-each-ref over the same repository, and the screens over it: the sidebar's
// first build, one search keystroke, and the branches page's first paint.
//
// The repository has 2,000 local branches (a quarter each under feature/, fix/,
// user/<name>/ and at the top level; half of them track origin), two remotes of
// 2,000 branches each and 1,000 tags. It is generated once into
// $ZORVIK_BENCH_DATA and reused. Runs on Qt's offscreen platform unless another
// one is set.
#include "bench/widget_bench_main.h"
#include "core/git/libgit2_git_service.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "features/refs/branches_page.h"
#include "features/refs/ref_sidebar.h"
#include "features/refs/ref_tree.h"
#include "features/repositories/repo_providers.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>

#include <memory>

using namespace zorvik;
using namespace zorvik::bench;

namespace {

// The only engine instance in this file; it is const, so only const members such as refs() and
// branches() can be called on it.
const Libgit2GitService service;

// These counts shape the repository and are the checks the listings apply. The refs listing must
// hold at least 2000 + 2×2000 + 1000 = 7000 entries, and the local branch list exactly 2001: the
// generated names plus main.
constexpr int kLocal = 2000;
constexpr int kPerRemote = 2000;
constexpr int kTags = 1000;

// Picks a pattern by i mod 4. In the user/ case i is always 2 mod 4, so i % 20 only takes 2, 6,
// 10, 14 and 18. For example, i = 6 gives user/u6/work-6 and i = 26 gives user/u6/work-26, five
// folders in all. BuildRefTree uses the same names, so its tree has the repository's shape.
QString localName(int i) {
    switch (i % 4) {
    case 0: return QStringLiteral("feature/topic-%1").arg(i);
    case 1: return QStringLiteral("fix/bug-%1").arg(i);
    case 2: return QStringLiteral("user/u%1/work-%2").arg(i % 20).arg(i);
    default: return QStringLiteral("topic-%1").arg(i);
    }
}

// Every benchmark and every Window passes the same key here. The first lambda writes history and
// refs as a fast-import stream; the second edits the result on disk.
QString refsRepository() {
    return ensureRepository(
        QStringLiteral("refs-2000-2x2000-1000"),
        [](test::FastImport& s) {
            // Marks of the 400 main commits in order; every other ref points into this list by an
            // index taken mod 400.
            QList<int> marks;
            int tip = 0;
            qint64 time = 1500000000;
            for (int n = 0; n < 400; ++n) {
                // tip is 0 only before the first commit, so that commit has no parent and each
                // later one takes the previous tip. time += 60 runs first, so commits are a minute
                // apart. The file name cycles over 50 names.
                tip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("commit %1").arg(n), time += 60,
                               tip ? QList<int>{tip} : QList<int>{},
                               {{QStringLiteral("f%1.txt").arg(n % 50), QByteArray::number(n) + '\n'}});
                marks.append(tip);
            }
            // Local branch i points at mark (i * 7) % 400. For example, i = 60 gives 420 % 400 =
            // 20, so branches spread over the history and several share a commit.
            for (int i = 0; i < kLocal; ++i) s.reset(QStringLiteral("refs/heads/") + localName(i), marks[(i * 7) % 400]);
            // origin holds the local names (one commit apart for the tracking half) and
            // more; upstream holds release branches that exist only on the server.
            for (int i = 0; i < kPerRemote; ++i) {
                // Indexes below kLocal reuse the local names; extra/ names appear only if
                // kPerRemote exceeds kLocal.
                const QString name = i < kLocal ? localName(i) : QStringLiteral("extra/e-%1").arg(i);
                // The +3 places origin's copy three marks after the local one before wrapping:
                // local i = 60 sits at mark 20 and origin's at 23, so tracking branches differ
                // from their upstreams.
                s.reset(QStringLiteral("refs/remotes/origin/") + name, marks[(i * 7 + 3) % 400]);
                s.reset(QStringLiteral("refs/remotes/upstream/release/r-%1").arg(i), marks[(i * 11) % 400]);
            }
            // The index splits into major i / 100 and minor i % 100, so i = 357 becomes v3.57.
            for (int i = 0; i < kTags; ++i) s.reset(QStringLiteral("refs/tags/v%1.%2").arg(i / 100).arg(i % 100), marks[i % 400]);
        },
        [](const QString& path) {
            QByteArray config = "[remote \"origin\"]\n\turl = git://127.0.0.1:9/none.git\n"
                                "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                                "[remote \"upstream\"]\n\turl = git://127.0.0.1:9/up.git\n"
                                "\tfetch = +refs/heads/*:refs/remotes/upstream/*\n";
            // Even indexes only, so 1000 of the 2000 local branches get an upstream of the same
            // name on origin.
            for (int i = 0; i < kLocal; i += 2) {
                const QByteArray b = localName(i).toUtf8();
                config += "[branch \"" + b + "\"]\n\tremote = origin\n\tmerge = refs/heads/" + b + '\n';
            }
            QFile file(path + QStringLiteral("/.git/config"));
            // Without this config the repository would have no tracking branches, so the process
            // stops instead of measuring a different shape.
            if (!file.open(QIODevice::Append)) std::abort();
            file.write(config);
            file.close();
            // Packs all refs into the packed-refs file, so listings read them from there rather
            // than from loose files.
            git(path, {QStringLiteral("pack-refs"), QStringLiteral("--all")});
            git(path, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        });
}

// ---- the ref tree --------------------------------------------------------------------

void BuildRefTree(benchmark::State& state) {
    // The input is built before the loop, so only buildRefTree is timed.
    QList<std::pair<QString, CommitRef>> pairs;
    for (int i = 0; i < state.range(0); ++i) {
        const QString name = localName(i);
        pairs.append({name, CommitRef{name, RefKind::localBranch, false}});
    }
    for (auto _ : state) {
        RefTreeNode root = buildRefTree(pairs);
        benchmark::DoNotOptimize(root);
    }
    state.SetComplexityN(state.range(0));
}

// ---- listings beside git ------------------------------------------------------------

void Refs_Zorvik(benchmark::State& state) {
    const QString repo = refsRepository();
    state.SetLabel("2000 local, 2x2000 remote, 1000 tags");
    // The engine's work happens in this process while git's happens in a child, hence RUSAGE_SELF
    // here and RUSAGE_CHILDREN in the git twin.
    measure(state, RUSAGE_SELF, [&] {
        const QList<CommitRef> refs = test::await(service.refs(repo));
        // A floor, not an equality: the 7000 generated refs plus any others, such as
        // refs/heads/main, pass.
        if (refs.size() < kLocal + 2 * kPerRemote + kTags) state.SkipWithError("refs missing");
        benchmark::DoNotOptimize(refs);
    });
}

void Refs_Git(benchmark::State& state) {
    const QString repo = refsRepository();
    measure(state, RUSAGE_CHILDREN, [&] {
        benchmark::DoNotOptimize(git(repo, {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)%00%(objectname)")}));
    });
}

void Branches_Zorvik(benchmark::State& state) {
    const QString repo = refsRepository();
    state.SetLabel("2000 local (1000 tracking), 2x2000 remote");
    measure(state, RUSAGE_SELF, [&] {
        const BranchList list = test::await(service.branches(repo));
        // The + 1 is main, which is a local branch too.
        if (list.local.size() != kLocal + 1) state.SkipWithError("unexpected branch count");
        benchmark::DoNotOptimize(list);
    });
}

void Branches_Git(benchmark::State& state) {
    const QString repo = refsRepository();
    measure(state, RUSAGE_CHILDREN, [&] {
        // Limited to heads and remotes; %(upstream:track) makes git compute ahead and behind for
        // each branch with an upstream.
        benchmark::DoNotOptimize(git(repo, {QStringLiteral("for-each-ref"),
                                            QStringLiteral("--format=%(refname) %(upstream:track)"),
                                            QStringLiteral("refs/heads"), QStringLiteral("refs/remotes")}));
    });
}

// ---- screens ----------------------------------------------------------------------

// A window with its provider container and language, whose ref, branch and stash
// values of the repository are loaded and kept, so that a screen's first build
// finds them as the workspace does.
struct Window {
    ProviderContainer container;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Members initialise in declaration order, so container, window and repo all exist before the
    // constructor body, whose lambdas capture this and read repo.
    QString repo = refsRepository();

    Window() {
        container.attachTo(window.get());
        new LocalizationScope(window.get(), QLocale(QStringLiteral("en")));
        window->resize(1000, 800);
        window->show();
        new Watcher(container, window.get(), [this](Watcher& w) {
            w.watch(repoRefsProvider(repo));
            w.watch(branchListProvider(repo));
            w.watch(repoStashesProvider(repo));
        });
        // Waits up to 120000 ms for all three values, so no screen timing includes loading.
        test::waitUntil([&] {
            return container.read(repoRefsProvider(repo)).hasValue() && container.read(branchListProvider(repo)).hasValue() &&
                   container.read(repoStashesProvider(repo)).hasValue();
        }, 120000);
    }
};

RefSidebar* openSidebar(Window& w) {
    // Every action is a no-op or empty, so the benchmarks exercise building and painting only.
    auto* sidebar = new RefSidebar(new QWidget, w.repo, {}, [](const QSet<QString>&) {}, RefSidebarActions{
        [](const CommitRef&) {}, [] {}, {}, {}, {}, {}, [](const CommitRef&) {}, {}, {}, {}, {}, {}}, nullptr,
        w.window.get());
    sidebar->setGeometry(0, 0, 300, 800);
    sidebar->show();
    QCoreApplication::processEvents();
    return sidebar;
}

void SidebarFirstBuild(benchmark::State& state) {
    Window w;
    for (auto _ : state) {
        RefSidebar* sidebar = openSidebar(w);
        sidebar->repaint();
        if (sidebar->rows().empty()) state.SkipWithError("no rows");
        // Deleting the sidebar and the event turn that flushes it stay outside the time, so each
        // iteration measures a fresh build.
        state.PauseTiming();
        delete sidebar;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void SidebarSearchKeystroke(benchmark::State& state) {
    Window w;
    RefSidebar* sidebar = openSidebar(w);
    QLineEdit* search = sidebar->searchField();
    // "t" matches nearly every ref and opens every group and folder; "to" still most.
    const QString texts[] = {QStringLiteral("t"), QStringLiteral("to")};
    int i = 0;
    // Starting on "to" makes the first "t" a change; the loop then alternates, so every setText
    // differs from the current text.
    search->setText(texts[1]);
    for (auto _ : state) {
        search->setText(texts[i++ % 2]);
        sidebar->list()->repaint();
    }
    // Rows after the last keystroke, which is "t" or "to" depending on the iteration count's
    // parity.
    state.counters["rows"] = double(sidebar->rows().size());
    delete sidebar;
}

void BranchesPageFirstPaint(benchmark::State& state) {
    Window w;
    for (auto _ : state) {
        auto* page = new BranchesPage(w.repo, w.window.get());
        page->setGeometry(0, 0, 1000, 800);
        page->show();
        QCoreApplication::processEvents();
        page->repaint();
        if (!page->findChild<QScrollArea*>()->widget()) state.SkipWithError("no list");
        state.PauseTiming();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// n = 1000, 10000 and 100000 (multiplier 10), beyond the repository's 2000, for the linear fit.
BENCHMARK(BuildRefTree)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
// At least two seconds per listing, so the process-spawning git twins also get enough runs.
BENCHMARK(Refs_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Refs_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Branches_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Branches_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(SidebarFirstBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SidebarSearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BranchesPageFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
