#pragma once

#include "core/git/git_models.h"

#include <QDialog>
#include <QFuture>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;

namespace zorvik {

class AppLocalizations;
class GrowingTextField;

// What can be done with one commit of the history; the workspace runs the chosen one.
enum class CommitAction { tag, branch, cherryPick, revert, reset, rebaseFrom, reword };

// One entry of a commit's actions menu; a divider carries no action.
struct CommitActionEntry {
    std::optional<CommitAction> value;  // none: the divider
    QString label;
    QString icon;  // Material icon name
    bool enabled = true;

    bool isDivider() const { return !value.has_value(); }
    friend bool operator==(const CommitActionEntry&, const CommitActionEntry&) = default;
};

// The menu entries for `commit` in their order. Without a checked-out branch only
// "tag" and "branch"; a merge commit cannot be cherry-picked or reverted, the
// branch's own HEAD commit has no cherry-pick entry, and only a commit with exactly
// one parent can be reworded or be the start of a rebase.
QList<CommitActionEntry> commitActionEntries(const AppLocalizations& texts, const CommitNode& commit,
                                             const std::optional<QString>& currentBranch);

// Puts `entries` into `menu` (emptied first); choosing an enabled entry calls `chosen`.
void fillCommitActionMenu(QMenu* menu, const QList<CommitActionEntry>& entries,
                          std::function<void(CommitAction)> chosen);

// The entries as a popup menu at `globalPosition`; answers the chosen action, or
// nothing when the menu closed without a choice.
QFuture<std::optional<CommitAction>> showCommitActionMenu(QWidget* context, const QList<CommitActionEntry>& entries,
                                                          const QPoint& globalPosition);

// Chooses how `branch` is reset to a commit: soft, mixed (the start) or hard, which
// warns and turns the confirm button to the error colour.
class ResetDialog : public QDialog {
    Q_OBJECT
public:
    ResetDialog(const QString& branch, const CommitNode& commit, QWidget* parent);

    ResetMode mode() const { return mode_; }
    QRadioButton* row(ResetMode mode) const;
    QLabel* warning() const { return warning_; }
    QPushButton* confirmButton() const { return confirm_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose(ResetMode mode);

    ResetMode mode_ = ResetMode::mixed;
    QList<QRadioButton*> rows_;  // soft, mixed, hard
    QLabel* warning_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// Edits a commit's message; "Change" only while the text is not blank.
class RewordDialog : public QDialog {
    Q_OBJECT
public:
    RewordDialog(const CommitNode& commit, QWidget* parent);

    GrowingTextField* field() const { return field_; }
    QPushButton* changeButton() const { return change_; }
    // The trimmed text.
    QString message() const;

private:
    GrowingTextField* field_;
    QPushButton* change_;
};

// The reset mode chosen for `branch` and `commit`, or nothing when cancelled.
QFuture<std::optional<ResetMode>> showResetDialog(QWidget* context, const QString& branch, const CommitNode& commit);

// The new, trimmed message of `commit`, or nothing when cancelled. An unchanged
// message comes back like any other.
QFuture<std::optional<QString>> showRewordDialog(QWidget* context, const CommitNode& commit);

// Whether `commit` can get a new message by replaying `range` (the commits after its
// first parent up to HEAD, oldest first): the range starts with the commit and, when
// the branch has an upstream (`ahead` given), none of it is on the upstream yet.
bool canRewordCommit(const CommitNode& commit, const QList<CommitNode>& range, std::optional<int> ahead);

}  // namespace zorvik
