#pragma once

class QWidget;

namespace zorvik {

// Keys and clicks reach only what the user aimed them at.
//
// A window under an open modal dialog takes no shortcut. The toolkit keeps key
// presses from such a window but still dispatches its shortcuts whenever it is the
// active window, which it becomes when the dialog loses activation (a click outside
// it, its own button double-clicked): Escape would then close the page behind the
// dialog, and the dialog with it, losing what was typed into it.
//
// The second press of a double-click acts only where the first one landed. When the
// first click closes its page, dialog or menu, the toolkit hands the second one (as a
// double-click, which a button takes for a press) to whatever now lies under the
// pointer: a control the user never saw.
//
// Installed once for the application; later calls do nothing.
void keepInputWhereItIsAimed();

// Whether an open modal dialog blocks `widget`'s window.
bool blockedByModal(const QWidget* widget);

}  // namespace zorvik
