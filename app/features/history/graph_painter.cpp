/*
 * Draws one history row's lane graph into a cell. laneX turns a lane index into an x position and
 * colorOf maps any colour index onto the palette. paint strokes the pass-through lines first, then
 * the incoming and outgoing edges through _connect, and the node last, so the node covers the edge
 * ends. columnWidth sizes the graph column from the widest row.
 */
#include "features/history/graph_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zorvik {

qreal GraphPainter::laneX(int lane) {
    // Lanes past lastDrawnLane share its x. With spacing 16, lane 0 sits at 16, lane 3 at 64, and
    // lane 20 at 192, the same as lane 11.
    return qreal(laneSpacing) * (std::min(lane, lastDrawnLane) + 1);
}

QColor GraphPainter::colorOf(int colorIndex) {
    const int size = int(palette.size());
    // The second modulo keeps negative indices in range: -1 % 8 is -1 in C++, and (-1 + 8) % 8
    // gives 7.
    return QColor::fromRgba(palette[size_t(((colorIndex % size) + size) % size)]);
}

int GraphPainter::columnWidth(int widestRow) {
    // Clamped to 1..12 lanes, plus 8 pixels. widestRow 3 gives 16 * 3 + 8 = 56, and widestRow 30
    // gives 16 * 12 + 8 = 200.
    return laneSpacing * std::min(std::max(widestRow, 1), lastDrawnLane + 1) + 8;
}

void GraphPainter::_connect(QPainter& painter, const QPointF& start, const QPointF& end, const QPen& pen) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (qFuzzyCompare(start.x(), end.x())) {
        painter.drawLine(start, end);
        return;
    }
    const qreal midY = (start.y() + end.y()) / 2;
    QPainterPath path(start);
    path.cubicTo(QPointF(start.x(), midY), QPointF(end.x(), midY), end);
    painter.drawPath(path);
}

void GraphPainter::paint(QPainter& painter, const QSizeF& size) const {
    const GraphRow& row = *row_;
    const qreal h = size.height();
    const QPointF node(laneX(row.lane), h / 2);
    const auto penOf = [](int colorIndex) {
        QPen pen(colorOf(colorIndex), strokeWidth);
        pen.setCapStyle(Qt::FlatCap);
        return pen;
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const GraphEdge& edge : row.passThrough) {
        painter.setPen(penOf(edge.color));
        painter.drawLine(QPointF(laneX(edge.lane), 0), QPointF(laneX(edge.lane), h));
    }
    for (const GraphEdge& edge : row.incoming) _connect(painter, QPointF(laneX(edge.lane), 0), node, penOf(edge.color));
    for (const GraphEdge& edge : row.outgoing) _connect(painter, node, QPointF(laneX(edge.lane), h), penOf(edge.color));

    painter.setPen(Qt::NoPen);
    painter.setBrush(colorOf(row.color));
    painter.drawEllipse(node, nodeRadius, nodeRadius);
    // A merge's node is punched with the cell background, so it reads as a ring.
    if (row.commit.parents.size() >= 2) {
        painter.setBrush(background_);
        painter.drawEllipse(node, ringHoleRadius, ringHoleRadius);
    }
    painter.restore();
}

bool GraphPainter::shouldRepaint(const GraphPainter& previous) const {
    return row_ != previous.row_ || background_ != previous.background_;
}

}  // namespace zorvik
