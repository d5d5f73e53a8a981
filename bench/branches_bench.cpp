// The branch list of repositories with many branches, some or all of them tracking
// a remote branch, beside git's listing of the same (names, upstreams, ahead and
// behind). Three sizes show whether the cost grows with the branches alone.
//
// The repositories are generated once below $ZORVIK_BENCH_DATA (default:
// bench-data beside the program) and reused.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QFile>

using namespace zorvik;

namespace {

// One engine instance serves every listing run, so each measured call lists branches and does not
// build a new service.
const Libgit2GitService service;

// A main line of 3 commits per branch; branch i points at commit 3i+3, and the
// first `tracking` branches track origin/<name> two commits behind them. Refs are
// packed, as in a clone.
QString branchRepository(int branches, int tracking) {
    // Both counts are in the name, so each size and tracking mix is generated and cached as a
    // repository of its own.
    const QString name = QStringLiteral("branches-%1-tracking-%2").arg(branches).arg(tracking);
    // Names are padded to five digits (i = 7 gives feature/b00007), so their text order matches i.
    auto branchName = [](int i) { return QStringLiteral("feature/b%1").arg(i, 5, 10, QChar(u'0')); };
    return bench::ensureRepository(
        name,
        [&](test::FastImport& s) {
            int tip = 0;
            qint64 time = 1500000000;
            QList<int> marks;
            // For 1000 branches this makes 3003 commits (marks[0] to marks[3002]). Branch i uses
            // marks[3i+3], whose highest index is 3000, and its upstream uses marks[3i+1]. Branch
            // 0 is therefore two ahead of origin/feature/b00000 and zero behind.
            for (int n = 0; n < branches * 3 + 3; ++n) {
                // A tip of 0 means no commit exists yet, so the first commit gets no parent. Files
                // cycle through f0 to f99, so the tree stays at 100 files however many commits
                // there are.
                tip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("commit %1").arg(n), time += 60,
                               tip ? QList<int>{tip} : QList<int>{},
                               {{QStringLiteral("f%1.txt").arg(n % 100), QByteArray::number(n) + '\n'}});
                marks.append(tip);
            }
            s.reset(QStringLiteral("refs/remotes/origin/main"), tip);
            for (int i = 0; i < branches; ++i) {
                s.reset(QStringLiteral("refs/heads/") + branchName(i), marks[i * 3 + 3]);
                // Only the first `tracking` branches get a remote ref, and the config written
                // below matches it.
                if (i < tracking) s.reset(QStringLiteral("refs/remotes/origin/") + branchName(i), marks[i * 3 + 1]);
            }
        },
        [&](const QString& path) {
            // The remote only has to be named so that upstreams resolve; nothing in this benchmark
            // fetches from it.
            QByteArray config = "[remote \"origin\"]\n\turl = git://127.0.0.1:9/none.git\n"
                                "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                                "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n";
            for (int i = 0; i < tracking; ++i) {
                const QByteArray b = branchName(i).toUtf8();
                config += "[branch \"" + b + "\"]\n\tremote = origin\n\tmerge = refs/heads/" + b + '\n';
            }
            QFile file(path + QStringLiteral("/.git/config"));
            if (!file.open(QIODevice::Append)) std::abort();
            file.write(config);
            file.close();
            // Packing the refs means they are read from one packed-refs file rather than one loose
            // file per branch.
            bench::git(path, {QStringLiteral("pack-refs"), QStringLiteral("--all")});
            bench::git(path, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        });
}

void listWithEngine(benchmark::State& state, int branches, int tracking) {
    const QString repo = branchRepository(branches, tracking);
    state.SetLabel(QStringLiteral("%1 branches, %2 tracking").arg(branches).arg(tracking).toStdString());
    // RUSAGE_SELF counts the engine, which runs inside this process. The git side uses
    // RUSAGE_CHILDREN because git runs as a child process.
    bench::measure(state, RUSAGE_SELF, [&] {
        const BranchList list = test::await(service.branches(repo));
        // The local list holds every generated branch plus main, for example 1001 for 1000
        // branches.
        if (list.local.size() != branches + 1) state.SkipWithError("unexpected branch count");
        benchmark::DoNotOptimize(list);
    });
}

void listWithGit(benchmark::State& state, int branches, int tracking) {
    const QString repo = branchRepository(branches, tracking);
    bench::measure(state, RUSAGE_CHILDREN, [&] {
        // upstream:track gives git's ahead and behind counts, so both sides compute the same
        // information.
        const QByteArray out = bench::git(
            repo, {QStringLiteral("for-each-ref"),
                   QStringLiteral("--format=%(refname:short)%09%(upstream:short)%09%(upstream:track)"),
                   QStringLiteral("refs/heads"), QStringLiteral("refs/remotes")});
        benchmark::DoNotOptimize(out);
    });
}

// The first two pairs differ only in tracking, and the last two only in branch count, so the
// timings separate the cost of upstreams from the cost of branches.
void BranchList_Zorvik(benchmark::State& state) { listWithEngine(state, 1000, 100); }
void BranchList_Git(benchmark::State& state) { listWithGit(state, 1000, 100); }
void BranchListAllTracking_Zorvik(benchmark::State& state) { listWithEngine(state, 1000, 1000); }
void BranchListAllTracking_Git(benchmark::State& state) { listWithGit(state, 1000, 1000); }
void BranchListDouble_Zorvik(benchmark::State& state) { listWithEngine(state, 2000, 2000); }
void BranchListDouble_Git(benchmark::State& state) { listWithGit(state, 2000, 2000); }

// Each benchmark repeats for at least two seconds of measured time.
BENCHMARK(BranchList_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BranchList_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BranchListAllTracking_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BranchListAllTracking_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BranchListDouble_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BranchListDouble_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return bench::benchMain(argc, argv); }
