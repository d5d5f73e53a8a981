/*
 * Collects what a new change request needs: source and target branch, title, description, a draft
 * mark and whether to push first. The source starts as the current branch or the first branch, the
 * target as _defaultTarget picks it. Each combo box writes its choice into _source or _target, and
 * Create is enabled only while both hold a value. _submit checks for an empty title and for equal
 * branches, shows the problems under the fields, and otherwise stores result_ and accepts.
 * showNewRequestDialog opens the dialog and answers with that result when accepted, and nullopt
 * otherwise.
 */
#include "features/change_requests/new_request_dialog.h"

#include "core/async/guarded.h"
#include "core/ui/dialog_fit.h"
#include "core/ui/dialog_result.h"
#include "core/ui/form_parts.h"
#include "core/ui/growing_text_field.h"
#include "l10n/localization_scope.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

// Prefers main, then master, then develop, skipping the source; else the first other branch; else
// nullopt. Branches [feature, master, main] with source feature give main; [feature] alone gives
// nullopt, which keeps Create disabled.
std::optional<QString> NewRequestDialog::_defaultTarget(const QStringList& branches,
                                                         const std::optional<QString>& source) {
    for (const char* name : {"main", "master", "develop"}) {
        const QString candidate = QString::fromLatin1(name);
        if (branches.contains(candidate) && candidate != source) return candidate;
    }
    for (const QString& branch : branches) {
        if (branch != source) return branch;
    }
    return std::nullopt;
}

