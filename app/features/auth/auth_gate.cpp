#include "features/auth/auth_gate.h"

#include "core/state/watcher.h"
#include "core/ui/circular_progress.h"
#include "core/ui/navigator.h"
#include "features/auth/auth_providers.h"
#include "features/auth/login_page.h"
#include "core/l10n_state/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace zorvik {

namespace {

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QWidget* centred(QWidget* content, const QString& objectName) {
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

}  // namespace

AuthGate::AuthGate(ProviderContainer& container, Pages pages, QWidget* parent)
    : QWidget(parent), container_(container), pages_(std::move(pages)) {
    setObjectName(QStringLiteral("AuthGate"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    watcher_ = new Watcher(container, this, [this](Watcher& w) {
        build(w.watch(authStateProvider));
    });
    followLocalization(this, watcher_);
}

void AuthGate::build(const AsyncValue<std::optional<cloud::CloudUser>>& state) {
    // A reload keeps showing the previous user, so confirming the address swaps the
    // confirmation page straight for the next one.
    if (state.hasError()) {
        const QString text = l10n(this).authStateError(errorText(state.error()));
        show(Shown::error, text, [text] {
            auto* label = new QLabel(text);
            label->setObjectName(QStringLiteral("authGateError"));
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            label->setProperty("textStyle", QStringLiteral("bodyLarge"));
            return centred(label, QStringLiteral("authGateErrorPage"));
        });
        return;
    }
    if (!state.hasValue()) {
        show(Shown::loading, {}, [] {
            auto* progress = new CircularProgress;
            progress->setObjectName(QStringLiteral("authGateProgress"));
            return centred(progress, QStringLiteral("authGateLoading"));
        });
        return;
    }
    const std::optional<cloud::CloudUser>& user = state.value();
    if (!user) {
        show(Shown::signIn, {}, [this] { return new LoginPage(container_, pages_.settings); });
        return;
    }
    if (requiresEmailVerification(user->emailVerified, user->providerIds())) {
        const QString email = user->email.value_or(QString());
        show(Shown::verifyEmail, user->uid + u'\n' + email,
             [this, email] { return new VerifyEmailPage(container_, email, pages_.verifyTiming); });
        return;
    }
    const cloud::CloudUser signedIn = *user;
    show(Shown::signedIn, user->uid, [this, signedIn] { return pages_.signedIn(signedIn); });
}

void AuthGate::show(Shown kind, const QString& key, const std::function<QWidget*()>& make) {
    // The same page for the same situation keeps its state (typed fields, a running
    // cooldown).
    if (!first_ && kind == shown_ && key == key_ && page_) return;
    first_ = false;
    shown_ = kind;
    key_ = key;
    // Rebuilds run from the event loop, never inside the old page's own handlers, so
    // it can go at once; its pending work checks whether it is still shown.
    // The focus in the old page goes with it: the new page's first control takes it,
    // so it lands neither nowhere nor on a control the toolkit picked as the old one
    // went (a "Sign out").
    QWidget* focused = window()->focusWidget();
    const bool focusHere = !focused || focused == this || isAncestorOf(focused);
    delete page_;
    page_ = make();
    layout_->addWidget(page_);
    page_->show();
    if (focusHere) {
        if (QWidget* still = window()->focusWidget(); still && isAncestorOf(still)) still->clearFocus();
        Navigator::focusFirstControl(page_);
    }
    emit pageChanged();
}

}  // namespace zorvik
