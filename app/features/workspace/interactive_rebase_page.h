#pragma once

#include "core/git/git_enums.h"
#include "core/git/git_models.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QFrame>
#include <QWidget>

#include <exception>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace zorvik {

class AppBar;
class ElidedLabel;
class Navigator;

// The plan of an interactive rebase as the user shapes it: one row per commit in
// the order shown, each with its action and its own message text.
struct _RebasePlan {
    struct Row {
        CommitNode commit;
        RebaseAction action = RebaseAction::pick;
        QString message;  // the commit's message as the engine gave it; edited for reword
    };
    QList<Row> rows;
    QStringList loadedOrder;

    static _RebasePlan fromRange(const QList<CommitNode>& range);

    // Takes the row out at `from` and puts it at `to`; false (and nothing moves) when
    // either lies outside the rows.
    bool move(int from, int to);
    // The first row that is not dropped squashes or fixes up into nothing before it.
    bool firstRowInvalid() const;
    // A reworded row's message is blank.
    bool rewordEmpty() const;
    // Some row's action is not pick, or the order differs from the loaded one.
    bool changesSomething() const;
    bool canStart() const;
    // One step per row in the current order; a reword carries the message as typed.
    QList<RebaseStep> steps() const;
};

class _RebaseRowCard;

// Plans an interactive rebase of the current branch over the commits above a base
// commit, oldest first: per commit keep, edit the message, squash, fix up or drop,
// and the order by dragging a row's handle or with Alt+Up and Alt+Down. "Start"
// closes the page with the plan (a QList<RebaseStep> in the navigator's result);
// leaving it otherwise answers nothing. The page rebases nothing itself.
class InteractiveRebasePage : public QWidget {
    Q_OBJECT
public:
    InteractiveRebasePage(QString storedClonePath, QString baseCommitId, QString branch, QWidget* parent = nullptr);

    // Pushes the page onto `navigator` and answers the plan once "Start" closed it, or
    // nothing when the page was left any other way.
    static QCoro::Task<std::optional<QList<RebaseStep>>> open(Navigator* navigator, QString storedClonePath,
                                                              QString baseCommitId, QString branch);
    // The plan a popped page answered, or nothing.
    static std::optional<QList<RebaseStep>> stepsOf(const QVariant& result);

    const _RebasePlan& plan() const { return plan_; }
    bool isLoaded() const { return loaded_; }
    QPushButton* startButton() const { return start_; }
    // The card of the row shown at `index`.
    _RebaseRowCard* card(int index) const;
    int rowCount() const { return int(cards_.size()); }

    // Moves a row (by keyboard or drag); no effect outside the rows.
    void moveRow(int from, int to);
    void setAction(int row, RebaseAction action);

    // Shows one row per commit of the range, oldest first (what loading does once the
    // range arrived).
    void _showRange(const QList<CommitNode>& range);

    // The index of the row that a drag dropped at `y` (in the list's coordinates)
    // lands on.
    int dropIndexAt(int y) const;

signals:
    // The rows or the failure are shown.
    void shown();
    // "Start" may have changed its enabling.
    void planChanged();

private:
    friend class _RebaseRowCard;
    QCoro::Task<> load();
    void refreshRules();
    void _start();
    int indexOf(const QWidget* inside) const;
    void beginDrag(_RebaseRowCard* card, int globalY);
    void dragTo(int globalY);
    void endDrag(bool drop);
    void relinkTabOrder(int first, int last);

    QString storedClonePath_;
    QString baseCommitId_;
    QString branch_;
    _RebasePlan plan_;
    bool loaded_ = false;
    bool started_ = false;
    AppBar* bar_;
    QPushButton* start_;
    QStackedLayout* stack_;
    QWidget* progress_;
    QLabel* failure_;
    QWidget* content_;
    QLabel* hint_;
    QLabel* warning_;
    QLabel* invalid_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QWidget* dropLine_;
    QList<_RebaseRowCard*> cards_;
    QPointer<_RebaseRowCard> dragged_;
    int dropIndex_ = -1;
};

// One row: drag handle, the action chooser, short id and summary, and the message
// field while the action is reword.
class _RebaseRowCard : public QFrame {
    Q_OBJECT
public:
    _RebaseRowCard(InteractiveRebasePage* page, const _RebasePlan::Row& row);

    QWidget* handle() const { return handle_; }
    QPushButton* actionButton() const { return action_; }
    ElidedLabel* summary() const { return summary_; }
    // The message field; null until the row is first reworded.
    QPlainTextEdit* messageField() const { return messageField_; }
    void showAction(RebaseAction action, const QString& message);
    void setDragged(bool dragged);
    void retranslate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseAction();
    void fitMessageField();

    InteractiveRebasePage* page_;
    QWidget* handle_;
    QPushButton* action_;
    QLabel* id_;
    ElidedLabel* summary_;
    QPlainTextEdit* messageField_ = nullptr;
    RebaseAction shown_ = RebaseAction::pick;
};

}  // namespace zorvik
