#pragma once

class QWidget;

namespace zorvik {

class Watcher;

// Rebuilds `watcher` whenever the language that applies to `widget` changes: when its
// localisation scope switches language, and when the widget is placed into a window
// under another scope than the one it was built under (pages are often built before
// they have a place). Lives as long as the widget.
void followLocalization(QWidget* widget, Watcher* watcher);

}  // namespace zorvik
