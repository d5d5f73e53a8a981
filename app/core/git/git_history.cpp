#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<QList<CommitRef>> Libgit2GitService::refs(const QString& /*path*/) const {
    return runOnCaller([]() -> QList<CommitRef> { notBuiltYet("refs"); });
}

QFuture<CommitHistory> Libgit2GitService::history(const QString& /*path*/, const HistoryFilter& /*filter*/, int /*limit*/) const {
    return runOnCaller([]() -> CommitHistory { notBuiltYet("history"); });
}

QFuture<QList<CommitNode>> Libgit2GitService::fileHistory(const QString& /*path*/, const QString& /*file*/, const QString& /*startCommitId*/) const {
    return runOnCaller([]() -> QList<CommitNode> { notBuiltYet("fileHistory"); });
}

QFuture<QList<BlameLine>> Libgit2GitService::blame(const QString& /*path*/, const QString& /*file*/, const QString& /*commitId*/) const {
    return runOnCaller([]() -> QList<BlameLine> { notBuiltYet("blame"); });
}

}  // namespace zorvik
