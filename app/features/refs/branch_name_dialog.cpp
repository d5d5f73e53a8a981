/*
 * Builds the one-field branch-name dialog and the two entry points that open it, one for a new
 * branch and one for a rename. The constructor lays out the title, field, hidden-until-needed
 * problem line, optional help and the Cancel/confirm row. _submit is the only path to accept: it
 * checks the trimmed text with branchNameProblem and either shows the problem or stores result_
 * and accepts. ask opens the dialog through openDialogFor and turns the close result into a future
 * of the name or nothing. The free functions fill in localized texts, and the rename one also
 * drops an unchanged name.
 */
#include "features/refs/branch_name_dialog.h"

#include "core/git/branch_name_problem.h"
#include "core/ui/dialog_result.h"
#include "core/ui/form_parts.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace zorvik {

BranchNameDialog::BranchNameDialog(const QString& title, const QString& confirmLabel, const QString& initialText,
                                     const QString& help, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("branchNameDialog"));
    // The dialog frees itself once closed, so callers get the name through the future that ask
    // returns, not by reading the widget afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setFixedWidth(440);
    // Texts come from the parent's localization scope, so the dialog uses the language of the
    // window it opens over.
    const AppLocalizations& texts = l10n(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(8);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("branchNameTitle"));
    heading->setTextFormat(Qt::PlainText);  // carries a branch name when renaming
    heading->setWordWrap(true);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    column->addSpacing(6);
    auto* label = new QLabel(texts.branchNameLabel(), this);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    column->addWidget(label);
    _name = new QLineEdit(initialText, this);
    _name->setObjectName(QStringLiteral("branchName"));
    _name->setPlaceholderText(texts.branchNameHint());
    label->setBuddy(_name);
    column->addWidget(_name);
    // The textChanged handler below checks whether this line is hidden, so live updates start only
    // after _submit has shown a problem once.
    problem_ = formProblemLine(QStringLiteral("branchNameProblem"), this);
    column->addWidget(problem_);
    if (!help.isEmpty()) {
        auto* helpLine = new QLabel(help, this);
        helpLine->setObjectName(QStringLiteral("branchNameHelp"));
        helpLine->setTextFormat(Qt::PlainText);
        helpLine->setWordWrap(true);
        helpLine->setProperty("textStyle", QStringLiteral("bodySmall"));
        helpLine->setProperty("tone", QStringLiteral("variant"));
        column->addWidget(helpLine);
    }

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(texts.dialogCancel(), this);
    cancel->setObjectName(QStringLiteral("branchNameCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // Without this, a focused Cancel could take Enter as an auto-default button; Enter stays with
    // the confirm button.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(confirmLabel, this);
    confirm->setObjectName(QStringLiteral("branchNameConfirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addSpacing(12);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &BranchNameDialog::_submit);
    // Once a problem shows, it follows the name as it is corrected: a rule that no
    // longer applies does not stay on screen until the next confirmation.
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Each edit re-checks the trimmed text, so the line changes to the next broken rule, or to
        // none, as the user types.
        if (!problem_->isHidden()) showFieldProblem(problem_, _name, branchNameProblem(text.trimmed()));
    });
    // Enter in the field presses the confirm button, the dialog's default one.
    _name->setFocus();
}

void BranchNameDialog::_submit() {
    // Surrounding spaces are dropped before both the check and the result, so "  fix-1 " is
    // checked and returned as "fix-1".
    const QString trimmed = _name->text().trimmed();
    if (const std::optional<QString> problem = branchNameProblem(trimmed)) {
        problem_->setText(*problem);
        problem_->show();
        markFieldError(_name, true);
        return;
    }
    // Stored before accept() so the result callback in ask reads the name once the dialog reports
    // Accepted.
    result_ = trimmed;
    accept();
}

QFuture<std::optional<QString>> BranchNameDialog::ask(QWidget* context, const QString& title,
                                                      const QString& confirmLabel, const QString& initialText,
                                                      const QString& help) {
    auto* dialog = new BranchNameDialog(title, confirmLabel, initialText, help, context);
    QFuture<std::optional<QString>> answer = openDialogFor<std::optional<QString>>(
        dialog,
        [](QDialog& d, int result) -> std::optional<QString> {
            if (result != QDialog::Accepted) return std::nullopt;
            // The cast holds because openDialogFor is given this same BranchNameDialog; a rejected
            // or dismissed dialog answers nothing above.
            return static_cast<BranchNameDialog&>(d).result();
        },
        std::nullopt);
    // Focus and selection are set after opening, so typing replaces the initial text; a rename of
    // "main" starts with "main" selected.
    dialog->field()->setFocus(Qt::OtherFocusReason);
    dialog->field()->selectAll();
    return answer;
}

QFuture<std::optional<QString>> showNewBranchDialog(QWidget* context, const std::optional<QString>& title,
                                                    const std::optional<QString>& atCommit) {
    const AppLocalizations& texts = l10n(context);
    // A new branch starts with an empty field; the help names the start commit only when atCommit
    // is given.
    return BranchNameDialog::ask(context, title.value_or(texts.branchNameNewTitle()), texts.branchNameCreate(),
                                  QString(), atCommit ? texts.branchNameHelpAt(*atCommit) : texts.branchNameHelp());
}

QFuture<std::optional<QString>> showRenameBranchDialog(QWidget* context, const QString& current) {
    const AppLocalizations& texts = l10n(context);
    QFuture<std::optional<QString>> asking =
        // A rename neither creates nor switches: the new branch's help would be wrong.
        BranchNameDialog::ask(context, texts.branchNameRenameTitle(current), texts.branchNameRename(), current, {});
    // ask has already trimmed the name, so entering " main " for the branch "main" matches here
    // and answers nothing, as if cancelled.
    return asking.then([current](const std::optional<QString>& name) -> std::optional<QString> {
        if (name && *name == current) return std::nullopt;
        return name;
    });
}

}  // namespace zorvik
