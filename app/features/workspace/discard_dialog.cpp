/*
 * Builds and opens the confirmation shown before working-tree changes are discarded. textsFor
 * counts the tracked and untracked changes and picks a singular or plural title and paragraphs.
 * The constructor lays these out under a wrapping heading, followed by Cancel and Discard. ask
 * creates the dialog on the heap, opens it, and answers a future that is true only when it was
 * accepted.
 */
#include "features/workspace/discard_dialog.h"

#include "core/ui/dialog_result.h"
#include "core/ui/wrap_anywhere_label.h"
#include "l10n/localization_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik {

DiscardDialog::Texts DiscardDialog::textsFor(const AppLocalizations& texts, const QList<FileChange>& changes) {
    // Worked example: three changes, one of them untracked, give the plural title for 3, a tracked
    // paragraph for 2, an untracked paragraph for 1, and then the warning.
    const qsizetype n = changes.size();
    qsizetype untracked = 0;
    for (const FileChange& change : changes) {
        if (change.kind == FileChangeKind::untracked) ++untracked;
    }
    const qsizetype tracked = n - untracked;
    Texts result;
    // With a single change the title names its path; front() is reached only when n is 1, so an
    // empty list takes the plural branch instead.
    result.title = n == 1 ? texts.discardOneTitle(changes.front().path) : texts.discardManyTitle(n);
    if (tracked > 0) {
        // For one change only one of the two paragraphs can apply, so the singular texts need no
        // count.
        result.paragraphs << (n == 1 ? texts.discardOneTracked() : texts.discardManyTracked(tracked));
    }
    if (untracked > 0) {
        result.paragraphs << (n == 1 ? texts.discardOneUntracked() : texts.discardManyUntracked(untracked));
    }
    // The warning is always last; the constructor relies on this to set it apart.
    result.paragraphs << texts.discardCannotUndo();
    return result;
}

DiscardDialog::DiscardDialog(QList<FileChange> changes, QWidget* parent)
    : QDialog(parent), changes_(std::move(changes)) {
    setObjectName(QStringLiteral("discardDialog"));
    // The dialog deletes itself when closed, so ask's heap allocation needs no owner.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& l = l10n(parent);
    const Texts texts = textsFor(l, changes_);
    setWindowTitle(texts.title);
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(8);
    // A long path has no blanks to wrap at: the heading breaks it anywhere, so that
    // all of it, the file name last, stays readable within the dialog's width.
    auto* heading = new WrapAnywhereLabel(texts.title, this);
    heading->setObjectName(QStringLiteral("discardTitle"));
    heading->setTextFormat(Qt::PlainText);  // carries a path
    heading->setWordWrap(true);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    for (int i = 0; i < texts.paragraphs.size(); ++i) {
        // The warning stands 12 pixels below the paragraphs before it.
        if (i == texts.paragraphs.size() - 1) column->addSpacing(12 - column->spacing());
        auto* paragraph = new QLabel(texts.paragraphs[i], this);
        paragraph->setObjectName(QStringLiteral("discardText%1").arg(i));
        paragraph->setTextFormat(Qt::PlainText);
        paragraph->setWordWrap(true);
        column->addWidget(paragraph);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(l.discardCancel(), this);
    cancel->setObjectName(QStringLiteral("discardCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // Cancel does not become the default button when it gets the focus.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(l.discardConfirm(), this);
    confirm->setObjectName(QStringLiteral("discardConfirm"));
    confirm->setProperty("variant", QStringLiteral("danger"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addSpacing(12);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QFuture<bool> DiscardDialog::ask(QWidget* context, const QList<FileChange>& changes) {
    auto* dialog = new DiscardDialog(changes, context);
    // Only the Accepted result maps to true; a rejected or closed dialog gives false.
    return openDialogFor<bool>(
        dialog, [](QDialog&, int result) { return result == QDialog::Accepted; }, false);
}

}  // namespace zorvik
