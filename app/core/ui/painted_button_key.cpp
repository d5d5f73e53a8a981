#include "core/ui/painted_button_key.h"

#include <QFocusEvent>

namespace zorvik {

PaintedButtonKey::PaintedButtonKey(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        // The action may rebuild the list that owns this stand-in.
        const std::function<void()> action = action_;
        if (action) action();
    });
}

void PaintedButtonKey::setAction(std::function<void()> action) {
    action_ = std::move(action);
    setEnabled(bool(action_));
}

bool PaintedButtonKey::event(QEvent* event) {
    const bool handled = QPushButton::event(event);
    // The style sheet gives buttons a minimum size; a stand-in has exactly the size
    // of what it stands in for.
    if (event->type() == QEvent::Polish) setMinimumSize(0, 0);
    return handled;
}

void PaintedButtonKey::paintEvent(QPaintEvent*) {
    // The list draws the button; the window's focus ring shows the focus.
}

void PaintedButtonKey::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    if (onFocus_) onFocus_();
}

}  // namespace zorvik
