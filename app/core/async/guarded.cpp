#include "core/async/guarded.h"

#include <QRegularExpression>

#include <cstdio>
#include <typeinfo>

namespace zorvik {

QString maskCredentials(QString text) {
    static const QRegularExpression userInfo(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/@\s]+@)"));
    return text.replace(userInfo, QStringLiteral("\\1***@"));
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

QCoro::Task<> guardedTask(QCoro::Task<> task, const char* where) {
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

}  // namespace zorvik
