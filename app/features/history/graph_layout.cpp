#include "features/history/graph_layout.h"

#include <algorithm>
#include <vector>

namespace zorvik {

namespace {

// The lanes of one pass: each slot holds the id of the commit its lane waits for, or
// a null string while it is free, and the colour index it is drawn in.
struct Lanes {
    std::vector<QString> waitsFor;
    std::vector<int> colors;

    int firstFreeOrNew() {
        for (size_t i = 0; i < waitsFor.size(); ++i) {
            if (waitsFor[i].isNull()) return int(i);
        }
        waitsFor.emplace_back();
        colors.push_back(0);
        return int(waitsFor.size()) - 1;
    }
    int firstWaitingFor(const QString& id) const {
        for (size_t i = 0; i < waitsFor.size(); ++i) {
            if (!waitsFor[i].isNull() && waitsFor[i] == id) return int(i);
        }
        return -1;
    }
    void trim() {
        while (!waitsFor.empty() && waitsFor.back().isNull()) {
            waitsFor.pop_back();
            colors.pop_back();
        }
    }
};

}  // namespace

QList<GraphRow> layoutGraph(const QList<CommitNode>& commits) {
    QList<GraphRow> rows;
    rows.reserve(commits.size());
    Lanes lanes;
    int nextColor = 0;
    std::vector<GraphEdge> passing;

    for (const CommitNode& commit : commits) {
        GraphRow row;
        row.commit = commit;

        // Every lane that waits before this row either ends here (it waits for this
        // commit) or passes by; a lane that passes by is drawn over the full height
        // even when one of this commit's parents joins it.
        passing.clear();
        for (size_t i = 0; i < lanes.waitsFor.size(); ++i) {
            const QString& waited = lanes.waitsFor[i];
            if (waited.isNull()) continue;
            if (waited == commit.id) {
                row.incoming.append({lanes.colors[i], int(i)});
            } else {
                passing.push_back({lanes.colors[i], int(i)});
            }
        }

        if (!row.incoming.isEmpty()) {
            row.lane = row.incoming.first().lane;
            row.color = row.incoming.first().color;
        } else {
            row.lane = lanes.firstFreeOrNew();
            row.color = nextColor++;
        }
        for (const GraphEdge& edge : std::as_const(row.incoming)) lanes.waitsFor[size_t(edge.lane)] = QString();

        for (qsizetype j = 0; j < commit.parents.size(); ++j) {
            const QString& parent = commit.parents[j];
            if (j == 0) {
                // The first parent continues the node's lane, even when another lane
                // already waits for it: both lanes then meet at the parent.
                lanes.waitsFor[size_t(row.lane)] = parent;
                lanes.colors[size_t(row.lane)] = row.color;
                row.outgoing.append({row.color, row.lane});
                continue;
            }
            if (const int awaited = lanes.firstWaitingFor(parent); awaited >= 0) {
                row.outgoing.append({lanes.colors[size_t(awaited)], awaited});
                continue;
            }
            const int slot = lanes.firstFreeOrNew();
            lanes.waitsFor[size_t(slot)] = parent;
            lanes.colors[size_t(slot)] = nextColor;
            row.outgoing.append({nextColor, slot});
            ++nextColor;
        }

        row.passThrough = QList<GraphEdge>(passing.begin(), passing.end());

        int widest = row.lane;
        for (const auto* edges : {&row.incoming, &row.outgoing, &row.passThrough}) {
            for (const GraphEdge& edge : *edges) widest = std::max(widest, edge.lane);
        }
        row.width = widest + 1;

        lanes.trim();
        rows.append(std::move(row));
    }
    return rows;
}

}  // namespace zorvik
