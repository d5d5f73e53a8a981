/*
 * Lays out and paints a plain-text label with QTextLayout, so that a word too long for the width
 * breaks anywhere instead of running past the edge. layOut is the single place where the text is
 * broken into lines. heightForWidth, lineCount and paintEvent each run it on a fresh layout at the
 * width they need. sizeHint instead measures one unbroken line to choose a preferred width.
 */
#include "core/ui/wrap_anywhere_label.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace zorvik {

namespace {

// The width a label asks for before it wraps, as a word-wrapped label does.
constexpr int kPreferredWidthInCharacters = 40;

}  // namespace

WrapAnywhereLabel::WrapAnywhereLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Plain text is required because layOut lays out text() as given, so any markup would be drawn
    // as characters.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    // Height-for-width lets a layout ask heightForWidth for the height the text needs at the width
    // it assigns.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal WrapAnywhereLabel::layOut(QTextLayout& layout, qreal width) const {
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width is clamped to 1 pixel, so a width eaten up by the margins still yields lines
        // instead of a zero or negative width.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrapAnywhereLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // The inner width removes the contents margins and margin() on both sides, the same box that
    // paintEvent and lineCount lay out in.
    const int inner = width - margins.left() - margins.right() - 2 * margin();
    QTextLayout layout;
    return int(std::ceil(layOut(layout, inner))) + margins.top() + margins.bottom() + 2 * margin();
}

QSize WrapAnywhereLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    QTextLayout single;
    single.setText(text());
    single.setFont(font());
    single.beginLayout();
    QTextLine line = single.createLine();
    // An empty text yields no valid line and therefore a natural width of 0.
    const int natural = line.isValid() ? int(std::ceil(line.naturalTextWidth())) : 0;
    single.endLayout();
    // Example: a natural width of 300 px with a 7 px average character width is capped at 280 px;
    // the margins are then added, and the height is computed at that width.
    const int width =
        std::min(natural, fontMetrics().averageCharWidth() * kPreferredWidthInCharacters) + extra;
    return {width, heightForWidth(width)};
}

QSize WrapAnywhereLabel::minimumSizeHint() const {
    // Any width will do: the text breaks wherever it must. The height follows the
    // width the layout gives (heightForWidth); the least is one line.
    const QMargins margins = contentsMargins();
    // maxWidth is the widest glyph of the font, so at this width any single character still fits
    // on a line.
    return {fontMetrics().maxWidth() + margins.left() + margins.right() + 2 * margin(),
            fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

int WrapAnywhereLabel::lineCount() const {
    QTextLayout layout;
    const QRect box = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    layOut(layout, box.width());
    return layout.lineCount();
}

void WrapAnywhereLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect box = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout;
    const qreal height = layOut(layout, box.width());
    qreal top = box.top();
    // Centring and bottom alignment shift the block by the space left over; when the text is
    // taller than the box, that shift is negative.
    if (alignment() & Qt::AlignVCenter) top += (box.height() - height) / 2;
    if (alignment() & Qt::AlignBottom) top += box.height() - height;
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, QPointF(box.left(), top));
}

}  // namespace zorvik
