// The prompt of a commit-message suggestion over a large staged change.
// "GatherPrompt" reads the staged change of a generated repository and builds the
// prompt as the suggestion does (3,102 staged files: 3,001 changed text files, 100
// changed binaries and one new file of a single 50 MB line), beside `git diff
// --cached` of the same change written to /dev/null, the two taking turns;
// "GatherPromptNewFiles" does the same for 10,000 staged new files, of which the
// prompt can take a few dozen.
// "CommitPrompt" builds the prompt alone from 300 files of 5,000 diff lines, every
// line checked against the secret patterns (none matches, so nothing ends the check
// early); it has no git counterpart. "PromptOnWorker" builds it as the suggestion
// does, on a worker, and gives the longest time the UI thread did not come back to
// its event loop meanwhile ("max_stall_ms").

#include "bench/bench_support.h"

#include "core/async/worker.h"
#include "core/git/staged_diff.h"
#include "features/ai/commit_prompt.h"
#include "features/ai/commit_suggestion.h"
#include "support/async_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

namespace zorvik {
namespace {

constexpr int kFiles = 300;
constexpr int kLines = 5000;
constexpr int kHunkLines = 50;

const QList<StagedFileDiff>& stagedDiffs() {
    static const QList<StagedFileDiff> diffs = [] {
        QList<StagedFileDiff> all;
        all.reserve(kFiles);
        for (int f = 0; f < kFiles; ++f) {
            StagedFileDiff diff;
            diff.path = QStringLiteral("src/module%1/file%2.cpp").arg(f % 17).arg(f);
            for (int start = 0; start < kLines; start += kHunkLines) {
                DiffHunk hunk;
                hunk.header = QStringLiteral("@@ -%1,%2 +%1,%2 @@ void Widget::update(int index)").arg(start + 1).arg(kHunkLines);
                for (int i = start; i < start + kHunkLines; ++i) {
                    const int phase = i % kHunkLines;
                    const DiffLineKind kind = phase < 3 || phase >= 47 ? DiffLineKind::context
                                              : phase % 2 == 0         ? DiffLineKind::added
                                                                       : DiffLineKind::removed;
                    hunk.lines.append(DiffLine{
                        kind,
                        QStringLiteral("    const auto value%1 = compute(alpha_%2, beta) + %3;  // keep the order")
                            .arg(i)
                            .arg(f)
                            .arg(i * 7),
                        i + 1, i + 1});
                }
                diff.hunks.append(std::move(hunk));
            }
            all.append(std::move(diff));
        }
        return all;
    }();
    return diffs;
}

void CommitPrompt_Zorvik(benchmark::State& state) {
    const QList<StagedFileDiff>& diffs = stagedDiffs();
    state.SetLabel("300 files x 5,000 lines");
    bench::measure(state, RUSAGE_SELF, [&] {
        const auto prompt = buildCommitPrompt(diffs, QStringLiteral("Deutsch"));
        if (!prompt || prompt->notSent.size() != kFiles - 3) state.SkipWithError("unexpected prompt");
        benchmark::DoNotOptimize(prompt);
    });
}

void PromptOnWorker(benchmark::State& state) {
    const QList<StagedFileDiff>& diffs = stagedDiffs();
    double stall = 0;
    for (auto _ : state) {
        bench::StallProbe probe;
        probe.start();
        QFuture<std::optional<CommitPrompt>> building =
            runOnWorker([&diffs] { return buildCommitPrompt(diffs, QStringLiteral("Deutsch")); });
        test::waitUntil([&] { return building.isFinished(); }, 600000);
        probe.stop();
        stall = std::max(stall, probe.slowestMs());
        benchmark::DoNotOptimize(building.result());
    }
    state.counters["max_stall_ms"] = stall;
}

// ---- gathering from a repository, beside git --------------------------------------------

constexpr int kTextFiles = 3001;
constexpr int kBinaries = 100;

QByteArray textFile(int n, int version) {
    QByteArray text;
    for (int line = 0; line < 40; ++line) {
        const bool changed = version > 0 && (line == 10 || line == 30);
        text += "    const auto value" + QByteArray::number(line) + " = compute(alpha_" + QByteArray::number(n) +
                ", beta) + " + QByteArray::number(changed ? line * 11 : line * 7) + ";\n";
    }
    return text;
}

QByteArray binaryFile(int n, int version) {
    QByteArray bytes(4096, '\0');
    quint32 x = quint32(n * 7919 + version * 104729 + 1);
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    return bytes;
}

// A staged change of 3,102 files on a committed base; generated once and kept.
QString stagedRepository() {
    return bench::ensureRepository(
        QStringLiteral("staged-3102"),
        [](test::FastImport& s) {
            QList<test::FastImport::FileChange> files;
            for (int n = 0; n < kTextFiles; ++n) {
                files.append({QStringLiteral("src/module%1/file%2.cpp").arg(n % 37).arg(n), textFile(n, 0)});
            }
            for (int n = 0; n < kBinaries; ++n) {
                files.append({QStringLiteral("assets/image%1.bin").arg(n), binaryFile(n, 0)});
            }
            s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("base"), 1500000000, {}, files);
        },
        [](const QString& path) {
            bench::git(path, {QStringLiteral("checkout"), QStringLiteral("-qf"), QStringLiteral("main")});
            const auto write = [&](const QString& relative, const QByteArray& content) {
                QFile file(path + u'/' + relative);
                QDir().mkpath(QFileInfo(file).path());
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                file.write(content);
            };
            for (int n = 0; n < kTextFiles; ++n) {
                write(QStringLiteral("src/module%1/file%2.cpp").arg(n % 37).arg(n), textFile(n, 1));
            }
            for (int n = 0; n < kBinaries; ++n) write(QStringLiteral("assets/image%1.bin").arg(n), binaryFile(n, 1));
            // One line of 50 MB of letters and digits that do not repeat soon.
            QByteArray line(50 * 1024 * 1024, 'a');
            quint32 x = 12345;
            static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            for (char& c : line) {
                x = x * 1664525u + 1013904223u;
                c = alphabet[(x >> 16) % 62];
            }
            write(QStringLiteral("data/one_line.txt"), line + '\n');
            bench::git(path, {QStringLiteral("add"), QStringLiteral("-A")});
        });
}

// Both sides of a gathering row: the suggestion's gathering (reading the staged
// change and building the prompt as it goes) and `git diff --cached` written to
// /dev/null, taking turns in every iteration so that both meet the same load of a
// busy machine; wall and processor times of each are kept apart as counters.
void gatherBesideGit(benchmark::State& state, const QString& repo, int staged) {
    double engineMs = 0, gitMs = 0, engineCpuMs = 0, gitCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        double cpu = bench::cpuMs(RUSAGE_SELF);
        clock.start();
        QFuture<std::optional<CommitPrompt>> gathering = gatherCommitPrompt(repo, QStringLiteral("Deutsch"));
        const std::optional<CommitPrompt> prompt = gathering.result();
        engineMs += double(clock.nsecsElapsed()) / 1e6;
        engineCpuMs += bench::cpuMs(RUSAGE_SELF) - cpu;
        if (!prompt || prompt->text.size() > 26000 || prompt->notSent.size() >= staged) {
            state.SkipWithError("unexpected prompt");
        }

        cpu = bench::cpuMs(RUSAGE_CHILDREN);
        clock.restart();
        QProcess git;
        git.setWorkingDirectory(repo);
        git.setStandardOutputFile(QProcess::nullDevice());
        git.start(QStringLiteral("git"), {QStringLiteral("diff"), QStringLiteral("--cached")});
        git.waitForFinished(-1);
        gitMs += double(clock.nsecsElapsed()) / 1e6;
        gitCpuMs += bench::cpuMs(RUSAGE_CHILDREN) - cpu;
        if (git.exitCode() != 0) state.SkipWithError("git diff --cached failed");
    }
    const double n = double(state.iterations());
    state.counters["engine_ms"] = engineMs / n;
    state.counters["git_ms"] = gitMs / n;
    state.counters["engine_cpu_ms"] = engineCpuMs / n;
    state.counters["git_cpu_ms"] = gitCpuMs / n;
}

