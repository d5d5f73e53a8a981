/*
 * Accumulates a git fast-import stream in memory and pipes it into a git process. commit() names
 * parents by mark (":3"), while commitOnto() names one parent by a revision already in the
 * repository; both go through write(), which takes the next mark and writes fixed author and
 * committer identities at the given time in UTC, then the message, parents and file changes. run()
 * feeds the stream to git in chunks and clears it only after git has finished.
 */
#include "support/fast_import.h"
#include "support/git_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace zorvik::test {

void FastImport::data(const QByteArray& bytes) {
    // Length-prefixed block: "hello" is appended as "data 5\nhello\n", so content may hold any
    // bytes, newlines included.
    _stream += "data " + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
}

int FastImport::commit(const QString& ref, const QString& message, qint64 time,
                       const QList<int>& parents, const QList<FileChange>& changes) {
    QList<QByteArray> named;
    // Parents {1, 4} become ":1" and ":4", the mark references write() expects.
    for (const int parent : parents) named.append(':' + QByteArray::number(parent));
    return write(ref, message, time, named, changes);
}

int FastImport::commitOnto(const QString& ref, const QString& message, qint64 time,
                           const QString& parentRevision, const QList<FileChange>& changes) {
    return write(ref, message, time, {parentRevision.toUtf8()}, changes);
}

int FastImport::write(const QString& ref, const QString& message, qint64 time,
                      const QList<QByteArray>& parents, const QList<FileChange>& changes) {
    const int mark = _next++;
    const QByteArray when = QByteArray::number(time) + " +0000\n";
    _stream += "commit " + ref.toUtf8() + "\nmark :" + QByteArray::number(mark) + '\n';
    _stream += "author Ada Author <ada@example.com> " + when;
    _stream += "committer Carl Committer <carl@example.com> " + when;
    data(message.toUtf8());
    for (qsizetype i = 0; i < parents.size(); ++i) {
        // The first parent goes on a from line and each later one on a merge line; with no parents
        // neither is written and the commit is a root.
        _stream += (i == 0 ? "from " : "merge ") + parents[i] + '\n';
    }
    for (const auto& change : changes) {
        if (change.remove) {
            _stream += "D " + change.path.toUtf8() + '\n';
        } else {
            // Every changed file is written as a regular, non-executable file (mode 100644) with
            // its content inline right after.
            _stream += "M 100644 inline " + change.path.toUtf8() + '\n';
            data(change.content);
        }
    }
    // The blank line closes this commit command before the next one starts.
    _stream += '\n';
    return mark;
}

void FastImport::reset(const QString& ref, int mark) {
    _stream += "reset " + ref.toUtf8() + "\nfrom :" + QByteArray::number(mark) + "\n\n";
}

bool FastImport::run(const QString& repoPath, const QString& marksFile) {
    QProcess process;
    process.setWorkingDirectory(repoPath);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    keepHeapOfGit(env);
    process.setProcessEnvironment(env);
    QStringList args = {QStringLiteral("fast-import"), QStringLiteral("--quiet"), QStringLiteral("--force")};
    if (!marksFile.isEmpty()) {
        // The same file serves for import and export: marks from an earlier run are loaded when
        // the file exists, and all marks are written back at the end.
        args << QStringLiteral("--import-marks-if-exists=") + marksFile << QStringLiteral("--export-marks=") + marksFile;
    }
    process.start(QStringLiteral("git"), args);
    if (!process.waitForStarted()) return false;
    qsizetype offset = 0;
    // At most 1 MiB is written at a time and drained (up to 10 minutes each) before the next
    // chunk, so git reads the stream while it is being fed.
    while (offset < _stream.size()) {
        const qint64 written = process.write(_stream.constData() + offset,
                                             std::min<qsizetype>(1 << 20, _stream.size() - offset));
        if (written < 0) return false;
        offset += written;
        while (process.bytesToWrite() > 0) {
            if (!process.waitForBytesWritten(600000)) return false;
        }
    }
    process.closeWriteChannel();
    // On a timeout or failed write this returns false with the stream left in place; it is cleared
    // only after git has finished.
    if (!process.waitForFinished(1800000)) return false;
    _stream.clear();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace zorvik::test
