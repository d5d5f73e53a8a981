#pragma once

#include "core/async/busy_gate.h"
#include "core/git/git_models.h"

#include <QFrame>
#include <QFuture>
#include <QHash>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

class AppBar;
struct RefTreeNode;
class GitService;
class Watcher;

// A folder row of the branches page: the folder name with the number of branches
// below it; its rows are built only once it is opened.
class BranchFolder : public QFrame {
    Q_OBJECT
public:
    using Rows = std::function<QList<QWidget*>(QWidget* parent)>;
    BranchFolder(const QString& name, int count, qreal indent, bool expanded, Rows rows, QWidget* parent);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton* header() const { return header_; }

signals:
    void toggled(bool expanded);

private:
    QToolButton* header_;
    QWidget* children_;
    QVBoxLayout* childLayout_;
    Rows rows_;
    bool expanded_ = false;
    bool built_ = false;
};

// The row of one branch; a tap (click, Enter or Space) runs its tap action.
class BranchTile : public QFrame {
    Q_OBJECT
public:
    BranchTile(std::function<void()> tap, QWidget* parent);
    bool isTappable() const { return bool(tap_); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> tap_;
};

// The page "Branches" of one clone: the local branches as a tree of folders, a
// notice when HEAD is detached, and the branches only on the server. A tap switches
// (creating the tracking branch for a server-only one), a row's menu deletes, the
// floating button creates a branch at HEAD. All of it runs through `_run`, one
// operation at a time. Popped with the success message after a switch or creation.
class BranchesPage : public QWidget {
    Q_OBJECT
public:
    explicit BranchesPage(QString storedClonePath, QWidget* parent = nullptr);

    const QString& storedClonePath() const { return storedClonePath_; }
    bool isBusy() const { return busy_; }
    // The opening screen's one hold: every operation takes it first and starts nothing
    // while it is refused; while that screen runs something of its own (setPageBusy)
    // the entries are off.
    void setHoldBusy(BusyGate holdBusy) { holdBusy_ = std::move(holdBusy); }
    void setPageBusy(bool busy);

    using Body = std::function<QFuture<void>(const GitService& git, const QString& folder)>;
    // Makes one row of a group when it is due.
    using RowMaker = std::function<QWidget*(QWidget* parent)>;
    // Runs one operation: busy meanwhile, "Error: " + the described failure as a
    // plain notice, the branch values invalidated whatever the outcome; on success the
    // telemetry event "branch_" + operation and the message, which pops the page with
    // `popOnSuccess`, else shows as a plain notice.
    QCoro::Task<> _run(QString operation, Body body, QString message, bool popOnSuccess, BusyHold hold = {});
    QCoro::Task<> _create();
    QCoro::Task<> _delete(BranchInfo branch);
    void _switchTo(const BranchInfo& branch);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild(Watcher& w);
    void buildList();
    QList<RowMaker> tree(const QList<BranchInfo>& branches, RefKind kind);
    QList<RowMaker> walk(const RefTreeNode& node, const QHash<QString, BranchInfo>& byName, RefKind kind, qreal indent);
    RowMaker leaf(const BranchInfo& branch, const QString& label, RefKind kind, qreal indent);
    QWidget* localTile(const BranchInfo& branch, const QString& label, qreal indent, QWidget* parent);
    QWidget* remoteTile(const BranchInfo& branch, const QString& label, qreal indent, QWidget* parent);
    void setBusy(bool busy);
    bool blocked() const { return busy_ || pageBusy_; }
    void placeButton();

    QString storedClonePath_;
    bool busy_ = false;
    bool pageBusy_ = false;
    BusyGate holdBusy_;
    std::optional<BranchList> list_;
    QHash<QString, bool> open_;  // folder rows opened or closed by the user, by kind and path

    AppBar* bar_;
    QToolButton* refresh_;
    QProgressBar* progress_;
    QStackedLayout* body_;
    QWidget* loading_;
    QLabel* message_;
    QScrollArea* scroll_;
    QPushButton* create_;
};

}  // namespace zorvik
