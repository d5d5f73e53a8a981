#pragma once

// Shared pieces of the transfer tests: a served repository with a working clone
// made by the git program, and checks on failures.

#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFuture>

#include <functional>
#include <optional>

namespace zorvik::test {

inline const GitService& gitService() {
    static const Libgit2GitService service;
    return service;
}

// Awaits the future and answers the GitOperationException it failed with (the
// test fails when it fails otherwise or succeeds).
template <typename T, typename E>
std::optional<E> failure(QFuture<T> future) {
    try {
        await(future);
        ADD_FAILURE() << "the operation succeeded";
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed otherwise: " << e.what();
    }
    return std::nullopt;
}

// One CA for the whole program, trusted by libgit2 (a process-wide setting).
inline const TestCa& trustedTestCa() {
    static const TestCa* ca = [] {
        auto* made = new TestCa;
        made->trustInLibgit2();
        return made;
    }();
    return *ca;
}

// A bare repository "<name>.git" below `root`, seeded from a fresh repository
// with one commit on "main".
inline GitRepo makeServedRepository(const QString& root, const QString& name) {
    GitRepo seed;
    seed.commitFile(QStringLiteral("README.md"), "hello\n", QStringLiteral("initial"));
    const QString bare = QDir(root).filePath(name + QStringLiteral(".git"));
    runGit(root, {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), bare});
    return GitRepo(bare, false);
}

}  // namespace zorvik::test
