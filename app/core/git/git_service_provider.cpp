/*
 * Defines the application's GitService provider, whose factory ignores its Ref and returns a new
 * Libgit2GitService.
 */
#include "core/git/git_service_provider.h"

#include "core/git/libgit2_git_service.h"

namespace zorvik {

// Created with the keepAlive lifetime.
const Provider<std::shared_ptr<GitService>> gitServiceProvider{
    QStringLiteral("gitServiceProvider"),
    [](Ref) -> std::shared_ptr<GitService> { return std::make_shared<Libgit2GitService>(); },
    Lifetime::keepAlive};

}  // namespace zorvik
