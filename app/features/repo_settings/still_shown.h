#pragma once

#include "core/ui/navigator.h"

#include <QWidget>

namespace zorvik {

// Whether a page that awaited something is still shown: it exists and it, or the
// page of its navigator that holds it (the list inside the sign-in gate, say), is
// still on the navigator's stack (a popped page lingers until it is deleted).
// Outside a navigator a page counts as shown while it exists.
inline bool stillShown(QWidget* page) {
    if (!page) return false;
    Navigator* navigator = Navigator::of(page);
    if (!navigator) return true;
    for (QWidget* w = page; w && w != navigator; w = w->parentWidget()) {
        if (navigator->indexOf(w) >= 0) return true;
    }
    return false;
}

}  // namespace zorvik
