#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QAbstractItemView;
class QHelpEvent;

namespace zorvik {

// A part of a painted row that has a tooltip of its own, in viewport coordinates.
struct TipArea {
    QRect rect;
    QString text;
};

// A delegate's tooltip: the text of the first area under the pointer that has one,
// shown as plain text (names and messages never turn into markup) for as long as the
// pointer stays in that area. Without such an area the tooltip goes and the event is
// ignored. Answers whether a tooltip shows.
bool showAreaTooltip(QHelpEvent* event, QAbstractItemView* view, const QList<TipArea>& areas);

}  // namespace zorvik
