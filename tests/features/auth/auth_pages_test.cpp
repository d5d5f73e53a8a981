// The sign-in gate and its pages, driven as a user would over an embedded cloud
// database in a temporary folder.

#include "core/cloud/cloud_providers.h"
#include "core/theme/app_theme.h"
#include "core/ui/circular_progress.h"
#include "core/ui/navigator.h"
#include "features/auth/auth_gate.h"
#include "features/auth/auth_providers.h"
#include "features/auth/login_page.h"
#include "features/auth/verify_email_page.h"
#include "features/settings/settings_page.h"
#include "features/update/update_notice.h"
#include "home_screen.h"
#include "l10n/localization_scope.h"
#include "platform/cloud/cloud_errors.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

using namespace zorvik;
using namespace zorvik::cloud;
using namespace Qt::StringLiterals;
using test::waitUntil;

namespace {

// The password of every account the tests create, unless a test passes another one.
constexpr auto kPassword = "secret-pw";

// Looks a widget up by object name anywhere below root. It throws instead of returning null, so a
// renamed widget fails the test with its name rather than crashing it.
template <typename T>
T* child(const QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    if (!found) throw std::runtime_error("no widget " + name.toStdString());
    return found;
}

void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Types into a field the way a user does, replacing what it held.
void type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

// The platform's own activation changes (windows of earlier tests closing, this one
// opening) would start checks at random moments; the tests report the returns to the
// foreground themselves.
void detachFromThePlatformLifecycle(QWidget* page) {
    if (qobject_cast<VerifyEmailPage*>(page)) {
        QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, page, nullptr);
    }
}

// A window with the English localisation and a cloud database of its own; pages are
// put into it by the tests. Widgets end before the container, the container before
// the cloud app.
struct Harness {
    // The test's overrides come first, and the cloud app is appended, so every provider reads the
    // sandbox's app. The app is restored before the container exists. The localisation scope is a
    // child of the window, so pages placed in the window see English.
    explicit Harness(std::vector<Override> extra = {}) {
        app = sandbox.app();
        test::CloudSandbox::waitUntilRestored(*app);
        extra.push_back(cloudAppProvider.overrideWithValue(app.get()));
        container = std::make_unique<ProviderContainer>(std::move(extra));
        window = std::make_unique<QWidget>();
        new LocalizationScope(window.get(), QLocale(u"en_US"_s));
        container->attachTo(window.get());
        layout = new QVBoxLayout(window.get());
        window->resize(900, 700);
    }

    // The layout reparents the widget into the window, which owns it from then on. The window is
    // shown on each call, so visibility checks hold.
    template <typename W>
    W* place(W* widget) {
        layout->addWidget(widget);
        window->show();
        return widget;
    }

    // The signed-in page is a plain label that records the user's address, or "(no address)".
    // Tests can then check who reached it without building the real home screen.
    AuthGate* gate(VerifyEmailPage::Timing timing = {}) {
        AuthGate::Pages pages;
        pages.signedIn = [this](const CloudUser& user) {
            signedInUsers << user.email.value_or(u"(no address)"_s);
            auto* page = new QLabel(u"signed in"_s);
            page->setObjectName(u"testSignedIn"_s);
            return page;
        };
        pages.verifyTiming = timing;
        auto* gate = new AuthGate(*container, pages);
        // The gate swaps its page as the user changes. The first page and each later one are
        // detached, so only the tests decide when a return to the foreground happens.
        detachFromThePlatformLifecycle(gate->page());
        QObject::connect(gate, &AuthGate::pageChanged, gate, [gate] { detachFromThePlatformLifecycle(gate->page()); });
        return place(gate);
    }

    AuthService& service() { return *container->read(authServiceProvider); }
    void signIn(const QString& email, const QString& password = kPassword) {
        // Waits for the sign-in to end. A refusal surfaces as a CloudAuthException from this call.
        test::awaitTask(service().signInWithEmail(email, password));
    }
    CloudAdmin& admin() { return sandbox.admin(); }

    // The declaration order is the teardown order in reverse: window, then container, then app,
    // then sandbox.
    test::CloudSandbox sandbox;
    std::unique_ptr<CloudApp> app;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    QVBoxLayout* layout = nullptr;
    QStringList signedInUsers;
};

// ---- the gate ---------------------------------------------------------------------

