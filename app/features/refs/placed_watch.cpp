/*
 * An event filter, parented to the widget so it goes with it if never shown, waits for the
 * widget's first Show event, then removes itself, creates the Watcher from the widget's provider
 * container, hooks it to localization and deletes itself later.
 */
#include "features/refs/placed_watch.h"

#include "core/l10n_state/follow_localization.h"

#include <QEvent>
#include <QWidget>

namespace zorvik {

namespace {

class PlacedWatch : public QObject {
public:
    PlacedWatch(QWidget* widget, Watcher::Build build) : QObject(widget), widget_(widget), build_(std::move(build)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Show) {
            widget_->removeEventFilter(this);
            auto* watcher = new Watcher(ProviderContainer::of(widget_), widget_, std::move(build_));
            followLocalization(widget_, watcher);
            deleteLater();
        }
        // Returning false lets the Show event still reach the widget.
        return false;
    }

private:
    QWidget* widget_;
    Watcher::Build build_;
};

}  // namespace

void watchWhenPlaced(QWidget* widget, Watcher::Build build) {
    new PlacedWatch(widget, std::move(build));
}

}  // namespace zorvik
