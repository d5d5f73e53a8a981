#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<QString> Libgit2GitService::commit(const QString& /*path*/, const QString& /*email*/, const QString& /*name*/, const QString& /*message*/) const {
    return runOnCaller([]() -> QString { notBuiltYet("commit"); });
}

QFuture<QString> Libgit2GitService::amend(const QString& /*path*/, const QString& /*email*/, const QString& /*name*/, const QString& /*message*/) const {
    return runOnCaller([]() -> QString { notBuiltYet("amend"); });
}

QFuture<std::optional<RepoIdentity>> Libgit2GitService::localIdentity(const QString& /*path*/) const {
    return runOnCaller([]() -> std::optional<RepoIdentity> { notBuiltYet("localIdentity"); });
}

QFuture<void> Libgit2GitService::setLocalIdentity(const QString& /*path*/, const std::optional<RepoIdentity>& /*identity*/) const {
    return runOnCaller([]() -> void { notBuiltYet("setLocalIdentity"); });
}

}  // namespace zorvik
