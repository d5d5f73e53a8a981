#pragma once

#include "core/git/git_models.h"
#include "core/git/history_filter.h"
#include "features/history/graph_layout.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace zorvik {

struct ColorScheme;
class AppBar;
class HistoryFilterPanel;
class KeyboardList;
class Watcher;
class HistoryList;
class AppLocalizations;

// What the host of a history view decides. The view compares each new configuration
// with the last one: other refs (as a set) reload with the filter's refs replaced,
// another revision reloads with the same filter, anything else only redraws.
struct HistoryViewConfig {
    using CommitMenu = std::function<void(const CommitNode&, const QPoint& globalPosition)>;
    using Selection = std::function<void(const CommitNode&)>;

    CommitMenu commitMenu;  // secondary click on a row; none: no menu
    // Moves the keyboard focus to the file list of the commit details (Enter and arrow
    // right on the list); given only while a commit is selected.
    std::function<void()> fileListFocus;
    bool inlineFilters = false;  // the filter button toggles the inline panel instead of the dialog
    std::optional<QString> selectedCommitId;
    // Present: a click selects and the keyboard drives the list. Absent: a tap opens the
    // commit (commitOpened).
    Selection selection;
    QString storedClonePath;
    int revision = 0;
    QSet<QString> refs;  // the host's ref selection, the filter's start refs
    // Pause after the last key in the search field (and the panel's author field)
    // before the history is loaded again.
    int debounceMs = 350;
};

// The searchable, filterable commit list of one stored clone path with its lane
// graph: a search row, the inline filter panel or dialog, chips of the active filters
// and the list with its count line.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    // An entry of the active filter chips: its label and the filter without it.
    struct ActiveFilter {
        QString kind;  // "refs", "author", "since", "until", "merges"
        QString label;
        HistoryFilter without;
    };

    explicit HistoryView(HistoryViewConfig config, QWidget* parent = nullptr);
    ~HistoryView() override;

    const HistoryViewConfig& config() const { return config_; }
    void setConfig(HistoryViewConfig config);

    const HistoryFilter& filter() const { return _filter; }
    const QList<CommitRef>& knownRefs() const { return knownRefs_; }
    // The widget that holds the list's keyboard focus (the keyboard list with a
    // selection callback, else the list itself); null while no list is shown.
    QWidget* listFocusTarget() const;
    HistoryList* list() const { return list_; }
    bool isLoading() const { return loading_; }
    // How many loads the view has started (diagnostics and tests).
    int loadsStarted() const { return loadsStarted_; }

    void _apply(const HistoryFilter& filter);
    void _reload() { _apply(_filter); }
    void _onSearchChanged(const QString& text);
    QCoro::Task<> _openFilter();
    QList<ActiveFilter> _activeFilters() const;

signals:
    // A row was tapped in a list without a selection callback.
    void commitOpened(const CommitNode& commit);
    // A load finished and its list (or its error) is shown.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> runLoad(quint64 generation, HistoryFilter filter);
    void showLoaded(const CommitHistory& history);
    void showError(const std::exception_ptr& error);
    void togglePanel();
    void refreshTexts();
    void refreshFilterRow();

    HistoryViewConfig config_;
    HistoryFilter _filter;
    QList<CommitRef> knownRefs_;
    quint64 generation_ = 0;
    bool loading_ = false;
    int loadsStarted_ = 0;
    bool panelShown_ = false;
    bool started_ = false;
    std::exception_ptr error_;

    QLineEdit* search_;
    QToolButton* filterButton_;
    QWidget* badge_;
    QToolButton* reload_;
    QTimer* debounce_;
    QVBoxLayout* column_;
    QPointer<HistoryFilterPanel> panel_;
    QWidget* chips_;
    QStackedLayout* body_;
    QWidget* progress_;
    QWidget* errorView_;
    QLabel* errorText_;
    QPushButton* retry_;
    QPointer<HistoryList> list_;
};

// The model under the history list: one row per loaded commit.
class HistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit HistoryModel(const QList<CommitNode>* commits, QObject* parent = nullptr)
        : QAbstractListModel(parent), commits_(commits) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const QList<CommitNode>* commits_;
};

// One ref label of a history row, drawn by the row painter: a rounded box at most 140
// logical pixels wide with, for a tag, a tag icon, then the short name.
struct RefChip {
    static constexpr int maximumWidth = 140;
    static constexpr int height = 18;
    static constexpr qreal fontSize = 11;
    static constexpr qreal iconSize = 11;

