// Content far larger than everything else an operation touches, beside the git
// program on the same input, each side as a process of its own under GNU time
// (wall time, processor time, peak resident memory; one run each by default):
//
// - a clone (over git://) whose tree holds one huge blob: the checkout writes it
//   without holding a second copy (ZORVIK_BENCH_HUGE_MB, default 1880);
// - staging a file whose clean driver ("cat") writes a huge output: the output
//   goes to the object store as it comes (ZORVIK_BENCH_DRIVER_MB, default 500).
//
// The blob repeats a block of 4 KB, so that the packs stay small: what is measured
// is the content's way through memory, not the transfer. Everything generated is
// removed at the end; at most one repository of each size exists at a time.
#include "bench_support.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstring>

using namespace zorvik;
using bench::git;

namespace {

int runEngine(const QString& op, const QString& dir, const QString& arg) {
    const Libgit2GitService service;
    if (op == u"clone") {
        test::await(service.clone(nullptr, dir + QStringLiteral("/clone"), arg, nullptr, {}), 3600000);
        return 0;
    }
    if (op == u"stage") {
        test::await(service.stage(dir, {arg}), 3600000);
        return 0;
    }
    return 2;
}

std::string selfProgram;

qint64 megabytes(const char* variable, qint64 fallback) {
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariableIntValue(variable) : fallback;
}

void writeRepeating(const QString& file, qint64 size) {
    QByteArray block(4096, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    for (qint64 written = 0; written < size; written += block.size()) {
        if (f.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0) std::abort();
    }
}

int runs() { return qEnvironmentVariableIsSet("ZORVIK_BENCH_RUNS") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_RUNS") : 1; }

// Runs both sides `runs()` times, alternating which goes first, and prints the
// rows of the last run: wall, processor and peak memory beside git's.
void measure(const std::string& operation, const std::string& size, const QString& oursDir, const QString& theirsDir,
             const std::function<void(const QString&)>& beforeRun, const std::vector<std::string>& ours,
             const std::vector<std::string>& theirs) {
    std::printf("== %s (%s)\n", operation.c_str(), size.c_str());
    std::fflush(stdout);
    bench::ProcessSample e, g;
    for (int i = 0; i < runs(); ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool engineSide = (side == 0) == (i % 2 == 0);
            const QString& dir = engineSide ? oursDir : theirsDir;
            beforeRun(dir);
            const bench::ProcessSample sample = bench::runProcess(dir, engineSide ? ours : theirs);
            if (!sample.ok) {
                std::fprintf(stderr, "%s: the %s run failed\n", operation.c_str(), engineSide ? "engine" : "git");
                std::exit(1);
            }
            (engineSide ? e : g) = sample;
        }
        std::printf("   run %d: engine %.1f ms (processor %.1f, %ld KB), git %.1f ms (processor %.1f, %ld KB)\n",
                    i + 1, e.wallMs, e.cpuMs, e.peakKb, g.wallMs, g.cpuMs, g.peakKb);
    }
    const auto row = [&](const std::string& name, double a, double b) {
        std::printf("row\t%s\t%s\t%.1f\t%.1f\t%.3f\n", name.c_str(), size.c_str(), a, b, a / b);
    };
    row(operation, e.wallMs, g.wallMs);
    row(operation + " (processor ms)", e.cpuMs, g.cpuMs);
    row(operation + " (MB)", double(e.peakKb) / 1024.0, double(g.peakKb) / 1024.0);
    std::fflush(stdout);
}

void cloneRow() {
    const qint64 mb = megabytes("ZORVIK_BENCH_HUGE_MB", 1880);
    QTemporaryDir root(bench::dataDir() + QStringLiteral("/huge-clone-XXXXXX"));
    const QString work = root.path() + QStringLiteral("/work");
    QDir().mkpath(work);
    git(work, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    writeRepeating(work + QStringLiteral("/huge.bin"), mb << 20);
    git(work, {QStringLiteral("add"), QStringLiteral("huge.bin")});
    git(work, {QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
               QStringLiteral("user.email=bench@zorvik.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
               QStringLiteral("-m"), QStringLiteral("huge")});
    const QString served = root.path() + QStringLiteral("/served");
    QDir().mkpath(served);
    git(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), work,
                      served + QStringLiteral("/huge.git")});
    QDir(work).removeRecursively();
    test::GitDaemon daemon(served);
    if (!daemon.isRunning()) std::abort();
    const QString url = daemon.url(QStringLiteral("huge.git"));
    const QString ours = root.path() + QStringLiteral("/engine");
    const QString theirs = root.path() + QStringLiteral("/git");
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    measure("clone of one huge blob over git://", std::to_string(mb) + " MB", ours, theirs,
            [](const QString& dir) { QDir(dir + QStringLiteral("/clone")).removeRecursively(); },
            {selfProgram, "--engine", "clone", url.toStdString()},
            {"git", "clone", "-q", url.toStdString(), "clone"});
}

void driverRow() {
    const qint64 mb = megabytes("ZORVIK_BENCH_DRIVER_MB", 500);
    QTemporaryDir root(bench::dataDir() + QStringLiteral("/huge-driver-XXXXXX"));
    const QString ours = root.path() + QStringLiteral("/engine");
    const QString theirs = root.path() + QStringLiteral("/git");
    for (const QString& dir : {ours, theirs}) {
        QDir().mkpath(dir);
        git(dir, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
        git(dir, {QStringLiteral("config"), QStringLiteral("filter.pass.clean"), QStringLiteral("cat")});
        QFile attributes(dir + QStringLiteral("/.gitattributes"));
        if (!attributes.open(QIODevice::WriteOnly)) std::abort();
        attributes.write("*.dat filter=pass\n");
        attributes.close();
        writeRepeating(dir + QStringLiteral("/huge.dat"), mb << 20);
    }
    // Each run stores the object anew.
    const auto beforeRun = [](const QString& dir) {
        git(dir, {QStringLiteral("reset"), QStringLiteral("-q")});
        QDir(dir + QStringLiteral("/.git/objects")).removeRecursively();
        QDir().mkpath(dir + QStringLiteral("/.git/objects/pack"));
        QDir().mkpath(dir + QStringLiteral("/.git/objects/info"));
    };
    measure("stage of a file whose clean driver writes it all", std::to_string(mb) + " MB", ours, theirs, beforeRun,
            {selfProgram, "--engine", "stage", "huge.dat"}, {"git", "add", "huge.dat"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--engine") == 0) {
        QCoreApplication application(argc, argv);
        try {
            return runEngine(QString::fromLocal8Bit(argv[2]), QDir::currentPath(),
                             argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine: %s\n", e.what());
            return 1;
        }
    }
    test::TestEnvironment::setUpProcess();
    {
        QCoreApplication application(argc, argv);
        selfProgram = QCoreApplication::applicationFilePath().toStdString();
        // --only=clone or --only=driver runs one of the two.
        QString only;
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "--only=", 7) == 0) only = QString::fromLocal8Bit(argv[i] + 7);
        }
        if (only.isEmpty() || only == u"clone") cloneRow();
        if (only.isEmpty() || only == u"driver") driverRow();
    }
    test::TestEnvironment::tearDownProcess();
    return 0;
}
