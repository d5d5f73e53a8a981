#pragma once

#include "core/state/watcher.h"

class QWidget;

namespace zorvik {

// Builds `widget` from the providers it watches, starting at its first show: only
// by then does it have its place in a window, and with it the provider container
// and the language (pages are often built before they are pushed). Also rebuilds
// when the language changes. Answers nothing; the watcher ends with the widget.
void watchWhenPlaced(QWidget* widget, Watcher::Build build);

}  // namespace zorvik
