#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace zorvik {

// What a view shows in place of its content while it loads: an indicator in the middle.
QWidget* centredProgress(const QString& objectName, QWidget* parent);
// The same with a line of plain text under the indicator, named `textName`.
QWidget* centredProgressWithText(const QString& objectName, const QString& textName, QWidget* parent);

// A label for outside text (paths, names, server messages): shown as plain text,
// never read as markup.
QLabel* plainLabel(const QString& objectName, QWidget* parent);

// What a view shows in place of its content when there is none or it failed: a text
// in the middle, plain and selectable, wrapped.
QLabel* centredMessage(const QString& objectName, QWidget* parent);

}  // namespace zorvik
