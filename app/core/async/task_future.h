#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>

namespace zorvik {

// Every co_await in this code base stands alone: first keep the awaited task or
// future in a named local, then await it as a statement of its own, into a named
// local if it answers something, and only then use the result:
//
//     QFuture<RepoStatus> reading = git->status(path);
//     const RepoStatus status = co_await reading;
//     co_return status;
//
// never `co_return co_await git->status(path);`, `f(co_await t)`, `x = co_await t`,
// `2 * co_await t` or `(co_await t).value()`. g++ 12 mishandles temporaries that live
// across the suspension inside a larger expression (destroyed twice or never), which
// shows up as heap corruption far away from the await.

// Hands the result of a coroutine over as a QFuture, with its exception intact,
// for interfaces that answer futures but are written as a sequence of awaits.
// The coroutine keeps running on its own thread of execution after this returns.
template <typename T>
QFuture<T> toFuture(QCoro::Task<T> task) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    [](QCoro::Task<T> inner, std::shared_ptr<QPromise<T>> out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
            } else {
                T value = co_await inner;
                out->addResult(std::move(value));
            }
        } catch (...) {
            out->setException(std::current_exception());
        }
        out->finish();
    }(std::move(task), promise);
    return future;
}

}  // namespace zorvik
