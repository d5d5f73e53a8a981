// The large working tree that the status, staging, commit and diff benchmarks
// share: 100,000 files in 5,000 folders, committed, and one more file of 5,000
// lines for the diff. Generated once below $ZORVIK_BENCH_DATA and brought back to
// a known state before each benchmark. ZORVIK_BENCH_FILES sets a smaller tree.
#pragma once

#include "bench_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace zorvik::bench::large_tree {

inline int fileCount() {
    return qEnvironmentVariableIsSet("ZORVIK_BENCH_FILES") ? qEnvironmentVariableIntValue("ZORVIK_BENCH_FILES")
                                                           : 100000;
}

inline int folderCount() { return fileCount() / 20; }

inline QString folderName(int d) { return QStringLiteral("d%1/s%2").arg(d / 100).arg(d % 100); }

// The tracked file number k (0 <= k < fileCount()).
inline QString trackedFile(int k) { return QStringLiteral("%1/f%2.txt").arg(folderName(k / 20)).arg(k % 20); }

inline void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(content);
}

inline QByteArray bigText(const char* word) {
    QByteArray text;
    for (int i = 0; i < 5000; ++i) text += word + QByteArray::number(i) + '\n';
    return text;
}

// The committed tree, built on the first call; answers its folder.
inline QString base() {
    const QString path = dataDir() + QStringLiteral("/worktree-%1").arg(fileCount());
    const QString marker = path + QStringLiteral("/.git/zorvik-bench-built");
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    QElapsedTimer timer;
    timer.start();
    std::fprintf(stderr, "building %d files in %d folders under %s ...\n", fileCount(), folderCount(),
                 qPrintable(path));
    git(path, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    // No automatic gc in the background: it would compete with the measurements.
    git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    QDir root(path);
    for (int d = 0; d < folderCount(); ++d) root.mkpath(folderName(d));
    for (int k = 0; k < fileCount(); ++k) {
        writeFile(root.filePath(trackedFile(k)), QByteArray("content of file ") + QByteArray::number(k) + '\n');
    }
    writeFile(root.filePath(QStringLiteral("big.txt")), bigText("line "));
    git(path, {QStringLiteral("add"), QStringLiteral("-A")});
    git(path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("tree")});
    QFile(marker).open(QIODevice::WriteOnly);
    std::fprintf(stderr, "built in %.1f s\n", double(timer.elapsed()) / 1000.0);
    return path;
}

// A repository of one committed file: what a process costs before a status has
// anything to hold.
inline QString oneFile() {
    const QString path = dataDir() + QStringLiteral("/worktree-1");
    const QString marker = path + QStringLiteral("/.git/zorvik-bench-built");
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    git(path, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    writeFile(path + QStringLiteral("/file.txt"), "content\n");
    git(path, {QStringLiteral("add"), QStringLiteral("-A")});
    git(path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one")});
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

// A copy of the base tree of its own (made once), for measurements where each
// side must find the repository as the other left nothing in it.
inline QString copyOf(const QString& name) {
    const QString from = base();
    const QString path = from + u'-' + name;
    const QString marker = path + QStringLiteral("/.git/zorvik-bench-copied");
    if (QFileInfo::exists(marker)) return path;
    QDir(path).removeRecursively();
    std::fprintf(stderr, "copying %s to %s ...\n", qPrintable(from), qPrintable(path));
    git(dataDir(), {QStringLiteral("-c"), QStringLiteral("advice.detachedHead=false"), QStringLiteral("clone"),
                    QStringLiteral("-q"), QStringLiteral("--no-hardlinks"), from, path});
    git(path, {QStringLiteral("config"), QStringLiteral("gc.auto"), QStringLiteral("0")});
    QFile(marker).open(QIODevice::WriteOnly);
    return path;
}

// Back to the commit `at` (the branch moves there), nothing staged, no stash.
inline void clean(const QString& tree, const QString& at = QStringLiteral("main")) {
    git(tree, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), at});
    git(tree, {QStringLiteral("clean"), QStringLiteral("-fdq")});
    git(tree, {QStringLiteral("stash"), QStringLiteral("clear")});
}

// The committed tree with 1% of the files modified (every 100th, so spread over
// the folders), 100 untracked files and the 5,000-line change; git's status has
// refreshed the index once, as after any git status.
inline void changed(const QString& tree, const QString& at = QStringLiteral("main")) {
    clean(tree, at);
    QDir root(tree);
    for (int k = 0; k < fileCount(); k += 100) writeFile(root.filePath(trackedFile(k)), "modified content, longer\n");
    for (int u = 0; u < 100; ++u) {
        writeFile(root.filePath(QStringLiteral("%1/untracked%2.txt").arg(folderName(u * folderCount() / 100)).arg(u)),
                  "new\n");
    }
    writeFile(root.filePath(QStringLiteral("big.txt")), bigText("changed "));
    git(tree, {QStringLiteral("status"), QStringLiteral("--porcelain=v2")});
}

// Gives 1,000 unmodified tracked files (beside the modified ones) the modification
// time `when`, content unchanged.
inline void touch(const QString& tree, timespec when) {
    QDir root(tree);
    const timespec times[2] = {when, when};
    for (int n = 0; n < 1000; ++n) {
        const int k = n * (fileCount() / 1000) + 1;
        const QByteArray file = QFile::encodeName(root.filePath(trackedFile(k)));
        if (utimensat(AT_FDCWD, file.constData(), times, 0) != 0) qFatal("cannot touch %s", file.constData());
    }
}

// Now moved by `seconds`, with the current nanoseconds, so that two touches never
// give a file the same time.
inline timespec nowPlus(int seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return now;
}

// Every changed path one by one, as the change lists show them.
inline QStringList changedPaths(const QString& tree) {
    const QByteArray out = git(tree, {QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-z"),
                                      QStringLiteral("-uall")});
    QStringList paths;
    for (const QByteArray& entry : out.split('\0')) {
        if (entry.size() > 3) paths.append(QString::fromUtf8(entry.mid(3)));
    }
    return paths;
}

}  // namespace zorvik::bench::large_tree
