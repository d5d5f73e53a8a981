// "Recheck clones" as the repository list does it: the health and the sync summary
// of every clone watched, both families invalidated, until every member holds data
// again. Beside it the git program doing the same per clone (`git rev-parse
// --git-dir`, then `git rev-list --left-right --count @{upstream}...HEAD`) with as
// many processes at once as the worker pool has threads. Then the container's own
// share: the same round with an engine that answers at once, so only resolution,
// invalidation, recomputation and notification are left (goal: under 20 ms for 500
// members). The rows (ours beside git) end the output.
//
// The clones (100 by default, ZORVIK_BENCH_CLONES to change) are made with `git
// clone` from one origin of 200 commits, each three commits behind it, and stored
// as "Zorvik/clone-N" below a documents folder of the run.
#include "bench_support.h"

#include "core/async/worker.h"
#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "core/state/provider_container.h"
#include "core/storage/clone_locations.h"
#include "features/repositories/repo_providers.h"
#include "support/fast_import.h"
#include "support/git_fixture.h"
#include "support/recording_git_service.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Clones {
    test::TempDir documents;
    QStringList stored;   // "Zorvik/clone-N"
    QStringList folders;  // absolute
};

Clones* clones = nullptr;

void runGitOrDie(const QString& dir, const QStringList& args) {
    const auto r = test::runGit(dir, args);
    if (r.exitCode != 0) qFatal("git %s failed: %s", qPrintable(args.join(u' ')), qPrintable(r.err));
}

void makeClones() {
    const int count = qEnvironmentVariableIsSet("ZORVIK_BENCH_CLONES")
                          ? qEnvironmentVariableIntValue("ZORVIK_BENCH_CLONES")
                          : 100;
    clones = new Clones;
    const QString origin = clones->documents.file(u"origin.git"_s);
    runGitOrDie(clones->documents.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, origin});
    test::FastImport history;
    int tip = 0;
    for (int i = 0; i < 200; ++i) {
        tip = history.commit(u"refs/heads/main"_s, u"change %1"_s.arg(i), 1700000000 + 60 * i,
                             tip ? QList<int>{tip} : QList<int>{},
                             {{u"d%1/f%2.txt"_s.arg(i % 10).arg(i % 37), QByteArray::number(i) + '\n'}});
    }
    if (!history.run(origin)) qFatal("fast-import failed");
    const QString root = clones->documents.file(u"Zorvik"_s);
    QDir().mkpath(root);
    std::fprintf(stderr, "cloning %d times ...\n", count);
    for (int i = 0; i < count; ++i) {
        const QString name = u"clone-%1"_s.arg(i);
        runGitOrDie(root, {u"clone"_s, u"-q"_s, origin, name});
        runGitOrDie(root + u'/' + name, {u"reset"_s, u"-q"_s, u"--hard"_s, u"HEAD~3"_s});
        clones->stored << u"Zorvik/"_s + name;
        clones->folders << root + u'/' + name;
    }
}

std::shared_ptr<CloneLocations> documentsLocations() {
    const QString folder = clones->documents.path();
    return std::make_shared<CloneLocations>([folder] { return readyFuture(folder); });
}

// The list page's share of the container: health and summary of every stored path
// watched; a recheck invalidates both families and waits for every member's data.
class ListScreen {
public:
    ListScreen(std::shared_ptr<GitService> engine, const QStringList& stored)
        : _container({gitServiceProvider.overrideWithValue(std::move(engine)),
                      cloneLocationsProvider.overrideWithValue(documentsLocations())}),
          _members(int(stored.size()) * 2) {
        for (const QString& path : stored) {
            _container.watch(cloneHealthProvider(path), &_page, [this](const AsyncValue<CloneHealth>& v) {
                if (!v.isLoading()) ++_settled;
            });
            _container.watch(repoSummaryProvider(path), &_page, [this](const AsyncValue<SyncSummary>& v) {
                if (!v.isLoading()) ++_settled;
            });
        }
        // The first values; a member whose engine answered at once never notifies.
        _stored = stored;
        while (!allThere()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Answers whether every member holds data (no error) afterwards.
    bool recheck() {
        const int target = _settled + _members;
        _container.invalidate(cloneHealthProvider);
        _container.invalidate(repoSummaryProvider);
        while (_settled < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return allThere();
    }

private:
    bool allThere() {
        for (const QString& path : _stored) {
            const auto health = _container.read(cloneHealthProvider(path));
            const auto summary = _container.read(repoSummaryProvider(path));
            if (health.isLoading() || summary.isLoading() || !health.hasValue() || !summary.hasValue()) return false;
            if (health.hasError() || summary.hasError()) return false;
        }
        return true;
    }

    ProviderContainer _container;
    QObject _page;
    QStringList _stored;
    const int _members;
    int _settled = 0;
};

void RecheckClones_Zorvik(benchmark::State& state) {
    ListScreen screen(std::make_shared<Libgit2GitService>(), clones->stored);
    state.SetLabel(std::to_string(clones->stored.size()) + " clones");
    bench::measure(state, RUSAGE_SELF, [&] {
        if (!screen.recheck()) state.SkipWithError("a clone had no health or summary");
    });
    state.counters["clones"] = double(clones->stored.size());
}

bool gitQuietly(const QString& folder, const QStringList& args) {
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(u"git"_s, args);
    if (!git.waitForFinished(-1)) return false;
    benchmark::DoNotOptimize(git.readAllStandardOutput().size());
    return git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
}

void RecheckClones_Git(benchmark::State& state) {
    QThreadPool pool;
    pool.setMaxThreadCount(workerPool().maxThreadCount());
    bench::measure(state, RUSAGE_CHILDREN, [&] {
        std::atomic<int> failures{0};
        for (const QString& folder : clones->folders) {
            pool.start([folder, &failures] {
                if (!gitQuietly(folder, {u"rev-parse"_s, u"--git-dir"_s}) ||
                    !gitQuietly(folder, {u"rev-list"_s, u"--left-right"_s, u"--count"_s, u"@{upstream}...HEAD"_s})) {
                    ++failures;
                }
            });
        }
        pool.waitForDone();
        if (failures) state.SkipWithError("git failed");
    });
    state.counters["processes_at_once"] = double(pool.maxThreadCount());
}

// Health and summary answered at once, without a repository (everything else would
// still reach the real engine, but the list asks for nothing else).
class InstantEngine final : public test::RecordingGitService {
public:
    QFuture<CloneHealth> health(const QString&) const override { return readyFuture(CloneHealth::ok); }
    QFuture<SyncSummary> summary(const QString&) const override {
        return readyFuture(SyncSummary{u"main"_s, u"origin/main"_s, 0, 3, false});
    }
};

void BM_RecheckContainerShare(benchmark::State& state) {
    QStringList stored;
    for (int i = 0; i < state.range(0) / 2; ++i) stored << u"Zorvik/clone-%1"_s.arg(i);
    ListScreen screen(std::make_shared<InstantEngine>(), stored);
    bench::measure(state, RUSAGE_SELF, [&] {
        if (!screen.recheck()) state.SkipWithError("a member had no data");
    });
    state.counters["members"] = double(state.range(0));
}

BENCHMARK(RecheckClones_Zorvik)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(RecheckClones_Git)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RecheckContainerShare)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::benchMain(argc, argv, makeClones, {}, [] {
        delete clones;
        clones = nullptr;
    });
}
