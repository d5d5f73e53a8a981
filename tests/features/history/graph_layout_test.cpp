// The lane layout of the history graph: worked cases as tables, and the continuity of
// lanes from row to row over a few hundred random commit graphs.

#include "features/history/graph_layout.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zorvik {

// Failure messages print an edge as (color, lane), the order of GraphEdge's fields; it sits in the
// namespace of GraphEdge so that gtest finds it.
void PrintTo(const GraphEdge& e, std::ostream* os) { *os << '(' << e.color << ", " << e.lane << ')'; }

namespace {

using Edges = QList<GraphEdge>;

// Builds a commit that has only an id and parents, which is all the layout reads in these tests.
CommitNode node(const QString& id, const QStringList& parents) {
    CommitNode c;
    c.id = id;
    c.parents = parents;
    return c;
}

// A history written newest first as "id:parent,parent".
QList<CommitNode> history(const QStringList& lines) {
    QList<CommitNode> commits;
    for (const QString& line : lines) {
        // The text before the first colon is the id, and everything after it is a comma list of
        // parents; "A:" gives a root with no parents.
        const QString id = line.section(u':', 0, 0);
        const QString parents = line.section(u':', 1);
        commits.append(node(id, parents.isEmpty() ? QStringList() : parents.split(u',')));
    }
    return commits;
}

// One expected row: the node's lane and colour, the edges drawn into it, out of it and past it,
// and the width, which is the number of lanes the row takes.
struct ExpectedRow {
    QString id;
    int lane;
    int color;
    Edges incoming;
    Edges outgoing;
    Edges passThrough;
    int width;
};

struct LayoutCase {
    const char* name;
    QStringList commits;
    std::vector<ExpectedRow> rows;
};

// Prints the case's name, so a failing parameter shows its name.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, RowsAsExpected) {
    const LayoutCase& c = GetParam();
    // Each field is compared on its own, so a failure names the field, and the trace names the
    // row.
    const QList<GraphRow> rows = layoutGraph(history(c.commits));
    ASSERT_EQ(rows.size(), qsizetype(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const ExpectedRow& want = c.rows[i];
        const GraphRow& got = rows[qsizetype(i)];
        SCOPED_TRACE("row " + want.id.toStdString());
        EXPECT_EQ(got.commit.id, want.id);
        EXPECT_EQ(got.lane, want.lane);
        EXPECT_EQ(got.color, want.color);
        EXPECT_EQ(got.incoming, want.incoming);
        EXPECT_EQ(got.outgoing, want.outgoing);
        EXPECT_EQ(got.passThrough, want.passThrough);
        EXPECT_EQ(got.width, want.width);
    }
}

// Edges are written {color, lane}; in the case of the freed lane, Y has no parents and frees lane
// 1, and D takes lane 1 with the new colour 3 ({3, 1}) while lanes 0 and 2 still pass, so the
// width stays 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTable,
    ::testing::Values(
        LayoutCase{"two branches merged, meeting at their base",
                   {"M:K,F", "F:E", "K:B", "E:B", "B:A", "A:"},
                   {{"M", 0, 0, {}, {{0, 0}, {1, 1}}, {}, 2},
                    {"F", 1, 1, {{1, 1}}, {{1, 1}}, {{0, 0}}, 2},
                    {"K", 0, 0, {{0, 0}}, {{0, 0}}, {{1, 1}}, 2},
                    {"E", 1, 1, {{1, 1}}, {{1, 1}}, {{0, 0}}, 2},
                    {"B", 0, 0, {{0, 0}, {1, 1}}, {{0, 0}}, {}, 2},
                    {"A", 0, 0, {{0, 0}}, {}, {}, 1}}},
        LayoutCase{"linear history",
                   {"C:B", "B:A", "A:"},
                   {{"C", 0, 0, {}, {{0, 0}}, {}, 1},
                    {"B", 0, 0, {{0, 0}}, {{0, 0}}, {}, 1},
                    {"A", 0, 0, {{0, 0}}, {}, {}, 1}}},
        LayoutCase{"two tips with a common parent; the second lane is trimmed after it",
                   {"T1:P", "T2:P", "P:Q", "Q:"},
                   {{"T1", 0, 0, {}, {{0, 0}}, {}, 1},
                    {"T2", 1, 1, {}, {{1, 1}}, {{0, 0}}, 2},
                    {"P", 0, 0, {{0, 0}, {1, 1}}, {{0, 0}}, {}, 2},
                    {"Q", 0, 0, {{0, 0}}, {}, {}, 1}}},
        LayoutCase{"a merge whose second parent is awaited joins that lane and keeps the counter",
                   {"T:C", "M:A,C", "N:C", "A:C", "C:"},
                   {{"T", 0, 0, {}, {{0, 0}}, {}, 1},
                    // Lane 0 runs on through the whole row although the merge joins it.
                    {"M", 1, 1, {}, {{1, 1}, {0, 0}}, {{0, 0}}, 2},
                    {"N", 2, 2, {}, {{2, 2}}, {{0, 0}, {1, 1}}, 3},
                    {"A", 1, 1, {{1, 1}}, {{1, 1}}, {{0, 0}, {2, 2}}, 3},
                    {"C", 0, 0, {{0, 0}, {1, 1}, {2, 2}}, {}, {}, 3}}},
        LayoutCase{"a first parent awaited by another lane: both lanes wait and meet at it",
                   {"X:B", "Y:B", "B:"},
                   {{"X", 0, 0, {}, {{0, 0}}, {}, 1},
                    {"Y", 1, 1, {}, {{1, 1}}, {{0, 0}}, 2},
                    {"B", 0, 0, {{0, 0}, {1, 1}}, {}, {}, 2}}},
        LayoutCase{"parents outside the list keep their lanes to the last row",
                   {"D:C,OUT1", "C:OUT2"},
                   {{"D", 0, 0, {}, {{0, 0}, {1, 1}}, {}, 2},
                    {"C", 0, 0, {{0, 0}}, {{0, 0}}, {{1, 1}}, 2}}},
        LayoutCase{"a freed lane between waiting lanes is reused first",
                   {"A:X", "B:Y", "C:Z", "Y:", "D:W"},
                   {{"A", 0, 0, {}, {{0, 0}}, {}, 1},
                    {"B", 1, 1, {}, {{1, 1}}, {{0, 0}}, 2},
                    {"C", 2, 2, {}, {{2, 2}}, {{0, 0}, {1, 1}}, 3},
                    {"Y", 1, 1, {{1, 1}}, {}, {{0, 0}, {2, 2}}, 3},
                    {"D", 1, 3, {}, {{3, 1}}, {{0, 0}, {2, 2}}, 3}}},
        LayoutCase{"an octopus merge opens one lane per new parent",
                   {"O:A,B,C", "C:", "B:", "A:"},
                   {{"O", 0, 0, {}, {{0, 0}, {1, 1}, {2, 2}}, {}, 3},
                    {"C", 2, 2, {{2, 2}}, {}, {{0, 0}, {1, 1}}, 3},
                    {"B", 1, 1, {{1, 1}}, {}, {{0, 0}}, 2},
                    {"A", 0, 0, {{0, 0}}, {}, {}, 1}}}));

