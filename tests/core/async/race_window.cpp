#include "race_window.h"

#include <QCoreApplication>
#include <QFuture>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include <dlfcn.h>

namespace zorvik::test {

namespace {

std::atomic<int> widthMicroseconds{0};

void pause() {
    const int width = widthMicroseconds.load(std::memory_order_relaxed);
    if (width <= 0) return;
    thread_local std::minstd_rand random(std::random_device{}());
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(std::uniform_int_distribution<int>(0, width)(random));
    // Spinning, not sleeping: a sleep is far coarser than the moments widened here.
    while (std::chrono::steady_clock::now() < end) {
    }
}

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

template <typename Function>
Function qtCore(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    if (!found) {
        std::fprintf(stderr, "race window: %s not found in Qt Core\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

}  // namespace

RaceWindow::RaceWindow(int microseconds) {
    widthMicroseconds = microseconds;
}

RaceWindow::~RaceWindow() {
    widthMicroseconds = 0;
}

}  // namespace zorvik::test

// The two interposed functions of Qt Core, as the dynamic linker finds them first in
// the program. A parameter of class type taken by value arrives as a pointer to the
// caller's object, and the member's object as the first argument.
void QFutureInterfaceBase::setContinuation(std::function<void(const QFutureInterfaceBase&)> func,
                                           QFutureInterfaceBasePrivate* continuationFutureData) {
    using Next = void (*)(QFutureInterfaceBase*, std::function<void(const QFutureInterfaceBase&)>*,
                          QFutureInterfaceBasePrivate*);
    static const Next next = zorvik::test::qtCore<Next>(
        "_ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EEP27QFutureInterfaceBasePrivate");
    zorvik::test::pause();
    next(this, &func, continuationFutureData);
}

void QFutureInterfaceBase::reportFinished() {
    using Next = void (*)(QFutureInterfaceBase*);
    static const Next next = zorvik::test::qtCore<Next>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    next(this);
    if (!zorvik::test::onMainThread()) zorvik::test::pause();
}
