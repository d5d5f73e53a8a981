#pragma once

#include "features/hosting/change_request.h"

#include <QDialog>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zorvik {

// What the new-request dialog answers.
struct NewRequest {
    NewChangeRequest request;
    bool pushFirst = true;

    bool operator==(const NewRequest&) const = default;
};

// Asks for the branches, title and description of a new change request.
class NewRequestDialog : public QDialog {
    Q_OBJECT
public:
    NewRequestDialog(QStringList branches, std::optional<QString> currentBranch, QWidget* parent);

    const std::optional<NewRequest>& result() const { return result_; }
    const std::optional<QString>& source() const { return _source; }
    const std::optional<QString>& target() const { return _target; }
    QLineEdit* titleField() const { return title_; }

    // The first of "main", "master" and "develop" among the branches that is not the
    // source; else the first other branch; else none.
    static std::optional<QString> _defaultTarget(const QStringList& branches, const std::optional<QString>& source);
    // "Create": checks the form; closes with the request only when it passes.
    void _submit();

private:
    // A drop-down over all branches bound to `slot`, with its problem line under it.
    QComboBox* branchField(const QString& objectName, std::optional<QString>& slot, QLabel*& problem, QWidget* parent);
    void refreshCreate();

    QStringList branches_;
    std::optional<QString> _source;
    std::optional<QString> _target;
    QComboBox* from_;
    QComboBox* into_;
    QLabel* fromProblem_;
    QLabel* intoProblem_;
    QLineEdit* title_;
    QLabel* titleProblem_;
    QPlainTextEdit* description_;
    QCheckBox* draft_;
    QCheckBox* pushFirst_;
    QPushButton* create_;
    std::optional<NewRequest> result_;
};

// Opens the dialog window-modal without blocking; nothing when it was cancelled.
QFuture<std::optional<NewRequest>> showNewRequestDialog(QWidget* context, const QStringList& branches,
                                                          const std::optional<QString>& currentBranch);

}  // namespace zorvik
