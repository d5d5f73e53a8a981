#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zorvik::test {

struct GitResult {
    int exitCode = -1;
    QString out;  // standard output, trailing line end removed
    QString err;
};

// glibc gives the top of the heap back to the system whenever git frees a large
// buffer, and takes it again for the next one; on a busy machine that made a
// fast-import of a few thousand commits, or of one commit of 20,000 files, take
// minutes instead of a second. Every git the tests start keeps its memory.
void keepHeapOfGit(QProcessEnvironment& env);

// Runs the git program (the oracle) in `dir` with fixed identities and dates.
// Each call advances the fixed clock by one minute so commits are ordered.
GitResult runGit(const QString& dir, const QStringList& args, const QByteArray& input = {});
// The same with further environment variables (for example an editor script).
GitResult runGitWith(const QString& dir, const QStringList& args, const QMap<QString, QString>& environment);

// A temporary folder with helpers to build repositories with the git program.
// Everything is removed when the fixture goes away.
class TempDir {
public:
    TempDir();
    const QString& path() const { return _path; }
    QString file(const QString& relative) const;  // absolute path below the folder

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _path;
};

class GitRepo {
public:
    // A fresh repository (branch "main") in a new temporary folder, or in `path`.
    GitRepo();
    explicit GitRepo(const QString& path, bool init = true);

    const QString& path() const { return _path; }
    QString file(const QString& relative) const;

    // Runs git and fails the current test when it exits non-zero; answers stdout.
    QString git(const QStringList& args, const QByteArray& input = {}) const;
    // Runs git and answers the whole result, whatever the exit code.
    GitResult tryGit(const QStringList& args, const QByteArray& input = {}) const;

    void write(const QString& relative, const QByteArray& content) const;
    QByteArray read(const QString& relative) const;
    void remove(const QString& relative) const;
    // Writes the file, stages it and commits; answers the new commit id.
    QString commitFile(const QString& relative, const QByteArray& content,
                       const QString& message = QStringLiteral("change")) const;
    QString head() const;  // HEAD's commit id
    QString revParse(const QString& rev) const;
    // A copy of the whole folder (working tree and git directory) in a new
    // temporary folder, so that the engine and the git program can each work on
    // the same fixture.
    GitRepo copy() const;

private:
    std::shared_ptr<QTemporaryDir> _dir;
    QString _path;
};

// A copy of a repository (working tree and .git) made with `cp -a`, so that the
// files' and the index's times are kept: what is racily clean in the original is
// so in the copy, for git to act on beside the engine.
struct Twin {
    TempDir holder;
    GitRepo repo;
    explicit Twin(const GitRepo& original) : repo(holder.file(QStringLiteral("twin")), false) {
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), original.path() + QStringLiteral("/."), repo.path()});
    }
};

}  // namespace zorvik::test
