#pragma once

// The small pieces every form dialog is made of, so that captions, field checks and
// the button row look and behave alike everywhere.

#include <QString>

#include <optional>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace zorvik {

// The caption above a field; its mnemonic moves the focus to `buddy`.
QLabel* formCaption(const QString& text, QWidget* buddy, QWidget* parent);

// The hidden line under a field that names what is wrong with it. Plain text: the
// message may quote what the user typed.
QLabel* formProblemLine(const QString& objectName, QWidget* parent);

// Draws `field` with or without its error frame (the style sheet reads the "error"
// property only when the widget is polished again).
void markFieldError(QWidget* field, bool error);

// Shows `text` in `problem` and marks `field`; none hides the line and clears the mark.
void showFieldProblem(QLabel* problem, QWidget* field, const std::optional<QString>& text);

// The row at the end of a dialog: "Cancel" (rejects the dialog) then the default
// button `confirmText`, both at the right. The caller connects the confirm button.
struct DialogButtons {
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr;
};
DialogButtons addFormButtons(QBoxLayout* column, QDialog* dialog, const QString& cancelName,
                               const QString& confirmText, const QString& confirmName);

}  // namespace zorvik
