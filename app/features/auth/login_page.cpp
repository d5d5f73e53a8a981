/*
 * Builds the sign-in page: an app bar with an optional settings action, then a centred column that
 * shows a spinner while the enabled sign-in methods load, an error if loading them failed, or the
 * form once they are known. Every change of state (methods from the watcher, the mode switch, the
 * busy flag, the error text) goes through refresh(), which rewrites all texts, visibilities and
 * enabled states from the fields and then emits stateChanged(). Each sign-in action runs inside
 * _run(), which sets the busy flag, clears the old error, awaits the service call and turns a
 * failure into the error text. On success nothing here navigates.
 */
#include "features/auth/login_page.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/circular_progress.h"
#include "core/ui/navigator.h"
#include "core/ui/text_styles.h"
#include "features/auth/auth_providers.h"
#include "features/auth/page_column.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"
#include "platform/cloud/cloud_errors.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Rethrows the stored exception only to read it: the what() of a std::exception, a fixed wording
// for anything else. It serves both a failed method list and unexpected action failures.
QString errorString(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The look comes only from the "textStyle" and "tone" properties; the text is set by refresh(), so
// a language change relabels the field.
QLabel* fieldLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    label->setProperty("tone", QStringLiteral("variant"));
    return label;
}

// Spacing as its own widget, so that errorGap_ can be hidden together with the error label.
QWidget* gap(int height, QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

}  // namespace

