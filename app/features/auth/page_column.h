#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace zorvik {

// Fills `page` with a scroll area holding one column in the middle, at most
// `maximumWidth` pixels wide and as wide as that when there is room, vertically
// centred; answers the column's layout and the column widget by `column`.
QVBoxLayout* centredColumn(QWidget* page, QVBoxLayout* pageLayout, int maximumWidth, const QString& objectName,
                           QWidget** column);

}  // namespace zorvik
