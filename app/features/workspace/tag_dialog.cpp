/*
 * Builds the form for creating a tag and returns the user's answer as a future of TagRequest. The
 * constructor places the title above a scroll area holding the target line, name field with its
 * problem label, message field and push checkbox. The Create button runs _submit, which validates
 * the name, fills result_ and accepts. Editing the name hides a shown problem again. showTagDialog
 * opens the self-deleting dialog through openDialogFor and maps anything but an accepted close to
 * std::nullopt.
 */
#include "features/workspace/tag_dialog.h"

#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "core/ui/form_parts.h"
#include "core/ui/growing_text_field.h"
#include "core/ui/elided_label.h"
#include "l10n/localization_scope.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

TagDialog::TagDialog(const std::optional<CommitNode>& commit, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("tagDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.tagDialogTitle());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(12);
    auto* heading = new QLabel(texts.tagDialogTitle(), this);
    heading->setObjectName(QStringLiteral("tagDialogTitle"));
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    outer->addWidget(heading);

    // Scrolls only where the screen is too small for the form.
    auto* scroll = new FittingScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the scroll area, its viewport and the content widget paint no background of their own.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    content->setFixedWidth(420);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);

    // With a commit, the line reads as its localized "on commit" text with the short id, then ": "
    // and the summary; without one, the HEAD text is used.
    const QString target = commit ? texts.tagDialogOnCommit(commit->shortId()) + QStringLiteral(": ") + commit->summary
                                  : texts.tagDialogOnHead();
    auto* targetLine = new ElidedLabel(target, 2, content);  // the summary is the author's text: plain
    targetLine->setObjectName(QStringLiteral("tagDialogTarget"));
    targetLine->setProperty("textStyle", QStringLiteral("bodySmall"));
    targetLine->setProperty("tone", QStringLiteral("variant"));
    form->addWidget(targetLine);
    form->addSpacing(12);

    name_ = new QLineEdit(content);
    name_->setObjectName(QStringLiteral("tagName"));
    name_->setAccessibleName(texts.tagDialogName());
    form->addWidget(formCaption(texts.tagDialogName(), name_, content));
    form->addWidget(name_);
    problem_ = formProblemLine(QStringLiteral("tagNameProblem"), content);
    form->addWidget(problem_);
    form->addSpacing(10);

    message_ = new GrowingTextField(2, 5, content);
    message_->setObjectName(QStringLiteral("tagMessage"));
    message_->setAccessibleName(texts.tagDialogMessage());
    form->addWidget(formCaption(texts.tagDialogMessage(), message_, content));
    form->addWidget(message_);
    form->addSpacing(10);

    push_ = new QCheckBox(texts.tagDialogPush(), content);
    push_->setObjectName(QStringLiteral("tagPush"));
    // Pushing is off until the user opts in.
    push_->setChecked(false);
    form->addWidget(push_);
    form->addStretch(1);
    scroll->setWidget(content);
    // The area is 424 pixels wide, 4 more than the fixed 420-pixel content.
    scroll->setMinimumWidth(420 + 4);
    outer->addWidget(scroll, 1);

    // addFormButtons also supplies the cancel button; only its confirm button is wired here.
    QPushButton* create =
        addFormButtons(outer, this, QStringLiteral("tagCancel"), texts.tagDialogCreate(), QStringLiteral("tagCreate"))
            .confirm;
    connect(create, &QPushButton::clicked, this, &TagDialog::_submit);
    // Enter in the name field presses "Create", the dialog's default button; in the
    // message field it starts a new line.
    connect(name_, &QLineEdit::textEdited, this, [this] {
        // Edits made while no problem is shown do nothing, so the error state is cleared once, on
        // the first edit after a failed submit.
        if (problem_->isHidden()) return;
        problem_->hide();
        markFieldError(name_, false);
    });
    name_->setFocus();
}

void TagDialog::_submit() {
    // For example "  v1.2 " becomes "v1.2", while "   " becomes empty and is refused below.
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        problem_->setText(l10n(this).tagDialogNameMissing());
        problem_->show();
        markFieldError(name_, true);
        // The dialog stays open with the error on the field and focus back in it, so the user can
        // correct the name.
        name_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The message is trimmed too, so a whitespace-only message ends up empty.
    result_ = TagRequest{name, message_->toPlainText().trimmed(), push_->isChecked()};
    accept();
}

QFuture<std::optional<TagRequest>> showTagDialog(QWidget* context, const std::optional<CommitNode>& commit) {
    auto* dialog = new TagDialog(commit, context);
    QFuture<std::optional<TagRequest>> answer = openDialogFor<std::optional<TagRequest>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<TagRequest> {
            if (result != QDialog::Accepted) return std::nullopt;
            return static_cast<TagDialog&>(d).result();
        },
        std::nullopt);
    // Focus is set again after openDialogFor has taken the dialog, on top of the constructor's own
    // setFocus.
    dialog->nameField()->setFocus(Qt::OtherFocusReason);
    return answer;
}

}  // namespace zorvik
