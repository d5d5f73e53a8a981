/*
 * Defines lfsPull by handing runOnCaller a task that always throws a GitOperationException naming
 * the operation in German; every argument is left unread.
 */
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<int> Libgit2GitService::lfsPull(const QString& /*path*/, GitCredentialsPtr /*credentials*/, CancelTokenPtr /*cancel*/, ProgressCallback /*progress*/) const {
    return runOnCaller([]() -> int { notBuiltYet("lfsPull"); });
}

}  // namespace zorvik
