#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zorvik::test {

// Builds a `git fast-import` stream, so that fixtures with thousands of commits
// take a moment instead of minutes. Commits are named by marks (1, 2, ...).
class FastImport {
public:
    struct FileChange {
        QString path;
        QByteArray content;  // written in full
        bool remove = false;
    };

    // Adds a commit on `ref` (a full ref name) with the given parents (marks; the
    // first is the first parent; none makes a root commit) and author/committer
    // time in seconds since the epoch. Answers its mark.
    int commit(const QString& ref, const QString& message, qint64 time, const QList<int>& parents,
               const QList<FileChange>& changes);
    // Like commit(), with the one parent named by a revision already in the
    // repository (for instance "refs/heads/main^0"): grows what an earlier import left.
    int commitOnto(const QString& ref, const QString& message, qint64 time, const QString& parentRevision,
                   const QList<FileChange>& changes);
    // Points `ref` (a full ref name) at the commit with that mark.
    void reset(const QString& ref, int mark);
    // Pipes the stream into `git fast-import` in `repoPath`; answers whether git
    // succeeded. The stream is cleared afterwards. With a marks file, marks carry
    // over from earlier runs of the same stream, so later commits can build on
    // earlier ones.
    bool run(const QString& repoPath, const QString& marksFile = {});

    const QByteArray& stream() const { return _stream; }

private:
    void data(const QByteArray& bytes);
    int write(const QString& ref, const QString& message, qint64 time, const QList<QByteArray>& parents,
              const QList<FileChange>& changes);

    QByteArray _stream;
    int _next = 1;
};

}  // namespace zorvik::test
