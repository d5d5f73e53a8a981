#pragma once

#include "core/git/git_models.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;

namespace zorvik {

class AppLocalizations;
class KeyboardList;

// What the lists show; the page hands a new one over whenever its state changes.
struct ChangeListState {
    RepoStatus status;
    bool busy = false;
    bool dragging = false;
    // The change whose diff the wide page shows (matched by path and staged flag).
    std::optional<FileChange> selected;
};

// What the lists' controls start; an empty callback leaves its control disabled.
struct ChangeListActions {
    std::function<void(const FileChange&)> openDiff;
    std::function<void(const FileChange&)> openConflict;
    std::function<void(const FileChange&)> stage;
    std::function<void(const FileChange&)> unstage;
    std::function<void(const QList<FileChange>&)> stageAll;
    std::function<void(const QList<FileChange>&)> unstageAll;
    std::function<void(const QList<FileChange>&)> discard;
    std::function<void(const FileChange&)> toggleWholeFile;
    // A drag of a row started (true) or ended in any way (false).
    std::function<void(bool)> setDragging;
    // A press or key that would have changed something was refused while busy.
    std::function<void()> refusedWhileBusy;
};

// ---- drag data ---------------------------------------------------------------------

// The private type of a dragged change row: path, staged flag, kind and the token of
// the drag that carries it. Only a drag that this list started, while it runs, is
// accepted, so data of the same shape from another page or program changes nothing.
inline constexpr const char* changeMimeType = "application/x-zorvik-change";

struct DraggedChange {
    FileChange change;
    QByteArray token;
};

// The drag's data for `change` (the caller owns it).
QMimeData* makeChangeDragData(const FileChange& change, const QByteArray& token);
// What a drag carries, or nothing for data of another type or a malformed one.
std::optional<DraggedChange> readChangeDragData(const QMimeData* data);

// ---- model -------------------------------------------------------------------------

// The sections' rows in one flat list, from a status, kept by identity across
// reloads (rows come and go in place, so scroll position and hover survive).
class ChangeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind {
        card,             // narrow only: the branch card (a widget laid over the row)
        banner,           // the banners' place (a widget laid over the row), when given
        conflictsHeader,
        conflict,
        stagedHeader,
        staged,
        stagedHint,       // the staged section is empty during a drag
        notStagedHeader,
        notStaged,
        notStagedHint,
        gap,
    };
    struct Item {
        Kind kind = Kind::gap;
        FileChange change;  // change rows
        int count = 0;      // headers: rows in the section

        friend bool operator==(const Item&, const Item&) = default;
    };

    explicit ChangeListModel(QObject* parent = nullptr);

    // Builds the rows for `state`; `card` and `banner` add their rows.
    void setState(const ChangeListState& state, bool card, bool banner);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Item& item(int row) const { return items_[row]; }
    const QList<Item>& items() const { return items_; }

    const QList<FileChange>& conflicts() const { return conflicts_; }
    const QList<FileChange>& stagedList() const { return staged_; }
    const QList<FileChange>& notStagedList() const { return notStaged_; }
    // Staged rows, then not-staged rows: the order the keyboard walks.
    QList<FileChange> keyboardOrder() const { return staged_ + notStaged_; }
    // The row of a change in its section (by path and staged flag), -1 when absent.
    int rowOf(const FileChange& change) const;
    // The rows of a section's zone: header, rows or hint. Empty when absent.
    std::pair<int, int> zoneRows(bool staged) const;

    static bool isChange(Kind kind) { return kind == Kind::staged || kind == Kind::notStaged; }

private:
    QList<Item> items_;
    QList<FileChange> conflicts_, staged_, notStaged_;
    // What the rows were built from, so that a state with the same changes keeps them.
    bool built_ = false;
    QList<FileChange> builtFrom_;
    bool builtDragging_ = false;
    bool builtCard_ = false;
    bool builtBanner_ = false;
};

// ---- view --------------------------------------------------------------------------

// The parts of a row that react to the pointer.
enum class RowPart { none, row, action, discard, headerAction };

class ChangeListView;
class PaintedButtonKey;

// Paints every row kind: badges and paths as the shared widgets do, the row buttons
// with their hover, press and disabled states.
class ChangeListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int changeHeight = 40;
    static constexpr int conflictHeight = 56;
    static constexpr int headerHeight = 44;
    static constexpr int headerLineHeight = 34;
    static constexpr int hintHeight = 48;
    static constexpr int buttonSide = 32;

    explicit ChangeListDelegate(ChangeListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the parts of a row lie in a row rectangle.
    QRect actionRect(const QRect& row) const;
    QRect discardRect(const QRect& row) const;
    // The mark of a change row whose file may not be read; empty for any other row.
    QRect unreadableMarkRect(int row, const QRect& rect) const;
    // The header's action buttons (labels in order) for a header row; the room of a
    // button labelled `keepFree` stays free at the row's end.
    QList<QRect> headerActionRects(const QRect& row, const QStringList& labels, const QString& keepFree = {}) const;
    int headerHeightFor(int width, const QStringList& labels, const QString& keepFree = {}) const;

private:
    void paintButton(QPainter* painter, const QRect& box, const QString& icon, bool enabled, bool hovered,
                     bool pressed, const QPalette& palette) const;

    ChangeListView* view_;
};

