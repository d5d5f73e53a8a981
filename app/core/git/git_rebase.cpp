#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<RebaseResult> Libgit2GitService::rebase(const QString& /*path*/, const QString& /*ontoFullRefName*/, const QString& /*email*/, const QString& /*name*/) const {
    return runOnCaller([]() -> RebaseResult { notBuiltYet("rebase"); });
}

QFuture<RebaseResult> Libgit2GitService::rebaseContinue(const QString& /*path*/, const QString& /*email*/, const QString& /*name*/) const {
    return runOnCaller([]() -> RebaseResult { notBuiltYet("rebaseContinue"); });
}

QFuture<void> Libgit2GitService::rebaseAbort(const QString& /*path*/) const {
    return runOnCaller([]() -> void { notBuiltYet("rebaseAbort"); });
}

QFuture<QList<CommitNode>> Libgit2GitService::rebaseRange(const QString& /*path*/, const QString& /*baseCommitId*/) const {
    return runOnCaller([]() -> QList<CommitNode> { notBuiltYet("rebaseRange"); });
}

QFuture<QString> Libgit2GitService::rebaseInteractive(const QString& /*path*/, const QString& /*baseCommitId*/, const QList<RebaseStep>& /*plan*/, const QString& /*email*/, const QString& /*name*/) const {
    return runOnCaller([]() -> QString { notBuiltYet("rebaseInteractive"); });
}

}  // namespace zorvik
