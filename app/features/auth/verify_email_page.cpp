/*
 * Builds the page shown while an address is unconfirmed: a title and explanation, buttons to check
 * the confirmation, resend the mail and sign out, and a message area below that does not shift the
 * buttons. Checks run on click, quietly once after the first show, and when the application
 * returns to the foreground. _check and _resend both set busy_, clear the message, await the
 * service and turn its failures into the message; any other exception is rethrown only after busy_
 * is cleared. A successful resend starts a countdown that keeps resending disabled until it
 * reaches zero, and refresh() renders everything from the fields.
 */
#include "features/auth/verify_email_page.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/navigator.h"
#include "features/auth/auth_providers.h"
#include "features/auth/page_column.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"
#include "platform/cloud/cloud_errors.h"

#include <QGuiApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zorvik {

namespace {

QWidget* gap(int height, QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

// The service's untranslated wording, or its code when the wording is empty.
QString authErrorText(const cloud::CloudAuthException& e) {
    return e.message().isEmpty() ? e.code() : e.message();
}

}  // namespace

// The address is only shown in texts; `timing` sets the cooldown's length and tick.
VerifyEmailPage::VerifyEmailPage(ProviderContainer& container, QString email, Timing timing, QWidget* parent)
    : QWidget(parent), container_(container), email_(std::move(email)), timing_(timing) {
    setObjectName(QStringLiteral("VerifyEmailPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const CentredColumn centred = centredColumn(this, outer, maximumBodyWidth, QStringLiteral("verifyBody"));
    QWidget* body = centred.body;
    QVBoxLayout* column = centred.column;

    title_ = new QLabel(body);
    title_->setObjectName(QStringLiteral("verifyTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(title_);
    column->addWidget(gap(16, body));
    explanation_ = new QLabel(body);
    explanation_->setObjectName(QStringLiteral("verifyExplanation"));
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setAlignment(Qt::AlignCenter);
    explanation_->setProperty("textStyle", QStringLiteral("bodyLarge"));
    column->addWidget(explanation_);
    column->addWidget(gap(24, body));

    confirmed_ = new QPushButton(body);
    confirmed_->setObjectName(QStringLiteral("verifyConfirmed"));
    confirmed_->setAutoDefault(false);
    column->addWidget(confirmed_);
    column->addWidget(gap(4, body));
    resend_ = new QPushButton(body);
    resend_->setObjectName(QStringLiteral("verifyResend"));
    resend_->setProperty("variant", QStringLiteral("text"));
    resend_->setAutoDefault(false);
    column->addWidget(resend_);
    signOut_ = new QPushButton(body);
    signOut_->setObjectName(QStringLiteral("verifySignOut"));
    signOut_->setProperty("variant", QStringLiteral("text"));
    signOut_->setAutoDefault(false);
    column->addWidget(signOut_);
    messageGap_ = gap(16, body);
    centred.below->addWidget(messageGap_);
    messageLabel_ = new QLabel(body);
    messageLabel_->setObjectName(QStringLiteral("verifyMessage"));
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    centred.below->addWidget(messageLabel_);

    connect(confirmed_, &QPushButton::clicked, this,
            guarded("check the address", [this] { runDetached(_check(), "check the address"); }));
    connect(resend_, &QPushButton::clicked, this,
            guarded("resend the mail", [this] { runDetached(_resend(), "resend the mail"); }));
    // Sign-out sets no busy flag and never writes the message area; its failures reach only
    // runDetached.
    connect(signOut_, &QPushButton::clicked, this, guarded("sign out", [this] {
                runDetached(container_.read(authServiceProvider)->signOut(), "sign out");
            }));

    // Starting from the current state, an application already active when the page opens counts as
    // having been in the foreground.
    wasActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            guarded("application state", [this](Qt::ApplicationState state) { applicationStateChanged(state); }));

    // The callback reads no provider itself; it only re-renders.
    watcher_ = new Watcher(container, this, [this](Watcher& w) {
        refresh();
    });
    followLocalization(this, watcher_);
}

void VerifyEmailPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows after a hide do not check again.
    if (opened_) return;
    opened_ = true;
    // After the first frame: an address confirmed before the page opened moves on
    // without a word, an unconfirmed one shows nothing.
    QTimer::singleShot(0, this, guarded("first check", [this] {
                           // Hidden again before the timer fires: no check.
                           if (isVisible()) runDetached(_check(true), "check the address");
                       }));
}

// Example: active, then inactive sets wasAway_; active again clears it and checks. Starting
// inactive, going inactive again sets nothing, and the first activation only sets wasActive_.
void VerifyEmailPage::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        // Only a return after having been in the foreground counts as resuming; the
        // first activation of a new window is no return.
        if (wasActive_) wasAway_ = true;
        return;
    }
    wasActive_ = true;
    if (!wasAway_) return;
    wasAway_ = false;
    // A return during a running check or resend is dropped, not queued.
    if (busy_) return;
    runDetached(_check(), "check the address");
}

// In quiet mode neither an unconfirmed address nor a service error produces a message, but busy_
// is still set and cleared. The container is watched too, so it is not used if it was destroyed
// during the await.
QCoro::Task<> VerifyEmailPage::_check(bool quiet) {
    QPointer<VerifyEmailPage> self(this);
    QPointer<ProviderContainer> container(&container_);
    auto service = container_.read(authServiceProvider);
    busy_ = true;
    message_.reset();
    refresh();
    std::exception_ptr unexpected;
    try {
        auto checking = service->reloadAndCheckVerified();
        const bool verified = co_await checking;
        if (verified) {
            // The user stream does not report a confirmation by itself: subscribing
            // again gives the reloaded user, and the gate moves on.
            if (container) container->invalidate(authStateProvider);
        } else if (self && !quiet) {
            message_ = l10n(self).verifyNotConfirmed();
        }
    } catch (const cloud::CloudAuthException& e) {
        if (self && !quiet) message_ = authErrorText(e);
    } catch (...) {
        // Kept instead of thrown at once, so busy_ is cleared first; otherwise the buttons would
        // stay disabled.
        unexpected = std::current_exception();
    }
    if (self) {
        busy_ = false;
        refresh();
    }
    if (unexpected) std::rethrow_exception(unexpected);
}

QCoro::Task<> VerifyEmailPage::_resend() {
    QPointer<VerifyEmailPage> self(this);
    auto service = container_.read(authServiceProvider);
    busy_ = true;
    message_.reset();
    refresh();
    std::exception_ptr unexpected;
    try {
        auto sending = service->sendVerificationEmail(l10n(this).localeName());
        co_await sending;
        if (self) {
            message_ = l10n(self).verifyMailSent(email_);
            // The cooldown starts only after a successful send and only if the page still exists.
            _startCooldown();
        }
    } catch (const cloud::CloudAuthException& e) {
        // No cooldown after a failure: the user may try again.
        if (self) {
            // Only the "too-many-requests" code gets a translated text; every other failure shows
            // the service's wording.
            message_ = e.code() == QLatin1String("too-many-requests") ? l10n(self).verifyTooManyRequests()
                                                                       : authErrorText(e);
        }
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        busy_ = false;
        refresh();
    }
    if (unexpected) std::rethrow_exception(unexpected);
}

void VerifyEmailPage::_startCooldown() {
    // Any earlier countdown timer is removed first, so two timers never count down at once; the
    // QPointer is null if that timer already deleted itself.
    delete resendTimer_;
    // Example with the defaults, 60 and 1000 ms: the button shows 60 at once, each tick lowers it
    // by one, and on the sixtieth tick, with 1 left, it becomes 0, the timer stops and resending
    // is enabled again.
    cooldown_ = timing_.cooldownSeconds;
    refresh();
    // The timer is the page's child, so it ends with the page.
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("resendTimer"));
    timer->setInterval(timing_.tickMs);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (cooldown_ <= 1) {
            timer->stop();
            // Deleted later because this runs inside the timer's own timeout; resendTimer_ then
            // turns null by itself.
            timer->deleteLater();
            cooldown_ = 0;
        } else {
            --cooldown_;
        }
        refresh();
    });
    resendTimer_ = timer;
    timer->start();
}

void VerifyEmailPage::refresh() {
    const AppLocalizations& texts = l10n(this);
    title_->setText(texts.verifyTitle());
    explanation_->setText(texts.verifyExplanation(email_));
    confirmed_->setText(texts.verifyConfirmed());
    confirmed_->setEnabled(!busy_);
    // Below 1 the plain resend text, otherwise the text with the seconds still to wait.
    resend_->setText(cooldown_ < 1 ? texts.verifyResend() : texts.verifyResendIn(cooldown_));
    // Resending needs both an idle page and a finished countdown.
    resend_->setEnabled(!busy_ && cooldown_ == 0);
    signOut_->setText(texts.signOut());
    signOut_->setEnabled(!busy_);
    messageGap_->setVisible(message_.has_value());
    messageLabel_->setVisible(message_.has_value());
    messageLabel_->setText(message_.value_or(QString()));
    // The buttons are disabled during the first check: the focus comes when they can
    // take it.
    if (!busy_ && isVisible()) Navigator::focusFirstControl(this);
    emit stateChanged();
}

}  // namespace zorvik
