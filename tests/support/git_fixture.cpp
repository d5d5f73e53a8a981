/*
 * Runs the git program as a child process with a fixed identity, dates from a shared clock that
 * moves one minute per run, editors that return at once and the C locale, and builds temporary
 * repositories on top of it. runGit and the three-argument runGitWith both funnel into the
 * four-argument runGitWith. GitRepo's git, tryGit, commitFile, head and revParse all go through
 * runGit with the repository's canonical path as working directory. TempDir and GitRepo own their
 * QTemporaryDir, so the folder lives as long as the object. Copies of a GitRepo share one folder
 * through a shared pointer until copy() gives the twin its own.
 */
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <filesystem>

namespace zorvik::test {

namespace {
// Seconds since the Unix epoch, handed out to successive git runs; atomic so that runs from
// several threads still get distinct, increasing dates.
std::atomic<qint64> clock{1700000000};  // 2023-11-14, UTC
}

// Declared ahead so that the shorter overloads, defined above the four-argument form, can call it.
GitResult runGitWith(const QString& dir, const QStringList& args, const QMap<QString, QString>& environment,
                     const QByteArray& input);

// Sets large glibc trim-threshold and top-pad values in the child's environment, so the allocator
// keeps freed heap instead of giving it back and asking for it again.
void keepHeapOfGit(QProcessEnvironment& env) {
    env.insert(QStringLiteral("MALLOC_TRIM_THRESHOLD_"), QStringLiteral("536870912"));
    env.insert(QStringLiteral("MALLOC_TOP_PAD_"), QStringLiteral("268435456"));
}

GitResult runGit(const QString& dir, const QStringList& args, const QByteArray& input) {
    return runGitWith(dir, args, {}, input);
}

GitResult runGitWith(const QString& dir, const QStringList& args, const QMap<QString, QString>& environment) {
    return runGitWith(dir, args, environment, {});
}

GitResult runGitWith(const QString& dir, const QStringList& args, const QMap<QString, QString>& environment,
                     const QByteArray& input) {
    QProcess process;
    process.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // fetch_add answers the old value: the first run gets the start value and the second start+60,
    // so consecutive commits' author and committer dates differ by one minute.
    const qint64 t = clock.fetch_add(60);
    // Git's raw date form, '@<seconds> +0000', for example '@1700000060 +0000' on the second run.
    const QString date = QStringLiteral("@%1 +0000").arg(t);
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Ada Author"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("ada@example.com"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Carl Committer"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("carl@example.com"));
    env.insert(QStringLiteral("GIT_AUTHOR_DATE"), date);
    env.insert(QStringLiteral("GIT_COMMITTER_DATE"), date);
    // An editor of 'true' exits at once and leaves messages as git prepared them, so commit, merge
    // and rebase never wait on a terminal.
    env.insert(QStringLiteral("GIT_EDITOR"), QStringLiteral("true"));
    env.insert(QStringLiteral("GIT_SEQUENCE_EDITOR"), QStringLiteral("true"));
    env.insert(QStringLiteral("GIT_MERGE_AUTOEDIT"), QStringLiteral("no"));
    // The C locale keeps git's output and error text independent of the host's language settings.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    keepHeapOfGit(env);
    // Applied last, so a caller's variables override any of the fixed ones above, the dates
    // included.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("git"), args);
    // A git that cannot be started answers a default GitResult, whose exitCode is -1.
    if (!process.waitForStarted()) return {};
    if (!input.isEmpty()) process.write(input);
    // Stdin is closed even without input, so a git that reads it sees end of file instead of
    // blocking.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    GitResult result;
    // A crash is reported as -1 rather than as whatever exit code Qt holds.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    // Only one trailing newline is dropped, so one-line output such as a commit id can be compared
    // directly.
    if (result.out.endsWith(u'\n')) result.out.chop(1);
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

TempDir::TempDir() : _dir(std::make_unique<QTemporaryDir>()) {
    // Canonical, so paths compare equal to what libgit2 reports.
    _path = QFileInfo(_dir->path()).canonicalFilePath();
}

QString TempDir::file(const QString& relative) const {
    return QDir(_path).filePath(relative);
}

// A shared pointer, so copies of a GitRepo keep the folder alive until the last one goes.
GitRepo::GitRepo() : _dir(std::make_shared<QTemporaryDir>()) {
    _path = QFileInfo(_dir->path()).canonicalFilePath();
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
}

// No folder is owned here: _dir stays empty and the folder outlives the object. _path is
// canonicalised only after mkpath, because canonicalFilePath answers empty for a path that does
// not exist.
GitRepo::GitRepo(const QString& path, bool init) : _path(path) {
    QDir().mkpath(path);
    _path = QFileInfo(path).canonicalFilePath();
    if (init) {
        git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    }
}

QString GitRepo::file(const QString& relative) const {
    return QDir(_path).filePath(relative);
}

GitResult GitRepo::tryGit(const QStringList& args, const QByteArray& input) const {
    return runGit(_path, args, input);
}

QString GitRepo::git(const QStringList& args, const QByteArray& input) const {
    const GitResult r = runGit(_path, args, input);
    // EXPECT rather than ASSERT: the test continues after a failing git, marked failed, and stdout
    // is still answered.
    EXPECT_EQ(r.exitCode, 0) << "git " << args.join(u' ').toStdString() << " failed:\n"
                             << r.err.toStdString();
    return r.out;
}

void GitRepo::write(const QString& relative, const QByteArray& content) const {
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    // Inside a void helper, ASSERT only returns from this function; the calling test goes on but
    // is marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    f.write(content);
}

QByteArray GitRepo::read(const QString& relative) const {
    QFile f(file(relative));
    // A missing or unreadable file reads as empty, which cannot be told apart from an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void GitRepo::remove(const QString& relative) const {
    const QString full = file(relative);
    if (QFileInfo(full).isDir()) {
        QDir(full).removeRecursively();
    } else {
        QFile::remove(full);
    }
}

QString GitRepo::commitFile(const QString& relative, const QByteArray& content,
                            const QString& message) const {
    write(relative, content);
    // The '--' keeps a path that starts with '-' from being taken as an option.
    git({QStringLiteral("add"), QStringLiteral("--"), relative});
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message});
    return head();
}

QString GitRepo::head() const {
    return revParse(QStringLiteral("HEAD"));
}

QString GitRepo::revParse(const QString& rev) const {
    return git({QStringLiteral("rev-parse"), rev});
}

GitRepo GitRepo::copy() const {
    // Starts from a copy of this object, then gives the twin a fresh folder of its own instead of
    // the one shared through _dir.
    GitRepo twin(*this);
    twin._dir = std::make_shared<QTemporaryDir>();
    twin._path = QFileInfo(twin._dir->path()).canonicalFilePath();
    std::error_code ec;
    // copy_symlinks copies links as links rather than what they point to. Errors land in ec and
    // count as a non-fatal test failure; the twin is returned either way.
    std::filesystem::copy(_path.toStdString(), twin._path.toStdString(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    EXPECT_FALSE(ec) << "copying " << _path.toStdString() << ": " << ec.message();
    return twin;
}

}  // namespace zorvik::test
