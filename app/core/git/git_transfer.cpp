#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<void> Libgit2GitService::clone(GitCredentialsPtr /*credentials*/, const QString& /*targetPath*/, const QString& /*url*/, CancelTokenPtr /*cancel*/, ProgressCallback /*progress*/) const {
    return runOnCaller([]() -> void { notBuiltYet("clone"); });
}

QFuture<void> Libgit2GitService::fetch(const QString& /*path*/, GitCredentialsPtr /*credentials*/, CancelTokenPtr /*cancel*/, ProgressCallback /*progress*/) const {
    return runOnCaller([]() -> void { notBuiltYet("fetch"); });
}

QFuture<PullOutcome> Libgit2GitService::pull(const QString& /*path*/, GitCredentialsPtr /*credentials*/, PullMode /*mode*/, const std::optional<QString>& /*email*/, const std::optional<QString>& /*name*/, CancelTokenPtr /*cancel*/, ProgressCallback /*progress*/) const {
    return runOnCaller([]() -> PullOutcome { notBuiltYet("pull"); });
}

QFuture<BranchUpdateResult> Libgit2GitService::updateBranches(const QString& /*path*/, GitCredentialsPtr /*credentials*/, const std::optional<QStringList>& /*branchNames*/, CancelTokenPtr /*cancel*/, ProgressCallback /*progress*/) const {
    return runOnCaller([]() -> BranchUpdateResult { notBuiltYet("updateBranches"); });
}

}  // namespace zorvik