TEST(AuthGateTest, FollowsTheSignedInUser) {
    Harness h;
    // The third field marks the address as confirmed, as the later gate states show: "done"
    // reaches the signed-in page, "fresh" reaches the confirmation page.
    h.admin().createUser({u"done@example.org"_s, kPassword, true});
    h.admin().createUser({u"fresh@example.org"_s, kPassword, false});

    AuthGate* gate = h.gate();
    // The user stream answers on a later turn of the event loop.
    EXPECT_EQ(gate->shown(), AuthGate::Shown::loading);
    EXPECT_TRUE(child<CircularProgress>(gate, u"authGateProgress"_s)->isVisible());

    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signIn; }));
    EXPECT_TRUE(qobject_cast<LoginPage*>(gate->page()));

    // Signing in through the service, not the page, shows that the gate follows the user stream
    // and not its own login page.
    h.signIn(u"done@example.org"_s);
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signedIn; }));
    EXPECT_EQ(gate->page()->objectName(), u"testSignedIn"_s);
    EXPECT_EQ(h.signedInUsers, QStringList{u"done@example.org"_s});

    test::awaitTask(h.service().signOut());
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signIn; }));

    h.signIn(u"fresh@example.org"_s);
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::verifyEmail; }));
    auto* verify = qobject_cast<VerifyEmailPage*>(gate->page());
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->email(), u"fresh@example.org"_s);
}

TEST(AuthGateTest, TheFocusGoesWhereTypingAndEnterBelong) {
    // By keyboard from the start: typing reaches the address, and after registering
    // the confirmation page's main button has the focus, never "Sign out". Themed, as
    // the application runs: Enter presses a focused button, scrolling pages take no
    // focus of their own.
    AppTheme::apply(*qApp, AppTheme::cached(false));
    Harness h;
    AuthGate* gate = h.gate();
    // Focus only moves inside an active window, so the test waits for activation before it expects
    // any focus.
    h.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.window.get()));
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signIn; }));
    QWidget* focused = nullptr;
    // The lambda stores the focused widget so that a failure can name it.
    ASSERT_TRUE(waitUntil([&] { return (focused = h.window->focusWidget()) && focused->objectName() == u"loginEmail"_s; }))
        << (focused ? focused->objectName().toStdString() : "nothing");
    QTest::keyClicks(focused, u"typed@example.org"_s);
    EXPECT_EQ(child<QLineEdit>(gate, u"loginEmail"_s)->text(), u"typed@example.org"_s);
    child<QLineEdit>(gate, u"loginPassword"_s)->setText(QString::fromLatin1(kPassword));
    auto* modeSwitch = child<QPushButton>(gate, u"loginModeSwitch"_s);
    // TabFocusReason mimics reaching the button by keyboard. Return on it switches to register
    // mode, so the next submit creates an unconfirmed account.
    modeSwitch->setFocus(Qt::TabFocusReason);
    QTest::keyClick(modeSwitch, Qt::Key_Return);
    auto* submit = child<QPushButton>(gate, u"loginSubmit"_s);
    // BacktabFocusReason mimics moving back to the button by keyboard before Return presses it.
    submit->setFocus(Qt::BacktabFocusReason);
    QTest::keyClick(submit, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::verifyEmail; }));
    EXPECT_TRUE(waitUntil([&] { return (focused = h.window->focusWidget()) && focused->objectName() == u"verifyConfirmed"_s; }))
        << (focused ? focused->metaObject()->className() + (" " + focused->objectName().toStdString()) : "nothing");
}

TEST(AuthGateTest, DecidesFromTheProviderDataOfTheUser) {
    // This cloud layer signs in password accounts only, so the users of other
    // sign-in methods come from a stand-in user stream.
    struct Case {
        const char* what;
        CloudUser user;
        AuthGate::Shown expected;
        QString verifyAddress;
    };
    // Each provider entry carries the user's uid and address, as a cloud user with one sign-in
    // method per entry.
    auto user = [](std::optional<QString> email, bool verified, QStringList providers) {
        CloudUser u;
        u.uid = u"uid-1"_s;
        u.email = email;
        u.emailVerified = verified;
        for (const QString& p : providers) u.providerData << CloudUserInfo{p, u.uid, email};
        return u;
    };
    // Only a password account without a confirmed address is sent to confirmation. An unconfirmed
    // account of another method goes straight in. A password account without an address still has
    // to confirm, with an empty address.
    const QList<Case> cases{
        {"unconfirmed password account", user(u"a@example.org"_s, false, {u"password"_s}), AuthGate::Shown::verifyEmail,
         u"a@example.org"_s},
        {"confirmed password account", user(u"a@example.org"_s, true, {u"password"_s}), AuthGate::Shown::signedIn, {}},
        {"unconfirmed account of another method", user(u"a@example.org"_s, false, {u"github.com"_s}),
         AuthGate::Shown::signedIn, {}},
        {"password account without an address", user(std::nullopt, false, {u"password"_s}), AuthGate::Shown::verifyEmail,
         u""_s},
    };
    for (const Case& c : cases) {
        const CloudUser given = c.user;
        // A fresh harness per case, whose user stream emits the given user once and never changes.
        Harness h({authStateProvider.overrideWith(
            [given](Ref, StreamSink<std::optional<CloudUser>> sink) { sink.add(given); })});
        AuthGate* gate = h.gate();
        ASSERT_TRUE(waitUntil([&] { return gate->shown() != AuthGate::Shown::loading; })) << c.what;
        EXPECT_EQ(gate->shown(), c.expected) << c.what;
        if (c.expected == AuthGate::Shown::verifyEmail) {
            auto* verify = qobject_cast<VerifyEmailPage*>(gate->page());
            ASSERT_TRUE(verify) << c.what;
            EXPECT_EQ(verify->email(), c.verifyAddress) << c.what;
            if (c.verifyAddress.isEmpty()) {
                // With no address the explanation keeps its sentence and leaves the address out.
                EXPECT_TRUE(child<QLabel>(verify, u"verifyExplanation"_s)->text().startsWith(u"We sent an email to . Open the link in it"_s)) << child<QLabel>(verify, u"verifyExplanation"_s)->text().toStdString();
            }
        }
    }
}

