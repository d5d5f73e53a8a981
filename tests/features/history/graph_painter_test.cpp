// The graph painter rendered into an image and checked by its pixels.

#include "features/history/graph_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace zorvik {
namespace {

constexpr int kWidth = 220;
constexpr int kHeight = 56;
const QColor kBackground(Qt::white);

GraphRow row(int lane, int color, QList<GraphEdge> incoming, QList<GraphEdge> outgoing,
             QList<GraphEdge> passThrough, int parentCount) {
    GraphRow r;
    r.commit.id = QStringLiteral("c");
    for (int i = 0; i < parentCount; ++i) r.commit.parents << QStringLiteral("p%1").arg(i);
    r.lane = lane;
    r.color = color;
    r.incoming = std::move(incoming);
    r.outgoing = std::move(outgoing);
    r.passThrough = std::move(passThrough);
    return r;
}

QImage render(const GraphRow& r) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    GraphPainter(r, kBackground).paint(painter, QSizeF(kWidth, kHeight));
    return image;
}

// Antialiased strokes blend at their rims; their middle keeps the colour.
bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor paletteColor(int entry) { return QColor::fromRgba(GraphPainter::palette[size_t(entry)]); }

TEST(GraphPainter, LanesBeyondTheTwelfthAreDrawnOnTheLastColumn) {
    // The node in lane 14 and a lane passing in lane 13 both land at x 192.
    const QImage image = render(row(14, 3, {}, {{3, 14}}, {{5, 13}}, 1));
    EXPECT_TRUE(near(image.pixelColor(192, kHeight / 2), paletteColor(3))) << "node";
    EXPECT_TRUE(near(image.pixelColor(192, 4), paletteColor(5))) << "passing line above the node";
    EXPECT_TRUE(near(image.pixelColor(208, kHeight / 2), kBackground, 5)) << "nothing right of lane 11";
    EXPECT_EQ(GraphPainter::laneX(14), 192);
    EXPECT_EQ(GraphPainter::columnWidth(15), 200);
    EXPECT_EQ(GraphPainter::columnWidth(1), 24);
}

TEST(GraphPainter, ColourIndexesWrapAroundThePalette) {
    struct Case {
        int colorIndex;
        int entry;
    };
    for (const Case c : {Case{0, 0}, Case{7, 7}, Case{9, 1}, Case{16, 0}, Case{-1, 7}}) {
        SCOPED_TRACE(c.colorIndex);
        EXPECT_EQ(GraphPainter::colorOf(c.colorIndex), paletteColor(c.entry));
    }
    const QImage image = render(row(0, 9, {}, {}, {}, 0));
    EXPECT_EQ(image.pixelColor(16, kHeight / 2), QColor(0xE5, 0x39, 0x35)) << "index 9 is the second colour";
}

TEST(GraphPainter, MergeNodeIsARingAndOtherNodesAreSolid) {
    struct Case {
        int parents;
        bool ring;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{4, true}}) {
        SCOPED_TRACE(c.parents);
        const QImage image = render(row(1, 2, {}, {}, {}, c.parents));
        const QColor centre = image.pixelColor(32, kHeight / 2);
        EXPECT_EQ(centre == kBackground, c.ring);
        if (!c.ring) EXPECT_EQ(centre, paletteColor(2));
        // The rim between the hole (radius 2.5) and the edge (radius 5).
        EXPECT_TRUE(near(image.pixelColor(32 + 4, kHeight / 2), paletteColor(2), 60));
        EXPECT_TRUE(near(image.pixelColor(32 + 7, kHeight / 2), kBackground, 5)) << "radius 5";
    }
}

TEST(GraphPainter, EdgeBetweenLanesIsACurveAndAnEdgeInItsLaneIsStraight) {
    // Out of the node in lane 0 down to lane 2.
    const QImage curved = render(row(0, 0, {}, {{4, 2}}, {}, 1));
    const QColor curve = paletteColor(4);
    EXPECT_TRUE(near(curved.pixelColor(48, kHeight - 1), curve)) << "ends at x 48";
    // A cubic curve with its control points at the ends' x leaves the node steeply: it
    // passes x 18.5 at y 34 and x 21 at y 36, where a straight line from (16, 28) to
    // (48, 56) would be at x 23 and x 25.5.
    EXPECT_TRUE(near(curved.pixelColor(18, 34), curve, 70));
    EXPECT_TRUE(near(curved.pixelColor(23, 34), kBackground, 30));
    EXPECT_TRUE(near(curved.pixelColor(21, 36), curve, 70));
    EXPECT_TRUE(near(curved.pixelColor(26, 36), kBackground, 30));
    EXPECT_TRUE(near(curved.pixelColor(32, 42), curve, 70)) << "the middle of the curve";

    // Down its own lane: one straight vertical line.
    const QImage straight = render(row(0, 0, {}, {{0, 0}}, {}, 1));
    for (int y = kHeight / 2 + 6; y < kHeight; y += 4) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(near(straight.pixelColor(16, y), paletteColor(0)));
        EXPECT_TRUE(near(straight.pixelColor(19, y), kBackground, 5));
    }
}

TEST(GraphPainter, IncomingEdgesStartAtTheTopAndPassingLanesSpanTheRow) {
    const QImage image = render(row(0, 0, {{0, 0}, {6, 2}}, {}, {{5, 1}}, 1));
    EXPECT_TRUE(near(image.pixelColor(48, 0), paletteColor(6))) << "incoming from lane 2 at the top";
    EXPECT_TRUE(near(image.pixelColor(16, 4), paletteColor(0)));
    for (int y : {0, kHeight / 2, kHeight - 1}) {
        EXPECT_TRUE(near(image.pixelColor(32, y), paletteColor(5))) << "passing lane 1 at y " << y;
    }
    EXPECT_EQ(image.pixelColor(16, kHeight / 2), paletteColor(0)) << "the node is drawn last";
}

TEST(GraphPainter, RepaintsForAnotherRowObjectOrBackground) {
    const GraphRow a = row(0, 0, {}, {}, {}, 1);
    const GraphRow b = a;
    const GraphPainter first(a, Qt::white);
    EXPECT_FALSE(GraphPainter(a, Qt::white).shouldRepaint(first));
    EXPECT_TRUE(GraphPainter(b, Qt::white).shouldRepaint(first)) << "an equal row in another object";
    EXPECT_TRUE(GraphPainter(a, Qt::black).shouldRepaint(first));
}

}  // namespace
}  // namespace zorvik
