#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<void> Libgit2GitService::push(const QString& /*path*/, GitCredentialsPtr /*credentials*/) const {
    return runOnCaller([]() -> void { notBuiltYet("push"); });
}

QFuture<void> Libgit2GitService::pushBranch(const QString& /*path*/, const QString& /*branch*/, GitCredentialsPtr /*credentials*/) const {
    return runOnCaller([]() -> void { notBuiltYet("pushBranch"); });
}

QFuture<void> Libgit2GitService::pushForceWithLease(const QString& /*path*/, GitCredentialsPtr /*credentials*/) const {
    return runOnCaller([]() -> void { notBuiltYet("pushForceWithLease"); });
}

QFuture<void> Libgit2GitService::pushTag(const QString& /*path*/, const QString& /*tagName*/, GitCredentialsPtr /*credentials*/) const {
    return runOnCaller([]() -> void { notBuiltYet("pushTag"); });
}

QFuture<void> Libgit2GitService::deleteRemoteBranch(const QString& /*path*/, const QString& /*branch*/, GitCredentialsPtr /*credentials*/) const {
    return runOnCaller([]() -> void { notBuiltYet("deleteRemoteBranch"); });
}

QFuture<void> Libgit2GitService::deleteRemoteTag(const QString& /*path*/, const QString& /*tagName*/, GitCredentialsPtr /*credentials*/) const {
    return runOnCaller([]() -> void { notBuiltYet("deleteRemoteTag"); });
}

}  // namespace zorvik
