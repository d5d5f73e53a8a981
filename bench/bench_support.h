// What every benchmark program shares: running the git program, generated
// repositories kept between runs, processor time beside wall time, and the table
// of engine against git that ends each program's output.
//
// Naming: a pair of benchmarks `<Operation>_Zorvik` and `<Operation>_Git` forms one
// row; the label of the engine's run (state.SetLabel) names the size. Each row is
// also printed as a line "row<TAB>operation<TAB>size<TAB>engine<TAB>git" that
// scripts/bench gathers into one table over all programs.
#pragma once

#include "support/fast_import.h"
#include "support/test_environment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zorvik::bench {

// Processor time of this process (all its threads) or of its finished children, in
// milliseconds. Wall time depends on how busy the machine is; the work done does not.
inline double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs the loop body and records the processor time per iteration as "cpu_ms";
// `who` is RUSAGE_SELF for the engine and RUSAGE_CHILDREN for the git program.
// Work between state.PauseTiming() and ResumeTiming() counts as processor time too,
// so loops that prepare each iteration leave the counter out (`countCpu` false).
template <typename Body>
void measure(benchmark::State& state, int who, Body&& body, bool countCpu = true) {
    const double before = cpuMs(who);
    for (auto _ : state) body();
    if (countCpu) state.counters["cpu_ms"] = (cpuMs(who) - before) / double(state.iterations());
}

inline QString dataDir() {
    const QString configured = qEnvironmentVariable("ZORVIK_BENCH_DATA");
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data")
                                : configured;
}

// Runs git and answers its standard output; aborts the program on failure.
inline QByteArray git(const QString& dir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("git"), args);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "git %s in %s failed: %s\n", qPrintable(args.join(u' ')), qPrintable(dir),
                     process.readAllStandardError().constData());
        std::abort();
    }
    return process.readAllStandardOutput();
}

// Builds a repository once below dataDir(): `generate` fills a fast-import stream,
// `finish` (optional) runs afterwards in the repository. A marker file tells a
// finished repository from one whose generation was interrupted.
inline QString ensureRepository(const QString& name, const std::function<void(test::FastImport&)>& generate,
                                const std::function<void(const QString&)>& finish = {}) {
    const QString path = dataDir() + u'/' + name;
    const QString marker = path + QStringLiteral("/.git/zorvik-bench-repacked");
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    git(path, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    std::fprintf(stderr, "generating %s ...\n", qPrintable(path));
    test::FastImport stream;
    generate(stream);
    if (!stream.run(path)) {
        std::fprintf(stderr, "fast-import failed for %s\n", qPrintable(path));
        std::abort();
    }
    // fast-import's pack stores each version as a delta on the one before; a server
    // hands out packs with the newest version whole, so pack the way a clone gets it.
    // No commit-graph is written (a clone made by libgit2 has none either).
    git(path, {QStringLiteral("repack"), QStringLiteral("-adfq")});
    if (finish) finish(path);
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

// 200,000 commits: a main line with 49 topic branches that fork off, grow beside
// main (interleaved in time) and half of which are merged back; 50 tags on main.
inline QString historyRepository() {
    return ensureRepository(QStringLiteral("history-200k"), [](test::FastImport& s) {
        constexpr int total = 200000;
        constexpr int topics = 49;
        constexpr int topicLength = 150;
        const int forkEvery = total / (topics + 1);
        int count = 0;
        qint64 time = 1500000000;
        int mainTip = 0;
        int tags = 0;
        auto change = [&](int n) {
            return QList<test::FastImport::FileChange>{
                {QStringLiteral("d%1/f%2.txt").arg(n % 50).arg(n % 997), QByteArray::number(n) + '\n'}};
        };
        auto onMain = [&] {
            mainTip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("main %1").arg(count),
                               time += 60, mainTip ? QList<int>{mainTip} : QList<int>{}, change(count));
            ++count;
            if (count % (total / 50) == 0 && tags < 50) s.reset(QStringLiteral("refs/tags/v%1").arg(++tags), mainTip);
        };
        int topic = 0;
        while (count < total) {
            if (topic < topics && count > 0 && count % forkEvery == 0) {
                const QString ref = QStringLiteral("refs/heads/topic-%1").arg(topic);
                int topicTip = mainTip;
                for (int i = 0; i < topicLength && count < total - 2; ++i) {
                    topicTip = s.commit(ref, QStringLiteral("topic %1 step %2").arg(topic).arg(i), time += 60,
                                        {topicTip}, change(count));
                    ++count;
                    onMain();
                }
                if (topic % 2 == 0 && count < total) {
                    mainTip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("merge topic %1").arg(topic),
                                       time += 60, {mainTip, topicTip}, {});
                    ++count;
                }
                ++topic;
                continue;
            }
            onMain();
        }
        while (tags < 50) s.reset(QStringLiteral("refs/tags/v%1").arg(++tags), mainTip);
    });
}

