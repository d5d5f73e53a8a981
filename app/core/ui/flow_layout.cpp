/*
 * Keeps the items and a list of trailing flags side by side; both are appended and removed at the
 * same index. A single arrange pass serves two callers: heightForWidth uses it with apply false to
 * measure the height the rows need at a given width, and setGeometry uses it with apply true to
 * also place every item. Items are packed greedily into rows. Within a row, trailing items at the
 * end are aligned right, the others left, and each item is centred vertically in its row.
 * minimumSize and sizeHint give the two extremes: the widest single item, and everything in one
 * row.
 */
#include "core/ui/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace zorvik {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items taken out one by one; deleting a widget item leaves its widget to the
// widget's parent.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_ << item;
    // Each new item starts non-trailing; the flags must stay as long as items_, because arrange
    // reads trailing_[i] for each item index.
    trailing_ << false;
}

void FlowLayout::addTrailing(QWidget* widget) {
    addWidget(widget);
    // addWidget goes through addItem, so the last flag belongs to this widget.
    trailing_.last() = true;
}

int FlowLayout::count() const {
    return int(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    trailing_.removeAt(index);
    return items_.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const {
    // No expanding direction: the layout never asks for space beyond what its rows need.
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    // The rect's height is irrelevant here, since arrange uses only the area's width and top.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item: everything else wraps.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one row.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // Spacing is added only between shown items, and hidden items are skipped: hints of 50 and
        // 30 with spacing 8 give 88.
        width += hint.width() + (shown++ > 0 ? horizontal_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem* item;
        QSize size;
        bool trailing;
    };
    QList<QList<Placed>> rows(1);
    int x = 0;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        QLayoutItem* item = items_[i];
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
        // A width larger than the area is cut to the area's width, and max(1, …) keeps it positive
        // when the area has zero or negative width: area 200, hint 300 → 200, so the item fills a
        // row of its own.
        size.setWidth(std::min(size.width(), std::max(1, area.width())));
        const int needed = (rows.last().isEmpty() ? 0 : horizontal_) + size.width();
        // A row wraps only when it already holds an item, so no item ever starts a blank row.
        // Width 100, spacing 8, items 60 and 50: after the first, x is 60, the second needs 58,
        // and 118 > 100 starts a new row.
        if (!rows.last().isEmpty() && x + needed > area.width()) {
            rows.append(QList<Placed>());
            x = 0;
        }
        x += (rows.last().isEmpty() ? 0 : horizontal_) + size.width();
        rows.last().append(Placed{item, size, trailing_[i]});
    }
    int y = area.top();
    bool any = false;
    for (const QList<Placed>& row : rows) {
        if (row.isEmpty()) continue;
        any = true;
        int rowHeight = 0;
        for (const Placed& p : row) rowHeight = std::max(rowHeight, p.size.height());
        if (apply) {
            int left = area.left();
            // QRect::right() is left + width - 1, so one is added to get the exclusive right edge.
            int right = area.right() + 1;
            // Trailing items at the end of the row are placed from the right edge leftwards, each
            // followed by one spacing gap.
            for (qsizetype i = row.size() - 1; i >= 0 && row[i].trailing; --i) {
                right -= row[i].size.width();
                // Centred in the row: a row 30 high and an item 20 high put the item 5 below the
                // row's top.
                row[i].item->setGeometry(QRect(QPoint(right, y + (rowHeight - row[i].size.height()) / 2), row[i].size));
                right -= horizontal_;
            }
            // Leading items go left to right until the first trailing one, which the loop above
            // has already placed.
            for (const Placed& p : row) {
                if (p.trailing) break;
                p.item->setGeometry(QRect(QPoint(left, y + (rowHeight - p.size.height()) / 2), p.size));
                left += p.size.width() + horizontal_;
            }
        }
        y += rowHeight + vertical_;
    }
    const QMargins m = contentsMargins();
    // The last row's trailing vertical gap is taken off: two rows 24 high with spacing 4 give 24 +
    // 4 + 24 = 52. With no shown item, only the margins remain.
    return (any ? y - vertical_ - area.top() : 0) + m.top() + m.bottom();
}

}  // namespace zorvik
