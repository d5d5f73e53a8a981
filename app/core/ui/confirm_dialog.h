#pragma once

#include <QCoroTask>

#include <QString>

class QWidget;

namespace zorvik {

// The confirmation before a destructive action (deleting a key, a branch, a stash):
// a title, a text, the quiet "Cancel" and the confirm button in the error colour,
// which is not the default, so Enter cancels. True only when the confirm button was
// pressed; cancelling or dismissing answers false. The dialog's object name is
// `name`; its title, text and buttons are `parts` + "Title", "Text", "Cancel" and
// "Confirm" (`parts` empty: `name`).
QCoro::Task<bool> confirmDestructive(QWidget* context, QString name, QString title, QString text,
                                     QString confirmLabel, QString parts = {});
// The same dialog; unless `destructive`, the confirm button is the filled main one.
QCoro::Task<bool> confirmAction(QWidget* context, QString name, QString title, QString text, QString confirmLabel,
                                bool destructive, QString parts = {});

}  // namespace zorvik
