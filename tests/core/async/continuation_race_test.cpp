// The program's hand-overs from a background thread (the worker pool, the cloud
// database thread, the settings thread) to the code that waits for them, repeated for a
// few seconds each while RaceWindow widens the moments that Qt 6.4's continuations
// must not meet. A continuation attached while its future is being finished runs twice
// there, and the second run crashes the program (QPromise::start on a promise the first
// run moved away); these cases then end the test program.

#include "race_window.h"

#include "core/async/worker.h"
#include "core/git/libgit2_support.h"
#include "core/storage/local_settings.h"
#include "platform/cloud/cloud_admin.h"
#include "platform/cloud/cloud_app.h"
#include "platform/cloud/cloud_auth.h"
#include "platform/cloud/cloud_errors.h"
#include "platform/cloud/cloud_store.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace zorvik;
using test::RaceWindow;

namespace {

// How long each case keeps its hand-overs going: a bound, not an expectation.
constexpr qint64 kRunMs = 4000;

// Waits for `future` while the main thread's deliveries run, without sleeping, so that
// the next hand-over starts right after the last one arrived.
template <typename T>
T settle(QFuture<T> future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished()) {
        QCoreApplication::processEvents();
        if (timer.elapsed() > 60000) throw std::runtime_error("future timed out");
    }
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// Runs `round` again and again for kRunMs; answers how many rounds ran.
int repeat(const std::function<void(int)>& round) {
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    while (timer.elapsed() < kRunMs) round(rounds++);
    return rounds;
}

// The engine's transfers: the work runs on the worker pool, its clean-up and result
// reach the caller's thread, success and failure alike.
TEST(ContinuationRace, EngineTransferResultsReachTheCaller) {
    int progressSeen = 0;
    int failures = 0;
    const RaceWindow window(60);
    const int rounds = repeat([&](int round) {
        QFuture<int> transfer = git::runWithProgress(
            [&progressSeen](const GitProgress&) { ++progressSeen; }, std::make_shared<CancelToken>(),
            [round](const git::TransferControl& control) {
                control.report(1, 1, 1);
                if (round % 4 == 3) throw GitCancelledException();
                return round;
            });
        try {
            EXPECT_EQ(settle(transfer), round);
        } catch (const GitCancelledException&) {
            ++failures;
        }
    });
    EXPECT_EQ(failures, rounds / 4);
    EXPECT_GT(progressSeen, 0);
}

// The embedded cloud's poll for other connections' changes, as the program runs it: a
// live document view on one connection, a second connection writing the document.
TEST(ContinuationRace, CloudPollKeepsUpWithAnotherConnectionsWrites) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser(QStringLiteral("ada@example.org"));
    cloud::CloudOptions options = sandbox.options();
    options.pollIntervalMs = 1;
    cloud::CloudApp app(options);
    test::CloudSandbox::signIn(app, QStringLiteral("ada@example.org"));
    const QString path = QStringLiteral("users/") + uid + QStringLiteral("/devices/other");

    QObject context;
    int snapshots = 0;
    cloud::CloudListener listener =
        app.store()->doc(path).snapshots(&context, [&snapshots](const cloud::DocumentSnapshot&) { ++snapshots; });

    std::atomic<bool> stop{false};
    std::thread writer([&stop, &sandbox, path] {
        cloud::CloudAdmin second(sandbox.databasePath(), 1000);
        qint64 n = 0;
        while (!stop) {
            second.setDocument(path, {{QStringLiteral("n"), n++}});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        const RaceWindow window(60);
        repeat([](int) { QCoreApplication::processEvents(); });
    }
    stop = true;
    writer.join();
    EXPECT_GT(snapshots, 1);
}

// The account service: token refresh, reload and sign-in hand the database thread's
// answer to the service on the UI thread.
TEST(ContinuationRace, CloudAccountAnswersReachTheService) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser(QStringLiteral("ada@example.org"));
    std::unique_ptr<cloud::CloudApp> app = sandbox.app();
    test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.org"));
    cloud::CloudAuth& auth = *app->auth();

    const RaceWindow window(300);
    repeat([&](int round) {
        EXPECT_FALSE(settle(auth.getIdToken(true)).isEmpty());
        settle(auth.reload());
        if (round % 20 == 0) {
            const cloud::CloudUserCredential signedIn =
                settle(auth.signInWithEmailAndPassword(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw")));
            ASSERT_TRUE(signedIn.user.has_value());
            EXPECT_EQ(signedIn.user->uid, uid);
        }
    });
    ASSERT_TRUE(auth.currentUser().has_value());
    EXPECT_EQ(auth.currentUser()->uid, uid);
}

// Document writes answer what the caller asked for (nothing, the new reference, the
// number written), and refusals arrive as refusals.
TEST(ContinuationRace, CloudWritesAnswerTheirCallers) {
    test::SignedInCloud cloud;
    cloud::CloudStore& store = *cloud.app->store();
    const QString base = QStringLiteral("users/") + cloud.uid;
    int refused = 0;

    const RaceWindow window(1500);
    const int rounds = repeat([&](int round) {
        const cloud::DocumentReference doc = store.doc(base + QStringLiteral("/devices/d"));
        settle(doc.set({{QStringLiteral("n"), qint64(round)}}));
        settle(doc.update({{QStringLiteral("m"), qint64(round)}}));
        const cloud::DocumentReference added =
            settle(store.collection(base + QStringLiteral("/notes")).add({{QStringLiteral("n"), qint64(round)}}));
        EXPECT_TRUE(added.path().startsWith(base + QStringLiteral("/notes/")));
        cloud::WriteBatch batch = store.batch();
        batch.remove(added);
        EXPECT_EQ(settle(batch.commitCounted()), 1);
        try {
            settle(store.doc(QStringLiteral("users/someone-else/devices/d")).set({{QStringLiteral("n"), 1}}));
        } catch (const cloud::CloudStoreException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
            ++refused;
        }
    });
    EXPECT_EQ(refused, rounds);
    EXPECT_EQ(cloud.admin().document(base + QStringLiteral("/devices/d"))->value(QStringLiteral("m")).toInteger(),
              rounds - 1);
}

// The device-local settings: every getter reads the file on the settings thread.
TEST(ContinuationRace, LocalSettingsAnswersReachTheCaller) {
    test::TempDir folder;
    LocalSettings settings([path = folder.path()] { return readyFuture(path); });
    settle(settings.setThemeMode(QStringLiteral("dark")));
    settle(settings.setPaneWidth(QStringLiteral("left"), 240));
    settle(settings.setCloneRoot(QString()));

    const RaceWindow window(5000);
    repeat([&](int) {
        EXPECT_EQ(settle(settings.themeMode()), std::optional<QString>(QStringLiteral("dark")));
        EXPECT_EQ(settle(settings.paneWidth(QStringLiteral("left"))), std::optional<double>(240));
        EXPECT_FALSE(settle(settings.aiConsent()));
        EXPECT_EQ(settle(settings.cloneRoot()), std::nullopt);
    });
}

}  // namespace