TEST(LayoutGraph, EmptyHistoryGivesNoRows) {
    // An empty history gives no rows at all.
    EXPECT_TRUE(layoutGraph({}).isEmpty());
}

TEST(LayoutGraph, ColourIndexesGrowPastThePaletteAcrossManyBranches) {
    QStringList lines;
    // Ten tips T0 to T9 share the parent BASE, so each needs a lane of its own.
    for (int i = 0; i < 10; ++i) lines << QStringLiteral("T%1:BASE").arg(i);
    lines << QStringLiteral("BASE:");
    const QList<GraphRow> rows = layoutGraph(history(lines));
    for (int i = 0; i < 10; ++i) {
        // Tip i gets both lane i and colour i, so the colour numbers keep counting up and are not
        // folded back into a range.
        EXPECT_EQ(rows[i].color, i);
        EXPECT_EQ(rows[i].lane, i);
    }
    // All ten lanes meet at BASE, which is as wide as all of them.
    EXPECT_EQ(rows[10].incoming.size(), 10);
    EXPECT_EQ(rows[10].width, 10);
}

// ---- continuity over random graphs --------------------------------------------------

// A random history, newest first: each commit takes parents among the older commits
// or outside the list, with several tips, merges and octopus merges.
QList<CommitNode> randomHistory(std::mt19937& random) {
    // The list holds from 1 to 120 commits.
    const int count = int(random() % 120) + 1;
    QList<CommitNode> commits;
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < count; ++i) {
        CommitNode c;
        c.id = QStringLiteral("c%1").arg(i);
        const int roll = percent(random);
        // A roll of 0 to 7 gives a root, 8 to 74 one parent, 75 to 92 two, and 93 to 99 three to
        // five, an octopus merge.
        const int parentCount = roll < 8 ? 0 : roll < 75 ? 1 : roll < 93 ? 2 : 3 + int(random() % 3);
        for (int p = 0; p < parentCount; ++p) {
            // The last commit has no older commit in the list, so its parents are always outside
            // it.
            const bool outside = percent(random) < 10 || i == count - 1;
            QString parent;
            if (outside) {
                // Only eight names are used for outside parents, so several commits may wait for
                // the same one.
                parent = QStringLiteral("out%1").arg(random() % 8);
            } else {
                // Mostly a near ancestor, sometimes a far one.
                const int span = percent(random) < 80 ? std::min(4, count - 1 - i) : count - 1 - i;
                parent = QStringLiteral("c%1").arg(i + 1 + int(random() % std::max(span, 1)));
            }
            // Duplicate parents are dropped, so the check that there is one outgoing edge per
            // parent can count on unique parents.
            if (!c.parents.contains(parent)) c.parents.append(parent);
        }
        commits.append(c);
    }
    return commits;
}

