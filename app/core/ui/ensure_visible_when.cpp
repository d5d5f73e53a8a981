/*
 * Wraps a row in a margin-free layout and, when its flag switches from false to true, scrolls the
 * nearest enclosing scroll area until the row is fully visible. setVisibleWhen defers the scroll
 * with a zero-delay timer. scrollIntoView then finds the scroll area, converts the row's place to
 * content coordinates and asks targetOffset for the smallest move. It either sets the vertical
 * scroll bar at once or animates it. The animation is a named child of the scroll bar, so every
 * wrapper in the same area finds it, and a new request stops one still running.
 */
#include "core/ui/ensure_visible_when.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik {

namespace {

const char* const kAnimationName = "EnsureVisibleWhenScroll";

QEasingCurve easeOut() {
    // The CSS "ease-out" curve.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

EnsureVisibleWhen::EnsureVisibleWhen(QWidget* child, bool visibleWhen, QWidget* parent)
    : QWidget(parent), child_(child), visibleWhen_(visibleWhen) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

void EnsureVisibleWhen::setVisibleWhen(bool visible) {
    // Only a false-to-true change scrolls; setting true again while already true, or setting
    // false, just stores the flag.
    const bool turnedOn = visible && !visibleWhen_;
    visibleWhen_ = visible;
    if (!turnedOn) return;
    // After the next layout pass, so that a freshly selected row has its final place.
    QTimer::singleShot(0, this, [self = QPointer<EnsureVisibleWhen>(this)] {
        if (self && self->visibleWhen_ && self->isVisible()) self->scrollIntoView();
    });
}

int EnsureVisibleWhen::targetOffset(int top, int bottom, int viewportHeight, int current, int minimum,
                                    int maximum) {
    const int topOffset = top;
    const int bottomOffset = bottom - viewportHeight;
    int target = current;
    // Viewport 100, current offset 50: a row at 30..60 gives 30 (align top), a row at 140..170
    // gives 70 (align bottom), a row at 60..120 keeps 50. A row taller than the viewport matches
    // the top test first, so its top is shown.
    if (topOffset < current) {
        target = topOffset;
    } else if (bottomOffset > current) {
        target = bottomOffset;
    }
    // std::max keeps the upper bound at least `minimum`, so clamp's bounds stay ordered even when
    // the scroll bar reports maximum below minimum.
    return std::clamp(target, minimum, std::max(minimum, maximum));
}

void EnsureVisibleWhen::scrollIntoView() {
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if ((area = qobject_cast<QAbstractScrollArea*>(w))) break;
    }
    if (!area) return;
    QWidget* viewport = area->viewport();
    // The row must lie inside the scrolled contents; a wrapper placed elsewhere in the scroll area
    // is left alone.
    if (!viewport->isAncestorOf(this)) return;
    QScrollBar* bar = area->verticalScrollBar();
    const int current = bar->value();
    // Positions in the viewport plus the current offset give content coordinates.
    const int top = mapTo(viewport, QPoint(0, 0)).y() + current;
    const int bottom = top + height();
    const int target = targetOffset(top, bottom, viewport->height(), current, bar->minimum(), bar->maximum());

    // A running scroll is cancelled before the equality test, so a request for a row already in
    // view still stops an earlier scroll toward another row.
    if (auto* running = bar->findChild<QPropertyAnimation*>(QLatin1String(kAnimationName))) {
        running->stop();
        running->deleteLater();
    }
    if (target == current) return;
    if (scrollDurationMs_ <= 0) {
        bar->setValue(target);
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setObjectName(QLatin1String(kAnimationName));
    animation->setDuration(scrollDurationMs_);
    animation->setEasingCurve(easeOut());
    animation->setStartValue(current);
    animation->setEndValue(target);
    // DeleteWhenStopped makes a finished animation remove itself, so at most one named animation
    // remains under the bar.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace zorvik
