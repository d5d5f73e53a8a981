#pragma once

#include "core/git/git_enums.h"
#include "core/git/git_models.h"

#include <QCoroTask>

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;

namespace zorvik {

class AppBar;
class Navigator;

// The plan of an interactive rebase as the user shapes it: one row per commit in
// the order shown, each with its action and its own message text.
struct RebasePlan {
    struct Row {
        CommitNode commit;
        RebaseAction action = RebaseAction::pick;
        QString message;  // the commit's message as the engine gave it; edited for reword
    };
    QList<Row> rows;
    QStringList loadedOrder;

    static RebasePlan fromRange(const QList<CommitNode>& range);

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

class InteractiveRebasePage;

// The rows of the page's plan for its list.
class RebaseListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { actionRole = Qt::UserRole + 1, shortIdRole, summaryRole, messageRole };

    explicit RebaseListModel(RebasePlan& plan, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: short id, two blanks and the summary; font: the summary's (struck
    // through for drop).
    QVariant data(const QModelIndex& index, int role) const override;

    void resetRows();
    void moveRow(int from, int to);
    void rowChanged(int row);

private:
    RebasePlan& plan_;
};

// Paints one row as a card: drag handle, the action as a chip with a drop-down
// arrow, short id and summary in at most two lines; a reworded row holds its message
// field (a persistent editor) below.
class RebaseRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RebaseRowDelegate(InteractiveRebasePage* page);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The parts of a row whose card fills `rect`.
    static QRect cardRect(const QRect& rect);
    static QRect handleRect(const QRect& rect);
    QRect chipRect(const QRect& rect, const QString& label) const;
    static constexpr int rowHeight = 64;
    static constexpr int editorHeight = 118;

    // Lets the view lay its rows out again (a row changed its height).
    void relayout(const QModelIndex& index) { emit sizeHintChanged(index); }

private:
    InteractiveRebasePage* page_;
};

// The list: the keyboard moves the current row (Up, Down), Space or Enter opens its
// action menu, Alt+Up and Alt+Down move it; a press on a handle drags its row.
class RebaseListView : public QListView {
    Q_OBJECT
public:
    explicit RebaseListView(InteractiveRebasePage* page);
    // Where a dragged row would land (-1 while nothing is dragged).
    int dropIndex() const { return dragging_ ? dropIndex_ : -1; }
    bool isDragging() const { return dragging_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // A second quick press (a double click) on a chip or handle acts like the first.
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void dragTo(int y);

    InteractiveRebasePage* page_;
    int pressRow_ = -1;
    int pressY_ = 0;
    bool dragging_ = false;
    int dropIndex_ = -1;
};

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

    const RebasePlan& plan() const { return plan_; }
    bool isLoaded() const { return loaded_; }
    QPushButton* startButton() const { return start_; }
    RebaseListView* list() const { return list_; }
    RebaseListModel* model() const { return model_; }
    int rowCount() const { return int(plan_.rows.size()); }
    // In the list's viewport: a row's drag handle and its action chip.
    QRect handleRect(int row) const;
    QRect actionRect(int row) const;
    // A reworded row's message field; null for other rows.
    QPlainTextEdit* messageField(int row) const;
    // The row a key arriving at `receiver` acts on: that of a message field, or the
    // list's current one; -1 for anything else.
    int rowOf(const QObject* receiver) const;

    // Shows one row per commit of the range, oldest first (what loading does once the
    // range arrived).
    void _showRange(const QList<CommitNode>& range);
    // Moves a row (by keyboard or drag); no effect outside the rows.
    void moveRow(int from, int to);
    void setAction(int row, RebaseAction action);
    // Opens the menu of the five actions under a row's chip.
    void chooseAction(int row);
    // A message field's text changed.
    void setMessage(int row, const QString& text);

signals:
    // The rows or the failure are shown.
    void shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> load();
    void refreshRules();
    void _start();

    QString storedClonePath_;
    QString baseCommitId_;
    QString branch_;
    RebasePlan plan_;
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
    RebaseListModel* model_;
    RebaseRowDelegate* delegate_;
    RebaseListView* list_;
};

}  // namespace zorvik