// Collects the (lane, colour) pairs of the given lists into a set, so the order of edges and
// repeated edges do not matter.
std::set<std::pair<int, int>> lanesOf(std::initializer_list<const Edges*> lists) {
    std::set<std::pair<int, int>> lanes;
    for (const Edges* edges : lists) {
        for (const GraphEdge& e : *edges) lanes.insert({e.lane, e.color});
    }
    return lanes;
}

// is_sorted allows equal lanes next to each other, so this only checks that lanes never go down.
bool ascendingLanes(const Edges& edges) {
    return std::is_sorted(edges.begin(), edges.end(),
                          [](const GraphEdge& a, const GraphEdge& b) { return a.lane < b.lane; });
}

TEST(LayoutGraph, LanesContinueFromEachRowIntoTheNextOnRandomGraphs) {
    // A fixed seed gives the same 400 graphs on every run, so a failure can be traced again by its
    // graph number.
    std::mt19937 random(20240611);
    for (int graph = 0; graph < 400; ++graph) {
        const QList<CommitNode> commits = randomHistory(random);
        const QList<GraphRow> rows = layoutGraph(commits);
        SCOPED_TRACE("graph " + std::to_string(graph));
        ASSERT_EQ(rows.size(), commits.size());
        // Laying out the same commits twice must give equal rows.
        ASSERT_EQ(rows, layoutGraph(commits)) << "equal input gives equal rows";
        EXPECT_TRUE(rows.first().incoming.isEmpty() && rows.first().passThrough.isEmpty())
            << "nothing enters the first row";

        for (qsizetype i = 0; i < rows.size(); ++i) {
            const GraphRow& row = rows[i];
            SCOPED_TRACE("row " + std::to_string(i));
            // Rows keep the order of the input commits, one row per commit.
            ASSERT_EQ(row.commit, commits[i]);
            ASSERT_EQ(row.outgoing.size(), commits[i].parents.size()) << "one outgoing edge per parent";
            if (!row.outgoing.isEmpty()) {
                EXPECT_EQ(row.outgoing.first(), (GraphEdge{row.color, row.lane}))
                    << "the first parent continues the node's lane and colour";
            }
            if (!row.incoming.isEmpty()) {
                EXPECT_EQ(row.incoming.first(), (GraphEdge{row.color, row.lane})) << "the node sits on its first lane";
            }
            EXPECT_TRUE(ascendingLanes(row.incoming));
            EXPECT_TRUE(ascendingLanes(row.passThrough));
            for (const GraphEdge& passing : row.passThrough) {
                // A passing lane must stay clear of the node and of every lane that ends in it.
                EXPECT_NE(passing.lane, row.lane) << "no lane passes through the node";
                for (const GraphEdge& in : row.incoming) EXPECT_NE(passing.lane, in.lane);
            }
            int widest = row.lane;
            for (const Edges* edges : {&row.incoming, &row.outgoing, &row.passThrough}) {
                for (const GraphEdge& e : *edges) widest = std::max(widest, e.lane);
            }
            // The width is one more than the highest lane the row uses, whether by its node or any
            // of its edges.
            EXPECT_EQ(row.width, widest + 1);

            if (i + 1 < rows.size()) {
                const GraphRow& next = rows[i + 1];
                // The lanes leaving the bottom of a row, with their colours, must be the same set
                // as those entering the top of the next row.
                EXPECT_EQ(lanesOf({&row.outgoing, &row.passThrough}), lanesOf({&next.incoming, &next.passThrough}))
                    << "the bottom of a row meets the top of the next";
            }
        }
    }
}

}  // namespace
}  // namespace zorvik
