/*
 * Wraps a CommitForm in a dialog and reports the commit's id through a future. The constructor
 * fills a CommitFormConfig whose cancel callback rejects the dialog and whose committed callback
 * stores the id in result_ before accepting. showCommitDialog passes openDialogFor a reader of
 * result() with std::nullopt as the default answer, then focuses the message field. reject() does
 * nothing while the form is committing.
 */
#include "features/workspace/commit_dialog.h"

#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "features/workspace/commit_form.h"
#include "l10n/localization_scope.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace zorvik {

CommitDialog::CommitDialog(QString storedPath, std::optional<QString> mergeMessage, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CommitDialog"));
    // Qt deletes the dialog once it closes, so the bare new in showCommitDialog needs no other
    // owner.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    // A given merge message, even an empty one, picks the merge title.
    const QString title = mergeMessage ? texts.commitFormFinishMerge() : texts.commitFormCommit();
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("commitDialogTitle"));
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);

    CommitFormConfig config;
    config.storedPath = std::move(storedPath);
    config.canCommit = true;
    config.isInline = false;
    config.merging = false;
    config.canAmend = false;
    config.lastCommitPushed = false;
    config.mergeMessage = std::move(mergeMessage);
    config.onCancel = [this] { reject(); };
    // result_ is set before accept() so the reader passed to openDialogFor finds the id once the
    // dialog finishes; a cancel leaves it empty.
    config.onCommitted = [this](const QString& id) {
        result_ = id;
        accept();
    };
    auto* area = new FittingScrollArea(this);
    area->setObjectName(QStringLiteral("commitDialogScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFixedWidth(440);
    form_ = new CommitForm(std::move(config), area);
    // The dialog's own surface behind the fields, not the page's.
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    form_->setStyleSheet(QStringLiteral("QWidget#CommitForm { background: transparent; }"));
    area->setWidget(form_);
    column->addWidget(area);
}

void CommitDialog::reject() {
    // Escape or the window's close button while a commit runs would leave its result
    // without a receiver; the form's own "Cancel" is disabled then as well. A
    // suggestion is dropped with the form.
    if (form_->isCommitting()) return;
    QDialog::reject();
}

QFuture<std::optional<QString>> showCommitDialog(QWidget* context, const QString& storedPath,
                                                 const std::optional<QString>& mergeMessage) {
    auto* dialog = new CommitDialog(storedPath, mergeMessage, context);
    QFuture<std::optional<QString>> answer = openDialogFor<std::optional<QString>>(
        dialog, [](QDialog& d, int) { return static_cast<CommitDialog&>(d).result(); }, std::nullopt);
    dialog->form()->messageField()->setFocus(Qt::OtherFocusReason);
    return answer;
}

}  // namespace zorvik