TEST(AuthGateTest, AFailedUserStreamShowsItsError) {
    // The stream fails before it yields any user. The gate then shows the error's message after
    // "Error: ".
    Harness h({authStateProvider.overrideWith([](Ref, StreamSink<std::optional<CloudUser>> sink) {
        sink.addError(std::make_exception_ptr(std::runtime_error("the account service is gone")));
    })});
    AuthGate* gate = h.gate();
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::error; }));
    EXPECT_EQ(child<QLabel>(gate, u"authGateError"_s)->text(), u"Error: the account service is gone"_s);
}

TEST(AuthGateTest, TheHomeScreenIsTheRepositoryListWithSettingsAndSignOut) {
    // The available update is fixed to none, so no update check runs against the sandbox.
    Harness h({availableUpdateProvider.overrideWithValue(std::nullopt)});
    h.admin().createUser({u"done@example.org"_s, kPassword, true});
    h.signIn(u"done@example.org"_s);
    auto* navigator = h.place(new Navigator);
    QWidget* home = createHomeScreen(*h.container);
    navigator->setRoot(home);
    // The home screen is the gate itself, with the repository list as its signed-in page.
    auto* gate = qobject_cast<AuthGate*>(home);
    ASSERT_TRUE(gate);
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signedIn; }));
    QWidget* page = gate->page();
    EXPECT_EQ(page->objectName(), u"RepositoriesPage"_s);
    auto* menu = child<QToolButton>(page, u"repoListMenu"_s);
    EXPECT_EQ(menu->toolTip(), u"Menu"_s);
    // Triggers a menu entry by object name without opening the menu. An unknown name throws, as
    // child does.
    const auto choose = [&](const QString& name) {
        QAction* action = menu->menu()->findChild<QAction*>(name);
        if (!action) throw std::runtime_error(("no menu entry " + name).toStdString());
        action->trigger();
    };

    // The settings, with the identity section of a signed-in user, are one choice away.
    choose(u"repoListSettings"_s);
    ASSERT_TRUE(qobject_cast<SettingsPage*>(navigator->top()));
    // Popping the settings page returns to the home screen, which the sign-out entry then ends.
    navigator->pop();
    ASSERT_EQ(navigator->top(), home);
    choose(u"repoListSignOut"_s);
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signIn; }));
    EXPECT_FALSE(h.app->auth()->currentUser());
}

// ---- the sign-in page ---------------------------------------------------------------

struct LoginHarness : Harness {
    using Harness::Harness;
    // The page loads its configuration asynchronously. It is ready once either the form or the
    // configuration error is visible. If neither appears, the test fails with an exception.
    LoginPage* open() {
        page = place(new LoginPage(*container));
        if (!waitUntil([&] { return child<QWidget>(page, u"loginForm"_s)->isVisible() ||
                                    child<QLabel>(page, u"loginConfigError"_s)->isVisible(); })) {
            throw std::runtime_error("the configuration never arrived");
        }
        return page;
    }
    QPushButton* submit() { return child<QPushButton>(page, u"loginSubmit"_s); }
    QPushButton* modeSwitch() { return child<QPushButton>(page, u"loginModeSwitch"_s); }
    QLineEdit* email() { return child<QLineEdit>(page, u"loginEmail"_s); }
    QLineEdit* password() { return child<QLineEdit>(page, u"loginPassword"_s); }
    QLabel* error() { return child<QLabel>(page, u"loginError"_s); }
    // Waits until the running action of the page has ended, whatever its outcome.
    bool finished() { return waitUntil([&] { return !page->busy(); }); }
    LoginPage* page = nullptr;
};

