#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorvik {

// Qt 6.4's QFuture::then (also onFailed and onCanceled) may run its continuation twice
// when it is attached while another thread is finishing the future: attaching finds
// the future finished, runs the continuation and stores it again, then the finishing
// thread runs the stored copy, whose promise the first run has moved away, and crashes
// in QPromise::start. A future that work on another thread finishes (the worker pool,
// the cloud database thread) is therefore never followed with then: what follows is
// either part of the work itself or delivered with thenOn.
//
// thenOn(future, context, handler) has the meaning of future.then(context, handler)
// without Qt's continuation: a QFutureWatcher on the context's thread reports the end.
// The handler runs on the context's thread and never after the context is destroyed
// (the answered future is then cancelled). A handler that takes the value is skipped
// when the future failed (its exception is passed on) or was cancelled; one that takes
// the QFuture itself sees failures too. The handler's exception fails the answer.
// Where a handler could take either, the choice is Qt's (see takesValue).
// Call it on the context's thread; a future that has finished already is handled at once.
//
// thenOn(future, handler) delivers on the calling thread, which must run an event loop.

namespace then_on_detail {

// As Qt chooses: a handler that can take the value gets the value, except after a
// QFuture<void>, where a handler that can take the future gets the future.
template <typename T, typename Handler>
constexpr bool takesValue() {
    if constexpr (std::is_void_v<T>) {
        return !std::is_invocable_v<Handler, QFuture<void>>;
    } else {
        return std::is_invocable_v<Handler, T>;
    }
}

template <typename T, typename Handler>
struct ValueResult {
    using type = std::invoke_result_t<Handler, T>;
};
template <typename Handler>
struct ValueResult<void, Handler> {
    using type = std::invoke_result_t<Handler>;
};

template <typename T, typename Handler>
using ThenResult = typename std::conditional_t<takesValue<T, Handler>(), ValueResult<T, Handler>,
                                               std::invoke_result<Handler, QFuture<T>>>::type;

template <typename R, typename Call>
void fulfil(QPromise<R>& promise, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
    } else {
        promise.addResult(call());
    }
}

// Settles `promise` from the finished `future` as Qt's continuation would.
template <typename T, typename Handler, typename R>
void settle(const QFuture<T>& future, Handler& handler, QPromise<R>& promise) {
    std::exception_ptr failure;
    try {
        QFuture<T>(future).waitForFinished();  // finished already: only rethrows a stored exception
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if constexpr (!takesValue<T, Handler>()) {
            if (!failure && future.isCanceled()) {
                promise.future().cancel();
            } else {
                fulfil(promise, [&] { return handler(future); });
            }
        } else if (failure) {
            promise.setException(failure);
        } else if (future.isCanceled()) {
            promise.future().cancel();
        } else if constexpr (std::is_void_v<T>) {
            fulfil(promise, [&] { return handler(); });
        } else {
            fulfil(promise, [&] { return handler(future.result()); });
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

template <typename T, typename Handler>
auto deliver(const QFuture<T>& future, QObject* context, Handler&& handler) -> QFuture<ThenResult<T, std::decay_t<Handler>>> {
    using R = ThenResult<T, std::decay_t<Handler>>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> answer = promise->future();
    promise->start();
    std::decay_t<Handler> call(std::forward<Handler>(handler));
    if (future.isFinished()) {
        settle(future, call, *promise);
        return answer;
    }
    // Not parented to the context: the context may be destroyed from within the handler.
    // The connection to the context ends with it and takes the promise along, which
    // cancels the answer.
    auto* watcher = new QFutureWatcher<T>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context ? context : watcher,
                     [future, promise, call = std::move(call)]() mutable { settle(future, call, *promise); });
    watcher->setFuture(future);
    return answer;
}

}  // namespace then_on_detail

template <typename T, typename Handler>
auto thenOn(const QFuture<T>& future, QObject* context, Handler&& handler) {
    Q_ASSERT(context && context->thread() == QThread::currentThread());
    return then_on_detail::deliver(future, context, std::forward<Handler>(handler));
}

template <typename T, typename Handler>
auto thenOn(const QFuture<T>& future, Handler&& handler) {
    return then_on_detail::deliver(future, nullptr, std::forward<Handler>(handler));
}

}  // namespace zorvik
