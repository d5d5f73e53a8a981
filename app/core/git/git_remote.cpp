#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<QList<RemoteInfo>> Libgit2GitService::remotes(const QString& /*path*/) const {
    return runOnCaller([]() -> QList<RemoteInfo> { notBuiltYet("remotes"); });
}

QFuture<std::optional<QString>> Libgit2GitService::remoteUrl(const QString& /*path*/) const {
    return runOnCaller([]() -> std::optional<QString> { notBuiltYet("remoteUrl"); });
}

}  // namespace zorvik
