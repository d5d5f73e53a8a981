#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace zorvik {

// The pool behind every background call. It is far larger than the number of cores
// because a transfer can block its thread for minutes and a call must never wait
// for another one to end.
QThreadPool& workerPool();

// Runs `work` on the application's worker pool and answers its result as a future.
// Any exception thrown by `work` is stored as it is (std::exception_ptr), so the
// awaiting caller, through `co_await`, `result()` or `waitForFinished()`, gets the
// original type back, not a QUnhandledException wrapper as with QtConcurrent::run.
template <typename Work>
auto runOnWorker(Work&& work) -> QFuture<std::invoke_result_t<std::decay_t<Work>>> {
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    // QThreadPool::start takes a copyable std::function, QPromise is move-only.
    auto promise = std::make_shared<QPromise<Result>>();
    auto task = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
    QFuture<Result> future = promise->future();
    promise->start();
    workerPool().start([promise, task]() {
        try {
            if constexpr (std::is_void_v<Result>) {
                (*task)();
            } else {
                promise->addResult((*task)());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// A future that is already finished with `value`; for operations that run on the
// caller but keep the asynchronous shape of the interface.
template <typename T>
QFuture<T> readyFuture(T value) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

inline QFuture<void> readyFuture() {
    QPromise<void> promise;
    QFuture<void> future = promise.future();
    promise.start();
    promise.finish();
    return future;
}

// A future that is already finished with the exception currently being handled or
// with `error`.
template <typename T>
QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

// Runs `work` on the caller's thread and packs its result or exception into a
// finished future.
template <typename Work>
auto runOnCaller(Work&& work) -> QFuture<std::invoke_result_t<std::decay_t<Work>>> {
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    try {
        if constexpr (std::is_void_v<Result>) {
            work();
            return readyFuture();
        } else {
            return readyFuture<Result>(work());
        }
    } catch (...) {
        return failedFuture<Result>(std::current_exception());
    }
}

}  // namespace zorvik
