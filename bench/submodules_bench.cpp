// Submodules of a repository with 30 of them, served by git daemon on loopback:
// updating all of them in a fresh clone where none is fetched yet (the engine's
// update beside `git submodule update --init --recursive`, each in a clone of its
// own), and listing them with their states in a clone where all are fetched (the
// engine's `submodules` beside `git submodule status`).
//
// Every submodule is a small project of 120 files and 20 commits; the repositories
// are made afresh for each run below $ZORVIK_BENCH_DATA.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/loopback_servers.h"

#include <QTemporaryDir>

#include <memory>

using namespace zorvik;
using bench::git;

namespace {

constexpr int kSubmodules = 30;
const Libgit2GitService service;

QString rootTemplate() {
    QDir().mkpath(bench::dataDir());
    return bench::dataDir() + QStringLiteral("/submodules-XXXXXX");
}

struct Setup {
    QTemporaryDir root{rootTemplate()};
    std::unique_ptr<test::GitDaemon> daemon;
    QString listed;  // a clone with every submodule fetched
    int clones = 0;

    // A fresh clone of the parent without its submodules.
    QString freshClone() {
        const QString path = root.path() + QStringLiteral("/clone-%1").arg(++clones);
        git(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), daemon->url(QStringLiteral("parent.git")), path});
        return path;
    }
};

Setup* setup = nullptr;

// A project of 120 files over 20 commits, as a bare repository below the root.
void makeLibrary(const QString& root, int index) {
    const QString work = root + QStringLiteral("/lib%1").arg(index);
    QDir().mkpath(work);
    git(work, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    test::FastImport stream;
    int tip = 0;
    qint64 time = 1700000000 + index * 10000;
    for (int c = 0; c < 20; ++c) {
        QList<test::FastImport::FileChange> files;
        for (int f = 0; f < (c == 0 ? 120 : 6); ++f) {
            const int file = c == 0 ? f : (c * 7 + f * 13) % 120;
            QByteArray content;
            for (int line = 0; line < 40; ++line) {
                content += "library " + QByteArray::number(index) + " file " + QByteArray::number(file) + " line " +
                           QByteArray::number(line) + " version " + QByteArray::number(c) + '\n';
            }
            files.append({QStringLiteral("src/f%1.txt").arg(file), content});
        }
        tip = stream.commit(QStringLiteral("refs/heads/main"), QStringLiteral("change %1").arg(c), time += 60,
                            tip ? QList<int>{tip} : QList<int>{}, files);
    }
    if (!stream.run(work)) std::abort();
    git(root, {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work,
               root + QStringLiteral("/lib%1.git").arg(index)});
}

void prepare() {
    setup = new Setup;
    const QString root = setup->root.path();
    std::fprintf(stderr, "generating %d submodules below %s ...\n", kSubmodules, qPrintable(root));
    for (int i = 0; i < kSubmodules; ++i) makeLibrary(root, i);
    setup->daemon = std::make_unique<test::GitDaemon>(root);
    if (!setup->daemon->isRunning()) std::abort();

    const QString parent = root + QStringLiteral("/parent");
    QDir().mkpath(parent);
    git(parent, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    for (int i = 0; i < kSubmodules; ++i) {
        git(parent, {QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                     setup->daemon->url(QStringLiteral("lib%1.git").arg(i)), QStringLiteral("libs/lib%1").arg(i)});
    }
    git(parent, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("submodules")});
    git(root, {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), parent,
               root + QStringLiteral("/parent.git")});

    setup->listed = setup->freshClone();
    git(setup->listed, {QStringLiteral("submodule"), QStringLiteral("update"), QStringLiteral("-q"),
                        QStringLiteral("--init"), QStringLiteral("--recursive")});
}

void UpdateAll_Zorvik(benchmark::State& state) {
    state.SetLabel("30 submodules not yet fetched, git daemon");
    for (auto _ : state) {
        state.PauseTiming();
        const QString clone = setup->freshClone();
        state.ResumeTiming();
        const int updated = test::await(service.updateSubmodules(clone, nullptr, std::nullopt, {}, {}), 600000);
        if (updated != kSubmodules) {
            std::fprintf(stderr, "updated %d submodules instead of %d\n", updated, kSubmodules);
            std::abort();
        }
    }
}

void UpdateAll_Git(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const QString clone = setup->freshClone();
        state.ResumeTiming();
        git(clone, {QStringLiteral("submodule"), QStringLiteral("update"), QStringLiteral("-q"),
                    QStringLiteral("--init"), QStringLiteral("--recursive")});
    }
}

void Submodules_Zorvik(benchmark::State& state) {
    state.SetLabel("30 fetched submodules");
    bench::measure(state, RUSAGE_SELF, [] {
        const QList<SubmoduleInfo> list = test::await(service.submodules(setup->listed));
        if (list.size() != kSubmodules) std::abort();
        benchmark::DoNotOptimize(list);
    });
}

void Submodules_Git(benchmark::State& state) {
    bench::measure(state, RUSAGE_CHILDREN, [] {
        const QByteArray out = git(setup->listed, {QStringLiteral("submodule"), QStringLiteral("status")});
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(UpdateAll_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(UpdateAll_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Submodules_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Submodules_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    return bench::benchMain(argc, argv, prepare, {}, [] { delete setup; });
}
