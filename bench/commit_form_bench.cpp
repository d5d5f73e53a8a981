// A commit of 5,000 staged changes in a 100,000-file tree: the engine's commit
// against `git commit` of the same index, and from Ctrl+Enter in the commit form
// until the change lists show the status after it, the longest time the UI thread
// did not come back to its event loop ("max_stall_ms").

#include "bench/widget_bench_main.h"

#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/commit_form.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace zorvik {
namespace {

// Each staged file is every 20th file (kFiles / kStaged = 20), so kFiles must be a multiple of
// kStaged for exactly 5,000 distinct files to change.
constexpr int kFiles = 100000;
constexpr int kStaged = 5000;

// The directory is n modulo 1,000 padded to four digits, and the file is n padded to six digits,
// so 100,000 files spread over 1,000 directories of 100 each; for example, n = 12345 gives
// "d0345/f012345.txt".
QString fileName(int n) {
    return QStringLiteral("d%1/f%2.txt").arg(n % 1000, 4, 10, QChar(u'0')).arg(n, 6, 10, QChar(u'0'));
}

// The committed tree with every 20th file modified and staged, and an identity of
// its own (the form takes it, so nothing goes to a cloud).
QString stagedTree() {
    return bench::ensureRepository(
        QStringLiteral("commit-100k"),
        [](test::FastImport& s) {
            QList<test::FastImport::FileChange> files;
            files.reserve(kFiles);
            for (int n = 0; n < kFiles; ++n) files.append({fileName(n), "file " + QByteArray::number(n) + '\n'});
            s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("tree"), 1500000000, {}, files);
        },
        [](const QString& path) {
            // The hard reset writes the imported commit's files into the working directory, so the
            // rewrites below change tracked files instead of adding new ones.
            bench::git(path, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
            bench::git(path, {QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Bench")});
            bench::git(path, {QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("bench@example.com")});
            for (int k = 0; k < kStaged; ++k) {
                const int n = k * (kFiles / kStaged);
                QFile file(path + u'/' + fileName(n));
                file.open(QIODevice::WriteOnly);
                file.write("changed " + QByteArray::number(n) + '\n');
            }
            // Stages all 5,000 rewrites at once, so every run starts from the same index.
            bench::git(path, {QStringLiteral("add"), QStringLiteral("-A")});
        });
}

// Undoes the commit of the last run; the index keeps the 5,000 changes.
void uncommit(const QString& path) {
    // A soft reset moves the branch back one commit but leaves the index alone, so the next
    // iteration commits the same 5,000 changes again.
    bench::git(path, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--soft"), QStringLiteral("HEAD~1")});
}

// A function-local static, built on the first call and shared by every iteration of
// Commit5000_Zorvik.
const Libgit2GitService& engine() {
    static const Libgit2GitService service;
    return service;
}

void Commit5000_Zorvik(benchmark::State& state) {
    const QString path = stagedTree();
    state.SetLabel("5,000 staged in 100,000 files");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            test::await(engine().commit(path, QStringLiteral("bench@example.com"), QStringLiteral("Bench"),
                                        QStringLiteral("bench"))));
        // The uncommit runs with timing paused, so only the commit itself counts towards the
        // measured time.
        state.PauseTiming();
        uncommit(path);
        state.ResumeTiming();
    }
}

void Commit5000_Git(benchmark::State& state) {
    const QString path = stagedTree();
    for (auto _ : state) {
        bench::git(path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("bench")});
        state.PauseTiming();
        uncommit(path);
        state.ResumeTiming();
    }
}

// Counts the changes marked staged; the watcher uses it to tell the lists before a commit (5,000)
// from after it (0).
int stagedCount(const RepoStatus& status) {
    return int(std::count_if(status.changes.cbegin(), status.changes.cend(),
                             [](const FileChange& change) { return change.staged; }));
}

// The wide changes column: the form above the lists, both fed as the workspace
// feeds them (the form's owner invalidates the status after a commit).
void CommitStall(benchmark::State& state) {
    const QString path = stagedTree();
    auto git = std::make_shared<Libgit2GitService>();
    ProviderContainer container({gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git))});
    QWidget window;
    container.attachTo(&window);
    new LocalizationScope(&window, QLocale(QStringLiteral("en")));
    CommitFormConfig config;
    config.storedPath = path;
    config.canCommit = true;
    int committed = 0;
    // Without the invalidation the lists would keep showing 5,000 staged files, and the wait for 0
    // after Ctrl+Enter would run until its timeout.
    config.onCommitted = [&](const QString&) {
        ++committed;
        container.invalidate(repoStatusProvider(path));
    };
    auto* form = new CommitForm(config, &window);
    form->setGeometry(0, 0, 440, 360);
    auto* lists = new ChangeLists(true, {}, &window);
    lists->setGeometry(0, 360, 440, 540);
    // It stays at -1 until the first full status arrives, so no wait below can pass early.
    int shownStaged = -1;
    auto* statusWatch = new Watcher(container, &window, [&](Watcher& w) {
        const AsyncValue<RepoStatus> value = w.watch(repoStatusProvider(path));
        // Loading or empty values are skipped, so shownStaged only changes when a complete status
        // is shown.
        if (!value.hasValue() || value.isLoading()) return;
        ChangeListState next;
        next.status = value.value();
        lists->setState(next);
        shownStaged = stagedCount(next.status);
    });
    Q_UNUSED(statusWatch);
    window.resize(440, 900);
    window.show();
    QApplication::setActiveWindow(&window);
    // The name field must also be filled, or Ctrl+Enter could reach a form that is not ready to
    // commit.
    if (!test::waitUntil([&] { return shownStaged == kStaged && !form->nameField()->text().isEmpty(); }, 120000)) {
        state.SkipWithError("the staged tree did not load");
        return;
    }
    bench::StallProbe probe;
    state.SetLabel("5,000 staged in 100,000 files");
    for (auto _ : state) {
        // Taken before the key press, so the wait and the check below see only this iteration's
        // commit.
        const int before = committed;
        form->messageField()->setPlainText(QStringLiteral("bench"));
        form->messageField()->setFocus(Qt::OtherFocusReason);
        // The probe spans from the key press until the lists show no staged files, the interval
        // that max_stall_ms reports.
        probe.start();
        QTest::keyClick(form->messageField(), Qt::Key_Return, Qt::ControlModifier);
        // A timeout here is not reported by itself; only a run in which no commit happened is
        // caught below.
        test::waitUntil([&] { return committed > before && shownStaged == 0; }, 120000);
        probe.stop();
        state.PauseTiming();
        if (committed == before) {
            state.SkipWithError("Ctrl+Enter made no commit");
            break;
        }
        // Restores the 5,000 staged changes and waits for the lists to show them, all with timing
        // paused.
        uncommit(path);
        container.invalidate(repoStatusProvider(path));
        test::waitUntil([&] { return shownStaged == kStaged; }, 120000);
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = probe.slowestMs();
}

// Real time is measured, since part of the work runs outside the calling thread or in a git
// process.
BENCHMARK(Commit5000_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Commit5000_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Three iterations, each one commit plus an uncommit and a reload of 5,000 staged files.
BENCHMARK(CommitStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zorvik

// All setup and reporting are left to widgetBenchMain.
int main(int argc, char** argv) {
    return zorvik::bench::widgetBenchMain(argc, argv);
}
