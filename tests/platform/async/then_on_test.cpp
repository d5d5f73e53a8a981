/*
 * Tests thenOn, which attaches a handler to a QFuture and returns an answer future whose handler
 * runs on the thread of a context QObject, or on the calling thread when no context is given.
 * Pending<T> settles a source future from a separate thread at a moment the test picks. outcomeOf
 * reduces any answer to value, failure or cancelled. With these, the tests compare how the
 * source's ending, a throwing handler, the context's lifetime and a race with a finishing thread
 * each reach the answer.
 */
#include "platform/async/then_on.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>

using namespace zorvik;
using test::await;
using test::waitUntil;

namespace {

// Exception with an integer code that is planted in futures. Every failure in these tests carries
// 7: Pending throws Refused(7), and HandlerFailureFailsTheAnswer throws Refused(n) with n = 7.
// outcomeOf checks for that value.
class Refused : public std::runtime_error {
public:
    explicit Refused(int code) : std::runtime_error("refused"), code(code) {}
    int code;
};

// A future that another thread settles when the test lets it: with a value, with a
// failure, or cancelled by dropping its promise unfinished.
template <typename T>
class Pending {
public:
    enum class End { value, failure, cancel };

    // The promise is started at once, so the future reports a running computation before end is
    // called. It is held by shared_ptr so that end can move sole ownership into the settling
    // thread.
    Pending() : _promise(std::make_shared<QPromise<T>>()), _future(_promise->future()) { _promise->start(); }
    ~Pending() {
        if (_thread.joinable()) _thread.join();
    }
    QFuture<T> future() const { return _future; }

