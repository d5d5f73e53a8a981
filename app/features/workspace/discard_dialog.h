#pragma once

#include "core/git/git_models.h"

#include <QDialog>
#include <QFuture>
#include <QList>
#include <QStringList>

namespace zorvik {

class AppLocalizations;

// The confirmation before working-tree changes are thrown away: what happens to the
// tracked files and to the new ones, that it cannot be undone, "Cancel" and
// "Discard" in the error colour. Paths are shown as plain text.
class DiscardDialog : public QDialog {
    Q_OBJECT
public:
    DiscardDialog(QList<FileChange> changes, QWidget* parent);

    // The title and the paragraphs that the dialog shows for `changes`.
    struct Texts {
        QString title;
        QStringList paragraphs;  // tracked, untracked (each only when it applies), then the warning
    };
    static Texts textsFor(const AppLocalizations& texts, const QList<FileChange>& changes);

    // Opens the dialog window-modal without blocking; true only for "Discard".
    static QFuture<bool> ask(QWidget* context, const QList<FileChange>& changes);

private:
    QList<FileChange> changes_;
};

}  // namespace zorvik