TEST(LoginPageTest, TheDesktopCaseOffersEmailAndPasswordOnly) {
    // Methods the desktop lacks stay away even when the deployment enables them.
    LoginHarness h;
    // The deployment enables Google and GitHub as well, yet only the address form appears.
    h.admin().setDocument(u"config/auth"_s, {{"providers", CloudArray{"google", "github", "password"}}});
    LoginPage* page = h.open();
    for (const char* shown : {"loginTitle", "loginEmail", "loginPassword", "loginSubmit", "loginModeSwitch"}) {
        EXPECT_TRUE(child<QWidget>(page, QString::fromLatin1(shown))->isVisible()) << shown;
    }
    for (const char* hidden : {"loginGoogle", "loginGithub", "loginError", "loginProgress", "loginConfigError"}) {
        EXPECT_FALSE(child<QWidget>(page, QString::fromLatin1(hidden))->isVisible()) << hidden;
    }
    EXPECT_EQ(child<QLabel>(page, u"loginTitle"_s)->text(), u"Zorvik"_s);
    EXPECT_EQ(h.submit()->text(), u"Sign in"_s);
    EXPECT_EQ(h.modeSwitch()->text(), u"New here? Register"_s);
    EXPECT_EQ(h.password()->echoMode(), QLineEdit::Password);
    // Without a settings factory the page builds no settings button at all.
    EXPECT_FALSE(page->findChild<QToolButton*>(u"loginSettingsButton"_s));
}

TEST(LoginPageTest, TheSettingsActionPushesTheSettingsPageEvenWhileBusy) {
    LoginHarness h;
    h.admin().createUser({u"ada@example.org"_s, kPassword, true});
    auto* navigator = h.place(new Navigator);
    // Passing a settings factory makes the page build a settings button that pushes what the
    // factory returns.
    auto* page = new LoginPage(*h.container, [] {
        auto* settings = new QLabel(u"settings"_s);
        settings->setObjectName(u"testSettings"_s);
        return settings;
    });
    navigator->setRoot(page);
    // Set by hand because this page is placed by the navigator, not by open().
    h.page = page;
    ASSERT_TRUE(waitUntil([&] { return child<QWidget>(page, u"loginForm"_s)->isVisible(); }));
    auto* settings = child<QToolButton>(page, u"loginSettingsButton"_s);
    EXPECT_EQ(settings->toolTip(), u"Settings"_s);

    type(h.email(), u"ada@example.org"_s);
    type(h.password(), QString::fromLatin1(kPassword));
    click(h.submit());
    // The submit marks the page busy at once, before the sign-in answers, so the settings click
    // below happens mid-action.
    ASSERT_TRUE(page->busy());
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(navigator->top()->objectName(), u"testSettings"_s);
    // The test ends only after the sign-in has finished.
    ASSERT_TRUE(h.finished());
}

TEST(LoginPageTest, APageBuiltBeforeItsPlaceTakesTheWindowsLanguageAndFollowsIt) {
    LoginHarness h;
    // Built outside any window: German, the language outside every scope.
    auto* page = new LoginPage(*h.container);
    h.page = page;
    // Outside any localisation scope the page starts in German.
    EXPECT_EQ(h.submit()->text(), u"Anmelden"_s);
    h.place(page);
    // Once inside the window the texts switch to the window's English. A later locale change of
    // the scope is followed as well.
    ASSERT_TRUE(waitUntil([&] { return h.submit()->text() == u"Sign in"_s; }));
    LocalizationScope::of(h.window.get())->setLocale(QLocale(u"it_IT"_s));
    ASSERT_TRUE(waitUntil([&] { return h.submit()->text() == u"Accedi"_s; }));
}

TEST(LoginPageTest, ButtonsOfOtherMethodsFollowTheEnabledList) {
    struct Case {
        const char* what;
        QList<LoginProvider> enabled;
        bool password, google, github;
    };
    const QList<Case> cases{
        {"all three", {LoginProvider::password, LoginProvider::google, LoginProvider::github}, true, true, true},
        {"google only", {LoginProvider::google}, false, true, false},
        {"github and password", {LoginProvider::github, LoginProvider::password}, true, false, true},
    };
    for (const Case& c : cases) {
        // The enabled list is overridden directly, bypassing config/auth. The address field and
        // the submit button come and go together with the password method.
        LoginHarness h({enabledLoginProvidersProvider.overrideWithValue(c.enabled)});
        LoginPage* page = h.open();
        EXPECT_EQ(h.email()->isVisible(), c.password) << c.what;
        EXPECT_EQ(h.submit()->isVisible(), c.password) << c.what;
        EXPECT_EQ(child<QPushButton>(page, u"loginGoogle"_s)->isVisible(), c.google) << c.what;
        EXPECT_EQ(child<QPushButton>(page, u"loginGithub"_s)->isVisible(), c.github) << c.what;
    }

    // The desktop cannot complete a Google sign-in: the refusal shows under the buttons.
    LoginHarness h({enabledLoginProvidersProvider.overrideWithValue({LoginProvider::google})});
    LoginPage* page = h.open();
    auto* google = child<QPushButton>(page, u"loginGoogle"_s);
    EXPECT_EQ(google->text(), u"Sign in with Google"_s);
    click(google);
    ASSERT_TRUE(h.finished());
    // The button is usable again after the refusal, and the message appears in the page's error
    // label.
    EXPECT_TRUE(google->isEnabled());
    EXPECT_TRUE(h.error()->isVisible());
    EXPECT_EQ(h.error()->text(), u"Google sign-in is not available on this platform."_s);
}

