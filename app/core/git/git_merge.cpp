#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<PullOutcome> Libgit2GitService::mergeBranch(const QString& /*path*/, const QString& /*fullRefName*/) const {
    return runOnCaller([]() -> PullOutcome { notBuiltYet("mergeBranch"); });
}

QFuture<void> Libgit2GitService::abortMerge(const QString& /*path*/) const {
    return runOnCaller([]() -> void { notBuiltYet("abortMerge"); });
}

QFuture<ConflictDetails> Libgit2GitService::conflictDetails(const QString& /*path*/, const QString& /*file*/) const {
    return runOnCaller([]() -> ConflictDetails { notBuiltYet("conflictDetails"); });
}

QFuture<void> Libgit2GitService::markConflictResolved(const QString& /*path*/, const QString& /*file*/) const {
    return runOnCaller([]() -> void { notBuiltYet("markConflictResolved"); });
}

QFuture<void> Libgit2GitService::resolveConflict(const QString& /*path*/, const QString& /*file*/, ConflictSide /*side*/) const {
    return runOnCaller([]() -> void { notBuiltYet("resolveConflict"); });
}

}  // namespace zorvik