void GatherPrompt(benchmark::State& state) {
    const QString repo = stagedRepository();
    state.SetLabel("3,102 staged files, one line of 50 MB");
    gatherBesideGit(state, repo, kTextFiles + kBinaries + 1);
}

// 10,000 new files of about 1.3 kB staged on a small base: all but a few dozen are
// left out for the budget.
constexpr int kNewFiles = 10000;

QString newFilesRepository() {
    return bench::ensureRepository(
        QStringLiteral("staged-new-10000"),
        [](test::FastImport& s) {
            s.commit(QStringLiteral("refs/heads/main"), QStringLiteral("base"), 1500000000, {},
                     {{QStringLiteral("README"), QByteArray("base\n")}});
        },
        [](const QString& path) {
            bench::git(path, {QStringLiteral("checkout"), QStringLiteral("-qf"), QStringLiteral("main")});
            for (int n = 0; n < kNewFiles; ++n) {
                const QString relative = QStringLiteral("src/module%1/unit%2.cpp").arg(n % 97).arg(n);
                QDir().mkpath(QFileInfo(path + u'/' + relative).path());
                QFile file(path + u'/' + relative);
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                QByteArray text = "// unit " + QByteArray::number(n) + "\n#include \"unit.h\"\n\n";
                for (int line = 0; line < 24; ++line) {
                    text += "int value" + QByteArray::number(line) + "_" + QByteArray::number(n) + "() { return " +
                            QByteArray::number(line * 31 + n) + "; }\n";
                }
                file.write(text);
            }
            bench::git(path, {QStringLiteral("add"), QStringLiteral("-A")});
        });
}

