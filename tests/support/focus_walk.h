#pragma once

// Walking a window with the Tab key and checking that each control shows its focus.

#include "core/theme/control_behaviour.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QList>
#include <QTest>
#include <QWidget>

namespace zorvik::test {

// Presses Tab from the current focus until the focus comes back round (or stops
// moving); answers the controls in the order they got it, the first one included.
inline QList<QWidget*> tabWalk(int limit = 200) {
    QList<QWidget*> seen;
    QWidget* first = QApplication::focusWidget();
    if (!first) return seen;
    seen << first;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == first || seen.contains(now)) break;
        seen << now;
    }
    return seen;
}

inline bool nearColour(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether `control` visibly has the focus: the ring around it in `primary`, drawn on
// the window, or for a text field its own outline in `primary`. `why` says what is
// missing.
inline bool showsFocus(QWidget* control, const QColor& primary, QString* why = nullptr) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    QWidget* window = control->window();
    if (FocusRing::hasOwnFocusOutline(control)) {
        const QImage image = control->grab().toImage();
        const QColor edge = image.pixelColor(QPoint(1, image.height() / 2) * image.devicePixelRatio());
        return nearColour(edge, primary) ? true : fail(QStringLiteral("own outline is ") + edge.name());
    }
    FocusRing* ring = FocusRing::existing(window);
    if (!ring || !ring->isVisible()) return fail(QStringLiteral("no ring"));
    if (ring->target() != control) return fail(QStringLiteral("ring around another control"));
    const QRect inside(control->mapTo(window, QPoint(0, 0)), control->size());
    const QRectF around = ring->ringRect();
    if (ring->isInside() ? !QRectF(inside).contains(around) : !around.contains(QRectF(inside))) {
        return fail(QStringLiteral("ring does not follow the control's edge"));
    }
    const QImage image = window->grab().toImage();
    // The pen's inner half, on the left edge half-way down, where no corner rounds it off.
    const QPoint probe(int(around.left()), int(around.center().y()));
    if (!ring->geometry().contains(probe)) return true;  // clipped by a scrolling viewport or the window
    const QColor seen = image.pixelColor(probe * image.devicePixelRatio());
    return nearColour(seen, primary) ? true : fail(QStringLiteral("ring pixel is ") + seen.name());
}

}  // namespace zorvik::test
