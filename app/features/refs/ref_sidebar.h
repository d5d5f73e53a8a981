#pragma once

#include "core/git/git_models.h"
#include "features/refs/ref_tree.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QStackedLayout;

namespace zorvik {

class AppLocalizations;
class Watcher;

// What the workspace lets the sidebar start. onCompare is required; every other
// action that is absent is not offered. The workspace passes all of them while idle
// and only onCompare while busy.
struct RefSidebarActions {
    using RefAction = std::function<void(const CommitRef&)>;
    RefAction onCheckout;
    std::function<void()> onNewBranch;
    RefAction onRename;
    RefAction onDelete;
    RefAction onDeleteTag;
    RefAction onMerge;
    RefAction onCompare;
    RefAction onRebase;
    RefAction onUpdate;
    RefAction onPush;
    RefAction onDeleteRemote;
    RefAction onPushTag;
    // An operation runs and the actions above that start one are absent: their
    // buttons keep their places, disabled, so nothing beside them moves.
    bool busy = false;
};

// One entry of a ref's "More actions" menu.
struct MenuEntry {
    QString icon;
    QString label;
    std::function<void()> action;
};

// The ahead and behind counts of a local branch beside its row.
struct SyncBadge {
    int ahead = 0;
    int behind = 0;

    // "↑ 2 ahead · ↓ 1 behind", each part only when above 0.
    QString tooltip(const AppLocalizations& texts) const;
};

// The rows of the sidebar's list.
struct AllTile {};
struct Group {
    QString identity;  // title + "-" + the searching flag
    QString icon;
    QString title;
    int count = 0;
    bool newBranchButton = false;  // the "Branches" group's trailing button
    bool expanded = false;
};
struct FolderTile {
    QString identity;  // "folder:" + group key + ":" + node path + ":" + the searching flag
    QString name;
    int count = 0;
    int depth = 0;
    bool expanded = false;
};
struct RefTile {
    CommitRef ref;
    std::optional<BranchInfo> details;  // local branches only
    QString label;
    int depth = 0;
    bool selected = false;
};
using SidebarRow = std::variant<AllTile, Group, FolderTile, RefTile>;

class RefList;

// The left pane of the workspace's wide layout: every ref of one clone in groups
// (local branches, one group per remote, tags) as folder trees, a search field on
// top, the stash panel in a last group and the workspace's footer below. Tapping a
// ref filters the history to it; each ref row offers the actions of its kind.
class RefSidebar : public QWidget {
    Q_OBJECT
public:
    RefSidebar(QWidget* stashPanel, QString storedClonePath, QSet<QString> selectedRefs,
               std::function<void(const QSet<QString>&)> onFilter, RefSidebarActions actions, QWidget* footer,
               QWidget* parent = nullptr);
    ~RefSidebar() override;

    // The workspace's inputs that change while the sidebar lives.
    void setSelectedRefs(QSet<QString> selectedRefs);
    void setActions(RefSidebarActions actions);

    const QString& storedClonePath() const { return storedClonePath_; }
    QLineEdit* searchField() const { return search_; }
    RefList* list() const { return list_; }
    // The rows shown, top to bottom (empty while a message or no list is shown).
    const std::vector<SidebarRow>& rows() const { return rows_; }
    // The text in place of the list ("Nothing found.", "No branches yet.", the
    // failure), or empty.
    QString message() const;
    bool isLoading() const;
    // How many times the rows were computed (benchmarks and tests).
    int builds() const { return builds_; }

    // The "More actions" entries of a ref, in their fixed order.
    QList<MenuEntry> _menuFor(const CommitRef& ref) const;
    // The tap on a row: a group or folder opens or closes, a ref filters.
    void _tap(int row);
    // Opens the "More actions" menu of a ref row without blocking; null without entries.
    QMenu* _openMenu(int row, const QPoint& globalPosition);
    void _toggle(const CommitRef& ref);

    // The row's action buttons at its end, left to right.
    enum class Button { newBranch, checkOut, deleteTag, more };
    QList<Button> _buttonsOf(int row) const;
    void _press(int row, Button button);
    std::optional<SyncBadge> _badgeOf(int row) const;
    // What a row shows (the ref, the folder, the group), kept across rebuilds; empty
    // for none.
    QString _rowKey(int row) const;

signals:
    // Refs of the filter are gone from the repository (deleted, renamed, here or by
    // another program): the filter that is left, which the workspace takes over without
    // leaving the mode it is in.
    void filterRefsVanished(const QSet<QString>& kept);

private:
    friend class RefList;
    void rebuild(Watcher& w);
    void _buildList();
    void addTree(const QString& groupKey, const RefTreeNode& node, bool searching, int depth);
    bool expanded(const QString& identity, bool initially) const;

    QString storedClonePath_;
    QSet<QString> selectedRefs_;
    std::function<void(const QSet<QString>&)> onFilter_;
    RefSidebarActions actions_;

    // From the providers.
    enum class State { loading, failed, ready } state_ = State::loading;
    QString failure_;
    QList<CommitRef> refs_;
    QList<QString> lowerNames_;  // per ref, its short name lower-cased
    QHash<QString, BranchInfo> details_;
    int stashCount_ = 0;
    std::optional<QString> current_;

    QHash<QString, bool> openState_;  // by row identity
    bool searching_ = false;
    std::vector<SidebarRow> rows_;
    int builds_ = 0;

    QLineEdit* search_;
    QStackedLayout* area_;
    QWidget* loadingView_;
    QLabel* messageView_;
    QScrollArea* scroll_;
    RefList* list_;
    QPointer<QWidget> stashPanel_;
};

// The painted rows of the sidebar: only the rows in view are drawn, so thousands of
// refs cost nothing until they are scrolled to. Keyboard: arrows move, Enter or
// Space taps (or presses the focused button), Right and Left open and close groups
// and folders or move between a ref row's buttons, the menu key opens "More
// actions".
class RefList : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 34;
    static constexpr int buttonWidth = 30;

    explicit RefList(RefSidebar& sidebar, QWidget* parent);

    void rowsChanged();
    int currentRow() const { return current_; }
    void setCurrentRow(int row);
    // Where a row and its parts lie, in this widget's coordinates.
    QRect rowRect(int row) const;
    QRect buttonRect(int row, RefSidebar::Button button) const;
    // Null when the row has no counts or its name leaves them no room.
    QRect badgeRect(int row) const;
    QRect labelRect(int row) const;
    // The counts as the badge shows them whole: "↑2 ↓1".
    static QString badgeText(const SyncBadge& badge);
    // The font of the row's name.
    QFont labelFont(int row) const;
    int rowAt(int y) const;

    QSize sizeHint() const override;

signals:
    // The current row moved; the scroll area brings it into view.
    void currentMoved(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Trailing {
        RefSidebar::Button button;
        QRect rect;
    };
    QList<Trailing> trailing(int row) const;
    int indentOf(int row) const;
    void paintRow(QPainter& painter, int row);
    void moveTo(int row);

    // What the current row shows: the keyboard stays on it when the rows change
    // around it (a switch moves HEAD, folders open or close).
    void rememberCurrent();

    RefSidebar& sidebar_;
    int current_ = -1;
    QString currentKey_;
    int part_ = 0;  // 0: the row itself; n: its n-th button
    int hover_ = -1;
};

}  // namespace zorvik
