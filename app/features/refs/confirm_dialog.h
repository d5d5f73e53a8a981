#pragma once

#include <QCoroTask>

#include <QString>

class QWidget;

namespace zorvik {

// The confirmation before a destructive ref or stash action: a title, a text, the
// quiet "Cancel" and the confirm button in the error colour. True only when the
// confirm button was pressed; cancelling or dismissing answers false. The object
// names of the dialog and its buttons are `name`, `name` + "Cancel" and `name` +
// "Confirm".
QCoro::Task<bool> confirmDestructive(QWidget* context, QString name, QString title, QString text,
                                     QString confirmLabel);

}  // namespace zorvik