TEST(LoginPageTest, AConfigurationThatIsNoListIsShownInsteadOfTheForm) {
    LoginHarness h;
    // A single string where a list belongs is reported with the key, the document path and the
    // type found.
    h.admin().setDocument(u"config/auth"_s, {{"providers", "password"}});
    LoginPage* page = h.open();
    auto* error = child<QLabel>(page, u"loginConfigError"_s);
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(child<QWidget>(page, u"loginForm"_s)->isVisible());
    EXPECT_EQ(error->text(), u"Configuration could not be loaded: \"providers\" of config/auth is a string, not a list"_s);
}

TEST(LoginPageTest, RegistersWithTheTrimmedAddressAndTheExactPassword) {
    LoginHarness h;
    h.open();
    click(h.modeSwitch());
    EXPECT_TRUE(h.page->registerMode());
    EXPECT_EQ(h.submit()->text(), u"Register"_s);
    EXPECT_EQ(h.modeSwitch()->text(), u"Already registered? Sign in"_s);

    // Blanks around the address are dropped, while the password keeps its leading and trailing
    // blanks.
    type(h.email(), u"  new@example.org \t"_s);
    type(h.password(), u" pass word "_s);
    // Enter in a field does not submit.
    QTest::keyClick(h.password(), Qt::Key_Return);
    EXPECT_FALSE(h.page->busy());
    EXPECT_TRUE(h.admin().users().isEmpty());

    click(h.submit());
    EXPECT_TRUE(h.page->busy());
    ASSERT_TRUE(h.finished());
    EXPECT_FALSE(h.page->errorText()) << h.page->errorText().value_or(QString()).toStdString();
    const std::optional<CloudUser> created = h.admin().userByEmail(u"new@example.org"_s);
    ASSERT_TRUE(created);
    EXPECT_EQ(h.app->auth()->currentUser()->uid, created->uid);
    ASSERT_EQ(h.admin().outbox().size(), 1);
    EXPECT_EQ(h.admin().outbox()[0].to, u"new@example.org"_s);
    // The registration mail uses the language of the page, English here, and not a stored
    // preference.
    EXPECT_EQ(h.admin().outbox()[0].language, u"en"_s) << "the language the page is shown in";

    // The password kept its blanks: without them it is wrong.
    test::awaitTask(h.service().signOut());
    // The trimmed password is refused, which shows that the blanks were stored as part of it.
    EXPECT_THROW(h.signIn(u"new@example.org"_s, u"pass word"_s), CloudAuthException);
    h.signIn(u"new@example.org"_s, u" pass word "_s);
    EXPECT_EQ(h.app->auth()->currentUser()->uid, created->uid);
}

TEST(LoginPageTest, SignsInAndShowsRefusalsOfTheService) {
    LoginHarness h;
    h.admin().createUser({u"ada@example.org"_s, kPassword, true});
    h.open();

    struct Case {
        const char* what;
        QString code, message, expected;
    };
    // The page shows the service's message when there is one, otherwise the refusal code.
    const QList<Case> cases{
        {"a refusal with a message", u"user-disabled"_s, u"The account is switched off."_s, u"The account is switched off."_s},
        {"a refusal without a message", u"internal-error"_s, u""_s, u"internal-error"_s},
    };
    for (const Case& c : cases) {
        // The service refuses a sign-in of that address with the given code and message.
        h.admin().injectFailure(u"signIn"_s, u"ada@example.org"_s, c.code, c.message, 1);
        type(h.email(), u"ada@example.org"_s);
        type(h.password(), QString::fromLatin1(kPassword));
        click(h.submit());
        ASSERT_TRUE(h.finished()) << c.what;
        EXPECT_TRUE(h.error()->isVisible()) << c.what;
        EXPECT_EQ(h.error()->text(), c.expected) << c.what;
        // The fields keep what was typed.
        EXPECT_EQ(h.email()->text(), u"ada@example.org"_s) << c.what;
        EXPECT_EQ(h.password()->text(), QString::fromLatin1(kPassword)) << c.what;
    }

    // A wrong password: the service's own wording.
    type(h.password(), u"not-the-password"_s);
    click(h.submit());
    ASSERT_TRUE(h.finished());
    QString serviceText;
    // A direct sign-in with the same wrong password yields the service's message, which the page
    // must show unchanged.
    try {
        h.signIn(u"ada@example.org"_s, u"not-the-password"_s);
    } catch (const CloudAuthException& e) {
        serviceText = e.message();
    }
    EXPECT_FALSE(serviceText.isEmpty());
    EXPECT_EQ(h.error()->text(), serviceText);

    // Switching the mode keeps the error; the next attempt clears it and succeeds.
    click(h.modeSwitch());
    click(h.modeSwitch());
    EXPECT_EQ(h.error()->text(), serviceText);
    type(h.password(), QString::fromLatin1(kPassword));
    click(h.submit());
    // The error is hidden as soon as the next attempt starts, before the answer arrives.
    EXPECT_FALSE(h.error()->isVisible());
    ASSERT_TRUE(h.finished());
    EXPECT_FALSE(h.page->errorText());
    ASSERT_TRUE(h.app->auth()->currentUser());
    EXPECT_EQ(h.app->auth()->currentUser()->email, u"ada@example.org"_s);
}

