#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>

namespace zorvik {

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
            // Each await stands alone in its statement: g++ 12 mishandles
            // temporaries that live across an await inside a larger expression.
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
