/*
 * Tests the cloud authentication client against a CloudSandbox, whose database and admin view are
 * shared by every app built from it. This lets one app's actions, admin changes and a second
 * device's app be observed from another. authErrorCode reduces any awaited future to the
 * CloudAuthException code or "no error". StreamLog records each authStateChanges event as "none"
 * or the user's address. Tests wait for the stream's first event, which reports any restored
 * session, or use waitUntilRestored, before acting.
 */
#include "platform/cloud/cloud_app.h"
#include "platform/cloud/cloud_errors.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

using namespace zorvik;
using namespace zorvik::cloud;
using test::await;
using test::waitUntil;

namespace {

// Awaits the future and returns the auth error code, or "no error" on success. Exceptions of other
// types pass up to the test.
template <typename T>
QString authErrorCode(QFuture<T> future) {
    try {
        await(future);
    } catch (const CloudAuthException& e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

// Records the user stream: "none", or the address of the user.
struct StreamLog {
    QStringList events;
    // Kept as a member, so the subscription is held as long as the log exists.
    CloudListener listener;
    QObject context;
    explicit StreamLog(CloudAuth* auth) {
        listener = auth->authStateChanges(&context, [this](const std::optional<CloudUser>& user) {
            // A user without an address is logged as "?".
            events << (user ? user->email.value_or(QStringLiteral("?")) : QStringLiteral("none"));
        });
    }
};

// Each test gets a fresh sandbox.
class CloudAuthTest : public ::testing::Test {
protected:
    test::CloudSandbox sandbox;
};

TEST_F(CloudAuthTest, RegistrationSignsInAndTheStreamFollowsSignInAndSignOut) {
    auto app = sandbox.app();
    StreamLog log(app->auth());
    // The first event comes even with no one signed in, and it reads "none".
    ASSERT_TRUE(waitUntil([&] { return log.events.size() == 1; }));
    EXPECT_EQ(log.events, QStringList{"none"});

    const CloudUserCredential created =
        await(app->auth()->createUserWithEmailAndPassword(QStringLiteral("Ada@Example.org"), QStringLiteral("secret-pw")));
    ASSERT_TRUE(created.user.has_value());
    EXPECT_EQ(created.user->email, QStringLiteral("ada@example.org"));
    EXPECT_FALSE(created.user->emailVerified);
    EXPECT_EQ(created.user->providerIds(), QStringList{"password"});
    EXPECT_EQ(created.user->uid.size(), 28);
    EXPECT_EQ(app->auth()->currentUser(), created.user);

    await(app->auth()->signOut());
    EXPECT_FALSE(app->auth()->currentUser().has_value());
    await(app->auth()->signInWithEmailAndPassword(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw")));
    EXPECT_EQ(app->auth()->currentUser()->uid, created.user->uid);

    ASSERT_TRUE(waitUntil([&] { return log.events.size() == 4; }));
    // Registration, sign-out and sign-in each add one event after the initial "none".
    EXPECT_EQ(log.events, (QStringList{"none", "ada@example.org", "none", "ada@example.org"}));

    // Reloading and refreshing the token change nothing on the stream.
    await(app->auth()->reload());
    await(app->auth()->getIdToken(true));
    test::pump(50);
    EXPECT_EQ(log.events.size(), 4);
}

TEST_F(CloudAuthTest, RefusalsCarryTheServiceCodes) {
    sandbox.createUser(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"));
    const QString disabled = sandbox.createUser(QStringLiteral("off@example.org"), QStringLiteral("secret-pw"));
    // Disabled before the app exists, so the refusal comes from the stored account state.
    sandbox.admin().setDisabled(disabled, true);
    auto app = sandbox.app();
    test::CloudSandbox::waitUntilRestored(*app);
    CloudAuth* auth = app->auth();

    struct Case {
        const char* what;
        QFuture<CloudUserCredential> attempt;
        QString code;
    };
    // Every attempt is started while the list is built, before any is awaited. Note the rules
    // shown here: a known address in other case counts as in use, a five-character password is
    // weak, an empty password counts as wrong rather than invalid, and provider sign-in is not
    // allowed.
    const QList<Case> cases{
        {"sign in with a malformed address", auth->signInWithEmailAndPassword("ada.example.org", "secret-pw"), "invalid-email"},
        {"sign in with an empty address", auth->signInWithEmailAndPassword("", "secret-pw"), "invalid-email"},
        {"register with a malformed address", auth->createUserWithEmailAndPassword("ada@", "secret-pw"), "invalid-email"},
        {"register with a short password", auth->createUserWithEmailAndPassword("new@example.org", "12345"), "weak-password"},
        {"register a known address in other case", auth->createUserWithEmailAndPassword("ADA@example.org", "another-pw"), "email-already-in-use"},
        {"sign in to an unknown account", auth->signInWithEmailAndPassword("nobody@example.org", "secret-pw"), "user-not-found"},
        {"sign in with a wrong password", auth->signInWithEmailAndPassword("ada@example.org", "wrong-pw"), "wrong-password"},
        {"sign in with an empty password", auth->signInWithEmailAndPassword("ada@example.org", ""), "wrong-password"},
        {"sign in to a disabled account", auth->signInWithEmailAndPassword("off@example.org", "secret-pw"), "user-disabled"},
        {"sign in through a provider", auth->signInWithProvider("github.com"), "operation-not-allowed"},
    };
    for (const Case& c : cases) EXPECT_EQ(authErrorCode(c.attempt), c.code) << c.what;
    // None of the refused attempts left anyone signed in.
    EXPECT_FALSE(auth->currentUser().has_value());

    // The exception's message is the service's text; its code stays machine-readable.
    try {
        await(auth->signInWithEmailAndPassword("ada@example.org", "wrong-pw"));
        ADD_FAILURE() << "no error";
    } catch (const CloudAuthException& e) {
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_EQ(QString::fromUtf8(e.what()), e.message());
    }
}

TEST_F(CloudAuthTest, RepeatedFailuresBlockTheAddressForAWhile) {
    sandbox.createUser(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"));
    CloudOptions options = sandbox.options();
    // After three wrong passwords, the fourth attempt is refused as too-many-requests even with
    // the right password.
    options.maxSignInFailures = 3;
    CloudApp app(options);
    test::CloudSandbox::waitUntilRestored(app);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(authErrorCode(app.auth()->signInWithEmailAndPassword("ada@example.org", "wrong")), "wrong-password");
    }
    EXPECT_EQ(authErrorCode(app.auth()->signInWithEmailAndPassword("ada@example.org", "secret-pw")), "too-many-requests");

    // Once the window has passed, the right password works again.
    options.signInFailureWindowSeconds = 0;
    CloudApp later(options);
    test::CloudSandbox::waitUntilRestored(later);
    EXPECT_EQ(authErrorCode(later.auth()->signInWithEmailAndPassword("ada@example.org", "secret-pw")), "no error");
}

TEST_F(CloudAuthTest, UnreachableDatabaseIsANetworkFailure) {
    test::TempDir dir;
    // A plain file named "blocked" stands where the database folder should be, so
    // "blocked/cloud.sqlite" cannot be created. Sign-in then reports network-request-failed.
    QFile blocker(dir.file("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CloudOptions options = sandbox.options();
    options.databasePath = dir.file("blocked/cloud.sqlite");
    CloudApp app(options);
    test::CloudSandbox::waitUntilRestored(app);
    EXPECT_EQ(authErrorCode(app.auth()->signInWithEmailAndPassword("ada@example.org", "secret-pw")),
              "network-request-failed");
}

TEST_F(CloudAuthTest, SessionSurvivesARestartOnThisDeviceOnly) {
    const QString uid = sandbox.createUser(QStringLiteral("ada@example.org"));
    {
        auto app = sandbox.app();
        test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.org"));
    }
    {
        auto again = sandbox.app();
        StreamLog log(again->auth());
        ASSERT_TRUE(waitUntil([&] { return log.events.size() == 1; }));
        EXPECT_EQ(log.events, QStringList{"ada@example.org"});
        EXPECT_EQ(again->auth()->currentUser()->uid, uid);
        // The restored session works against the store as well.
        EXPECT_NO_THROW(await(again->store()->doc(QStringLiteral("users/") + uid + QStringLiteral("/x/y")).get()));

        // A second device starts signed out even though the first device's session is stored.
        auto otherDevice = sandbox.app(QStringLiteral("device-b"));
        StreamLog otherLog(otherDevice->auth());
        ASSERT_TRUE(waitUntil([&] { return otherLog.events.size() == 1; }));
        EXPECT_EQ(otherLog.events, QStringList{"none"});
        // Signing out clears the stored session, so the next app on this device starts with
        // "none".
        await(again->auth()->signOut());
    }
    auto afterSignOut = sandbox.app();
    StreamLog log(afterSignOut->auth());
    ASSERT_TRUE(waitUntil([&] { return log.events.size() == 1; }));
    EXPECT_EQ(log.events, QStringList{"none"});
}

TEST_F(CloudAuthTest, AdminAccountsOfOtherMethodsMayLackAnAddress) {
    // Admin-created accounts with a non-password provider have no address, and creating two from
    // the same data gives distinct uids.
    CloudAdmin::NewUser github;
    github.providers = {QStringLiteral("github.com")};
    github.displayName = QStringLiteral("Ada");
    const CloudUser first = sandbox.admin().createUser(github);
    const CloudUser second = sandbox.admin().createUser(github);
    EXPECT_FALSE(first.email.has_value());
    EXPECT_EQ(first.providerIds(), QStringList{"github.com"});
    EXPECT_EQ(first.displayName, QStringLiteral("Ada"));
    EXPECT_NE(first.uid, second.uid);
}

TEST_F(CloudAuthTest, DisabledAccountIsNotRestored) {
    const QString uid = sandbox.createUser(QStringLiteral("ada@example.org"));
    {
        auto app = sandbox.app();
        test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.org"));
    }
    // The session was stored while the account was enabled, but it is not restored once the
    // account is disabled.
    sandbox.admin().setDisabled(uid, true);
    auto app = sandbox.app();
    StreamLog log(app->auth());
    ASSERT_TRUE(waitUntil([&] { return log.events.size() == 1; }));
    EXPECT_EQ(log.events, QStringList{"none"});
}

TEST_F(CloudAuthTest, TokenRefreshAndReloadSeeChangesOfTheAccount) {
    const QString uid = sandbox.createUser(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"), false);
    auto app = sandbox.app();
    test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.org"));
    CloudAuth* auth = app->auth();

    // An unforced call returns the cached token, while a forced call fetches a new one that
    // differs from it.
    const QString first = await(auth->getIdToken());
    EXPECT_EQ(await(auth->getIdToken()), first);        // cached
    const QString forced = await(auth->getIdToken(true));  // asked anew
    EXPECT_NE(forced, first);

    EXPECT_FALSE(auth->currentUser()->emailVerified);
    sandbox.admin().setEmailVerified(uid, true);
    // currentUser is the client's copy and changes only when reload fetches the account.
    EXPECT_FALSE(auth->currentUser()->emailVerified);  // until reloaded
    await(auth->reload());
    EXPECT_TRUE(auth->currentUser()->emailVerified);

    sandbox.admin().setDisabled(uid, true);
    // While the account is disabled, an unforced call still returns the cached token. Only forced
    // refresh and reload go to the service and are refused.
    EXPECT_EQ(await(auth->getIdToken()), forced);  // the cached token lives on
    EXPECT_EQ(authErrorCode(auth->getIdToken(true)), "user-disabled");
    EXPECT_EQ(authErrorCode(auth->reload()), "user-disabled");
    sandbox.admin().deleteUser(uid);
    // Once the account is deleted, reload reports user-token-expired, and after sign-out both
    // calls report no-current-user.
    EXPECT_EQ(authErrorCode(auth->reload()), "user-token-expired");

    await(auth->signOut());
    EXPECT_EQ(authErrorCode(auth->reload()), "no-current-user");
    EXPECT_EQ(authErrorCode(auth->getIdToken(true)), "no-current-user");
}

TEST_F(CloudAuthTest, VerificationMailGoesToTheOutboxInTheRequestedLanguage) {
    auto app = sandbox.app();
    test::CloudSandbox::waitUntilRestored(*app);
    CloudAuth* auth = app->auth();
    const CloudUser user = *await(auth->createUserWithEmailAndPassword("ada@example.org", "secret-pw")).user;

    const QList<std::pair<QString, QString>> languages{{"de", "Bestätige deine E-Mail-Adresse für Zorvik"},
                                                       {"it", "Verifica il tuo indirizzo email per Zorvik"},
                                                       {"", "Verify your email address for Zorvik"}};
    // Several rounds queued at once, so that mails share a millisecond: the outbox still lists them
    // in the order they were sent.
    const int rounds = 5;
    QList<QFuture<void>> sent;
    // The language is set before each send, so each queued request uses the language in force when
    // it was called. The subjects prove this by cycling.
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [language, subject] : languages) {
            auth->setLanguageCode(language);
            sent << auth->sendEmailVerification(user);
        }
    }
    for (QFuture<void>& mail : sent) await(mail);
    const QList<CloudAdmin::Mail> mails = sandbox.admin().outbox();
    // 5 rounds times 3 languages gives 15 mails.
    ASSERT_EQ(mails.size(), rounds * languages.size());
    for (int i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].to, QStringLiteral("ada@example.org"));
        // Mails keep sending order, so mail i has the subject of languages[i % 3]. For example,
        // mail 4 has the "it" subject, since 4 % 3 = 1. An empty language code gives the default
        // subject.
        EXPECT_EQ(mails[i].subject, languages[i % languages.size()].second) << "mail " << i;
        EXPECT_TRUE(mails[i].body.contains(mails[i].link));
        EXPECT_TRUE(mails[i].link.startsWith(QStringLiteral("zorvik-cloud://verify-email?oobCode=")));
        EXPECT_TRUE(mails[i].file.startsWith(sandbox.outboxFolder()));
    }
    EXPECT_EQ(mails[0].language, QStringLiteral("de"));
    EXPECT_TRUE(mails[0].body.contains(QStringLiteral("folge diesem Link")));

    // Confirming through the first link; it works once; the others stay usable.
    EXPECT_EQ(sandbox.admin().confirmEmail(mails[0].link), QStringLiteral("ada@example.org"));
    await(auth->reload());
    EXPECT_TRUE(auth->currentUser()->emailVerified);
    try {
        sandbox.admin().confirmEmail(mails[0].link);
        ADD_FAILURE() << "a link worked twice";
    } catch (const CloudAuthException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid-action-code"));
    }
    // A link whose code was never issued is refused as well.
    EXPECT_THROW(sandbox.admin().confirmEmail(QStringLiteral("zorvik-cloud://verify-email?oobCode=forged")), CloudAuthException);
    try {
        // With -1 as the second argument, the still-unused second link is reported as expired.
        sandbox.admin().confirmEmail(mails[1].link, -1);
        ADD_FAILURE() << "an expired link worked";
    } catch (const CloudAuthException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("expired-action-code"));
    }
}

TEST_F(CloudAuthTest, VerificationMailsAreRateLimitedAndCanBePlantedToFail) {
    CloudOptions options = sandbox.options();
    // One-hour interval, so a second send from this app is refused.
    options.verificationMailIntervalSeconds = 3600;
    CloudApp app(options);
    test::CloudSandbox::waitUntilRestored(app);
    const CloudUser user = *await(app.auth()->createUserWithEmailAndPassword("ada@example.org", "secret-pw")).user;
    EXPECT_EQ(authErrorCode(app.auth()->sendEmailVerification(user)), "no error");
    EXPECT_EQ(authErrorCode(app.auth()->sendEmailVerification(user)), "too-many-requests");

    // A failure planted through the admin makes a send fail with internal-error.
    sandbox.admin().injectFailure("sendEmailVerification", "*", "internal-error", {}, 1);
    // Built from the sandbox's own options, without the one-hour interval, so only the planted
    // failure can refuse this send.
    CloudApp other(sandbox.options(QStringLiteral("device-b")));
    test::CloudSandbox::waitUntilRestored(other);
    try {
        await(other.auth()->sendEmailVerification(user));
        ADD_FAILURE() << "no error";
    } catch (const CloudAuthException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("internal-error"));
        EXPECT_TRUE(e.message().isEmpty());
        // With an empty message, what() falls back to the code.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("internal-error"));
    }
    // Only the first send wrote a mail; the refused and the failed sends wrote none.
    EXPECT_EQ(sandbox.admin().outbox().size(), 1);
}

TEST_F(CloudAuthTest, PasswordsAndSessionTokensAreNeverStoredInTheClear) {
    auto app = sandbox.app();
    test::CloudSandbox::waitUntilRestored(*app);
    const QString password = QStringLiteral("Very-Distinct-Password-4711");
    await(app->auth()->createUserWithEmailAndPassword("ada@example.org", password));
    QFile sessionFile(sandbox.options().sessionPath);
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    // The session file's whole content is taken as the token searched for below.
    const QByteArray token = sessionFile.readAll();
    ASSERT_FALSE(token.isEmpty());
    // The session file must not be readable by group or others.
    EXPECT_EQ(sessionFile.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    app.reset();

    // Every file in the database folder must hold neither the password nor the session bytes.
    QDirIterator files(QFileInfo(sandbox.databasePath()).absolutePath(), QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        EXPECT_FALSE(content.contains(password.toUtf8())) << file.fileName().toStdString();
        EXPECT_FALSE(content.contains(token)) << file.fileName().toStdString();
    }
}

}  // namespace

namespace {

TEST(CloudOptionsDefaults, ApplicationDataFolderUnlessASharedDatabaseIsNamed) {
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // A null QByteArray means the variable was unset, which tells unset apart from set-but-empty
    // when it is restored at the end.
    const QByteArray saved = qgetenv("ZORVIK_CLOUD_DATABASE");
    qunsetenv("ZORVIK_CLOUD_DATABASE");
    CloudOptions options = CloudOptions::defaults();
    EXPECT_EQ(options.databasePath, appData + QStringLiteral("/cloud/cloud.sqlite"));
    EXPECT_EQ(options.sessionPath, appData + QStringLiteral("/cloud_session"));

    // A shared database moves, this installation's session stays.
    qputenv("ZORVIK_CLOUD_DATABASE", "/srv/shared/cloud.sqlite");
    options = CloudOptions::defaults();
    EXPECT_EQ(options.databasePath, QStringLiteral("/srv/shared/cloud.sqlite"));
    EXPECT_EQ(options.sessionPath, appData + QStringLiteral("/cloud_session"));
    if (saved.isNull()) {
        qunsetenv("ZORVIK_CLOUD_DATABASE");
    } else {
        qputenv("ZORVIK_CLOUD_DATABASE", saved);
    }
}

}  // namespace