// A 3,000-line file in a history of 20,000 commits; every tenth commit rewrites
// three of its lines, the others change small files beside it.
inline QString blameRepository() {
    return ensureRepository(QStringLiteral("blame-20k"), [](test::FastImport& s) {
        constexpr int total = 20000;
        constexpr int lineCount = 3000;
        std::mt19937 random(42);
        QList<QByteArray> lines;
        for (int i = 0; i < lineCount; ++i) lines.append("line " + QByteArray::number(i) + " original");
        int tip = 0;
        qint64 time = 1500000000;
        for (int n = 0; n < total; ++n) {
            QList<test::FastImport::FileChange> changes;
            if (n % 10 == 0) {
                for (int k = 0; k < 3 && n > 0; ++k) {
                    const int at = int(random() % lineCount);
                    lines[at] = "line " + QByteArray::number(at) + " changed in " + QByteArray::number(n);
                }
                changes.append({QStringLiteral("big.txt"), lines.join('\n') + '\n'});
            } else {
                changes.append({QStringLiteral("small/f%1.txt").arg(n % 97), QByteArray::number(n) + '\n'});
            }
            tip = s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("commit %1").arg(n), time += 60,
                           tip ? QList<int>{tip} : QList<int>{}, changes);
        }
    });
}

// Round `round` of 1,000 new commits on main of the repository `server`, each
// changing one small file of the history's layout; `time` is the commit time of
// the last one and moves on.
inline void growMain(const QString& server, int round, qint64& time) {
    test::FastImport s;
    int tip = 0;
    for (int n = 0; n < 1000; ++n) {
        const QString message = QStringLiteral("round %1 commit %2").arg(round).arg(n);
        const QList<test::FastImport::FileChange> change = {
            {QStringLiteral("d%1/f%2.txt").arg(n % 50).arg((n * 7 + round) % 997),
             QByteArray::number(round) + ' ' + QByteArray::number(n) + '\n'}};
        tip = tip ? s.commit(QStringLiteral("refs/heads/main"), message, time += 60, {tip}, change)
                  : s.commitOnto(QStringLiteral("refs/heads/main"), message, time += 60,
                                 QStringLiteral("refs/heads/main^0"), change);
    }
    if (!s.run(server)) std::abort();
}

// Bytes of every file below `dir` (for the size of what a transfer brought).
inline qint64 folderBytes(const QString& dir) {
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// One run of a program as a process of its own: wall time, its processor time
// (user and system, its children included) and its peak resident memory.
struct ProcessSample {
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs `command` in `dir` with standard output thrown away, under GNU time, which
// reports its child's peak resident set: the kernel carries the peak of the image
// a process replaces at exec into its own, so a child forked (or vforked) straight
// from a benchmark would report at least the benchmark's pages; time is a small
// program, so the peak it reports is the command's own. Its own start adds about
// a millisecond to either side alike.
inline ProcessSample runProcess(const QString& dir, const std::vector<std::string>& command) {
    const QByteArray where = QFile::encodeName(dir);
    const QByteArray report = QFile::encodeName(dataDir() + QStringLiteral("/peak-rss-%1.txt").arg(getpid()));
    std::vector<std::string> wrapped = {"/usr/bin/time", "-f", "%M", "-o", report.toStdString()};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const auto& part : wrapped) args.push_back(const_cast<char*>(part.c_str()));
    args.push_back(nullptr);
    QFile::remove(QFile::decodeName(report));
    ProcessSample sample;
    QElapsedTimer wall;
    wall.start();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(where.constData()) != 0) _exit(126);
        const int devNull = ::open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    sample.wallMs = double(wall.nsecsElapsed()) / 1e6;
    sample.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    QFile file(QFile::decodeName(report));
    bool parsed = false;
    if (file.open(QIODevice::ReadOnly)) sample.peakKb = file.readAll().trimmed().toLong(&parsed);
    file.remove();
    sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && parsed;
    return sample;
}

