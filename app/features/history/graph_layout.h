#pragma once

#include "core/git/git_models.h"

#include <QList>

namespace zorvik {

// One line of the lane graph: a lane index (0 is the leftmost lane) and the colour
// index it is drawn in. The same pair describes an edge into a row's node, an edge
// out of it and a lane that passes the row by.
struct GraphEdge {
    int color = 0;
    int lane = 0;

    friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
    friend auto operator<=>(const GraphEdge&, const GraphEdge&) = default;
};

// The lane graph of one history row.
struct GraphRow {
    CommitNode commit;
    int lane = 0;   // lane of the commit's node
    int color = 0;  // colour index of the node; grows without limit, painted modulo the palette
    // One per lane that waited for this commit, in ascending lane order (top of the row
    // to the node).
    QList<GraphEdge> incoming;
    // One per parent, in parent order (node to the bottom of the row).
    QList<GraphEdge> outgoing;
    // Lanes that waited before this row for another commit and still wait after it, in
    // ascending lane order (full-height lines). An outgoing edge may join one of them.
    QList<GraphEdge> passThrough;
    int width = 1;  // 1 + the largest lane the row draws

    friend bool operator==(const GraphRow&, const GraphRow&) = default;
};

// The lane graph of a history, newest commit first: one row per commit, in the same
// order. Pure: only the commit and parent ids are read, and equal input gives equal
// rows. A parent that is not in the list keeps its lane open down to the last row.
QList<GraphRow> layoutGraph(const QList<CommitNode>& commits);

}  // namespace zorvik
