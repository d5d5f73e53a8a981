// A pull that fast-forwards 5,000 changed files into a working tree of 100,000 files,
// from a git daemon on loopback, by the engine and by the git program, each in a
// clone of its own that is put back before every pull (objects included, so
// that every pull has the change sent). During the engine's pull the
// UI thread runs its event loop with a transfer bar on screen (Qt's offscreen
// platform) fed by the pull's progress callback, and records:
//   max_stall_ms      the longest time the UI thread's event loop did not turn
//                     (a 1 ms timer measures the gaps between its turns);
//   max_stall_ui_cpu_ms the UI thread's processor time inside that longest gap
//                     (far below it: the thread waited for a processor, not for us);
//   max_ui_work_ms    the most processor time the UI thread spent between two turns,
//                     which a loaded machine does not inflate;
//   ui_cpu_ms         the UI thread's processor time per pull;
//   progress_reports  how many progress reports reached the UI thread;
//   repaints          how many times the transfer bar was painted.
// The repository is generated once below $ZORVIK_BENCH_DATA (default: bench-data
// beside the program). ZORVIK_BENCH_FILES makes the tree smaller.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "core/theme/app_theme.h"
#include "core/ui/transfer_status.h"
#include "support/async_helpers.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace zorvik;
using bench::git;

namespace {

const Libgit2GitService service;

int fileCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_FILES") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_FILES")
                                                           : 100000;
}
int changedCount() { return fileCount() / 20; }

QString trackedFile(int k) { return QStringLiteral("d%1/s%2/f%3.txt").arg(k / 2000).arg((k / 20) % 100).arg(k % 20); }

// Two commits on main: the tree, then every 20th file changed; "base" names the first.
QString serverRepository() {
    return bench::ensureRepository(QStringLiteral("pull-%1").arg(fileCount()), [](test::FastImport& s) {
        QList<test::FastImport::FileChange> files;
        for (int k = 0; k < fileCount(); ++k)
            files.append({trackedFile(k), "content of file " + QByteArray::number(k) + '\n'});
        const int base = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("tree"), 1700000000, {}, files);
        s.reset(QStringLiteral("refs/heads/base"), base);
        QList<test::FastImport::FileChange> changes;
        for (int k = 0; k < fileCount(); k += 20)
            changes.append({trackedFile(k), "changed content of file " + QByteArray::number(k) + '\n'});
        s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("5% changed"), 1700000060, {base}, changes);
    });
}

struct Setup {
    QTemporaryDir root{bench::dataDir() + QStringLiteral("/pull-XXXXXX")};
    std::unique_ptr<test::GitDaemon> daemon;
    QString url;

