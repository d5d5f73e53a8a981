#pragma once

#include "core/ui/navigator.h"

#include <QWidget>

namespace zorvik {

// Whether a page that awaited something is still shown: it exists and is still on
// its navigator's stack (a popped page lingers until it is deleted). Outside a
// navigator a page counts as shown while it exists.
inline bool stillShown(QWidget* page) {
    if (!page) return false;
    Navigator* navigator = Navigator::of(page);
    return !navigator || navigator->indexOf(page) >= 0;
}

}  // namespace zorvik