void GatherPromptNewFiles(benchmark::State& state) {
    const QString repo = newFilesRepository();
    state.SetLabel("10,000 new files");
    gatherBesideGit(state, repo, kNewFiles);
}

BENCHMARK(GatherPrompt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(GatherPromptNewFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(CommitPrompt_Zorvik)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(PromptOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zorvik

// The gathering is paired with git; the prompt alone has no git pair, and its rows
// carry the engine's figures with git's left at 0.
int main(int argc, char** argv) {
    using namespace zorvik;
    test::TestEnvironment::setUpProcess();
    {
        QCoreApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        bench::TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\n");
        for (const char* name : {"GatherPrompt", "GatherPromptNewFiles"}) {
            const auto gather = reporter.figures.find(name);
            if (gather == reporter.figures.end()) continue;
            const auto& c = gather->second.counters;
            if (!c.count("engine_ms")) continue;
            std::printf("row\tGatherPrompt\t%s\t%.1f\t%.1f\n", gather->second.label.c_str(), c.at("engine_ms"),
                        c.at("git_ms"));
            std::printf("row\tGatherPrompt (processor ms)\t%s\t%.1f\t%.1f\n", gather->second.label.c_str(),
                        c.at("engine_cpu_ms"), c.at("git_cpu_ms"));
        }
        const auto prompt = reporter.figures.find("CommitPrompt_Zorvik");
        if (prompt != reporter.figures.end()) {
            const auto& f = prompt->second;
            std::printf("row\tCommitPrompt\t%s\t%.1f\t0\n", f.label.c_str(), f.wallMs);
            std::printf("row\tCommitPrompt (processor ms)\t%s\t%.1f\t0\n", f.label.c_str(), f.counters.at("cpu_ms"));
        }
        const auto worker = reporter.figures.find("PromptOnWorker");
        if (worker != reporter.figures.end()) {
            std::printf("row\tCommitPrompt on a worker (max stall ms)\t300 files x 5,000 lines\t%.1f\t0\n",
                        worker->second.counters.at("max_stall_ms"));
        }
        std::fflush(stdout);
        benchmark::Shutdown();
    }
    test::TestEnvironment::tearDownProcess();
    return 0;
}
