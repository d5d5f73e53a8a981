#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QThread>

#include <QCoroTask>

#include <exception>
#include <optional>

#include <functional>
#include <stdexcept>
#include <utility>

namespace zorvik::test {

// Waits for a future while the event loop keeps running (progress and other
// queued deliveries arrive meanwhile), then answers its result or rethrows its
// exception as the original type.
template <typename T>
T await(QFuture<T> future, int timeoutMs = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (timer.elapsed() > timeoutMs) throw std::runtime_error("future timed out");
        QThread::msleep(1);
    }
    // Deliver what the worker queued before it finished.
    QCoreApplication::processEvents();
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// Runs the event loop until `condition` holds; false when it still does not hold
// after a generous deadline (a guard against hangs, not a speed check).
inline bool waitUntil(const std::function<bool()>& condition, int deadlineMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > deadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Runs a QCoro task to its end and answers its result or rethrows its exception.
// QCoro 0.8's own waitFor never returns when the task throws.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& e) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                e = std::current_exception();
            }
        }(std::move(task), error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& e, std::optional<T>& r) -> QCoro::Task<> {
            try {
                T value = co_await std::move(t);
                r = std::move(value);
            } catch (...) {
                e = std::current_exception();
            }
        }(std::move(task), error, result));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// The outcome of a task or a future, whichever an interface answers.
template <typename T>
T run(QCoro::Task<T> task) {
    return awaitTask(std::move(task));
}
template <typename T>
T run(QFuture<T> future) {
    return await(std::move(future));
}

}  // namespace zorvik::test
