#include "core/git/reflog_words.h"

#include "core/git/libgit2_support.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zorvik::git {

namespace {

using Reflog = std::unique_ptr<git_reflog, decltype(&git_reflog_free)>;

// None for a ref without a reflog: libgit2 would make it one.
Reflog readReflog(git_repository* repo, const char* ref) {
    git_reflog* raw = nullptr;
    if (git_reference_has_log(repo, ref) != 1 || git_reflog_read(&raw, repo, ref) < 0) {
        git_error_clear();
        return Reflog(nullptr, git_reflog_free);
    }
    return Reflog(raw, git_reflog_free);
}

}  // namespace

size_t reflogLength(git_repository* repo, const char* ref) {
    const Reflog log = readReflog(repo, ref);
    return log ? git_reflog_entrycount(log.get()) : 0;
}

void rewordReflog(git_repository* repo, const char* ref, size_t newest,
                  const std::function<std::string(const git_reflog_entry* entry)>& reword) {
    const Reflog log = readReflog(repo, ref);
    if (!log) return;
    const size_t count = std::min(newest, git_reflog_entrycount(log.get()));
    if (count == 0) return;
    // The file's own lines get the new messages: libgit2 appends an entry with
    // the previous entry's id as its old id, which a ref whose log began empty
    // (a clone's remote-tracking refs) did not have.
    const QString path = QString::fromUtf8(std::strcmp(ref, "HEAD") == 0 ? git_repository_path(repo)
                                                                         : git_repository_commondir(repo)) +
                         QStringLiteral("logs/") + QString::fromUtf8(ref);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (size_t(lines.size()) != git_reflog_entrycount(log.get())) return;
    for (size_t i = 0; i < count; ++i) {
        QByteArray& line = lines[lines.size() - 1 - qsizetype(i)];
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0) continue;
        line = line.left(tab + 1) + QByteArray::fromStdString(reword(git_reflog_entry_byindex(log.get(), i)));
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) throw GitOperationException(QStringLiteral("cannot write '%1'").arg(path));
    for (const QByteArray& line : lines) out.write(line + '\n');
    if (!out.commit()) throw GitOperationException(QStringLiteral("cannot write '%1'").arg(path));
}

}  // namespace zorvik::git
