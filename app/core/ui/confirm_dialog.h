#pragma once

#include <QCoroTask>

#include <QString>

class QWidget;

namespace zorvik {

// A question with a quiet refusing button and a confirm button: true only when the
// confirm button was pressed; the refusing button or dismissing answers false. The
// dialog's object name is `name`; its title, text and buttons are `parts` + "Title",
// "Text", "Cancel" and "Confirm" (`parts` empty: `name`).
struct ConfirmOptions {
    QString name;
    QString title;
    QString text;
    QString confirmLabel;
    QString cancelLabel;  // empty: "Cancel"
    bool destructive = false;  // the confirm button in the error colour, never the default
    QString parts;
};
QCoro::Task<bool> confirmAction(QWidget* context, ConfirmOptions options);

// The confirmation before a destructive action (deleting a key, a branch, a stash):
// a title, a text, the quiet "Cancel" and the confirm button in the error colour,
// which is not the default, so Enter cancels. True only when the confirm button was
// pressed; cancelling or dismissing answers false. The dialog's object name is
// `name`; its title, text and buttons are `parts` + "Title", "Text", "Cancel" and
// "Confirm" (`parts` empty: `name`).
QCoro::Task<bool> confirmDestructive(QWidget* context, QString name, QString title, QString text,
                                     QString confirmLabel, QString parts = {});

}  // namespace zorvik