    // Moves the promise into a new thread and joins it, so the future is settled from a thread
    // other than the test's, and end returns only once it is settled. Call it at most once,
    // because the promise is moved out. The value defaults to T{} and is ignored for failure and
    // cancel.
    void end(End how, T value = {}) {
        _thread = std::thread([promise = std::move(_promise), how, value]() mutable {
            // The lambda holds the only reference, so reset destroys the QPromise unfinished.
            // QPromise's destructor then cancels and finishes the future, which is how End::cancel
            // produces a cancelled source.
            if (how == End::cancel) {
                promise.reset();
                return;
            }
            if (how == End::failure) {
                // The exception is stored before finish, so it is already in place when waiters
                // wake.
                promise->setException(std::make_exception_ptr(Refused(7)));
            } else {
                promise->addResult(value);
            }
            promise->finish();
        });
        _thread.join();
    }

private:
    std::shared_ptr<QPromise<T>> _promise;
    QFuture<T> _future;
    std::thread _thread;
};

enum class Outcome { value, failure, cancelled };

// A cancelled future holds no result to ask for: only its end is awaited here.
template <typename T>
Outcome outcomeOf(QFuture<T> future) {
    // Records a test failure if the answer never finishes, then goes on. Only after this does
    // waitForFinished run, and it rethrows any stored exception.
    EXPECT_TRUE(waitUntil([&future] { return future.isFinished(); }));
    try {
        // The exception is looked for before isCanceled, so a failed answer is always classified
        // as failure and never as cancelled. Exceptions other than Refused pass out of outcomeOf.
        future.waitForFinished();
    } catch (const Refused& e) {
        EXPECT_EQ(e.code, 7);
        return Outcome::failure;
    }
    if (future.isCanceled()) return Outcome::cancelled;
    return Outcome::value;
}

using End = Pending<int>::End;

TEST(ThenOn, ValueHandlerGetsTheValueOnTheContextsThread) {
    Pending<int> work;
    QObject context;
    QThread* ran = nullptr;
    // The context is created on the test's thread, so the handler must run there and not on the
    // thread inside Pending::end. With 21 the handler yields 21 * 2 = "42".
    QFuture<QString> answer = thenOn(work.future(), &context, [&ran](int n) {
        ran = QThread::currentThread();
        return QString::number(n * 2);
    });
    work.end(End::value, 21);
    EXPECT_EQ(await(answer), QStringLiteral("42"));
    EXPECT_EQ(ran, QCoreApplication::instance()->thread());
}

// How the source ended decides whether each kind of handler runs and what the answer is,
// as with QFuture::then.
TEST(ThenOn, SourceOutcomeReachesTheAnswer) {
    // Each row gives how the source ends, whether the handler takes the whole future, whether that
    // handler should run, and what the answer should become.
    struct Case {
        const char* what;
        End end;
        bool takesFuture;
        bool handlerRuns;
        Outcome answer;
    };
    // A value handler is skipped on failure or cancel, and the source's ending passes through. A
    // future handler also runs on failure and turns the Refused from f.result() into -1, so that
    // answer is a value. Neither kind runs on a cancelled source.
    const Case cases[] = {
        {"value, value handler", End::value, false, true, Outcome::value},
        {"failure, value handler", End::failure, false, false, Outcome::failure},
        {"cancelled, value handler", End::cancel, false, false, Outcome::cancelled},
        {"value, future handler", End::value, true, true, Outcome::value},
        {"failure, future handler", End::failure, true, true, Outcome::value},
        {"cancelled, future handler", End::cancel, true, false, Outcome::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh source and context per case, so no state carries over between rows.
        Pending<int> work;
        QObject context;
        bool ran = false;
        QFuture<int> answer = c.takesFuture ? thenOn(work.future(), &context,
                                                     [&ran](QFuture<int> f) {
                                                         ran = true;
                                                         try {
                                                             return f.result();
                                                         } catch (const Refused&) {
                                                             return -1;
                                                         }
                                                     })
                                            : thenOn(work.future(), &context, [&ran](int n) {
                                                  ran = true;
                                                  return n;
                                              });
        // 5 is used only by the value rows.
        work.end(c.end, 5);
        EXPECT_EQ(outcomeOf(answer), c.answer);
        EXPECT_EQ(ran, c.handlerRuns);
    }
}

TEST(ThenOn, HandlerFailureFailsTheAnswer) {
    Pending<int> work;
    QObject context;
    // A throwing handler fails the answer with its own exception. The answer is QFuture<void>
    // because the lambda returns nothing.
    QFuture<void> answer = thenOn(work.future(), &context, [](int n) { throw Refused(n); });
    work.end(End::value, 7);
    EXPECT_EQ(outcomeOf(answer), Outcome::failure);
}

TEST(ThenOn, VoidFutures) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject context;
    int plain = 0;
    int withFuture = 0;
    // A handler for a void source takes no argument. It is attached before the failure and is
    // never run, so plain stays 0 and the failure passes to first.
    QFuture<int> first = thenOn(promise->future(), &context, [&plain] { return ++plain; });
    std::thread([promise] {
        promise->setException(std::make_exception_ptr(Refused(7)));
        promise->finish();
    }).join();
    EXPECT_EQ(outcomeOf(first), Outcome::failure);
    // Attached after the source has already failed. The future handler still runs exactly once and
    // sees the Refused itself; it returns normally, so the answer is a value.
    QFuture<void> second = thenOn(promise->future(), &context, [&withFuture](QFuture<void> f) {
        ++withFuture;
        EXPECT_THROW(f.waitForFinished(), Refused);
    });
    EXPECT_EQ(outcomeOf(second), Outcome::value);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(withFuture, 1);
}

// For a source that is already finished, the handler runs inside thenOn before it returns. seen is
// therefore 3 and the answer is finished without any waiting.
TEST(ThenOn, FinishedFutureIsHandledAtOnce) {
    QPromise<int> promise;
    promise.start();
    promise.addResult(3);
    promise.finish();
    QObject context;
    int seen = 0;
    QFuture<void> answer = thenOn(promise.future(), &context, [&seen](int n) { seen = n; });
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(answer.isFinished());
}

TEST(ThenOn, NothingArrivesAfterTheContextIsGone) {
    Pending<int> work;
    auto context = std::make_unique<QObject>();
    bool ran = false;
    QFuture<int> answer = thenOn(work.future(), context.get(), [&ran](int n) {
        ran = true;
        return n;
    });
    // The context is destroyed before the source settles. The answer must end cancelled, and the
    // handler must not run even after test::pump.
    context.reset();
    work.end(End::value, 1);
    EXPECT_EQ(outcomeOf(answer), Outcome::cancelled);
    test::pump(50);
    EXPECT_FALSE(ran);
}

TEST(ThenOn, HandlerMayDestroyItsContext) {
    Pending<int> work;
    auto* context = new QObject;
    QPointer<QObject> watch(context);
    // The handler deletes its own context while running. thenOn still delivers its result of 1 + 1
    // = 2, and the QPointer turning null proves the deletion took place.
    QFuture<int> answer = thenOn(work.future(), context, [context](int n) {
        delete context;
        return n + 1;
    });
    work.end(End::value, 1);
    EXPECT_EQ(await(answer), 2);
    EXPECT_TRUE(watch.isNull());
}

TEST(ThenOn, WithoutContextDeliversOnTheCallingThread) {
    Pending<int> work;
    QThread* ran = nullptr;
    // Without a context the handler comes back to the thread that called thenOn, which is the
    // test's thread, not the settling thread.
    QFuture<int> answer = thenOn(work.future(), [&ran](int n) {
        ran = QThread::currentThread();
        return n + 1;
    });
    work.end(End::value, 1);
    EXPECT_EQ(await(answer), 2);
    EXPECT_EQ(ran, QThread::currentThread());
}

// Many hand-overs, each attached at the moment another thread finishes its future: every
// handler runs exactly once.
TEST(ThenOn, EachHandlerRunsOnceWhenAttachedWhileTheFutureFinishes) {
    QObject context;
    int handled = 0;
    int answered = 0;
    // In each round the finisher is released just before thenOn is called, so attaching and
    // finishing overlap in varying order. handled counts handler runs, and answered counts answers
    // carrying their own round's value.
    for (int round = 0; round < 2000; ++round) {
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        QFuture<int> future = promise->future();
        // Starts at 0, so the finisher blocks until release.
        std::binary_semaphore go(0);
        std::thread finisher([promise, &go, round] {
            go.acquire();
            promise->addResult(round);
            promise->finish();
        });
        go.release();
        QFuture<int> answer = thenOn(future, &context, [&handled](int n) {
            ++handled;
            return n;
        });
        finisher.join();
        if (await(answer) == round) ++answered;
    }
    EXPECT_EQ(handled, 2000);
    EXPECT_EQ(answered, 2000);
}

}  // namespace