NewRequestDialog::NewRequestDialog(QStringList branches, std::optional<QString> currentBranch, QWidget* parent)
    : QDialog(parent), branches_(std::move(branches)) {
    setObjectName(QStringLiteral("newRequestDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& texts = l10n(parent);
    setWindowTitle(texts.newChangeRequestTitle());
    // The current branch is taken even when it is not among branches_.
    if (currentBranch) {
        _source = currentBranch;
    } else if (!branches_.isEmpty()) {
        _source = branches_.first();
    }
    _target = _defaultTarget(branches_, _source);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(12);
    auto* heading = new QLabel(texts.newChangeRequestTitle(), this);
    heading->setObjectName(QStringLiteral("newRequestHeading"));
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    outer->addWidget(heading);

    // Scrolls only where the screen is too small for the form.
    auto* scroll = new FittingScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    // The form is 420 px wide; the minimum width below is that plus 8.
    content->setFixedWidth(420);
    auto* form = new QVBoxLayout(content);
    // Room for the focus ring around the fields.
    form->setContentsMargins(4, 4, 4, 4);
    form->setSpacing(4);

    from_ = branchField(QStringLiteral("newRequestFrom"), _source, fromProblem_, content);
    form->addWidget(formCaption(texts.newChangeRequestFrom(), from_, content));
    form->addWidget(from_);
    form->addWidget(fromProblem_);
    form->addSpacing(10);
    into_ = branchField(QStringLiteral("newRequestInto"), _target, intoProblem_, content);
    form->addWidget(formCaption(texts.newChangeRequestInto(), into_, content));
    form->addWidget(into_);
    form->addWidget(intoProblem_);
    form->addSpacing(10);

    title_ = new QLineEdit(content);
    title_->setObjectName(QStringLiteral("newRequestTitle"));
    title_->setAccessibleName(texts.newChangeRequestTitleField());
    form->addWidget(formCaption(texts.newChangeRequestTitleField(), title_, content));
    form->addWidget(title_);
    titleProblem_ = formProblemLine(QStringLiteral("newRequestTitleProblem"), content);
    form->addWidget(titleProblem_);
    form->addSpacing(10);

    description_ = new GrowingTextField(3, 6, content);
    description_->setObjectName(QStringLiteral("newRequestDescription"));
    description_->setAccessibleName(texts.newChangeRequestDescription());
    form->addWidget(formCaption(texts.newChangeRequestDescription(), description_, content));
    form->addWidget(description_);
    form->addSpacing(10);

    draft_ = new QCheckBox(texts.newChangeRequestDraft(), content);
    draft_->setObjectName(QStringLiteral("newRequestDraft"));
    form->addWidget(draft_);
    pushFirst_ = new QCheckBox(texts.newChangeRequestPushFirst(), content);
    pushFirst_->setObjectName(QStringLiteral("newRequestPushFirst"));
    // Checked by default, so _create pushes the source branch unless the user unticks it.
    pushFirst_->setChecked(true);
    form->addWidget(pushFirst_);
    form->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumWidth(420 + 8);
    outer->addWidget(scroll, 1);

    create_ = addFormButtons(outer, this, QStringLiteral("newRequestCancel"), texts.newChangeRequestCreate(),
                             QStringLiteral("newRequestCreate"))
                  .confirm;

    connect(create_, &QPushButton::clicked, this, guarded("new request", [this] { _submit(); }));
    // textEdited fires only on user edits; the title problem is hidden as soon as the user types.
    connect(title_, &QLineEdit::textEdited, this, [this] {
        if (!titleProblem_->isHidden()) showFieldProblem(titleProblem_, title_, std::nullopt);
    });
    // Sets Create's starting state from the default branches.
    refreshCreate();
    title_->setFocus();
}

QComboBox* NewRequestDialog::branchField(const QString& objectName, std::optional<QString>& slot, QLabel*& problem,
                                          QWidget* parent) {
    auto* field = new QComboBox(parent);
    field->setObjectName(objectName);
    // Branch names are the repository's text: plain items, never markup.
    field->addItems(branches_);
    // A name missing from branches_ makes indexOf return -1, so the field shows no item while slot
    // keeps the name.
    field->setCurrentIndex(slot ? int(branches_.indexOf(*slot)) : -1);
    problem = formProblemLine(objectName + QStringLiteral("Problem"), parent);
    // slot refers to _source or _target of this dialog; an index of -1 or out of range clears it,
    // and Create is rechecked on every change.
    connect(field, &QComboBox::currentIndexChanged, this, [this, field, &slot](int index) {
        if (index >= 0 && index < branches_.size()) {
            slot = branches_[index];
        } else {
            slot.reset();
        }
        Q_UNUSED(field);
        refreshCreate();
    });
    return field;
}

void NewRequestDialog::refreshCreate() {
    // Equal branches still enable Create; that is checked only in _submit.
    create_->setEnabled(_source.has_value() && _target.has_value());
}

void NewRequestDialog::_submit() {
    // Does nothing while either branch is unset.
    if (!_source || !_target) return;
    const AppLocalizations& texts = l10n(this);
    const QString title = title_->text().trimmed();
    const std::optional<QString> titleProblem =
        title.isEmpty() ? std::optional<QString>(texts.newChangeRequestTitleMissing()) : std::nullopt;
    // The same-branch problem is shown under both fields.
    const std::optional<QString> sameBranch =
        *_source == *_target ? std::optional<QString>(texts.newChangeRequestSameBranch()) : std::nullopt;
    // A nullopt problem hides an earlier message, so fixed fields clear on each submit.
    showFieldProblem(fromProblem_, from_, sameBranch);
    showFieldProblem(intoProblem_, into_, sameBranch);
    showFieldProblem(titleProblem_, title_, titleProblem);
    if (sameBranch || titleProblem) {
        // Focus moves to the title only for a title problem; a branch problem leaves focus where
        // it is.
        if (titleProblem) title_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The description is trimmed like the title; the push-first choice travels beside the request
    // rather than inside it.
    result_ = NewRequest{NewChangeRequest{title, *_source, *_target, description_->toPlainText().trimmed(),
                                           draft_->isChecked()},
                          pushFirst_->isChecked()};
    accept();
}

QFuture<std::optional<NewRequest>> showNewRequestDialog(QWidget* context, const QStringList& branches,
                                                          const std::optional<QString>& currentBranch) {
    auto* dialog = new NewRequestDialog(branches, currentBranch, context);
    QFuture<std::optional<NewRequest>> answer = openDialogFor<std::optional<NewRequest>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<NewRequest> {
            if (result != QDialog::Accepted) return std::nullopt;
            return static_cast<NewRequestDialog&>(d).result();
        },
        std::nullopt);
    dialog->titleField()->setFocus(Qt::OtherFocusReason);
    return answer;
}

}  // namespace zorvik
