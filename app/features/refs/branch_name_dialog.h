#pragma once

#include <QDialog>
#include <QFuture>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace zorvik {

// The one-field dialog through which the name of a new branch, or the new name of a
// branch, is entered. Confirming (the button or Enter) checks the trimmed text with
// branchNameProblem: a problem is shown under the field and the dialog stays;
// otherwise it closes with the trimmed text. "Cancel" closes with nothing.
class BranchNameDialog : public QDialog {
    Q_OBJECT
public:
    // `help`, under the field, says where a new branch starts; none when renaming.
    BranchNameDialog(const QString& title, const QString& confirmLabel, const QString& initialText,
                      const QString& help, QWidget* parent);

    // The trimmed name once accepted.
    const QString& result() const { return result_; }
    QLineEdit* field() const { return _name; }

    // Opens the dialog window-modal without blocking; answers the trimmed name or
    // nothing.
    static QFuture<std::optional<QString>> ask(QWidget* context, const QString& title, const QString& confirmLabel,
                                               const QString& initialText, const QString& help);

    void _submit();

private:
    QLineEdit* _name;
    QLabel* problem_;
    QString result_;
};

// The name of a new branch (trimmed and valid), or nothing when cancelled; titled
// "New branch" unless a title is given. `atCommit`, the short id of the commit the
// branch will start at when that is not the current one, is named in the help.
QFuture<std::optional<QString>> showNewBranchDialog(QWidget* context, const std::optional<QString>& title = {},
                                                    const std::optional<QString>& atCommit = {});

// A new name for `current`, or nothing when cancelled or when the entered name is
// the current one.
QFuture<std::optional<QString>> showRenameBranchDialog(QWidget* context, const QString& current);

}  // namespace zorvik
