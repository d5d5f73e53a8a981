#include "core/async/guarded.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QPromise>
#include <QTimer>

#include <stdexcept>

using namespace zorvik;
using namespace Qt::StringLiterals;

namespace {

TEST(Guarded, ExceptionInASlotIsSwallowedAndPrinted) {
    QObject emitter;
    QString seen;
    QObject::connect(&emitter, &QObject::objectNameChanged, &emitter, guarded("saving", [&seen](const QString& name) {
                         seen = name;
                         throw std::runtime_error("disk full");
                     }));
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(emitter.setObjectName(u"seven"_s));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, u"seven"_s) << "the slot got its argument";
    EXPECT_NE(printed.find("unhandled error in saving: disk full"), std::string::npos) << printed;
}

QCoro::Task<> failAfterAwait(QFuture<int> future, bool& resumed) {
    const int value = co_await future;
    resumed = true;
    throw std::runtime_error("failed after " + std::to_string(value));
}

TEST(Guarded, ExceptionInAContinuationIsSwallowedAndPrinted) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    bool resumed = false;
    testing::internal::CaptureStderr();
    runDetached(failAfterAwait(promise->future(), resumed), "refresh");
    QTimer::singleShot(0, [promise] {
        promise->addResult(3);
        promise->finish();
    });
    while (!resumed) test::pump(1);
    test::pump(5);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("unhandled error in refresh: failed after 3"), std::string::npos) << printed;
}

TEST(Guarded, CredentialsInAddressesAreMasked) {
    EXPECT_EQ(maskCredentials(u"fetch https://anna:ghp_secret@github.com/a/b.git failed"_s),
              u"fetch https://anna:***@github.com/a/b.git failed"_s);
    EXPECT_EQ(maskCredentials(u"ssh://git@host:22/x and http://glpat-abcdefghij0123456789@h"_s),
              u"ssh://git@host:22/x and http://***@h"_s);
    EXPECT_EQ(maskCredentials(u"mail anna@example.org"_s), u"mail anna@example.org"_s);
}

}  // namespace
