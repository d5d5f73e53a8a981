#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QThread>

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

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

}  // namespace zorvik::test
