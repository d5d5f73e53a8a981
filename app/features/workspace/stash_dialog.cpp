/*
 * Shows a fixed-width modal form that asks for an optional stash message and reports the answer as
 * a future. The constructor builds the heading, the labelled line edit and the Cancel/Create row;
 * Create runs _submit, which stores the trimmed text and accepts. showStashDialog hands the dialog
 * to openDialogFor, whose callback turns an accepted close into the stored text and anything else
 * into std::nullopt.
 */
#include "features/workspace/stash_dialog.h"

#include "core/ui/dialog_result.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

StashDialog::StashDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("stashDialog"));
    // The dialog deletes itself once closed, so its result is read inside the openDialogFor
    // callback rather than kept as a pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.stashDialogTitle());
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(8);
    auto* heading = new QLabel(texts.stashDialogTitle(), this);
    heading->setObjectName(QStringLiteral("stashDialogTitle"));
    heading->setWordWrap(true);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    column->addSpacing(6);
    auto* label = new QLabel(texts.stashDialogMessage(), this);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    column->addWidget(label);
    message_ = new QLineEdit(this);
    message_->setObjectName(QStringLiteral("stashMessage"));
    // The buddy lets the label's mnemonic move focus into the field.
    label->setBuddy(message_);
    column->addWidget(message_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(texts.stashDialogCancel(), this);
    cancel->setObjectName(QStringLiteral("stashCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // Only Create stays auto-default, so Enter in the field presses Create and not Cancel.
    cancel->setAutoDefault(false);
    auto* create = new QPushButton(texts.stashDialogCreate(), this);
    create->setObjectName(QStringLiteral("stashCreate"));
    row->addWidget(cancel);
    row->addWidget(create);
    column->addSpacing(12);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, &StashDialog::_submit);
}

void StashDialog::_submit() {
    // An all-space entry becomes an empty string but still counts as an answer, which is distinct
    // from a cancel.
    result_ = message_->text().trimmed();
    accept();
}

QFuture<std::optional<QString>> showStashDialog(QWidget* context) {
    auto* dialog = new StashDialog(context);
    QFuture<std::optional<QString>> answer = openDialogFor<std::optional<QString>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<QString> {
            if (result != QDialog::Accepted) return std::nullopt;
            // An accepted close with an empty message yields an engaged optional holding "", not
            // std::nullopt.
            return static_cast<StashDialog&>(d).result();
        },
        std::nullopt);
    dialog->field()->setFocus(Qt::OtherFocusReason);
    return answer;
}

}  // namespace zorvik
