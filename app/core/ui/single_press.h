#pragma once

class QWidget;

namespace zorvik {

// A double-click on a control of `scope` acts once. The toolkit turns the second press
// of a double-click into another press; an operation that ends before it arrives has
// already moved or replaced what was under the pointer, so that press would act a
// second time, or on the control that took the first one's place. Text fields and
// text views keep their double-click (a word is selected). Lasts as long as `scope`.
void actOncePerDoubleClick(QWidget* scope);

}  // namespace zorvik