class ChangeListView : public QListView {
    Q_OBJECT
public:
    ChangeListView(bool wide, QWidget* parent);

    ChangeListModel* listModel() const { return model_; }
    bool wide() const { return wide_; }
    const ChangeListState& state() const { return state_; }
    ChangeListActions& actions() { return actions_; }

    void setState(const ChangeListState& state, QWidget* card, QWidget* banner);
    QWidget* card() const { return card_; }
    QWidget* banner() const { return banner_; }

    // The header actions of a header row, with their labels and what they run.
    struct HeaderAction {
        QString label;
        std::function<void()> run;  // empty: disabled
    };
    QList<HeaderAction> headerActions(int row) const;
    // The label of the button whose room a header row leaves free at its end: the
    // staged header keeps the not-staged header's "Discard all" room empty.
    QString headerKeepFree(int row) const;
    // The tooltip of a row part.
    QString tooltipFor(int row, RowPart part) const;
    // Which part of which row lies under a viewport position (header actions: `which`).
    struct Hit {
        int row = -1;
        RowPart part = RowPart::none;
        int which = -1;
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    Hit hitAt(const QPoint& position) const;
    const Hit& hovered() const { return hovered_; }
    const Hit& pressed() const { return pressed_; }
    bool partEnabled(int row, RowPart part) const;
    // Runs what a click on that part does.
    void activate(const Hit& hit);

    // Starts a drag of `change` from this list: a fresh token, `dragging` set through
    // the page. Answers the drag's data (the caller owns it). `endDrag` ends it.
    QMimeData* beginDrag(const FileChange& change);
    void endDrag();
    const QByteArray& dragToken() const { return dragToken_; }
    std::optional<FileChange> draggedChange() const { return dragged_; }
    // The zone (true: staged) an accepted drag hovers now.
    std::optional<bool> hoveredZone() const { return hoveredZone_; }
    // Whether the zone at `position` takes `data` now.
    std::optional<bool> acceptingZone(const QMimeData* data, const QPoint& position) const;

    // The rows' rectangles of a zone in viewport coordinates.
    QRect zoneRect(bool staged) const;

    // The keyboard's stand-in for a painted header action ("Stage all" is 0 of the
    // not-staged header, "Discard all" 1; "Unstage all" 0 of the staged header), or
    // null while that header shows no such action.
    PaintedButtonKey* headerKey(bool staged, int which) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void setHovered(const Hit& hit);
    void startDragOf(int row);
    void placeWidgets();
    // Lays the stand-ins of the header actions over them (see PaintedButtonKey) and
    // puts them after the list in the Tab order.
    void placeHeaderKeys();

    bool wide_;
    ChangeListModel* model_;
    ChangeListDelegate* delegate_ = nullptr;
    ChangeListState state_;
    ChangeListActions actions_;
    QPointer<QWidget> card_;
    QPointer<QWidget> banner_;
    Hit hovered_;
    Hit pressed_;
    // The row the press was on, kept to tell it from another row that moved into
    // its place before the release.
    std::optional<ChangeListModel::Item> pressedItem_;
    QPoint pressPosition_;
    QByteArray dragToken_;
    std::optional<FileChange> dragged_;
    std::optional<bool> hoveredZone_;
    int lastWidth_ = -1;
    // Staged header's action 0; not-staged header's actions 0 and 1.
    QPointer<PaintedButtonKey> headerKeys_[3];
};

// The change lists of the workspace in their narrow form (branch card and the rows in
// one scrolling list) or their wide form (the rows inside a keyboard list).
//
// Places for other parts of the page: `setCard` (narrow: the branch card at the top),
// `setBanner` (the merge and rebase banners, above the conflicts section), and the
// conflicts section itself (rows that run `openConflict`).
class ChangeLists : public QWidget {
    Q_OBJECT
public:
    ChangeLists(bool wide, ChangeListActions actions, QWidget* parent = nullptr);

    bool wide() const { return view_->wide(); }
    void setState(const ChangeListState& state);
    const ChangeListState& state() const { return view_->state(); }
    // Narrow only: the widget that opens the list (the branch card).
    void setCard(QWidget* card);
    QWidget* card() const { return card_; }
    // A widget above the sections (the merge and rebase banners); null removes it.
    void setBanner(QWidget* banner);
    QWidget* banner() const { return banner_; }

    ChangeListView* view() const { return view_; }
    ChangeListModel* model() const { return view_->listModel(); }
    // Wide only: the keyboard list around the rows.
    KeyboardList* keyboardList() const { return keyboard_; }

private:
    void refresh();

    ChangeListView* view_;
    KeyboardList* keyboard_ = nullptr;
    QPointer<QWidget> card_;
    QPointer<QWidget> banner_;
};

}  // namespace zorvik
