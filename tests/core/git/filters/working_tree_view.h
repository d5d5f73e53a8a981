#pragma once

// What a test compares of a repository after the engine and git acted on it: the
// working tree's bytes (or every entry of it), git's short status, and the
// engine's unstaged rows.

#include "core/git/git_models.h"
#include "support/git_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace zorvik::test {

// Every file of the working tree outside .git with its bytes.
inline std::map<QString, QByteArray> worktreeOf(const GitRepo& repo) {
    std::map<QString, QByteArray> files;
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative.startsWith(QStringLiteral(".git/"))) continue;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files[relative] = f.readAll();
    }
    return files;
}

// Every entry of the working tree outside .git: folders, links with their
// targets, files with their execute bit and bytes.
inline std::map<QString, QByteArray> entriesOf(const GitRepo& repo) {
    std::map<QString, QByteArray> entries;
    QDirIterator it(repo.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative == QStringLiteral(".git") || relative.startsWith(QStringLiteral(".git/"))) continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            entries[relative] = "link -> " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            entries[relative] = "folder";
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            entries[relative] = (info.isExecutable() ? "x " : "- ") + f.readAll();
        }
    }
    return entries;
}

inline QString porcelain(const GitRepo& repo) { return repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")}); }

// The working tree's changes in the engine's status (staged ones left out).
inline QStringList unstaged(const RepoStatus& status) {
    QStringList paths;
    for (const FileChange& c : status.changes) {
        if (!c.staged) paths << c.path;
    }
    return paths;
}

}  // namespace zorvik::test
