#pragma once

// Helpers for the tests of the engine's index writes beside the git program: the
// index file's bytes and times, git's view of it, and the file times that make an
// entry racily clean.

#include "core/git/git_errors.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>

namespace zorvik::test {

inline QString indexFile(const GitRepo& repo) { return repo.file(QStringLiteral(".git/index")); }

inline QByteArray indexBytes(const GitRepo& repo) {
    QFile f(indexFile(repo));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline timespec mtimeOf(const QString& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    return st.st_mtim;
}

inline void setMtime(const QString& file, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The index file as git 2.40 and later write it under index.skipHash: its
// trailing hash all zeros (the installed git predates the setting). The file's
// time stays.
inline void dropIndexHash(const GitRepo& repo) {
    QByteArray bytes = indexBytes(repo);
    ASSERT_GT(bytes.size(), 32);
    const timespec when = mtimeOf(indexFile(repo));
    bytes.replace(bytes.size() - 20, 20, QByteArray(20, '\0'));
    QFile f(indexFile(repo));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    setMtime(indexFile(repo), when);
}

inline bool hashDropped(const GitRepo& repo) { return indexBytes(repo).endsWith(QByteArray(20, '\0')); }

inline void expectFsckClean(const GitRepo& repo) {
    const auto r = repo.tryGit({QStringLiteral("fsck"), QStringLiteral("--strict"), QStringLiteral("--no-progress")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// git before 2.40 (this machine's) calls an index without its hash corrupt: such
// an index is checked through a copy with the hash.
inline void expectFsckCleanWithAnyTrailer(const GitRepo& repo) {
    QByteArray bytes = indexBytes(repo);
    if (!bytes.endsWith(QByteArray(20, '\0'))) return expectFsckClean(repo);
    bytes.replace(bytes.size() - 20, 20, QCryptographicHash::hash(bytes.left(bytes.size() - 20), QCryptographicHash::Sha1));
    TempDir holder;
    QFile sealed(holder.file(QStringLiteral("index")));
    ASSERT_TRUE(sealed.open(QIODevice::WriteOnly));
    ASSERT_EQ(sealed.write(bytes), bytes.size());
    sealed.close();
    const auto r = runGitWith(repo.path(), {QStringLiteral("fsck"), QStringLiteral("--strict"), QStringLiteral("--no-progress")},
                              {{QStringLiteral("GIT_INDEX_FILE"), sealed.fileName()}});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

inline QString porcelain(const GitRepo& repo) {
    const auto r = repo.tryGit({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=all")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// The five files most index tests start from, committed on "main".
inline void baseFiles(const GitRepo& repo) {
    for (const char* path : {"a.txt", "b.txt", "dir/c.txt", "dir/deep/d.txt", "z.txt"}) {
        repo.write(QString::fromUtf8(path), QByteArray(path) + " first\n");
    }
    repo.git({QStringLiteral("add"), QStringLiteral(".")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("base")});
}

// The text of the error `action` throws; empty when it succeeds.
inline QString errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const GitOperationException& e) {
        return e.message() + u' ' + e.args().join(u' ');
    } catch (const LibGit2Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace zorvik::test