    // A clone of "base" alone whose main tracks the server's main: the 5% that
    // changed are not among its objects, so every pull has them sent.
    QString cloneFor(const QString& name) const {
        const QString path = root.path() + u'/' + name;
        if (!QFileInfo::exists(path)) {
            git(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--single-branch"),
                              QStringLiteral("--branch"), QStringLiteral("base"), url, path});
            git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
            git(path, {QStringLiteral("config"), QStringLiteral("remote.origin.fetch"),
                       QStringLiteral("+refs/heads/*:refs/remotes/origin/*")});
            git(path, {QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/main"),
                       QStringLiteral("origin/base")});
            git(path, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"),
                       QStringLiteral("--track"), QStringLiteral("origin/main")});
        }
        return path;
    }
    // Every file below .git/objects right after the clone.
    static QStringList objectFiles(const QString& clone) {
        QStringList files;
        QDirIterator it(clone + QStringLiteral("/.git/objects"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files.append(it.next());
        return files;
    }
    // Back to "base", and "origin/main" with it, with the objects an earlier pull
    // brought removed, so that every pull fetches main again and fast-forwards the
    // working tree over the 5% that changed.
    static void rewind(const QString& clone, const QStringList& initialObjects) {
        git(clone, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("origin/base")});
        git(clone, {QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/main"), QStringLiteral("origin/base")});
        git(clone, {QStringLiteral("reflog"), QStringLiteral("expire"), QStringLiteral("--expire=all"), QStringLiteral("--all")});
        QFile::remove(clone + QStringLiteral("/.git/ORIG_HEAD"));
        QFile::remove(clone + QStringLiteral("/.git/FETCH_HEAD"));
        for (const QString& file : objectFiles(clone))
            if (!initialObjects.contains(file)) QFile::remove(file);
        git(clone, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    }
};

Setup* setup = nullptr;

void prepare() {
    const QString server = serverRepository();
    setup = new Setup;
    git(setup->root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), server,
                             setup->root.path() + QStringLiteral("/server.git")});
    setup->daemon = std::make_unique<test::GitDaemon>(setup->root.path());
    if (!setup->daemon->isRunning()) std::abort();
    setup->url = setup->daemon->url(QStringLiteral("server.git"));
}

// Counts the paint events of a widget and its children.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Pull_Zorvik(benchmark::State& state) {
    const QString clone = setup->cloneFor(QStringLiteral("engine"));
    const QStringList initialObjects = Setup::objectFiles(clone);
    state.SetLabel(QStringLiteral("%1 changed in %2 files").arg(changedCount()).arg(fileCount()).toStdString());
    TransferStatus bar;
    bar.resize(600, 44);
    PaintCounter counter;
    bar.installEventFilter(&counter);
    for (QWidget* child : bar.findChildren<QWidget*>()) child->installEventFilter(&counter);
    bar.show();
    bench::StallProbe probe;
    int reports = 0;
    int paints = 0;
    const double cpuBefore = bench::cpuMs(RUSAGE_SELF);
    double rewinding = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double r = bench::cpuMs(RUSAGE_SELF);
        Setup::rewind(clone, initialObjects);
        bar.setProgress(std::nullopt);
        QCoreApplication::processEvents();
        counter.paints = 0;
        rewinding += bench::cpuMs(RUSAGE_SELF) - r;
        state.ResumeTiming();

        QFutureWatcher<PullOutcome> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<PullOutcome>::finished, &loop, &QEventLoop::quit);
        probe.start();
        watcher.setFuture(service.pull(clone, nullptr, PullMode::merge, std::nullopt, std::nullopt,
                                       std::make_shared<CancelToken>(), [&](const GitProgress& progress) {
                                           ++reports;
                                           bar.setProgress(progress);
                                       }));
        loop.exec();
        probe.stop();
        if (watcher.future().result() != PullOutcome::fastForwarded) state.SkipWithError("no fast-forward");
        state.PauseTiming();
        const double p = bench::cpuMs(RUSAGE_SELF);
        QCoreApplication::processEvents();
        paints += counter.paints;
        rewinding += bench::cpuMs(RUSAGE_SELF) - p;
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = (bench::cpuMs(RUSAGE_SELF) - cpuBefore - rewinding) / n;
    state.counters["max_stall_ms"] = probe.slowestMs();
    state.counters["max_stall_ui_cpu_ms"] = probe.slowestCpuMs();
    state.counters["max_ui_work_ms"] = probe.busiestCpuMs();
    state.counters["ui_cpu_ms"] = probe.cpuTotalMs() / n;
    state.counters["progress_reports"] = double(reports) / n;
    state.counters["repaints"] = double(paints) / n;
}

void Pull_Git(benchmark::State& state) {
    const QString clone = setup->cloneFor(QStringLiteral("git"));
    const QStringList initialObjects = Setup::objectFiles(clone);
    const double before = bench::cpuMs(RUSAGE_CHILDREN);
    double rewinding = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double r = bench::cpuMs(RUSAGE_CHILDREN);
        Setup::rewind(clone, initialObjects);
        rewinding += bench::cpuMs(RUSAGE_CHILDREN) - r;
        state.ResumeTiming();
        git(clone, {QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--ff-only")});
    }
    state.counters["cpu_ms"] = (bench::cpuMs(RUSAGE_CHILDREN) - before - rewinding) / double(state.iterations());
}

BENCHMARK(Pull_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Pull_Git)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    test::TestEnvironment::setUpProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int rc = 0;
    {
        QApplication application(argc, argv);
        AppTheme::apply(application, AppTheme::cached(false));
        rc = bench::runBenchmarks(argc, argv, prepare, {{"UI stall (max ms)", "max_stall_ms"}});
        delete setup;
    }
    test::TestEnvironment::tearDownProcess();
    return rc;
}
