/*
 * A focusable container that holds one child widget and turns keys into index callbacks: it knows
 * no rows, only itemCount_ and selectedIndex_, and reports moves through onSelect_ and actions on
 * the selected row through the other callbacks. An event filter is installed on the child's whole
 * widget tree, so a press anywhere in it gives the focus to the list, and the child's focus proxy
 * is the list. A FocusBorder overlay draws the focus ring. It is visible only while the list has
 * focus and ringShown_ is set, and it is raised above the child after each change.
 */
#include "core/ui/keyboard_list.h"

#include "core/ui/app_shortcuts.h"
#include "core/theme/control_behaviour.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace zorvik {

namespace {

constexpr int kBorderWidth = 2;

// Painted above the child so that the focus ring is not hidden by the rows.
class FocusBorder : public QWidget {
public:
    explicit FocusBorder(QWidget* parent) : QWidget(parent) {
        // Mouse events pass through the overlay to the rows beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("KeyboardListFocusBorder"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The pen is centred on the path, so insetting the rectangle by half the pen width keeps
        // the whole 2-pixel stroke inside the widget.
        const qreal half = kBorderWidth / 2.0;
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kBorderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
    }
};

}  // namespace

KeyboardList::KeyboardList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KeyboardList"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    border_ = new FocusBorder(this);
    border_->hide();
}

void KeyboardList::setChild(QWidget* child) {
    if (child_ == child) return;
    // The previous child is deleted later rather than at once, so a child still handling an event
    // is not destroyed during it.
    if (child_) child_->deleteLater();
    child_ = child;
    if (!child) return;
    layout()->addWidget(child);
    // Whatever inside the child would take focus gives it to the list instead.
    child->setFocusProxy(this);
    watchForPresses(child);
    // The ring is raised above the newly added child, which would otherwise paint over it.
    border_->raise();
}

void KeyboardList::watchForPresses(QObject* object) {
    // Filters are installed on every existing widget in the tree; widgets added later are picked
    // up through ChildAdded.
    object->installEventFilter(this);
    for (QObject* c : object->children()) {
        if (c->isWidgetType()) watchForPresses(c);
    }
}

bool KeyboardList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press anywhere in the child moves the focus to the list and hides the ring, since the
        // mouse is in use.
        setFocus(Qt::MouseFocusReason);
        showRing(false);
        break;
    case QEvent::ChildAdded: {
        QObject* added = static_cast<QChildEvent*>(event)->child();
        // Widgets added later to a watched widget are watched too; the border is excluded.
        if (added->isWidgetType() && added != border_) watchForPresses(added);
        break;
    }
    default:
        break;
    }
    // The filter never consumes an event, so the press still reaches the row under it.
    return QWidget::eventFilter(watched, event);
}

bool KeyboardList::handleKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    // Keys combined with Ctrl, Alt or Meta are left to shortcuts; Shift does not stop handling.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;

    const int last = itemCount_ - 1;
    const int current = selectedIndex_;
    const auto limit = [last](int value) { return std::clamp(value, 0, last); };
    std::optional<int> target;
    if (last >= 0) {
        switch (event.key()) {
        // With 10 items and none selected, Down gives 0 and Up gives 9; with 9 selected, Down
        // stays at 9.
        case Qt::Key_Down: target = current < 0 ? 0 : limit(current + 1); break;
        case Qt::Key_Up: target = current < 0 ? last : limit(current - 1); break;
        // From no selection (-1) with a pageStep of 10, PageDown gives 9; the result is always
        // clamped to the list.
        case Qt::Key_PageDown: target = limit(current + pageStep); break;
        case Qt::Key_PageUp: target = limit(current - pageStep); break;
        case Qt::Key_Home: target = 0; break;
        case Qt::Key_End: target = last; break;
        default: break;
        }
    }
    if (target) {
        // onSelect_ is called only for a different index, but a movement key is consumed either
        // way so it does not reach the parent.
        if (*target != selectedIndex_ && onSelect_) onSelect_(*target);
        return true;
    }

    // Left and Right are handled even when the list is empty, provided their callbacks are set.
    if (event.key() == Qt::Key_Left && onLeft_) {
        onLeft_();
        return true;
    }
    if (event.key() == Qt::Key_Right && onRight_) {
        onRight_();
        return true;
    }

    // Acting on a row happens once per press, never while a key is held.
    if (selectedIndex_ < 0 || selectedIndex_ >= itemCount_ || event.isAutoRepeat()) return false;

    const IndexCallback* callback = nullptr;
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        callback = &onActivate_;
    } else if (event.key() == Qt::Key_Space) {
        callback = &onSpace_;
    } else if (AppShortcuts::matches(event, AppShortcuts::deleteKeys())) {
        callback = &onDelete_;
    } else if (AppShortcuts::matches(event, AppShortcuts::contextMenuKeys())) {
        callback = &onMenu_;
    }
    // A key with no callback, or with an unset one, returns false so the parent can handle it.
    if (!callback || !*callback) return false;
    (*callback)(selectedIndex_);
    return true;
}

void KeyboardList::keyPressEvent(QKeyEvent* event) {
    if (handleKey(*event)) {
        // Worked by keys from now on: the outline shows where they go.
        showRing(true);
        event->accept();
    } else {
        // Unhandled keys propagate to the parent widget.
        event->ignore();
    }
}

void KeyboardList::keyReleaseEvent(QKeyEvent* event) {
    // Releases are never handled here and always go to the parent.
    event->ignore();
}

void KeyboardList::focusInEvent(QFocusEvent* event) {
    setHasFocus(true);
    // A click on a row chooses the row: its outline is for the keyboard, as the
    // ring of other controls is; a window coming back shows it as it left.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        // A window coming back, or a popup closing, restores the ring as it was before the focus
        // left.
        border_->setVisible(ringShown_);
    } else {
        // Keyboard reasons such as Tab show the ring; the decision comes from
        // ControlBehaviour::byKeyboard.
        showRing(ControlBehaviour::byKeyboard(event->reason()));
    }
    QWidget::focusInEvent(event);
}

void KeyboardList::showRing(bool shown) {
    ringShown_ = shown;
    // ringShown_ is kept even without focus, so the ring reappears when the focus returns.
    border_->setVisible(shown && hasFocus_);
    if (border_->isVisible()) border_->raise();
}

void KeyboardList::focusOutEvent(QFocusEvent* event) {
    setHasFocus(false);
    QWidget::focusOutEvent(event);
}

void KeyboardList::setHasFocus(bool focus) {
    hasFocus_ = focus;
    // The overlay is fitted to the whole list each time the focus changes.
    border_->setGeometry(rect());
    border_->setVisible(focus && ringShown_);
    if (border_->isVisible()) border_->raise();
}

void KeyboardList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay follows the list's size so the ring frames its full area.
    border_->setGeometry(rect());
}

}  // namespace zorvik
