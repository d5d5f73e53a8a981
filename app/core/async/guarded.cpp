#include "core/async/guarded.h"

#include "core/async/pending_work.h"
#include "core/git/url_rules.h"

#include <atomic>
#include <cstdio>
#include <typeinfo>

namespace zorvik {

QString maskCredentials(QString text) {
    return url_rules::maskCredentials(text);
}

void reportUnhandled(const char* where, const std::exception_ptr& error) noexcept {
    try {
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = QStringLiteral("an object that is no std::exception");
        }
        const QByteArray line = QStringLiteral("zorvik: unhandled error in %1: %2\n")
                                    .arg(QString::fromUtf8(where ? where : "?"), maskCredentials(text))
                                    .toUtf8();
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
    } catch (...) {
        std::fputs("zorvik: unhandled error\n", stderr);
    }
}

namespace {

std::atomic<int> detachedRunning{0};

// Counts one detached task for as long as its frame lives.
struct DetachedCount {
    DetachedCount() { ++detachedRunning; }
    ~DetachedCount() { --detachedRunning; }
    DetachedCount(const DetachedCount&) = delete;
    DetachedCount& operator=(const DetachedCount&) = delete;
};

QCoro::Task<> guardedTask(QCoro::Task<> task, const char* where) {
    const DetachedCount counted;
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandled(where, std::current_exception());
    }
}

}  // namespace

void runDetached(QCoro::Task<> task, const char* where) {
    // The returned task is dropped on purpose: the coroutine finishes on its own.
    guardedTask(std::move(task), where);
}

int detachedTasksRunning() {
    return detachedRunning.load();
}

}  // namespace zorvik
