#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<QList<FileDiff>> Libgit2GitService::diff(const QString& /*path*/, const std::optional<QString>& /*pathFilter*/, bool /*staged*/) const {
    return runOnCaller([]() -> QList<FileDiff> { notBuiltYet("diff"); });
}

QFuture<QList<FileDiff>> Libgit2GitService::commitDiff(const QString& /*path*/, const QString& /*commitId*/, const std::optional<QString>& /*pathFilter*/) const {
    return runOnCaller([]() -> QList<FileDiff> { notBuiltYet("commitDiff"); });
}

QFuture<QList<FileDiff>> Libgit2GitService::compareDiff(const QString& /*path*/, const QString& /*baseRevision*/, const QString& /*targetRevision*/, const std::optional<QString>& /*pathFilter*/) const {
    return runOnCaller([]() -> QList<FileDiff> { notBuiltYet("compareDiff"); });
}

QFuture<QList<CommitFile>> Libgit2GitService::commitFiles(const QString& /*path*/, const QString& /*commitId*/) const {
    return runOnCaller([]() -> QList<CommitFile> { notBuiltYet("commitFiles"); });
}

QFuture<QList<CommitFile>> Libgit2GitService::compareFiles(const QString& /*path*/, const QString& /*baseRevision*/, const QString& /*targetRevision*/) const {
    return runOnCaller([]() -> QList<CommitFile> { notBuiltYet("compareFiles"); });
}

}  // namespace zorvik
