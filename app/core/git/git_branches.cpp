#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"

namespace zorvik {

namespace {
[[noreturn]] void notBuiltYet(const char* operation) {
    throw GitOperationException(QStringLiteral("Operation %1 ist noch nicht verfügbar.").arg(QLatin1String(operation)));
}
}  // namespace

QFuture<BranchList> Libgit2GitService::branches(const QString& /*path*/) const {
    return runOnCaller([]() -> BranchList { notBuiltYet("branches"); });
}

QFuture<void> Libgit2GitService::createBranch(const QString& /*path*/, const QString& /*name*/) const {
    return runOnCaller([]() -> void { notBuiltYet("createBranch"); });
}

QFuture<void> Libgit2GitService::createBranchAt(const QString& /*path*/, const QString& /*name*/, const QString& /*commitId*/) const {
    return runOnCaller([]() -> void { notBuiltYet("createBranchAt"); });
}

QFuture<void> Libgit2GitService::switchBranch(const QString& /*path*/, const QString& /*name*/) const {
    return runOnCaller([]() -> void { notBuiltYet("switchBranch"); });
}

QFuture<void> Libgit2GitService::renameBranch(const QString& /*path*/, const QString& /*oldName*/, const QString& /*newName*/) const {
    return runOnCaller([]() -> void { notBuiltYet("renameBranch"); });
}

QFuture<void> Libgit2GitService::deleteBranch(const QString& /*path*/, const QString& /*name*/) const {
    return runOnCaller([]() -> void { notBuiltYet("deleteBranch"); });
}

QFuture<void> Libgit2GitService::createTag(const QString& /*path*/, const QString& /*tagName*/, const QString& /*email*/, const QString& /*name*/, const QString& /*message*/, const std::optional<QString>& /*targetCommitId*/) const {
    return runOnCaller([]() -> void { notBuiltYet("createTag"); });
}

QFuture<void> Libgit2GitService::deleteTag(const QString& /*path*/, const QString& /*tagName*/) const {
    return runOnCaller([]() -> void { notBuiltYet("deleteTag"); });
}

}  // namespace zorvik
