#include "core/ui/row_tooltip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace zorvik {

bool showAreaTooltip(QHelpEvent* event, QAbstractItemView* view, const QList<TipArea>& areas) {
    for (const TipArea& area : areas) {
        if (area.text.isEmpty() || !area.rect.contains(event->pos())) continue;
        // A tooltip guesses rich text: the text is handed over escaped.
        QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(area.text, Qt::WhiteSpaceNormal),
                           view->viewport(), area.rect);
        return true;
    }
    QToolTip::hideText();
    event->ignore();
    return false;
}

}  // namespace zorvik
