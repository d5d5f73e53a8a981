#include "core/ui/aimed_input.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace zorvik {

namespace {

// Whether `outer` is `inner` or one of the windows `inner` was opened from.
bool holds(const QWidget* outer, const QWidget* inner) {
    for (const QWidget* w = inner; w; w = w->parentWidget()) {
        if (w == outer) return true;
    }
    return false;
}

// The widget a shortcut or action belongs to, if any.
const QWidget* ownerOf(QObject* receiver) {
    if (auto* action = qobject_cast<QAction*>(receiver)) {
        for (QObject* object : action->associatedObjects()) {
            if (object->isWidgetType()) return static_cast<QWidget*>(object);
        }
        return nullptr;
    }
    for (QObject* o = receiver->parent(); o; o = o->parent()) {
        if (o->isWidgetType()) return static_cast<QWidget*>(o);
    }
    return nullptr;
}

// The control of `window` under `point` (the window's own coordinates), or the
// window itself.
QWidget* controlAt(QWidget* window, const QPoint& point) {
    QWidget* child = window->childAt(point);
    return child ? child : window;
}

class AimedInput : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Shortcut: {
            const QWidget* owner = ownerOf(watched);
            return owner && blockedByModal(owner);
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // The window hears of every press first; which control gets it comes next.
            if (watched->isWindowType()) {
                delivered_ = false;
                return false;
            }
            if (!watched->isWidgetType()) return false;
            auto* widget = static_cast<QWidget*>(watched);
            const auto* mouse = static_cast<QMouseEvent*>(event);
            QWidget* window = widget->window();
            // Asked of the window, so that the event's way up through the parents
            // gives the same answer at every step.
            QWidget* target = controlAt(window, widget->mapTo(window, mouse->position().toPoint()));
            if (event->type() == QEvent::MouseButtonPress) pressed_ = target;
            delivered_ = target == pressed_;
            return !delivered_;
        }
        case QEvent::MouseButtonRelease:
            // A release without its press (the toolkit found no control for it, or it
            // was dropped above) acts on nothing: some controls act on a release alone.
            return watched->isWidgetType() && !delivered_;
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> pressed_;  // the control under the last press
    bool delivered_ = true;      // whether a control took the last press
};

}  // namespace

bool blockedByModal(const QWidget* widget) {
    const QWidget* window = widget ? widget->window() : nullptr;
    if (!window) return false;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || top->windowModality() == Qt::NonModal) continue;
        // A window opened from the modal dialog is above it, not under it.
        if (holds(top, window)) continue;
        if (top->windowModality() == Qt::ApplicationModal) return true;
        // A window-modal dialog blocks the windows it was opened from.
        if (holds(window, top)) return true;
    }
    return false;
}

void keepInputWhereItIsAimed() {
    static QPointer<AimedInput> installed;
    if (installed || !qApp) return;
    installed = new AimedInput(qApp);
    qApp->installEventFilter(installed);
}

}  // namespace zorvik
