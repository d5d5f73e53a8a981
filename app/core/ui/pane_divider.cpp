/*
 * Turns left-button drags on a thin vertical strip into horizontal distances for its owner, and
 * clamps pane widths. A press records the pointer's global x. Each move reports the change since
 * the last report through the drag callback, then advances that mark. The release clears the
 * dragging flag and calls the end callback. Other buttons, and moves without a press, are ignored
 * so that they reach the parent.
 */
#include "core/ui/pane_divider.h"

#include <QMouseEvent>
#include <QPainter>

namespace zorvik {

double clampPaneWidth(double width, double maximum, double minimum) {
    // A maximum of 200 below a minimum of 250 returns 200, whatever the width.
    if (maximum < minimum) return maximum;
    return width < minimum ? minimum : (width > maximum ? maximum : width);
}

PaneDivider::PaneDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PaneDivider"));
    setFixedWidth(thickness);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::SplitHCursor);
}

QSize PaneDivider::sizeHint() const {
    return {thickness, 0};
}

void PaneDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = palette().color(QPalette::Mid);
    painter.fillRect(QRectF((width() - 1) / 2.0, 0, 1, height()), line);
}

void PaneDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging_ = true;
    // Global positions: the divider itself moves while the panes are resized.
    lastGlobalX_ = event->globalPosition().x();
    event->accept();
}

void PaneDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        event->ignore();
        return;
    }
    const double x = event->globalPosition().x();
    const double delta = x - lastGlobalX_;
    lastGlobalX_ = x;
    if (delta != 0 && onDrag_) onDrag_(delta);
    event->accept();
}

void PaneDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging_ = false;
    if (onDragEnd_) onDragEnd_();
    event->accept();
}

}  // namespace zorvik
