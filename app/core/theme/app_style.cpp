/*
 * Paints the check box, radio button and up/down arrow indicators on top of Fusion, and passes
 * every other primitive and metric to Fusion unchanged. Each mark takes its colours from the
 * option's palette, so it follows whichever palette the theme has installed. Disabled marks use
 * the active window text at 38 % alpha. The size metric and the painting depend on each other:
 * pixelMetric makes the indicator rect 18 pixels, and every inset in drawPrimitive is measured
 * from that rect.
 */
#include "core/theme/app_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace zorvik {

namespace {

// Side of both indicator squares in pixels. pixelMetric reports it, so drawPrimitive receives an
// 18-by-18 rect to paint in.
constexpr int kIndicator = 18;

// Reads the Active colour even for a disabled widget and fades it to 0.38 alpha. This matches the
// disabled text roles that the theme's palette sets.
QColor disabledOf(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.38);
    return c;
}

}  // namespace

// Fusion is created through the style factory and handed to the proxy as its base style. The
// proxy's object name is then set to "fusion".
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("fusion"));
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return kIndicator;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    const QPalette& palette = option->palette;
    const bool enabled = option->state & State_Enabled;
    switch (element) {
    case PE_IndicatorCheckBox: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The 1.5 inset on each side keeps the 2-pixel border stroke inside the rect. An 18-pixel
        // rect gives a 15-pixel box.
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        const QColor accent = enabled ? palette.color(QPalette::Active, QPalette::Highlight) : disabledOf(palette);
        if (on || partial) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            // The filled box has no stroke to allow for, so it grows back by 1 on each side,
            // giving 17 pixels in an 18-pixel rect.
            painter->drawRoundedRect(box.adjusted(-1, -1, 1, 1), 3, 3);
            QPen mark(enabled ? palette.color(QPalette::Active, QPalette::HighlightedText) : palette.color(QPalette::Window), 2);
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            painter->setPen(mark);
            // A further inset of 3 puts the mark in a 9-pixel square (15 minus 6).
            const QRectF r = box.adjusted(3, 3, -3, -3);
            // A partially checked box (State_NoChange) takes precedence over State_On and draws a
            // horizontal dash through the middle instead of a tick.
            if (partial) {
                painter->drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
            } else {
                QPainterPath check;
                // The tick starts at the left edge at 52 % of the height, dips to 38 % of the
                // width near the bottom, and rises to the right edge at 12 % from the top. With a
                // 9-pixel square, the bend sits about 3.4 pixels in from the left.
                check.moveTo(r.left(), r.top() + r.height() * 0.52);
                check.lineTo(r.left() + r.width() * 0.38, r.bottom() - r.height() * 0.1);
                check.lineTo(r.right(), r.top() + r.height() * 0.12);
                painter->drawPath(check);
            }
        } else {
            // When unchecked, only a 2-pixel outline in the placeholder colour is drawn, with no
            // fill.
            QPen border(enabled ? palette.color(QPalette::Active, QPalette::PlaceholderText) : disabledOf(palette), 2);
            painter->setPen(border);
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box, 3, 3);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorRadioButton: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The inset of 2 turns an 18-pixel rect into a 14-pixel ring. The dot is inset 3.5 more on
        // each side, so it is 7 pixels across.
        const QRectF ring = QRectF(option->rect).adjusted(2, 2, -2, -2);
        const bool on = option->state & State_On;
        // Disabled takes precedence over checked. An enabled but unchecked ring uses the
        // placeholder colour.
        const QColor accent = !enabled ? disabledOf(palette)
                              : on     ? palette.color(QPalette::Active, QPalette::Highlight)
                                       : palette.color(QPalette::Active, QPalette::PlaceholderText);
        painter->setPen(QPen(accent, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(ring);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawEllipse(ring.adjusted(3.5, 3.5, -3.5, -3.5));
        }
        painter->restore();
        return;
    }
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor color = enabled ? palette.color(QPalette::Active, QPalette::PlaceholderText) : disabledOf(palette);
        QPen pen(color, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        const QPointF c = QRectF(option->rect).center();
        const double w = 4.5, h = 2.5;
        // dir flips the chevron. For a down arrow, both ends sit 2.5 above the centre and the
        // point sits 2.5 below; an up arrow mirrors this. The chevron is 9 pixels wide in both
        // cases.
        const double dir = element == PE_IndicatorArrowDown ? 1 : -1;
        QPainterPath chevron;
        chevron.moveTo(c.x() - w, c.y() - dir * h);
        chevron.lineTo(c.x(), c.y() + dir * h);
        chevron.lineTo(c.x() + w, c.y() - dir * h);
        painter->drawPath(chevron);
        painter->restore();
        return;
    }
    // Every other element, including the remaining indicators, is drawn by Fusion.
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

}  // namespace zorvik