TEST(LoginPageTest, TheModeSwitchWorksWhileBusyWithoutTouchingTheRunningAction) {
    LoginHarness h;
    h.admin().createUser({u"ada@example.org"_s, kPassword, true});
    h.open();
    type(h.email(), u"ada@example.org"_s);
    type(h.password(), QString::fromLatin1(kPassword));
    click(h.submit());
    ASSERT_TRUE(h.page->busy());
    // Submit is disabled while the action runs, but the mode switch stays usable.
    EXPECT_FALSE(h.submit()->isEnabled());

    EXPECT_TRUE(h.modeSwitch()->isEnabled());
    click(h.modeSwitch());
    EXPECT_TRUE(h.page->registerMode());
    EXPECT_EQ(h.submit()->text(), u"Register"_s);
    // Switching mode changes the label to Register but does not re-enable submit mid-action.
    EXPECT_FALSE(h.submit()->isEnabled());
    // Pressing the disabled button starts nothing.
    click(h.submit());

    ASSERT_TRUE(h.finished());
    EXPECT_TRUE(h.submit()->isEnabled());
    EXPECT_FALSE(h.page->errorText()) << h.page->errorText().value_or(QString()).toStdString();
    // It was a sign-in: signed in, no account created.
    ASSERT_TRUE(h.app->auth()->currentUser());
    EXPECT_EQ(h.app->auth()->currentUser()->email, u"ada@example.org"_s);
    // A single user means the running action stayed a sign-in after the switch, and no account was
    // created.
    EXPECT_EQ(h.admin().users().size(), 1);
}

// ---- the confirmation page ----------------------------------------------------------

struct VerifyHarness : Harness {
    using Harness::Harness;
    // An unconfirmed account, signed in, with its registration mail in the outbox.
    void signInUnconfirmed() {
        // Registering signs the new account in, leaving it unconfirmed with one mail in the
        // outbox. The "de" language here differs from the page's English on purpose, to show later
        // mails follow the page.
        test::awaitTask(service().registerWithEmail(address, kPassword, u"de"_s));
    }
    VerifyEmailPage* open(VerifyEmailPage::Timing timing = {}) {
        page = new VerifyEmailPage(*container, address, timing);
        detachFromThePlatformLifecycle(page);
        // The flags are shared pointers because the connection outlives this call, lasting as long
        // as the page. The first check counts as ended once a busy state has been followed by an
        // idle one.
        auto checked = std::make_shared<bool>(false);
        auto checking = std::make_shared<bool>(false);
        QObject::connect(page, &VerifyEmailPage::stateChanged, page, [p = page, checked, checking] {
            if (p->busy()) *checking = true;
            else if (*checking) *checked = true;
        });
        place(page);
        // The quiet check after opening.
        if (!waitUntil([&] { return *checked; })) throw std::runtime_error("the first check never ended");
        return page;
    }
    QPushButton* confirmed() { return child<QPushButton>(page, u"verifyConfirmed"_s); }
    QPushButton* resend() { return child<QPushButton>(page, u"verifyResend"_s); }
    QPushButton* signOut() { return child<QPushButton>(page, u"verifySignOut"_s); }
    bool finished() { return waitUntil([&] { return !page->busy(); }); }
    // Confirms through the link of the newest mail, the way a user would open it.
    void confirmFromTheMail() { admin().confirmEmail(admin().outbox().last().link); }

    QString address = u"fresh@example.org"_s;
    VerifyEmailPage* page = nullptr;
};

TEST(VerifyEmailPageTest, AnAddressConfirmedBeforeOpeningMovesOnSilently) {
    VerifyHarness h;
    h.signInUnconfirmed();
    h.confirmFromTheMail();
    // The client still holds the unconfirmed user, so the gate opens the page.
    AuthGate* gate = h.gate();
    QList<AuthGate::Shown> shown{gate->shown()};
    QStringList messages;
    // Every state of the gate is recorded, and so is every message of any confirmation page it
    // creates. This shows that the silent path never shows text.
    QObject::connect(gate, &AuthGate::pageChanged, gate, [&] {
        shown << gate->shown();
        if (auto* page = qobject_cast<VerifyEmailPage*>(gate->page())) {
            QObject::connect(page, &VerifyEmailPage::stateChanged, page, [&messages, page] {
                if (page->message()) messages << *page->message();
            });
        }
    });
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signedIn; }));
    EXPECT_EQ(shown, (QList<AuthGate::Shown>{AuthGate::Shown::loading, AuthGate::Shown::verifyEmail,
                                             AuthGate::Shown::signedIn}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u" | "_s).toStdString();
    EXPECT_EQ(h.signedInUsers, QStringList{h.address});
}