    CommitRef ref;

    // Background and text colours by the kind of ref.
    static std::pair<QColor, QColor> colors(const CommitRef& ref, const ColorScheme& scheme);
    // Width that the whole name would take in the chip's font, capped at the maximum.
    int naturalWidth(const QFontMetricsF& metrics) const;
    void paint(QPainter& painter, const QRect& rect, const QFont& font, const QFontMetricsF& metrics,
               const ColorScheme& scheme) const;
};

// Paints the rows of the history list (56 logical pixels each): the selection tint,
// the graph cell, the ref chips with the overflow count, the summary and the line of
// author, date and short id; answers the tooltips of chips, overflow and summary.
class CommitRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int height = 56;
    static constexpr int maxChips = 3;

    // Where the parts of one row go.
    struct Layout {
        QList<QPair<QRect, CommitRef>> chips;
        QRect overflow;  // empty without hidden refs
        QString overflowText;
        QStringList hiddenNames;
        QRect summary;
        QRect meta;
    };

    CommitRow(const HistoryList& list, QObject* parent);

    Layout layoutRow(const QRect& rect, const CommitNode& commit, const QFont& base) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // The fonts of a row, derived from the list's font.
    struct Fonts {
        explicit Fonts(const QFont& base);
        QFont base, summary, small, chip, headChip;
        QFontMetrics summaryMetrics, smallMetrics;
        QFontMetricsF chipMetrics, headChipMetrics;
    };
    const Fonts& fontsFor(const QFont& base) const;
    // The drawing of a row's graph cell.
    const QPixmap& graphCell(int row, const QColor& background, const QSize& size, qreal ratio) const;

    struct GraphCell {
        const GraphRow* row = nullptr;
        QColor background;
        QPixmap pixmap;
    };

    const HistoryList& list_;
    mutable std::optional<Fonts> fonts_;
    mutable QHash<int, GraphCell> graphCells_;
};

// What the history view shows once a load finished: the count line over a list with fixed row
// heights, the lane graph computed once for the loaded commits. Built anew for every
// finished load, so the list starts at its top.
class HistoryList : public QWidget {
    Q_OBJECT
public:
    HistoryList(const CommitHistory& history, const HistoryFilter& filter, const HistoryViewConfig& config,
                 QWidget* parent = nullptr);

    static QString _header(const AppLocalizations& texts, int count, const HistoryFilter& filter, bool hasMore);

    const QList<CommitNode>& commits() const { return history_.commits; }
    const QList<GraphRow>& graphRows() const { return graphRows_; }
    int graphColumnWidth() const { return graphColumnWidth_; }
    int selectedIndex() const { return selectedIndex_; }
    const CommitHistory& history() const { return history_; }
    QListView* view() const { return view_; }
    KeyboardList* keyboardList() const { return keyboard_; }
    CommitRow* rowPainter() const { return rows_; }
    QLabel* header() const { return header_; }
    QWidget* focusTarget() const;
    // "Author · date and time · short id" of a row, made once per language.
    const QString& metaText(int row) const;
    const QString& noMessageText() const { return noMessage_; }

    // The host's configuration changed without a reload (selection, callbacks).
    void setConfig(const HistoryViewConfig& config);
    void refreshTexts();
    // Selects row i through the selection callback and scrolls it into view.
    void _select(int i);

signals:
    // A row was tapped, or Enter pressed on it, in a list without a selection callback.
    void opened(const CommitNode& commit);

private:
    void openOrSelect(int i);

    CommitHistory history_;
    HistoryFilter filter_;
    HistoryViewConfig config_;
    QList<GraphRow> graphRows_;
    int graphColumnWidth_ = 24;
    int selectedIndex_ = -1;
    QLabel* header_ = nullptr;
    QListView* view_ = nullptr;
    KeyboardList* keyboard_ = nullptr;
    HistoryModel* model_ = nullptr;
    CommitRow* rows_ = nullptr;
    mutable QList<QString> metaTexts_;
    QString noMessage_;
};

// The full page of the narrow layout around a history view of one clone.
class HistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPage(const QString& storedClonePath, QWidget* parent = nullptr);
    HistoryView* view() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppBar* bar_;
    HistoryView* view_;
    Watcher* watcher_ = nullptr;
};

}  // namespace zorvik
