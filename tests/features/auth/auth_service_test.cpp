/*
 * Checks the authentication service and its providers against a sandboxed cloud: which login
 * methods the config/auth document enables, when an account must verify its email, and how
 * registration, sign-in, verification mail, reload and sign-out behave. Each fixture test builds a
 * fresh sandbox app and waits until its session is restored. It then reads the service from a
 * provider container whose cloudAppProvider is overridden with that app. Coroutines are driven to
 * completion synchronously through run, and authErrorCode turns a task into the code of its
 * CloudAuthException, so expected failures compare as plain strings. followAuthState records each
 * settled value of authStateProvider, so tests can assert the exact sequence of signed-in states.
 */
#include "core/cloud/cloud_providers.h"
#include "features/auth/auth_providers.h"
#include "features/auth/auth_service.h"
#include "platform/cloud/cloud_errors.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoroTask>

using namespace zorvik;
using namespace zorvik::cloud;
using test::await;
using test::waitUntil;

namespace {

// Blocks until the coroutine finishes and returns its result; an exception thrown inside the task
// reaches the caller, which authErrorCode depends on to catch it.
template <typename T>
T run(QCoro::Task<T> task) {
    return test::awaitTask(std::move(task));
}

// Gives the code of the CloudAuthException raised by the task, or the string "no error" when the
// task completes; any other exception type is not caught and fails the test. For example, a
// password sign-in with a wrong password yields "wrong-password".
QString authErrorCode(QCoro::Task<> task) {
    try {
        run(std::move(task));
    } catch (const CloudAuthException& e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

class AuthServiceTest : public ::testing::Test {
protected:
    // The override captures app.get(), so app must be set before the container is built. Waiting
    // for the restore first means authStateProvider starts from the restored session rather than
    // from a half-initialised app.
    void SetUp() override {
        app = sandbox.app();
        test::CloudSandbox::waitUntilRestored(*app);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{cloudAppProvider.overrideWithValue(app.get())});
        service = container->read(authServiceProvider);
    }

    // Every value of authStateProvider from now on: "none" or "address:verified|unverified".
    QStringList& followAuthState() {
        auto record = [this](const AsyncValue<std::optional<CloudUser>>& v) {
            if (v.isLoading() || !v.hasValue()) return;
            const auto& user = v.value();
            states << (user ? *user->email + (user->emailVerified ? ":verified" : ":unverified") : QStringLiteral("none"));
        };
        // Both the value returned by watch and every later callback go through record. A state
        // that is already settled at subscription time therefore becomes the first entry; if it is
        // still loading, the first callback supplies it instead.
        record(container->watch(authStateProvider, &owner, record));
        return states;
    }

    // Declared first, so it is destroyed last, after the app, the container and the service that
    // use it.
    test::CloudSandbox sandbox;
    std::unique_ptr<CloudApp> app;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<AuthService> service;
    // Context object for the watch subscription made in followAuthState.
    QObject owner;
    QStringList states;
};

// Each case gets its own sandbox, so planted documents and failures never carry over to the next
// case. Every case expects exactly the password method: of the three methods, password is the only
// one supportedOnThisPlatform accepts. A missing document, a missing field, an empty list or a
// failed read all fall back to it rather than to an empty list.
TEST(EnabledLoginProviders, FollowTheConfigurationDocument) {
    struct Case {
        const char* what;
        std::optional<CloudMap> config;
        QString plantedFailure;  // code of a failing read of config/auth
        QList<LoginProvider> expected;
    };
    const QList<Case> cases{
        {"no configuration document", std::nullopt, {}, {LoginProvider::password}},
        {"no providers field", CloudMap{{"other", 1}}, {}, {LoginProvider::password}},
        {"empty list", CloudMap{{"providers", CloudArray{}}}, {}, {LoginProvider::password}},
        {"only methods the desktop lacks", CloudMap{{"providers", CloudArray{"github", "google"}}}, {}, {LoginProvider::password}},
        {"wrong case and non-strings ignored", CloudMap{{"providers", CloudArray{"Password", 7, "password"}}}, {}, {LoginProvider::password}},
        {"password among others", CloudMap{{"providers", CloudArray{"google", "password", nullptr}}}, {}, {LoginProvider::password}},
        {"read denied", CloudMap{{"providers", CloudArray{"google"}}}, "permission-denied", {LoginProvider::password}},
        {"store unreachable", CloudMap{{"providers", CloudArray{"password"}}}, "unavailable", {LoginProvider::password}},
    };
    for (const Case& c : cases) {
        test::CloudSandbox sandbox;
        if (c.config) sandbox.admin().setDocument(QStringLiteral("config/auth"), *c.config);
        // The planted failure makes the get of config/auth fail with that code; the expected list
        // shows such a failure falls back to password instead of putting the provider into an
        // error state.
        if (!c.plantedFailure.isEmpty()) sandbox.admin().injectFailure("get", "config/auth", c.plantedFailure);
        auto app = sandbox.app();
        ProviderContainer container({cloudAppProvider.overrideWithValue(app.get())});
        QObject owner;
        AsyncValue<QList<LoginProvider>> value =
            container.watch(enabledLoginProvidersProvider, &owner, [&](const AsyncValue<QList<LoginProvider>>& v) { value = v; });
        // waitUntil returns false if loading never ends, and the case name is printed with the
        // failure.
        ASSERT_TRUE(waitUntil([&] { return !value.isLoading(); })) << c.what;
        ASSERT_TRUE(value.hasValue()) << c.what;
        EXPECT_EQ(value.value(), c.expected) << c.what;
    }
}

// Unlike a failed read, a providers value of the wrong type is surfaced as an error of the
// provider. It carries a CloudTypeError whose message names the field, the document and the actual
// type.
TEST(EnabledLoginProviders, ProvidersThatAreNoListFailTheProvider) {
    test::CloudSandbox sandbox;
    sandbox.admin().setDocument(QStringLiteral("config/auth"), {{"providers", "password"}});
    auto app = sandbox.app();
    ProviderContainer container({cloudAppProvider.overrideWithValue(app.get())});
    QObject owner;
    AsyncValue<QList<LoginProvider>> value =
        container.watch(enabledLoginProvidersProvider, &owner, [&](const AsyncValue<QList<LoginProvider>>& v) { value = v; });
    ASSERT_TRUE(waitUntil([&] { return !value.isLoading(); }));
    ASSERT_TRUE(value.hasError());
    try {
        std::rethrow_exception(value.error());
    } catch (const CloudTypeError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("\"providers\" of config/auth is a string, not a list"));
    }
}

// Verification is required only when the address is unconfirmed and the provider ids include
// "password", whatever other ids are listed; a confirmed address, an empty list or only other
// providers never require it.
TEST(RequiresEmailVerification, OnlyUnconfirmedPasswordAccounts) {
    EXPECT_TRUE(requiresEmailVerification(false, {"password"}));
    EXPECT_TRUE(requiresEmailVerification(false, {"google.com", "password"}));
    EXPECT_FALSE(requiresEmailVerification(true, {"password"}));
    EXPECT_FALSE(requiresEmailVerification(false, {"github.com"}));
    EXPECT_FALSE(requiresEmailVerification(false, {}));
}

TEST(LoginProviders, ConfigIdsAndPlatformSupport) {
    EXPECT_EQ(configId(LoginProvider::password), QStringLiteral("password"));
    EXPECT_EQ(configId(LoginProvider::google), QStringLiteral("google"));
    EXPECT_EQ(configId(LoginProvider::github), QStringLiteral("github"));
    EXPECT_TRUE(supportedOnThisPlatform(LoginProvider::password));
    EXPECT_FALSE(supportedOnThisPlatform(LoginProvider::google));
    EXPECT_FALSE(supportedOnThisPlatform(LoginProvider::github));
}

// The language passed to each call decides the mail, not the one left on the auth client. The
// client is set to "de" first, yet registration with "en" still sends the English subject.
TEST_F(AuthServiceTest, RegistrationSignsInAndSendsTheMailInTheInterfaceLanguage) {
    QStringList& seen = followAuthState();
    // Waits for the initial signed-out state, so the later check for two entries counts exactly
    // the registration.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    // A language left on the client by an earlier call does not decide.
    app->auth()->setLanguageCode(QStringLiteral("de"));

    run(service->registerWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"), QStringLiteral("en")));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // Registration leaves the new account signed in and unverified, which is why
    // requiresEmailVerification is true for it below.
    EXPECT_EQ(seen, (QStringList{"none", "ada@example.org:unverified"}));
    const QList<CloudAdmin::Mail> mails = sandbox.admin().outbox();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].to, QStringLiteral("ada@example.org"));
    EXPECT_EQ(mails[0].language, QStringLiteral("en"));
    EXPECT_EQ(mails[0].subject, QStringLiteral("Verify your email address for Zorvik"));
    const auto user = app->auth()->currentUser();
    EXPECT_TRUE(requiresEmailVerification(user->emailVerified, user->providerIds()));

