#pragma once

#include "features/history/graph_layout.h"

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QSizeF>

#include <array>

class QPainter;

namespace zorvik {

// Paints the lane graph of one history row into a cell of the row's height: the
// lanes that pass by, the edges into and out of the commit's node, then the node (a
// ring for a merge). The row is not copied: it must outlive the painter.
class GraphPainter {
public:
    static constexpr std::array<QRgb, 8> palette{0xFF1E88E5, 0xFFE53935, 0xFF43A047, 0xFFFB8C00,
                                                 0xFF8E24AA, 0xFF00ACC1, 0xFFD81B60, 0xFF6D4C41};
    static constexpr int laneSpacing = 16;
    // Lanes from this one on are drawn on top of it.
    static constexpr int lastDrawnLane = 11;
    static constexpr qreal strokeWidth = 2;
    static constexpr qreal nodeRadius = 5;
    static constexpr qreal ringHoleRadius = 2.5;

    GraphPainter(const GraphRow& row, const QColor& background) : row_(&row), background_(background) {}

    // The x of a lane's centre from the left of the graph cell.
    static qreal laneX(int lane);
    // The palette colour of a colour index (any int; the non-negative remainder).
    static QColor colorOf(int colorIndex);
    // The width of the graph column for rows that span at most `widestRow` lanes.
    static int columnWidth(int widestRow);

    void paint(QPainter& painter, const QSizeF& size) const;
    // Whether a painter that replaces `previous` draws something else: another row
    // object or another background.
    bool shouldRepaint(const GraphPainter& previous) const;

    // A straight line when both ends share their x, else one cubic curve whose control
    // points sit at the two ends' x on the height halfway between them.
    static void _connect(QPainter& painter, const QPointF& start, const QPointF& end, const QPen& pen);

private:
    const GraphRow* row_;
    QColor background_;
};

}  // namespace zorvik
