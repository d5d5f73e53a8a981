// The operations a user waits for, timed the way the user meets them: the engine
// as a process of its own (this program started with --engine) beside the git
// program, each side on a copy of the repository of its own, both copies brought
// to the same state before every timed run (a status after an edit is timed as
// the first one after it, the one the user waits for), five runs interleaved
// (engine first in odd runs, git first in even ones), and the median of the five
// ratios. Processor time and peak memory come from each run's process.
//
// Whole processes: the engine's figures include its start (loading Qt and the
// application library), which the running application does not pay again. The
// row "process start" shows that share: a status of a repository of one file.
//
// Trees: the 100,000-file tree of large_tree.h (two copies) and the
// 200,000-commit history of bench_support.h, generated once below
// $ZORVIK_BENCH_DATA. The fetch and clone rows serve them through git daemon.
#include "bench_support.h"
#include "large_tree.h"

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using namespace zorvik;
using bench::git;
namespace tree = bench::large_tree;

namespace {

const QString email = QStringLiteral("bench@zorvik.invalid");
const QString author = QStringLiteral("Bench");

// ---- the engine's side: one operation, then exit (0 on success)

int runEngine(const QString& op, const QString& dir, const QString& arg) {
    const Libgit2GitService service;
    if (op == u"status") {
        const RepoStatus status = test::await(service.status(dir), 600000);
        return status.branch ? 0 : 1;
    }
    if (op == u"stage") {
        QFile list(arg);
        if (!list.open(QIODevice::ReadOnly)) return 1;
        const QStringList paths = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
        test::await(service.stage(dir, paths), 600000);
        return 0;
    }
    if (op == u"diff") {
        const QList<FileDiff> diffs = test::await(service.diff(dir, arg, false), 600000);
        return diffs.size() == 1 ? 0 : 1;
    }
    if (op == u"commit") {
        test::await(service.commit(dir, email, author, QStringLiteral("bench")), 600000);
        return 0;
    }
    if (op == u"fetch") {
        test::await(service.fetch(dir, nullptr, nullptr, {}), 600000);
        return 0;
    }
    if (op == u"clone") {
        test::await(service.clone(nullptr, dir + QStringLiteral("/clone"), arg, nullptr, {}), 3600000);
        return 0;
    }
    if (op == u"history") {
        const CommitHistory page = test::await(service.history(dir, {}, 300), 600000);
        return page.commits.size() == 300 ? 0 : 1;
    }
    return 2;
}

// ---- the measuring side

std::string selfProgram;

// ZORVIK_BENCH_ENGINE_WRAP (words split on blanks) goes before the engine's
// command, for a profile of the engine's process:
//   ZORVIK_BENCH_ENGINE_WRAP="valgrind --tool=callgrind" ZORVIK_BENCH_RUNS=1
std::vector<std::string> engine(const QString& op, const QString& arg = {}) {
    std::vector<std::string> command;
    for (const QString& word : qEnvironmentVariable("ZORVIK_BENCH_ENGINE_WRAP").split(u' ', Qt::SkipEmptyParts)) {
        command.push_back(word.toStdString());
    }
    command.insert(command.end(), {selfProgram, "--engine", op.toStdString()});
    if (!arg.isEmpty()) command.push_back(arg.toStdString());
    return command;
}

std::vector<std::string> gitCommand(std::initializer_list<const char*> args) {
    std::vector<std::string> command = {"git"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? NAN : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Side {
    QString dir;
    std::function<std::vector<std::string>()> command;
    std::vector<bench::ProcessSample> samples;
};

struct Row {
    std::string operation;
    std::string size;
    // Brings a side's copy to the state of this row's measurement; runs once.
    std::function<void(const QString& dir)> setUp;
    // Runs before each timed run of a side, untimed (a touch, a reset).
    std::function<void(const QString& dir)> beforeRun;
    // Runs once before each pair of runs (new commits on the server).
    std::function<void()> beforePair;
    std::function<std::vector<std::string>(const QString& dir)> engine;
    std::function<std::vector<std::string>(const QString& dir)> git;
    bool processor = false;
    bool memory = false;
    int runs = 0;  // 0: runs()
};

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

int runs() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_RUNS") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_RUNS") : 5;
}

void printRow(const std::string& operation, const std::string& size, double ours, double theirs, double ratio) {
    std::printf("row\t%s\t%s\t%.1f\t%.1f\t%.3f\n", operation.c_str(), size.c_str(), ours, theirs, ratio);
}

QString rowFilter;

bool wanted(const std::string& operation) {
    return rowFilter.isEmpty() || QString::fromStdString(operation).contains(rowFilter);
}

const std::string fetchOperation = "fetch of 1,000 new commits over git://";
const std::string historyOperation = "history page of 300, no commit-graph";

void measure(const Row& row, const QString& engineDir, const QString& gitDir) {
    if (!wanted(row.operation)) return;
    std::printf("== %s (%s), load %s\n", row.operation.c_str(), row.size.c_str(), qPrintable(loadAverage()));
    std::fflush(stdout);
    if (row.setUp) {
        row.setUp(engineDir);
        row.setUp(gitDir);
    }
    std::vector<bench::ProcessSample> ours, theirs;
    auto one = [&](bool engineSide) {
        const QString& dir = engineSide ? engineDir : gitDir;
        if (row.beforeRun) row.beforeRun(dir);
        const bench::ProcessSample sample = bench::runProcess(dir, engineSide ? row.engine(dir) : row.git(dir));
        if (!sample.ok) {
            std::fprintf(stderr, "%s: the %s run failed\n", row.operation.c_str(), engineSide ? "engine" : "git");
            std::exit(1);
        }
        (engineSide ? ours : theirs).push_back(sample);
    };
    const int count = row.runs > 0 && !qEnvironmentVariableIsSet("ZORVIK_BENCH_RUNS") ? row.runs : runs();
    for (int i = 0; i < count; ++i) {
        if (row.beforePair) row.beforePair();
        const bool engineFirst = i % 2 == 0;
        one(engineFirst);
        one(!engineFirst);
        std::printf("   run %d: engine %.1f ms (processor %.1f, %ld KB), git %.1f ms (processor %.1f, %ld KB)\n", i + 1,
                    ours.back().wallMs, ours.back().cpuMs, ours.back().peakKb, theirs.back().wallMs,
                    theirs.back().cpuMs, theirs.back().peakKb);
        std::fflush(stdout);
    }
    auto figures = [&](auto field) {
        std::vector<double> e, g, r;
        for (size_t i = 0; i < ours.size(); ++i) {
            e.push_back(double(field(ours[i])));
            g.push_back(double(field(theirs[i])));
            r.push_back(double(field(ours[i])) / double(field(theirs[i])));
        }
        return std::array<double, 3>{median(e), median(g), median(r)};
    };
    const auto wall = figures([](const bench::ProcessSample& s) { return s.wallMs; });
    printRow(row.operation, row.size, wall[0], wall[1], wall[2]);
    if (row.processor) {
        const auto cpu = figures([](const bench::ProcessSample& s) { return s.cpuMs; });
        printRow(row.operation + " (processor ms)", row.size, cpu[0], cpu[1], cpu[2]);
    }
    if (row.memory) {
        const auto peak = figures([](const bench::ProcessSample& s) { return double(s.peakKb) / 1024.0; });
        printRow(row.operation + " (MB)", row.size, peak[0], peak[1], peak[2]);
    }
    std::fflush(stdout);
}

// ---- the rows

const std::vector<std::string> gitStatus = gitCommand({"status", "--porcelain=v2"});

Row statusRow(std::string operation, std::string size, std::function<void(const QString&)> setUp,
              std::function<void(const QString&)> beforeRun = {}) {
    Row row;
    row.operation = std::move(operation);
    row.size = std::move(size);
    row.setUp = std::move(setUp);
    row.beforeRun = std::move(beforeRun);
    row.engine = [](const QString&) { return engine(QStringLiteral("status")); };
    row.git = [](const QString&) { return gitStatus; };
    return row;
}


void worktreeRows() {
    // Both copies start from the base tree's commit, whatever an earlier run left.
    const QString start = QString::fromLatin1(git(tree::base(), {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).trimmed());
    auto changed = [start](const QString& dir) { tree::changed(dir, start); };
    auto clean = [start](const QString& dir) {
        tree::clean(dir, start);
        git(dir, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
    };
    const std::string size = "100,000 files";
    std::vector<Row> rows;

    {
        const QString one = tree::oneFile();
        Row row = statusRow("process start: status of a 1-file repository", "1 file", {});
        row.processor = row.memory = true;
        measure(row, one, one);
    }
    {
        Row row = statusRow("status, first after 1,000 touched (mtime 5 s ago)", size, changed,
                            [](const QString& dir) { tree::touch(dir, tree::nowPlus(-5)); });
        row.processor = row.memory = true;
        rows.push_back(row);
    }
    {
        Row row = statusRow("status after 1,000 touched (mtime in the future)", size, changed,
                            [](const QString& dir) { tree::touch(dir, tree::nowPlus(3600)); });
        row.processor = true;
        rows.push_back(row);
    }
    {
        Row row;
        row.operation = "stage all: 1,001 modified and 100 new";
        row.size = size;
        row.setUp = changed;
        row.beforeRun = [](const QString& dir) { git(dir, {QStringLiteral("reset"), QStringLiteral("-q")}); };
        row.engine = [](const QString& dir) {
            const QString list = dir + QStringLiteral("/.git/zorvik-bench-paths");
            tree::writeFile(list, tree::changedPaths(dir).join(u'\n').toUtf8());
            return engine(QStringLiteral("stage"), list);
        };
        row.git = [](const QString&) { return gitCommand({"add", "-A"}); };
        row.processor = true;
        rows.push_back(row);
    }
    {
        Row row;
        row.operation = "diff of one modified file (5,000 lines)";
        row.size = size;
        row.setUp = changed;
        row.engine = [](const QString&) { return engine(QStringLiteral("diff"), QStringLiteral("big.txt")); };
        row.git = [](const QString&) { return gitCommand({"diff", "--", "big.txt"}); };
        row.processor = true;
        rows.push_back(row);
    }
    {
        Row row;
        row.operation = "commit of 1,101 staged files";
        row.size = size;
        row.setUp = [changed](const QString& dir) {
            changed(dir);
            git(dir, {QStringLiteral("add"), QStringLiteral("-A")});
        };
        // The branch goes back to the start between runs; the index stays staged.
        row.beforeRun = [start](const QString& dir) {
            git(dir, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--soft"), start});
        };
        row.engine = [](const QString&) { return engine(QStringLiteral("commit")); };
        row.git = [](const QString&) { return gitCommand({"commit", "-q", "-m", "bench"}); };
        row.processor = true;
        rows.push_back(row);
    }
    rows.push_back(statusRow("status, clean", size, clean));
    rows.push_back(statusRow("status, 1% modified and 100 new", size, changed));
    bool any = false;
    for (const Row& row : rows) any = any || wanted(row.operation);
    if (!any) return;
    const QString ours = tree::copyOf(QStringLiteral("engine"));
    const QString theirs = tree::copyOf(QStringLiteral("git"));
    for (const Row& row : rows) measure(row, ours, theirs);
    // The copies are left clean for whatever runs next.
    clean(ours);
    clean(theirs);
}

// Fetch: a bare server of the history behind git daemon and two clones of it;
// before each pair of runs the server's main grows by 1,000 commits.
void fetchRow() {
    const QString history = bench::historyRepository();
    QTemporaryDir root(bench::dataDir() + QStringLiteral("/fetch-XXXXXX"));
    const QString server = root.path() + QStringLiteral("/server.git");
    git(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), history, server});
    test::GitDaemon daemon(root.path());
    if (!daemon.isRunning()) std::abort();
    auto cloneFor = [&](const QString& name) {
        const QString path = root.path() + u'/' + name;
        git(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"), server, path});
        git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
        git(path, {QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
                   daemon.url(QStringLiteral("server.git"))});
        return path;
    };
    const QString ours = cloneFor(QStringLiteral("engine"));
    const QString theirs = cloneFor(QStringLiteral("git"));
    qint64 time = 1700000000;
    int round = 0;
    Row row;
    row.operation = fetchOperation;
    row.size = "200,000 commits";
    row.beforePair = [&] { bench::growMain(server, ++round, time); };
    row.engine = [](const QString&) { return engine(QStringLiteral("fetch")); };
    row.git = [](const QString&) { return gitCommand({"fetch", "-q", "origin"}); };
    row.processor = true;
    measure(row, ours, theirs);
}

// Clone: each side clones the same URL served by git daemon into a folder of its
// own, removed before every run. The trees: the 100,000-file tree of large_tree.h,
// the 200,000-commit history, and git's own history when ZORVIK_BENCH_GIT_REPO
// names a copy of it (a bare repository, for example a mirror of github.com/git/git).
const std::string cloneOperation = "clone over git://";

void cloneRows() {
    if (!wanted(cloneOperation)) return;
    QTemporaryDir root(bench::dataDir() + QStringLiteral("/clone-XXXXXX"));
    const QString served = root.path() + QStringLiteral("/served");
    QDir().mkpath(served);
    struct Source {
        std::string size;
        QString path;
        int runs;
    };
    std::vector<Source> sources = {{"100,000 files", tree::base(), 5}, {"200,000 commits", bench::historyRepository(), 3}};
    const QString gitRepo = qEnvironmentVariable("ZORVIK_BENCH_GIT_REPO");
    if (!gitRepo.isEmpty()) sources.push_back({"git's own history", gitRepo, 3});
    for (size_t i = 0; i < sources.size(); ++i) {
        const QString link = served + QStringLiteral("/r%1.git").arg(i);
        QFile::link(QDir(sources[i].path).exists(QStringLiteral(".git")) ? sources[i].path + QStringLiteral("/.git")
                                                                          : sources[i].path,
                    link);
    }
    test::GitDaemon daemon(served);
    if (!daemon.isRunning()) std::abort();
    for (size_t i = 0; i < sources.size(); ++i) {
        const QString url = daemon.url(QStringLiteral("r%1.git").arg(i));
        Row row;
        row.operation = cloneOperation;
        row.size = sources[i].size;
        row.beforeRun = [](const QString& dir) { QDir(dir + QStringLiteral("/clone")).removeRecursively(); };
        row.engine = [url](const QString&) { return engine(QStringLiteral("clone"), url); };
        const std::string gitUrl = url.toStdString();
        row.git = [gitUrl](const QString&) { return std::vector<std::string>{"git", "clone", "-q", gitUrl, "clone"}; };
        row.processor = row.memory = true;
        row.runs = sources[i].runs;
        const QString ours = root.path() + QStringLiteral("/engine");
        const QString theirs = root.path() + QStringLiteral("/git");
        QDir().mkpath(ours);
        QDir().mkpath(theirs);
        measure(row, ours, theirs);
    }
}

void historyRow() {
    const QString history = bench::historyRepository();
    Row row;
    row.operation = historyOperation;
    row.size = "200,000 commits";
    row.engine = [](const QString&) { return engine(QStringLiteral("history")); };
    row.git = [](const QString&) {
        return gitCommand({"log", "--topo-order", "--all", "-n", "301", "--format=%H"});
    };
    row.processor = true;
    measure(row, history, history);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--engine") == 0) {
        // The environment (HOME, the git configuration) is the measuring process's.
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
    int rc = 0;
    {
        QCoreApplication application(argc, argv);
        selfProgram = QCoreApplication::applicationFilePath().toStdString();
        // --filter=TEXT runs the rows whose operation contains TEXT.
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "--filter=", 9) == 0) rowFilter = QString::fromLocal8Bit(argv[i] + 9);
        }
        std::printf("load at start %s\n", qPrintable(loadAverage()));
        worktreeRows();
        if (wanted(fetchOperation)) fetchRow();
        if (wanted(historyOperation)) historyRow();
        cloneRows();
        std::printf("load at end %s\n", qPrintable(loadAverage()));
    }
    test::TestEnvironment::tearDownProcess();
    return rc;
}
