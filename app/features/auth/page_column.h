#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace zorvik {

// The layout of the sign-in pages: one column in the middle of a scroll area, at
// most `maximumWidth` pixels wide and as wide as that when there is room. The main
// column is centred vertically; what goes into `below` (messages that come and go)
// hangs under it without moving it, so the buttons stay under the pointer.
struct CentredColumn {
    QWidget* body = nullptr;
    QVBoxLayout* column = nullptr;
    QVBoxLayout* below = nullptr;
};

CentredColumn centredColumn(QWidget* page, QVBoxLayout* pageLayout, int maximumWidth, const QString& objectName);

}  // namespace zorvik