// Processor time of the calling thread, in milliseconds.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Watches the UI thread while it runs: a 1 ms timer notes the longest gap between
// two of its ticks, which is the longest the event loop was kept from running.
// On a busy machine a gap also grows while the thread merely waits for a processor,
// so each gap's processor time of the UI thread is noted too: `busiestCpuMs` is the
// most work the thread did between two ticks (what the program itself made it do),
// `slowestCpuMs` the work inside the longest gap.
class StallProbe {
public:
    StallProbe() {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const double gap = double(tick_.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            const double work = cpu - cpuAtTick_;
            if (gap > slowest_) {
                slowest_ = gap;
                slowestCpu_ = work;
            }
            busiestCpu_ = std::max(busiestCpu_, work);
            tick_.restart();
            cpuAtTick_ = cpu;
        });
    }
    void start() {
        tick_.start();
        cpuAtTick_ = threadCpuMs();
        cpuAtStart_ = cpuAtTick_;
        ticker_.start();
    }
    void stop() {
        ticker_.stop();
        cpuTotal_ += threadCpuMs() - cpuAtStart_;
    }
    double slowestMs() const { return slowest_; }
    double slowestCpuMs() const { return slowestCpu_; }
    double busiestCpuMs() const { return busiestCpu_; }
    // The UI thread's processor time over every start()..stop() window.
    double cpuTotalMs() const { return cpuTotal_; }

private:
    QElapsedTimer tick_;
    QTimer ticker_;
    double slowest_ = 0;
    double slowestCpu_ = 0;
    double busiestCpu_ = 0;
    double cpuAtTick_ = 0;
    double cpuAtStart_ = 0;
    double cpuTotal_ = 0;
};

// Prints every run as usual and keeps, per benchmark, its mean wall time, its
// counters and the label, for the rows at the end.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double wallMs = 0;
        std::map<std::string, double> counters;
        std::string label;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            Figures& f = figures[name.substr(0, name.find('/'))];
            f.wallMs = run.GetAdjustedRealTime();
            f.label = run.report_label;
            for (const auto& [key, counter] : run.counters) f.counters[key] = counter.value;
            order.push_back(name.substr(0, name.find('/')));
        }
    }

    // One row: `operation` as printed, from the pair `<key>_Zorvik` / `<key>_Git`,
    // either their wall times or (with `counter`) one of their counters; a counter
    // that git's run lacks prints as "-" there.
    void row(const std::string& operation, const std::string& key, const char* counter = nullptr) const {
        const auto ours = figures.find(key + "_Zorvik");
        const auto theirs = figures.find(key + "_Git");
        if (ours == figures.end() || theirs == figures.end()) return;
        auto value = [&](const Figures& f) {
            if (!counter) return f.wallMs;
            const auto it = f.counters.find(counter);
            return it == f.counters.end() ? NAN : it->second;
        };
        const double e = value(ours->second), g = value(theirs->second);
        if (std::isnan(e)) return;
        // A figure only the engine has (a UI stall, a count of its own calls): git's
        // column says "-".
        if (std::isnan(g)) {
            std::printf("row\t%s\t%s\t%.1f\t-\n", operation.c_str(), ours->second.label.c_str(), e);
            return;
        }
        std::printf("row\t%s\t%s\t%.1f\t%.1f\n", operation.c_str(), ours->second.label.c_str(), e, g);
    }

    // Rows for every pair in the order they ran, plus their processor time and any
    // further counter named in `extra` (operation text, counter).
    void printRows(const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        std::printf("\n");
        std::vector<std::string> done;
        for (const auto& name : order) {
            const auto cut = name.rfind("_Zorvik");
            if (cut == std::string::npos || cut + 7 != name.size()) continue;
            const std::string key = name.substr(0, cut);
            if (std::find(done.begin(), done.end(), key) != done.end()) continue;
            done.push_back(key);
            row(key, key);
            row(key + " (processor ms)", key, "cpu_ms");
            for (const auto& [suffix, counter] : extra) {
                const auto ours = figures.find(key + "_Zorvik");
                if (ours != figures.end() && ours->second.counters.count(counter)) {
                    row(key + " " + suffix, key, counter.c_str());
                }
            }
        }
        std::fflush(stdout);
    }

    std::map<std::string, Figures> figures;
    std::vector<std::string> order;
};

// The common main: process set-up, the benchmarks, the rows.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& prepare = {},
                         const std::vector<std::pair<std::string, std::string>>& extraRows = {}) {
    benchmark::Initialize(&argc, argv);
    if (prepare) prepare();
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRows(extraRows);
    benchmark::Shutdown();
    return 0;
}

// A whole program's main: the test environment (own HOME and git configuration),
// Qt, the benchmarks and their rows; `finish` runs before the environment goes.
inline int benchMain(int argc, char** argv, const std::function<void()>& prepare = {},
                     const std::vector<std::pair<std::string, std::string>>& extraRows = {},
                     const std::function<void()>& finish = {}) {
    test::TestEnvironment::setUpProcess();
    int rc = 0;
    {
        QCoreApplication application(argc, argv);
        rc = runBenchmarks(argc, argv, prepare, extraRows);
        if (finish) finish();
    }
    test::TestEnvironment::tearDownProcess();
    return rc;
}

}  // namespace zorvik::bench
