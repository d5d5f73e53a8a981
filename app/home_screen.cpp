#include "home_screen.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/ui/app_bar.h"
#include "core/ui/empty_state.h"
#include "core/ui/navigator.h"
#include "features/messages/message_log_page.h"
#include "features/update/update_notice.h"
#include "l10n/localization_scope.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

namespace {

// Stands where the sign-in gate will be: the title bar, the update notice and a
// welcome text.
class HomePlaceholder : public QWidget {
public:
    HomePlaceholder() {
        setObjectName(QStringLiteral("HomePlaceholder"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar_ = new AppBar(QStringLiteral("Zorvik"), this);
        messages_ = bar_->addAction(QStringLiteral("history"), QString(), QStringLiteral("homeMessages"));
        connect(messages_, &QToolButton::clicked, this, guarded("opening the messages", [this] {
                    if (Navigator* navigator = Navigator::of(this)) navigator->push(new MessageLogPage);
                }));
        column->addWidget(bar_);
        body_ = new QVBoxLayout;
        body_->setContentsMargins(16, 16, 16, 0);
        column->addLayout(body_, 1);
    }

protected:
    void showEvent(QShowEvent* event) override {
        if (!started_) {
            started_ = true;
            ProviderContainer& container = ProviderContainer::of(this);
            auto* notice = new UpdateNotice(container, this);
            notice->setProperty("card", true);
            body_->addWidget(notice);
            new Watcher(container, this, [this](Watcher& w) {
                if (LocalizationScope* scope = LocalizationScope::of(this)) w.rebuildOn(scope, &LocalizationScope::changed);
                const AppLocalizations& texts = l10n(this);
                messages_->setToolTip(texts.messagesTitle());
                delete welcome_;
                welcome_ = new EmptyState(QStringLiteral("waving_hand"), texts.homeWelcomeTitle(), texts.homeWelcomeText());
                welcome_->setObjectName(QStringLiteral("homeWelcome"));
                body_->addWidget(welcome_, 1);
            });
        }
        QWidget::showEvent(event);
    }

private:
    AppBar* bar_;
    QToolButton* messages_;
    QVBoxLayout* body_;
    QWidget* welcome_ = nullptr;
    bool started_ = false;
};

}  // namespace

QWidget* createHomeScreen() {
    return new HomePlaceholder;
}

}  // namespace zorvik
