#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<QList<SubmoduleInfo>> Libgit2GitService::submodules(const QString& /*path*/) const {
    return runOnCaller([]() -> QList<SubmoduleInfo> { notBuiltYet("submodules"); });
}

QFuture<int> Libgit2GitService::updateSubmodules(const QString& /*path*/, GitCredentialsPtr /*credentials*/, const std::optional<QStringList>& /*submodulePaths*/, CancelTokenPtr /*cancel*/, ProgressCallback /*progress*/) const {
    return runOnCaller([]() -> int { notBuiltYet("updateSubmodules"); });
}

}  // namespace zorvik
