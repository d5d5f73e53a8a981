#include "home_screen.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/empty_state.h"
#include "core/ui/navigator.h"
#include "features/auth/auth_gate.h"
#include "features/auth/auth_providers.h"
#include "features/messages/message_log_page.h"
#include "features/settings/settings_page.h"
#include "features/update/update_notice.h"
#include "l10n/follow_localization.h"
#include "l10n/localization_scope.h"

#include <QEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Stands where the repository list will be: the title bar with the messages and the
// settings, the update notice, the signed-in user and sign-out.
class SignedInPlaceholder : public QWidget {
public:
    SignedInPlaceholder(ProviderContainer& container, const cloud::CloudUser& user)
        : container_(container), name_(user.displayName.value_or(user.email.value_or(user.uid))) {
        setObjectName(QStringLiteral("SignedInPlaceholder"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar_ = new AppBar(QStringLiteral("Zorvik"), this);
        messages_ = bar_->addAction(QStringLiteral("history"), QString(), QStringLiteral("homeMessages"));
        connect(messages_, &QToolButton::clicked, this, guarded("opening the messages", [this] {
                    if (Navigator* navigator = Navigator::of(this)) navigator->push(new MessageLogPage);
                }));
        settings_ = bar_->addAction(QStringLiteral("settings"), QString(), QStringLiteral("homeSettings"));
        connect(settings_, &QToolButton::clicked, this, guarded("opening the settings", [this] {
                    if (Navigator* navigator = Navigator::of(this)) navigator->push(new SettingsPage);
                }));
        column->addWidget(bar_);
        body_ = new QVBoxLayout;
        body_->setContentsMargins(16, 16, 16, 0);
        column->addLayout(body_, 1);
        auto* notice = new UpdateNotice(container, this);
        notice->setProperty("card", true);
        body_->addWidget(notice);
        watcher_ = new Watcher(container, this, [this](Watcher& w) {
            const AppLocalizations& texts = l10n(this);
            messages_->setToolTip(texts.messagesTitle());
            settings_->setToolTip(texts.settingsTitle());
            delete welcome_;
            welcome_ = new EmptyState(QStringLiteral("account_circle"), texts.signedInAs(name_), texts.homeWelcomeText(),
                                      texts.signOut(), guarded("sign out", [this] {
                                          runDetached(container_.read(authServiceProvider)->signOut(), "sign out");
                                      }));
            welcome_->setObjectName(QStringLiteral("homeWelcome"));
            body_->addWidget(welcome_, 1);
        });
        followLocalization(this, watcher_);
    }

private:
    ProviderContainer& container_;
    Watcher* watcher_ = nullptr;
    QString name_;
    AppBar* bar_;
    QToolButton* messages_;
    QToolButton* settings_;
    QVBoxLayout* body_;
    QWidget* welcome_ = nullptr;
};

}  // namespace

QWidget* createSignedInHome(ProviderContainer& container, const cloud::CloudUser& user) {
    return new SignedInPlaceholder(container, user);
}

QWidget* createHomeScreen(ProviderContainer& container) {
    AuthGate::Pages pages;
    pages.signedIn = [&container](const cloud::CloudUser& user) { return createSignedInHome(container, user); };
    pages.settings = [] { return new SettingsPage; };
    return new AuthGate(container, std::move(pages));
}

}  // namespace zorvik
