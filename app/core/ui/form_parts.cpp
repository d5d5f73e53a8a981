/*
 * Helper functions that build the pieces of a form and tag them with dynamic properties
 * ("textStyle", "tone", "variant", "error") for the application's style sheet to read.
 * formProblemLine and showFieldProblem pair a hidden message label with its field, and
 * markFieldError toggles the field's error look. addFormButtons appends a right-aligned Cancel and
 * confirm row to a dialog's column.
 */
#include "core/ui/form_parts.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QBoxLayout>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace zorvik {

QLabel* formCaption(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    label->setBuddy(buddy);
    return label;
}

QLabel* formProblemLine(const QString& objectName, QWidget* parent) {
    auto* problem = new QLabel(parent);
    problem->setObjectName(objectName);
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setProperty("textStyle", QStringLiteral("bodySmall"));
    problem->setProperty("tone", QStringLiteral("error"));
    // Stays hidden until showFieldProblem gives it text.
    problem->hide();
    return problem;
}

void markFieldError(QWidget* field, bool error) {
    field->setProperty("error", error);
    // Unpolish followed by polish makes the style match its property selectors again; changing the
    // property alone leaves the old look in place.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

void showFieldProblem(QLabel* problem, QWidget* field, const std::optional<QString>& text) {
    // An empty optional clears and hides the line; any given text, even an empty string, shows it
    // and marks the field.
    problem->setText(text.value_or(QString()));
    problem->setVisible(text.has_value());
    markFieldError(field, text.has_value());
}

DialogButtons addFormButtons(QBoxLayout* column, QDialog* dialog, const QString& cancelName,
                               const QString& confirmText, const QString& confirmName) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* cancel = new QPushButton(l10n(dialog).dialogCancel(), dialog);
    cancel->setObjectName(cancelName);
    cancel->setProperty("variant", QStringLiteral("text"));
    // Without auto-default, Cancel does not become the default button when it has focus, so Enter
    // keeps triggering the confirm button.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(confirmText, dialog);
    confirm->setObjectName(confirmName);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    // Only Cancel is connected here; the confirm button is returned for the caller to connect.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {cancel, confirm};
}

}  // namespace zorvik