TEST(VerifyEmailPageTest, TheQuietFirstCheckSaysNothingThenTheButtonChecksAgain) {
    VerifyHarness h;
    h.signInUnconfirmed();
    VerifyEmailPage* page = h.open();
    EXPECT_FALSE(page->message());
    EXPECT_EQ(child<QLabel>(page, u"verifyTitle"_s)->text(), u"Confirm your email address"_s);
    EXPECT_EQ(child<QLabel>(page, u"verifyExplanation"_s)->text(),
              u"We sent an email to fresh@example.org. Open the link in it, then tap “I have confirmed” here."_s);
    EXPECT_EQ(h.confirmed()->text(), u"I have confirmed"_s);
    EXPECT_EQ(h.resend()->text(), u"Resend email"_s);
    EXPECT_EQ(h.signOut()->text(), u"Sign out"_s);

    // While the check runs, no button starts anything.
    QList<bool> enabledWhileBusy;
    // The enabled state of all three buttons is recorded on each busy state, so a single check
    // gives three entries.
    QObject::connect(page, &VerifyEmailPage::stateChanged, page, [&] {
        if (page->busy()) enabledWhileBusy << h.confirmed()->isEnabled() << h.resend()->isEnabled() << h.signOut()->isEnabled();
    });
    click(h.confirmed());
    ASSERT_TRUE(h.finished());
    EXPECT_EQ(enabledWhileBusy, (QList<bool>{false, false, false}));
    EXPECT_EQ(page->message(), u"Not confirmed yet. Check your spam folder, too."_s);
    EXPECT_TRUE(child<QLabel>(page, u"verifyMessage"_s)->isVisible());
    EXPECT_TRUE(h.confirmed()->isEnabled());

    // A refusal of the service shows its message, or its code.
    h.admin().injectFailure(u"reload"_s, u"*"_s, u"user-token-expired"_s, u""_s, 1);
    click(h.confirmed());
    ASSERT_TRUE(h.finished());
    EXPECT_EQ(page->message(), u"user-token-expired"_s);
}

TEST(VerifyEmailPageTest, ResendingStartsACooldownThatCountsDown) {
    VerifyHarness h;
    h.signInUnconfirmed();
    // Each tick counts one second down. With 2 ms ticks the 60-second cooldown passes in about 120
    // ms of real time.
    VerifyEmailPage* page = h.open({.tickMs = 2, .cooldownSeconds = 60});
    QStringList texts;
    QObject::connect(page, &VerifyEmailPage::stateChanged, page, [&] {
        // Only changes are recorded, so the expected list holds each label once: the idle label,
        // 60 down to 1, then the idle label again.
        if (texts.isEmpty() || texts.last() != h.resend()->text()) texts << h.resend()->text();
    });

    click(h.resend());
    // A second press while the first runs does nothing.
    click(h.resend());
    ASSERT_TRUE(waitUntil([&] { return page->cooldown() == 0 && !page->busy() && texts.last() == u"Resend email"_s; }));
    EXPECT_EQ(page->message(), u"Email sent to fresh@example.org."_s);
    // Two mails: the registration and one resend. The second press during the first resend added
    // none.
    EXPECT_EQ(h.admin().outbox().size(), 2);
    EXPECT_EQ(h.admin().outbox().last().language, u"en"_s) << "the language the page is shown in";

    QStringList expected{u"Resend email"_s};
    for (int s = 60; s >= 1; --s) expected << u"Resend in %1 s"_s.arg(s);
    expected << u"Resend email"_s;
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(h.resend()->isEnabled());
    // After the countdown the timer is either gone or stopped.
    EXPECT_FALSE(page->findChild<QTimer*>(u"resendTimer"_s) && page->findChild<QTimer*>(u"resendTimer"_s)->isActive());
}

TEST(VerifyEmailPageTest, TheButtonStaysDisabledDuringTheCooldown) {
    VerifyHarness h;
    h.signInUnconfirmed();
    // A one-hour tick keeps the countdown at 60 for the whole test.
    VerifyEmailPage* page = h.open({.tickMs = 60 * 60 * 1000, .cooldownSeconds = 60});
    click(h.resend());
    ASSERT_TRUE(h.finished());
    EXPECT_EQ(page->cooldown(), 60);
    EXPECT_EQ(h.resend()->text(), u"Resend in 60 s"_s);
    EXPECT_FALSE(h.resend()->isEnabled());
    click(h.resend());
    // The pump gives a wrongly accepted press time to reach the outbox. The count must stay at the
    // registration mail plus the one resend.
    test::pump(50);
    EXPECT_EQ(h.admin().outbox().size(), 2);
}

