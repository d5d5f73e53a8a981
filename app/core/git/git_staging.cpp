#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<void> Libgit2GitService::stage(const QString& /*path*/, const QStringList& /*files*/) const {
    return runOnCaller([]() -> void { notBuiltYet("stage"); });
}

QFuture<void> Libgit2GitService::unstage(const QString& /*path*/, const QStringList& /*files*/) const {
    return runOnCaller([]() -> void { notBuiltYet("unstage"); });
}

QFuture<void> Libgit2GitService::discard(const QString& /*path*/, const QStringList& /*files*/) const {
    return runOnCaller([]() -> void { notBuiltYet("discard"); });
}

QFuture<void> Libgit2GitService::stageHunk(const QString& /*path*/, const QString& /*file*/, int /*hunkIndex*/) const {
    return runOnCaller([]() -> void { notBuiltYet("stageHunk"); });
}

QFuture<void> Libgit2GitService::unstageHunk(const QString& /*path*/, const QString& /*file*/, int /*hunkIndex*/) const {
    return runOnCaller([]() -> void { notBuiltYet("unstageHunk"); });
}

QFuture<QString> Libgit2GitService::readGitignore(const QString& /*path*/) const {
    return runOnCaller([]() -> QString { notBuiltYet("readGitignore"); });
}

QFuture<void> Libgit2GitService::writeGitignore(const QString& /*path*/, const QString& /*text*/) const {
    return runOnCaller([]() -> void { notBuiltYet("writeGitignore"); });
}

}  // namespace zorvik