    // Sending again follows the language shown then.
    struct Case {
        const char* language;
        const char* subject;
    };
    const Case cases[] = {
        {"it", "Verifica il tuo indirizzo email per Zorvik"},
        {"de", "Bestätige deine E-Mail-Adresse für Zorvik"},
        {"en", "Verify your email address for Zorvik"},
    };
    // Each resend appends to the outbox, so the last mail is the one just sent. The order it, de,
    // en shows that the language changes on every call and does not stick to the previous one.
    for (const Case& c : cases) {
        EXPECT_EQ(authErrorCode(service->sendVerificationEmail(QString::fromLatin1(c.language))), "no error");
        const QList<CloudAdmin::Mail> now = sandbox.admin().outbox();
        ASSERT_FALSE(now.isEmpty());
        EXPECT_EQ(now.last().language, QString::fromLatin1(c.language));
        EXPECT_EQ(now.last().subject, QString::fromUtf8(c.subject));
    }
}

// A refused verification mail must not fail registration: the account is created and signed in,
// but the outbox stays empty. The refusal only becomes visible when the user resends explicitly.
TEST_F(AuthServiceTest, RegistrationSucceedsWhileTheMailIsRefused) {
    QStringList& seen = followAuthState();
    sandbox.admin().injectFailure("sendEmailVerification", "*", "too-many-requests");
    EXPECT_EQ(authErrorCode(service->registerWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"), QStringLiteral("de"))),
              "no error");
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.last(), QStringLiteral("ada@example.org:unverified"));
    EXPECT_TRUE(sandbox.admin().outbox().isEmpty());
    EXPECT_TRUE(sandbox.admin().userByEmail(QStringLiteral("ada@example.org")).has_value());

    // Resending from the confirmation page reports the refusal.
    EXPECT_EQ(authErrorCode(service->sendVerificationEmail(QStringLiteral("de"))), "too-many-requests");
    // Once the planted failure is removed, the next resend goes through and is the first mail in
    // the outbox.
    sandbox.admin().clearFailures();
    EXPECT_EQ(authErrorCode(service->sendVerificationEmail(QStringLiteral("de"))), "no error");
    EXPECT_EQ(sandbox.admin().outbox().size(), 1);

    // Other refusals of registration reach the caller.
    EXPECT_EQ(authErrorCode(service->registerWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"), QStringLiteral("de"))),
              "email-already-in-use");
}

TEST_F(AuthServiceTest, SignInErrorsReachTheCallerUnchanged) {
    sandbox.createUser(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"));
    EXPECT_EQ(authErrorCode(service->signInWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("nope"))),
              "wrong-password");
    EXPECT_EQ(authErrorCode(service->signInWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"))),
              "no error");
    // The social sign-ins fail with "operation-not-allowed" here, and the final check shows these
    // failures leave the signed-in password user in place.
    EXPECT_EQ(authErrorCode(service->signInWithGithub()), "operation-not-allowed");
    EXPECT_EQ(authErrorCode(service->signInWithGoogle()), "operation-not-allowed");
    EXPECT_EQ(authErrorCode(service->signInWithGoogle()), "operation-not-allowed");
    EXPECT_EQ(app->auth()->currentUser()->email, QStringLiteral("ada@example.org"));  // still the same user
}

// With nobody signed in, sending a verification mail completes silently without mail, and
// reloading reports false instead of throwing.
TEST_F(AuthServiceTest, SendingWithoutUserDoesNothing) {
    EXPECT_EQ(authErrorCode(service->sendVerificationEmail(QStringLiteral("de"))), "no error");
    EXPECT_TRUE(sandbox.admin().outbox().isEmpty());
    EXPECT_FALSE(run(service->reloadAndCheckVerified()));
}

// Confirming the link only changes the server's record. reloadAndCheckVerified must report it and
// refresh the ID token, yet authStateProvider emits nothing new until it is invalidated and
// subscribed again.
TEST_F(AuthServiceTest, ConfirmationIsSeenAfterReloadWithAFreshTokenAndANewSubscription) {
    const QString uid = sandbox.createUser(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw"), false);
    run(service->signInWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw")));
    QStringList& seen = followAuthState();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen, QStringList{"ada@example.org:unverified"});

    EXPECT_FALSE(run(service->reloadAndCheckVerified()));
    // Token taken before the reload, to show afterwards that the reload replaced it.
    const QString tokenBefore = await(app->auth()->getIdToken());

    run(service->sendVerificationEmail(QStringLiteral("de")));
    const QList<CloudAdmin::Mail> mails = sandbox.admin().outbox();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].language, QStringLiteral("de"));
    sandbox.admin().confirmEmail(mails[0].link);

    EXPECT_TRUE(run(service->reloadAndCheckVerified()));
    // The token was refreshed on purpose, not taken from the cache.
    EXPECT_NE(await(app->auth()->getIdToken()), tokenBefore);
    // Reloading alone produces no new value ...
    test::pump(50);
    // Still one entry after events were pumped: the reload alone did not push a value into the
    // stream.
    EXPECT_EQ(seen.size(), 1);
    // ... subscribing again does, with the reloaded user.
    container->invalidate(authStateProvider);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.last(), QStringLiteral("ada@example.org:verified"));

    // After the account is disabled, the reload fails with "user-disabled". The lambda wraps the
    // bool-returning task in a Task<> so authErrorCode can take it.
    sandbox.admin().setDisabled(uid, true);
    EXPECT_EQ(authErrorCode([](AuthService& s) -> QCoro::Task<> {
        auto checking = s.reloadAndCheckVerified();
        co_await checking;
    }(*service)),
              "user-disabled");
}

// Relies on createUser's defaults: the sign-in uses "secret-pw", and the first recorded state is a
// verified address. Signing out then appends "none" to the stream.
TEST_F(AuthServiceTest, SignOutEndsTheUserOnTheStream) {
    sandbox.createUser(QStringLiteral("ada@example.org"));
    run(service->signInWithEmail(QStringLiteral("ada@example.org"), QStringLiteral("secret-pw")));
    QStringList& seen = followAuthState();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    run(service->signOut());
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QStringList{"ada@example.org:verified", "none"}));
}

}  // namespace
