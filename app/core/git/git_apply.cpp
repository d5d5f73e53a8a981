#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<QString> Libgit2GitService::cherryPick(const QString& /*path*/, const QString& /*commitId*/, const QString& /*email*/, const QString& /*name*/) const {
    return runOnCaller([]() -> QString { notBuiltYet("cherryPick"); });
}

QFuture<QString> Libgit2GitService::revertCommit(const QString& /*path*/, const QString& /*commitId*/, const QString& /*email*/, const QString& /*name*/) const {
    return runOnCaller([]() -> QString { notBuiltYet("revertCommit"); });
}

QFuture<void> Libgit2GitService::resetTo(const QString& /*path*/, const QString& /*commitId*/, ResetMode /*mode*/) const {
    return runOnCaller([]() -> void { notBuiltYet("resetTo"); });
}

QFuture<QList<StashEntry>> Libgit2GitService::stashes(const QString& /*path*/) const {
    return runOnCaller([]() -> QList<StashEntry> { notBuiltYet("stashes"); });
}

QFuture<void> Libgit2GitService::stashPush(const QString& /*path*/, const QString& /*email*/, const QString& /*name*/, const std::optional<QString>& /*message*/) const {
    return runOnCaller([]() -> void { notBuiltYet("stashPush"); });
}

QFuture<void> Libgit2GitService::stashApply(const QString& /*path*/, int /*index*/, bool /*drop*/) const {
    return runOnCaller([]() -> void { notBuiltYet("stashApply"); });
}

QFuture<void> Libgit2GitService::stashDrop(const QString& /*path*/, int /*index*/) const {
    return runOnCaller([]() -> void { notBuiltYet("stashDrop"); });
}

}  // namespace zorvik
