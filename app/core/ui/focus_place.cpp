#include "core/ui/focus_place.h"

#include <QWidget>

#include <algorithm>

namespace zorvik {

namespace {

// The controls of `part` that take the focus by Tab, in tab order.
QList<QWidget*> controlsOf(const QWidget* part) {
    QList<QWidget*> controls;
    for (QWidget* w = part->nextInFocusChain(); w && w != part; w = w->nextInFocusChain()) {
        if (!part->isAncestorOf(w)) continue;
        if (controls.contains(w)) break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(part->window()) && w->isEnabled()) controls << w;
    }
    return controls;
}

}  // namespace

FocusPlace FocusPlace::of(const QWidget* part) {
    FocusPlace place;
    QWidget* focused = part ? part->window()->focusWidget() : nullptr;
    if (!focused || !part->isAncestorOf(focused)) return place;
    const QList<QWidget*> controls = controlsOf(part);
    place.overall_ = std::max<int>(0, int(controls.indexOf(focused)));
    place.name_ = focused->objectName();
    place.sameName_ = 0;
    for (QWidget* w : controls) {
        if (w == focused) break;
        if (!place.name_.isEmpty() && w->objectName() == place.name_) ++place.sameName_;
    }
    return place;
}

bool FocusPlace::restoreIn(QWidget* part) const {
    if (isEmpty() || !part) return false;
    const QList<QWidget*> controls = controlsOf(part);
    if (controls.isEmpty()) return false;
    QWidget* target = nullptr;
    if (!name_.isEmpty()) {
        int seen = 0;
        for (QWidget* w : controls) {
            if (w->objectName() != name_) continue;
            if (seen++ == sameName_) {
                target = w;
                break;
            }
        }
    }
    if (!target) target = controls.at(std::min<int>(overall_, int(controls.size()) - 1));
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

}  // namespace zorvik