TEST(VerifyEmailPageTest, RefusedResendsStartNoCooldown) {
    struct Case {
        const char* what;
        QString code, message, expected;
    };
    const QList<Case> cases{
        {"too many requests", u"too-many-requests"_s, u"Blocked for now."_s, u"Too many requests. Please wait a moment."_s},
        {"another refusal with a message", u"user-disabled"_s, u"Switched off."_s, u"Switched off."_s},
        {"another refusal without a message", u"internal-error"_s, u""_s, u"internal-error"_s},
    };
    for (const Case& c : cases) {
        VerifyHarness h;
        h.signInUnconfirmed();
        VerifyEmailPage* page = h.open({.tickMs = 2, .cooldownSeconds = 60});
        h.admin().injectFailure(u"sendEmailVerification"_s, h.address, c.code, c.message, 1);
        click(h.resend());
        ASSERT_TRUE(h.finished()) << c.what;
        EXPECT_EQ(page->message(), c.expected) << c.what;
        EXPECT_EQ(page->cooldown(), 0) << c.what;
        EXPECT_TRUE(h.resend()->isEnabled()) << c.what;
        EXPECT_EQ(h.resend()->text(), u"Resend email"_s) << c.what;
        // A refused resend never creates the timer at all.
        EXPECT_FALSE(page->findChild<QTimer*>(u"resendTimer"_s)) << c.what;
    }
}

TEST(VerifyEmailPageTest, ReturningToTheForegroundChecksUnlessBusy) {
    VerifyHarness h;
    h.signInUnconfirmed();
    VerifyEmailPage* page = h.open();
    int starts = 0;
    bool wasBusy = false;
    // A one-shot action run at the next start of a busy state; std::exchange clears it before the
    // call, so it runs once.
    std::function<void()> whileBusy;
    QObject::connect(page, &VerifyEmailPage::stateChanged, page, [&] {
        if (page->busy() && !wasBusy) {
            ++starts;
            if (whileBusy) std::exchange(whileBusy, nullptr)();
        }
        wasBusy = page->busy();
    });

    // The first activation of a window is no return from the background.
    page->applicationStateChanged(Qt::ApplicationActive);
    test::pump(20);
    EXPECT_EQ(starts, 0);

    // A return is an inactive state followed by an active one, and it starts one check.
    page->applicationStateChanged(Qt::ApplicationInactive);
    page->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(h.finished());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(page->message(), u"Not confirmed yet. Check your spam folder, too."_s);

    // A return while a resend runs does nothing: the resend's outcome stays.
    whileBusy = [page] {
        page->applicationStateChanged(Qt::ApplicationInactive);
        page->applicationStateChanged(Qt::ApplicationActive);
    };
    click(h.resend());
    ASSERT_TRUE(h.finished());
    test::pump(20);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(page->message(), u"Email sent to fresh@example.org."_s);

    // Confirmed meanwhile: a return finds it and says nothing.
    h.confirmFromTheMail();
    page->applicationStateChanged(Qt::ApplicationInactive);
    page->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(h.finished());
    EXPECT_EQ(starts, 3);
    EXPECT_FALSE(page->message());
    EXPECT_TRUE(h.app->auth()->currentUser()->emailVerified);
}

TEST(VerifyEmailPageTest, SigningOutEndsThePageAndItsTimer) {
    VerifyHarness h;
    h.signInUnconfirmed();
    AuthGate* gate = h.gate();
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::verifyEmail; }));
    // QPointer turns null when its object is deleted, so the test can see that sign-out destroys
    // the page and its timer.
    QPointer<VerifyEmailPage> page = qobject_cast<VerifyEmailPage*>(gate->page());
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    click(child<QPushButton>(page, u"verifyResend"_s));
    // The cooldown is running and idle, so the timer exists and is active before sign-out.
    ASSERT_TRUE(waitUntil([&] { return page->cooldown() > 0 && !page->busy(); }));
    QPointer<QTimer> timer = page->findChild<QTimer*>(u"resendTimer"_s);
    ASSERT_TRUE(timer && timer->isActive());

    click(child<QPushButton>(page, u"verifySignOut"_s));
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::signIn; }));
    EXPECT_FALSE(page);
    EXPECT_FALSE(timer);

    // Signing in again starts a new page without a cooldown.
    h.signIn(h.address);
    ASSERT_TRUE(waitUntil([&] { return gate->shown() == AuthGate::Shown::verifyEmail; }));
    auto* again = qobject_cast<VerifyEmailPage*>(gate->page());
    // The new page is a separate object, so none of the old cooldown carries over.
    EXPECT_EQ(again->cooldown(), 0);
    EXPECT_EQ(child<QPushButton>(again, u"verifyResend"_s)->text(), u"Resend email"_s);
}

}  // namespace
