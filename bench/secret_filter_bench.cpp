// What the secret filter of the commit-message prompt costs on code without secrets:
// the staged changes of the newest 200 commits (merges left out) of real
// repositories, each staged as its commit made it (the parent as HEAD, the commit's
// tree as the index, in a scratch repository that borrows the objects), read as the
// suggestion reads them. "FalseHolds" counts the changed files held back whole and the
// values the redaction replaced in the files that would be sent.
//
// The repositories are not part of the project: name them (bare or not) in
// ZORVIK_SECRET_BENCH_REPOS, separated by ':', or as arguments after the benchmark's
// own flags. Without any, the program says so and measures nothing.

#include "bench/bench_support.h"

#include "core/git/staged_diff.h"
#include "features/ai/commit_prompt.h"
#include "features/ai/secret_redaction.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

namespace zorvik {
namespace {

constexpr int kCommits = 200;

struct Tally {
    QString name;
    int commits = 0;
    int files = 0;
    int held = 0;
    int redactions = 0;
    int lines = 0;          // lines of the files that would be sent
    int redactedLines = 0;  // of those, the lines a value was replaced in
    QStringList heldPaths;
    QStringList redacted;
};

std::vector<QString>& repositories() {
    static std::vector<QString> paths;
    return paths;
}

std::vector<Tally>& tallies() {
    static std::vector<Tally> all;
    return all;
}

QString objectsOf(const QString& repo) {
    const QString bare = repo + QStringLiteral("/objects");
    if (QFileInfo(bare).isDir() && QFileInfo(repo + QStringLiteral("/HEAD")).exists()) return bare;
    return repo + QStringLiteral("/.git/objects");
}

Tally measureRepository(const QString& repo) {
    Tally tally;
    tally.name = QFileInfo(repo).fileName() == QStringLiteral("repo") ? QFileInfo(QFileInfo(repo).path()).fileName()
                                                                     : QFileInfo(repo).fileName();
    QTemporaryDir scratch;
    const QString dir = scratch.path();
    bench::git(dir, {QStringLiteral("init"), QStringLiteral("-q")});
    QFile alternates(dir + QStringLiteral("/.git/objects/info/alternates"));
    alternates.open(QIODevice::WriteOnly);
    alternates.write(QFileInfo(objectsOf(repo)).absoluteFilePath().toUtf8() + '\n');
    alternates.close();
    const QStringList commits =
        QString::fromUtf8(bench::git(repo, {QStringLiteral("rev-list"), QStringLiteral("--no-merges"),
                                            QStringLiteral("--max-count=%1").arg(kCommits), QStringLiteral("HEAD")}))
            .split(u'\n', Qt::SkipEmptyParts);
    const auto isSecretSource = [](const QString& path) { return _secretFileName().match(path).hasMatch(); };
    for (const QString& commit : commits) {
        const QStringList parents = QString::fromUtf8(bench::git(repo, {QStringLiteral("rev-list"),
                                                                       QStringLiteral("--parents"), QStringLiteral("-n1"),
                                                                       commit}))
                                        .trimmed()
                                        .split(u' ');
        if (parents.size() != 2) continue;  // a root commit
        QFile head(dir + QStringLiteral("/.git/HEAD"));
        head.open(QIODevice::WriteOnly | QIODevice::Truncate);
        head.write(parents[1].toUtf8() + '\n');
        head.close();
        bench::git(dir, {QStringLiteral("read-tree"), commit});
        ++tally.commits;
        QFuture<QList<StagedFileDiff>> reading = readStagedDiffs(dir, commitPromptReadLimit, isSecretSource);
        for (const StagedFileDiff& diff : reading.result()) {
            ++tally.files;
            if (diff.binary || diff.lfs) continue;
            if (_hasSecretName(diff) || _hasSecret(diff)) {
                ++tally.held;
                tally.heldPaths.append(commit.left(10) + u' ' + diff.path +
                                       (diff.oldPath ? QStringLiteral(" (from %1)").arg(*diff.oldPath) : QString()));
                continue;
            }
            SecretRedactor names;
            names.redact(diff.path);
            if (diff.oldPath) names.redact(*diff.oldPath);
            SecretRedactor lines;
            for (const DiffHunk& hunk : diff.hunks) {
                for (const DiffLine& line : hunk.lines) {
                    // What the redaction left, for judging what it took (no value is in it).
                    const int before = lines.replaced();
                    const QString kept = lines.redact(line.text);
                    ++tally.lines;
                    if (lines.replaced() != before) {
                        ++tally.redactedLines;
                        tally.redacted.append(diff.path + QStringLiteral(": ") + kept.left(160));
                    }
                }
            }
            tally.redactions += names.replaced() + lines.replaced();
        }
    }
    return tally;
}

void FalseHolds(benchmark::State& state) {
    if (repositories().empty()) {
        state.SkipWithError("no repository: set ZORVIK_SECRET_BENCH_REPOS");
        return;
    }
    for (auto _ : state) {
        tallies().clear();
        for (const QString& repo : repositories()) tallies().push_back(measureRepository(repo));
    }
    int files = 0, held = 0;
    for (const Tally& t : tallies()) {
        files += t.files;
        held += t.held;
    }
    state.counters["files"] = files;
    state.counters["held"] = held;
}

BENCHMARK(FalseHolds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// What one long line costs the redaction when it repeats what the readers look at
// (names, calls, flags, quotes, separators): a file made to stall the suggestion.
// Linear readers take about as long for each kind; one that looks across the line
// for each name stands out by orders of magnitude.
std::vector<std::pair<const char*, double>>& hostileTimes() {
    static std::vector<std::pair<const char*, double>> all;
    return all;
}

const std::vector<std::pair<const char*, const char*>>& hostileUnits() {
    static const std::vector<std::pair<const char*, const char*>> units{
        {"names and commas", "password,"},  {"names and blanks", "password "},
        {"assignments", "pw = "},           {"quoted names", "\"pass\", "},
        {"users and names", "user x password "}, {"calls", "b64encode(\""},
        {"logins", "login(\"a\", "},      {"pairs", "a="},
        {"colons", "x:"},                   {"flags", "-p "},
        {"quotes", "\"a\" "},             {"cells", "a|"},
        {"paths", "ab/"},                   {"shaped", "Kiesel88Stein="},
    };
    return units;
}

void HostileLine(benchmark::State& state) {
    const auto& [label, unit] = hostileUnits()[size_t(state.range(0))];
    state.SetLabel(label);
    QString line;
    const QString piece = QString::fromUtf8(unit);
    while (line.size() < 200 * 1024) line += piece;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        SecretRedactor redactor;
        benchmark::DoNotOptimize(redactor.redact(line));
        hostileTimes().push_back({label, double(timer.nsecsElapsed()) / 1e6});
    }
}

BENCHMARK(HostileLine)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace zorvik

int main(int argc, char** argv) {
    using namespace zorvik;
    test::TestEnvironment::setUpProcess();
    {
        QCoreApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        for (const QString& path : qEnvironmentVariable("ZORVIK_SECRET_BENCH_REPOS").split(u':', Qt::SkipEmptyParts)) {
            repositories().push_back(path);
        }
        for (int i = 1; i < argc; ++i) repositories().push_back(QString::fromLocal8Bit(argv[i]));
        for (const QString& path : repositories()) {
            if (!QFileInfo(path).isDir()) {
                std::fprintf(stderr, "secret_filter_bench: %s is no repository folder\n", qPrintable(path));
                return 2;
            }
        }
        if (repositories().empty()) {
            std::printf("secret_filter_bench: no repository given; name real repositories (bare or not) in "
                        "ZORVIK_SECRET_BENCH_REPOS=/path/a:/path/b or as arguments to measure false holds\n");
        }
        bench::TableReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\n");
        for (const Tally& t : tallies()) {
            for (const QString& path : t.heldPaths) std::printf("held in %s: %s\n", qPrintable(t.name), qPrintable(path));
            for (const QString& line : t.redacted) std::printf("redacted in %s: %s\n", qPrintable(t.name), qPrintable(line));
            const QString size = QStringLiteral("%1: %2 commits, %3 files").arg(t.name).arg(t.commits).arg(t.files);
            std::printf("row\tSecret filter: files held (%%)\t%s\t%.2f\t-\n", qPrintable(size),
                        t.files ? 100.0 * t.held / t.files : 0.0);
            std::printf("row\tSecret filter: values redacted (count)\t%s\t%d\t-\n", qPrintable(size), t.redactions);
            std::printf("row\tSecret filter: lines redacted (%%)\t%s, %d lines\t%.3f\t-\n", qPrintable(size), t.lines,
                        t.lines ? 100.0 * t.redactedLines / t.lines : 0.0);
        }
        for (const auto& [label, ms] : hostileTimes()) {
            std::printf("row\tSecret filter: one line of 200 KB (ms)\t%s\t%.1f\t-\n", label, ms);
        }
        std::fflush(stdout);
        benchmark::Shutdown();
    }
    test::TestEnvironment::tearDownProcess();
    return 0;
}
