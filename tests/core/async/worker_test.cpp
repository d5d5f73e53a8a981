#include "core/async/worker.h"
#include "core/git/git_errors.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QCoroTask>

#include <QThread>

using namespace zorvik;

TEST(Worker, ResultArrivesFromAnotherThread) {
    QThread* caller = QThread::currentThread();
    auto future = runOnWorker([caller] { return QThread::currentThread() != caller; });
    EXPECT_TRUE(test::await(future));
}

TEST(Worker, TypedExceptionArrivesIntactThroughResult) {
    auto future = runOnWorker([]() -> int {
        throw GitOperationException(QStringLiteral("Der Branch „x“ existiert nicht."), GitErrorKind::branchMissing,
                                    {QStringLiteral("x")});
    });
    try {
        test::await(future);
        FAIL() << "no exception";
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), GitErrorKind::branchMissing);
        EXPECT_EQ(e.args(), QStringList{QStringLiteral("x")});
        EXPECT_EQ(e.message(), QStringLiteral("Der Branch „x“ existiert nicht."));
    }
}

TEST(Worker, TypedExceptionArrivesThroughCoAwait) {
    auto future = runOnWorker([]() { throw HostKeyException(QStringLiteral("h"), QStringLiteral("SHA256:f"), true); });
    auto task = [](QFuture<void> f) -> QCoro::Task<QString> {
        try {
            co_await f;
        } catch (const HostKeyException& e) {
            co_return e.host() + (e.changed() ? QStringLiteral(":changed") : QString());
        }
        co_return QStringLiteral("none");
    }(future);
    EXPECT_EQ(QCoro::waitFor(std::move(task)), QStringLiteral("h:changed"));
}

TEST(Worker, CancelledExceptionAndVoidResults) {
    auto future = runOnWorker([] { throw GitCancelledException(); });
    EXPECT_THROW(test::await(future), GitCancelledException);
    auto ok = runOnWorker([] {});
    EXPECT_NO_THROW(test::await(ok));
    auto caller = runOnCaller([]() -> int { throw LibGit2Exception(-3, 2, QStringLiteral("not found")); });
    EXPECT_TRUE(caller.isFinished());
    EXPECT_THROW(test::await(caller), LibGit2Exception);
}

TEST(Worker, CallsDoNotWaitForEachOther) {
    // More blocked calls than cores: the last one must still run.
    std::atomic<bool> release{false};
    QList<QFuture<void>> blocked;
    for (int i = 0; i < QThread::idealThreadCount() + 2; ++i) {
        blocked.append(runOnWorker([&release] {
            while (!release.load()) QThread::msleep(2);
        }));
    }
    auto free = runOnWorker([] { return 42; });
    EXPECT_EQ(test::await(free, 10000), 42);
    release.store(true);
    for (auto& f : blocked) test::await(f);
}
