/*
 * Records and restores which control inside a region has the focus by walking the window's focus
 * chain. of() stores the focused widget's object name, how many controls with that name come
 * before it, and its index among all tab-focusable controls of the region. restoreIn() first looks
 * for the same name at the same occurrence in the rebuilt region. Failing that, it takes the
 * control at the same overall index, or the last control when there are now fewer.
 */
#include "core/ui/focus_place.h"

#include <QWidget>

#include <algorithm>

namespace zorvik {

namespace {

// The controls of `region` that take the focus by Tab, in tab order.
QList<QWidget*> controlsOf(const QWidget* region) {
    QList<QWidget*> controls;
    // The walk starts after the region and ends when the chain returns to it; widgets outside the
    // region are skipped, and a repeat ends the walk should the chain loop without passing the
    // region.
    for (QWidget* w = region->nextInFocusChain(); w && w != region; w = w->nextInFocusChain()) {
        if (!region->isAncestorOf(w)) continue;
        if (controls.contains(w)) break;
        // Only enabled controls that take Tab focus and are visible within the window count.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(region->window()) && w->isEnabled()) controls << w;
    }
    return controls;
}

}  // namespace

FocusPlace FocusPlace::of(const QWidget* region) {
    FocusPlace place;
    QWidget* focused = region ? region->window()->focusWidget() : nullptr;
    if (!focused || !region->isAncestorOf(focused)) return place;
    const QList<QWidget*> controls = controlsOf(region);
    // A focused widget that is not in the list gets index 0 rather than -1, so the place is still
    // not empty.
    place.overall_ = std::max<int>(0, int(controls.indexOf(focused)));
    place.name_ = focused->objectName();
    place.sameName_ = 0;
    for (QWidget* w : controls) {
        if (w == focused) break;
        // With an empty object name no matches are counted and sameName_ stays 0; restoreIn then
        // uses only the overall index.
        if (!place.name_.isEmpty() && w->objectName() == place.name_) ++place.sameName_;
    }
    return place;
}

bool FocusPlace::restoreIn(QWidget* region) const {
    if (isEmpty() || !region) return false;
    const QList<QWidget*> controls = controlsOf(region);
    if (controls.isEmpty()) return false;
    QWidget* target = nullptr;
    if (!name_.isEmpty()) {
        int seen = 0;
        for (QWidget* w : controls) {
            if (w->objectName() != name_) continue;
            // sameName_ 2 picks the third control with that name; with fewer such controls the
            // loop finds none and falls back below.
            if (seen++ == sameName_) {
                target = w;
                break;
            }
        }
    }
    // overall_ 7 with only 5 controls now picks index 4, the last.
    if (!target) target = controls.at(std::min<int>(overall_, int(controls.size()) - 1));
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

}  // namespace zorvik
