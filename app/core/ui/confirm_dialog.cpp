/*
 * Builds a titled yes-or-no dialog from ConfirmOptions and awaits it as a coroutine. The dialog is
 * a child of the context widget, is deleted on close, and goes through openDialog, which fits it,
 * picks its default button and resolves once it finishes or is destroyed. confirmDestructive is
 * confirmAction with the confirm button in the danger variant.
 */
#include "core/ui/confirm_dialog.h"

#include "core/ui/dialog_result.h"
#include "l10n/localization_scope.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace zorvik {

QCoro::Task<bool> confirmAction(QWidget* context, ConfirmOptions options) {
    // The parts' object names grow from `parts`, or from `name` when that is empty; a name
    // "deleteBranch" gives "deleteBranchTitle", "deleteBranchConfirm" and so on.
    const QString parts = options.parts.isEmpty() ? options.name : options.parts;
    const AppLocalizations& texts = l10n(context);
    auto* dialog = new QDialog(context);
    dialog->setObjectName(options.name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(options.title);
    dialog->setFixedWidth(440);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto* heading = new QLabel(options.title, dialog);
    heading->setObjectName(parts + QStringLiteral("Title"));
    heading->setTextFormat(Qt::PlainText);  // may carry a branch or key name
    heading->setWordWrap(true);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    auto* message = new QLabel(options.text, dialog);
    message->setObjectName(parts + QStringLiteral("Text"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // An empty cancelLabel falls back to the localized Cancel text of the context.
    auto* cancel = new QPushButton(options.cancelLabel.isEmpty() ? texts.dialogCancel() : options.cancelLabel, dialog);
    cancel->setObjectName(parts + QStringLiteral("Cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // chooseDefaultButton in openDialog later decides the default and turns auto-default off for
    // every button.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(options.confirmLabel, dialog);
    confirm->setObjectName(parts + QStringLiteral("Confirm"));
    // chooseDefaultButton reads this property: "danger" keeps the confirm button from ever being
    // the default, so Enter then presses Cancel.
    confirm->setProperty("variant", options.destructive ? QStringLiteral("danger") : QStringLiteral("filled"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addSpacing(8);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QFuture<int> answering = openDialog(dialog);
    // A dialog destroyed before it finishes answers Rejected, so this await always resumes, and it
    // yields false in that case.
    const int result = co_await answering;
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> confirmDestructive(QWidget* context, QString name, QString title, QString text,
                                     QString confirmLabel, QString parts) {
    return confirmAction(context, {.name = std::move(name),
                                   .title = std::move(title),
                                   .text = std::move(text),
                                   .confirmLabel = std::move(confirmLabel),
                                   .destructive = true,
                                   .parts = std::move(parts)});
}

}  // namespace zorvik