// Builds every widget once; refresh() later only shows, hides, relabels and enables them. With an
// empty `settingsPage` no settings action exists and settings_ stays null.
LoginPage::LoginPage(ProviderContainer& container, std::function<QWidget*()> settingsPage, QWidget* parent)
    : QWidget(parent), container_(container), settingsPage_(std::move(settingsPage)) {
    setObjectName(QStringLiteral("LoginPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    bar_ = new AppBar(QString(), this);
    if (settingsPage_) {
        settings_ = bar_->addAction(QStringLiteral("settings"), QString(), QStringLiteral("loginSettingsButton"));
        connect(settings_, &QToolButton::clicked, this, guarded("open settings", [this] {
                    // Without a navigator above the page the click does nothing; each click makes
                    // a new settings page.
                    if (Navigator* navigator = Navigator::of(this)) navigator->push(settingsPage_());
                }));
    }
    outer->addWidget(bar_);
    // Without a settings page the bar would be an empty strip.
    bar_->setVisible(settings_ != nullptr);

    // The spinner, the configuration error and the form go into `column`; the error gap and label
    // go into `below`, so an error that appears does not move the buttons.
    const CentredColumn centred = centredColumn(this, outer, maximumBodyWidth, QStringLiteral("loginBody"));
    QWidget* body = centred.body;
    QVBoxLayout* column = centred.column;

    progress_ = new CircularProgress(body);
    progress_->setObjectName(QStringLiteral("loginProgress"));
    column->addWidget(progress_, 0, Qt::AlignHCenter);

    // Shown only when the list of enabled methods failed to load.
    configError_ = new QLabel(body);
    configError_->setObjectName(QStringLiteral("loginConfigError"));
    configError_->setTextFormat(Qt::PlainText);
    configError_->setWordWrap(true);
    configError_->setAlignment(Qt::AlignCenter);
    configError_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    configError_->setProperty("tone", QStringLiteral("error"));
    column->addWidget(configError_);

    // Holds the title, the password section and the provider buttons; visible only once the
    // methods are known.
    form_ = new QWidget(body);
    form_->setObjectName(QStringLiteral("loginForm"));
    column->addWidget(form_);
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Zorvik"), form_);
    title->setObjectName(QStringLiteral("loginTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(TextStyles::font(title->font(), 30, QFont::DemiBold));
    formColumn->addWidget(title);
    formColumn->addWidget(gap(24, form_));

    // Groups both fields and both buttons, so a deployment without password sign-in hides them
    // together.
    passwordSection_ = new QWidget(form_);
    auto* passwordColumn = new QVBoxLayout(passwordSection_);
    passwordColumn->setContentsMargins(0, 0, 0, 0);
    passwordColumn->setSpacing(6);
    emailLabel_ = fieldLabel(passwordSection_);
    passwordColumn->addWidget(emailLabel_);
    email_ = new QLineEdit(passwordSection_);
    email_->setObjectName(QStringLiteral("loginEmail"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // Typing at the start goes into the address, not to the bar's settings button.
    email_->setProperty("firstFocus", true);
    emailLabel_->setBuddy(email_);
    passwordColumn->addWidget(email_);
    passwordColumn->addWidget(gap(6, passwordSection_));
    passwordLabel_ = fieldLabel(passwordSection_);
    passwordColumn->addWidget(passwordLabel_);
    password_ = new QLineEdit(passwordSection_);
    password_->setObjectName(QStringLiteral("loginPassword"));
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel_->setBuddy(password_);
    passwordColumn->addWidget(password_);
    passwordColumn->addWidget(gap(10, passwordSection_));
    submit_ = new QPushButton(passwordSection_);
    submit_->setObjectName(QStringLiteral("loginSubmit"));
    submit_->setAutoDefault(false);
    passwordColumn->addWidget(submit_);
    modeSwitch_ = new QPushButton(passwordSection_);
    modeSwitch_->setObjectName(QStringLiteral("loginModeSwitch"));
    modeSwitch_->setProperty("variant", QStringLiteral("text"));
    modeSwitch_->setAutoDefault(false);
    passwordColumn->addWidget(modeSwitch_);
    formColumn->addWidget(passwordSection_);

    google_ = new QPushButton(form_);
    google_->setObjectName(QStringLiteral("loginGoogle"));
    google_->setProperty("variant", QStringLiteral("outlined"));
    formColumn->addWidget(google_);
    github_ = new QPushButton(form_);
    github_->setObjectName(QStringLiteral("loginGithub"));
    github_->setProperty("variant", QStringLiteral("outlined"));
    formColumn->addWidget(github_);

    errorGap_ = gap(16, body);
    centred.below->addWidget(errorGap_);
    errorLabel_ = new QLabel(body);
    errorLabel_->setObjectName(QStringLiteral("loginError"));
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    // Selectable, so the service's wording can be copied.
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    errorLabel_->setProperty("tone", QStringLiteral("error"));
    centred.below->addWidget(errorLabel_);

    // Enter in a field does not submit: only the button does.
    connect(submit_, &QPushButton::clicked, this, guarded("sign in", [this] { submit(); }));
    // Switching keeps the typed fields and any shown error; only the submit and switch texts
    // change.
    connect(modeSwitch_, &QPushButton::clicked, this, guarded("switch mode", [this] {
                registerMode_ = !registerMode_;
                refresh();
            }));
    connect(google_, &QPushButton::clicked, this, guarded("sign in with Google", [this] {
                // The service is read at click time; runDetached lets the action finish without
                // the click handler waiting for it.
                auto service = container_.read(authServiceProvider);
                runDetached(_run([service] { return service->signInWithGoogle(); }), "sign in with Google");
            }));
    connect(github_, &QPushButton::clicked, this, guarded("sign in with GitHub", [this] {
                auto service = container_.read(authServiceProvider);
                runDetached(_run([service] { return service->signInWithGithub(); }), "sign in with GitHub");
            }));

    // Stores the whole AsyncValue (loading, error or list) each time the watcher runs, and
    // re-renders.
    watcher_ = new Watcher(container, this, [this](Watcher& w) {
        methods_ = w.watch(enabledLoginProvidersProvider);
        refresh();
    });
    followLocalization(this, watcher_);
}

// Chooses registration or sign-in by the current mode. The field values are captured into the
// lambda before the call starts, so edits during a running attempt do not reach it. Nothing is
// validated here; empty fields go to the service as they are.
void LoginPage::submit() {
    auto service = container_.read(authServiceProvider);
    // What the fields hold now; surrounding blanks of the address are typing noise,
    // those of a password are part of it.
    const QString email = email_->text().trimmed();
    const QString password = password_->text();
    if (registerMode_) {
        // The interface language at submit time decides the language of the verification mail.
        const QString language = l10n(this).localeName();
        runDetached(_run([service, email, password, language] {
                        return service->registerWithEmail(email, password, language);
                    }),
                    "register");
    } else {
        runDetached(_run([service, email, password] { return service->signInWithEmail(email, password); }),
                    "sign in");
    }
}

// Clears the previous error before the attempt and disables the submit and provider buttons
// through busy_. For example a CloudAuthException with an empty message and code "x" ends as the
// error text "x".
QCoro::Task<> LoginPage::_run(std::function<QCoro::Task<>()> action) {
    QPointer<LoginPage> self(this);
    busy_ = true;
    error_.reset();
    refresh();
    std::optional<QString> failure;
    try {
        // Started inside the try, so an exception thrown while creating the task is caught as
        // well.
        auto pending = action();
        co_await pending;
    } catch (const cloud::CloudAuthException& e) {
        // The service's own wording, untranslated; its code when it has none.
        failure = e.message().isEmpty() ? e.code() : e.message();
    } catch (...) {
        failure = errorString(std::current_exception());
    }
    // The page may have been destroyed while awaiting; then no member is touched.
    if (!self) co_return;
    // A success leaves error_ empty, since it was reset before the attempt.
    if (failure) error_ = failure;
    busy_ = false;
    refresh();
}

void LoginPage::refresh() {
    const AppLocalizations& texts = l10n(this);
    if (settings_) settings_->setToolTip(texts.loginSettings());

    // Three states: an error shows only the configuration message, a value shows the form, neither
    // shows the spinner.
    const bool failed = methods_.hasError();
    const bool ready = !failed && methods_.hasValue();
    progress_->setVisible(!failed && !ready);
    configError_->setVisible(failed);
    if (failed) configError_->setText(texts.loginConfigFailed(errorString(methods_.error())));
    form_->setVisible(ready);
    // Without a value the list is empty, so the password section and every provider button are
    // hidden.
    const QList<LoginProvider> methods = ready ? methods_.value() : QList<LoginProvider>{};

    passwordSection_->setVisible(methods.contains(LoginProvider::password));
    emailLabel_->setText(texts.loginEmail());
    passwordLabel_->setText(texts.loginPassword());
    submit_->setText(registerMode_ ? texts.loginRegister() : texts.loginSignIn());
    modeSwitch_->setText(registerMode_ ? texts.loginToSignIn() : texts.loginToRegister());
    submit_->setEnabled(!busy_);

    google_->setVisible(methods.contains(LoginProvider::google));
    google_->setText(texts.loginWithGoogle());
    google_->setEnabled(!busy_);
    github_->setVisible(methods.contains(LoginProvider::github));
    github_->setText(texts.loginWithGithub());
    github_->setEnabled(!busy_);

    // Errors appear only with the form; one set while the methods are not ready stays hidden until
    // they are.
    errorGap_->setVisible(ready && error_.has_value());
    errorLabel_->setVisible(ready && error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    // The form comes after the page: the address takes over a focus nobody chose.
    if (ready) Navigator::focusFirstControl(this);
    // Emitted on every refresh, even when nothing visible changed.
    emit stateChanged();
}

}  // namespace zorvik
