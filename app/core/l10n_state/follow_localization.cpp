/*
 * Ties a Watcher to whichever LocalizationScope currently applies to a widget, through a helper
 * QObject that is a child of the widget. The helper forwards the scope's changed signal to
 * scheduleRebuild. When the widget is reparented or shown, it looks the scope up again and, if the
 * scope differs, reconnects and rebuilds at once.
 */
#include "core/l10n_state/follow_localization.h"

#include "core/state/watcher.h"
#include "l10n/localization_scope.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace zorvik {

namespace {

class LocalizationFollower : public QObject {
public:
    LocalizationFollower(QWidget* widget, Watcher* watcher) : QObject(widget), widget_(widget), watcher_(watcher) {
        follow(LocalizationScope::of(widget));
        widget->installEventFilter(this);
    }

protected:
    // Always returns false, so the widget still receives every event it watches.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == widget_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
            LocalizationScope* now = LocalizationScope::of(widget_);
            if (now != scope_ && watcher_) {
                follow(now);
                watcher_->rebuild();
            }
        }
        return false;
    }

private:
    void follow(LocalizationScope* scope) {
        // Drops the old connection first so that only one scope drives the watcher. Disconnecting
        // an empty connection does nothing.
        disconnect(connection_);
        scope_ = scope;
        if (scope && watcher_) {
            connection_ = connect(scope, &LocalizationScope::changed, watcher_.data(), &Watcher::scheduleRebuild);
        }
    }

    QWidget* widget_;
    // QPointer turns to null once the watcher is destroyed, which stops both reconnecting and
    // rebuilding.
    QPointer<Watcher> watcher_;
    QPointer<LocalizationScope> scope_;
    QMetaObject::Connection connection_;
};

}  // namespace

void followLocalization(QWidget* widget, Watcher* watcher) {
    // Needs no stored pointer: the widget owns the follower as a child and deletes it with itself.
    new LocalizationFollower(widget, watcher);
}

}  // namespace zorvik
