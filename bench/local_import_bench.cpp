// The local folder import: the folder search over a wide tree with a few hundred
// repositories in it, and a whole scan of 500 repositories (origin reads through the
// engine, clone-document reads from the embedded cloud on SQLite). While the search
// runs, a probe on the UI thread records the longest gap between its ticks.
#include "bench/bench_support.h"

#include "core/async/task_future.h"
#include "core/git/libgit2_git_service.h"
#include "features/imports/find_git_repos.h"
#include "features/imports/local_repos_service.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>

using namespace zorvik;

namespace {

// 50,000 folders down to depth 4 (10 x 10 x 20 x 25), with 300 of the depth-4 folders
// made repositories by a ".git" folder, as the search sees them.
const QString& wideTree() {
    static test::TempDir dir;
    static const QString root = [] {
        const QString base = dir.file(QStringLiteral("tree"));
        int made = 0;
        for (int a = 0; a < 10; ++a) {
            for (int b = 0; b < 10; ++b) {
                for (int c = 0; c < 20; ++c) {
                    for (int d = 0; d < 25; ++d) {
                        QString path = QStringLiteral("%1/a%2/b%3/c%4/d%5").arg(base).arg(a).arg(b).arg(c).arg(d);
                        if ((a * 5000 + b * 500 + c * 25 + d) % 166 == 0 && made < 300) {
                            path += QStringLiteral("/.git");
                            ++made;
                        }
                        QDir().mkpath(path);
                    }
                }
            }
        }
        return base;
    }();
    return root;
}

void FindGitReposWideTree(benchmark::State& state) {
    const QString root = wideTree();
    (void)findGitReposNow(root);  // warm the file system cache
    bench::StallProbe probe;
    int found = 0;
    for (auto _ : state) {
        probe.start();
        const GitRepoSearch search = test::await(findGitRepos(root));
        probe.stop();
        found = int(search.paths.size());
    }
    state.counters["repositories"] = found;
    state.counters["ui_gap_ms_max"] = probe.slowestMs();
    state.SetLabel("50,000 folders, depth 4, warm cache");
}
BENCHMARK(FindGitReposWideTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ScanFiveHundredRepositories(benchmark::State& state) {
    static test::TempDir dir;
    static const QString root = [] {
        const QString base = dir.file(QStringLiteral("repos"));
        QDir().mkpath(base);
        for (int i = 0; i < 500; ++i) {
            const QString path = QStringLiteral("%1/r%2").arg(base).arg(i, 3, 10, QLatin1Char('0'));
            test::runGit(base, {"init", "-q", path});
            test::runGit(path, {"config", "remote.origin.url", QStringLiteral("https://h.example/team/r%1").arg(i)});
        }
        return base;
    }();
    test::SignedInCloud cloud;
    auto store = std::make_shared<RepositoryStore>(cloud.app->store());
    // Half of them registered, so that their clone documents are read one by one.
    QSet<QString> known;
    for (int i = 0; i < 500; i += 2) {
        const QString url = QStringLiteral("https://h.example/team/r%1").arg(i);
        known.insert(RepoEntry::idFor(url));
        cloud.admin().setDocument(cloud.repoPath(RepoEntry::idFor(url)), {{"name", "r"}, {"remote_url", url}});
    }
    LocalReposService service(std::make_shared<Libgit2GitService>(), store);
    const QString device = QStringLiteral("0123456789abcdef0123456789abcdef");
    int candidates = 0;
    for (auto _ : state) {
        const LocalScanResult result = test::run(service.scan(root, device, known, cloud.uid));
        candidates = int(result.candidates.size());
    }
    state.counters["candidates"] = candidates;
    state.SetLabel("500 repositories, 250 registered");
}
BENCHMARK(ScanFiveHundredRepositories)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
