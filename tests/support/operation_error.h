#pragma once

#include "core/git/git_errors.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFuture>

#include <optional>

namespace zorvik::test {

// Awaits a future that must fail with a GitOperationException and answers it, so
// a test can check kind, message and arguments.
template <typename T>
GitOperationException expectOperationError(QFuture<T> future) {
    try {
        await(std::move(future));
    } catch (const GitOperationException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return GitOperationException(QString());
    }
    ADD_FAILURE() << "the operation succeeded";
    return GitOperationException(QString());
}

// Awaits a future that must fail with a GitOperationException; none (and a test
// failure) when it succeeded or failed otherwise.
template <typename T>
std::optional<GitOperationException> gitError(QFuture<T> future) {
    try {
        await(std::move(future));
        ADD_FAILURE() << "the operation succeeded";
    } catch (const GitOperationException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed otherwise: " << e.what();
    }
    return std::nullopt;
}

}  // namespace zorvik::test
