#pragma once

#include <QDialog>
#include <QFuture>
#include <QString>

#include <optional>

namespace zorvik {

class CommitForm;

// The narrow layout's commit: a dialog around a commit form that closes with the new
// short id once a commit is made, or with nothing when cancelled. Titled "Finish
// merge" while a merge message is given, else "Commit"; its button always reads
// "Commit" and it offers no amend.
class CommitDialog : public QDialog {
    Q_OBJECT
public:
    CommitDialog(QString storedPath, std::optional<QString> mergeMessage, QWidget* parent);

    CommitForm* form() const { return form_; }
    const std::optional<QString>& result() const { return result_; }

    void reject() override;

private:
    CommitForm* form_;
    std::optional<QString> result_;
};

// Opens the dialog window-modal without blocking; answers the short id of the commit
// it made, or nothing.
QFuture<std::optional<QString>> showCommitDialog(QWidget* context, const QString& storedPath,
                                                 const std::optional<QString>& mergeMessage);

}  // namespace zorvik
