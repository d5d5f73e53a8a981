#pragma once

#include "core/git/git_models.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace zorvik {

class KeyboardList;
class PaintedButtonKey;
class Watcher;

// A count of changed lines: "+12" or "−3", bold at 12 pixels in its colour.
struct Count {
    QString text;
    QColor color;

    static QFont font(const QFont& base);
    // A label showing the count.
    static QLabel* label(const QString& objectName, QWidget* parent);
    static void apply(QLabel* label, const Count& count);
};

// "1 file" / "n files" and the two sums of a list of changed files.
struct FileCounts {
    int added = 0;
    int removed = 0;
    static FileCounts of(const QList<CommitFile>& files);
};

// The rows of a list of changed files.
class FileModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setFiles(const QList<CommitFile>& files);
    const QList<CommitFile>& files() const { return files_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<CommitFile> files_;
};

// Paints one row of a list of changed files (52 logical pixels): the kind badge, the
// path with "formerly" and the old path under it for a rename, "Binary" or the two
// counts, and the history button where the row has one; a selected row is tinted.
class FileTile : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int height = 52;
    static constexpr int historyButton = 28;

    struct Layout {
        QRect badge, path, formerly, binary, added, removed, history;
    };

    // `selected` answers the selected row (-1: none); `hasHistory` whether a row gets
    // the history button.
    FileTile(const FileModel& model, std::function<int()> selected, std::function<bool(const CommitFile&)> hasHistory,
              int countGap, QObject* parent);

    Layout layoutRow(const QRect& rect, const CommitFile& file, const QFont& base) const;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    const FileModel& model_;
    std::function<int()> selected_;
    std::function<bool(const CommitFile&)> hasHistory_;
    int countGap_;
};

// The list view under the rows: a click reports its row and whether it hit the row's
// history button; Enter and Space activate the current row when the view holds the
// focus itself.
class FileListView : public QListView {
    Q_OBJECT
public:
    std::function<void(int row, bool history)> onClick;
    // After the rows were laid out or scrolled.
    std::function<void()> onLaidOut;
    explicit FileListView(QWidget* parent = nullptr);
    FileTile* tiles() const { return static_cast<FileTile*>(itemDelegate()); }
    // Where row `row`'s history button is, in viewport coordinates (empty: none).
    QRect historyButtonRect(int row) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
};

struct CommitFileListConfig {
    std::function<void()> onLeft;  // arrow left in a navigable list
    QString storedClonePath;
    CommitNode commit;
    std::function<void(const CommitFile&)> onSelected;
    std::optional<QString> selectedPath;
    bool navigable = false;
    // Where pages opened from the list go (the file history); by default the
    // navigator around the list.
    std::function<void(QWidget* page)> openPage;
};

// The files that one commit changed, with the counts of the commit's changed lines
// over them; in a navigable list the keyboard selects files.
class CommitFileList : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = FileTile::height;

    explicit CommitFileList(CommitFileListConfig config, QWidget* parent = nullptr);

    const CommitFileListConfig& config() const { return config_; }
    void setSelectedPath(const std::optional<QString>& path);

    bool isLoading() const { return loading_; }
    const QList<CommitFile>& files() const { return model_->files(); }
    int selectedIndex() const { return selectedIndex_; }
    // The widget that takes the keyboard focus: the keyboard list when navigable.
    QWidget* focusTarget() const;
    FileListView* view() const { return view_; }
    KeyboardList* keyboardList() const { return keyboard_; }
    // The failure or the empty text; empty while the list shows.
    QString messageText() const;
    // The keyboard's way to the history button of the selected row (the current one
    // when the list is not navigable, else the first row); hidden where the row has
    // no such button.
    PaintedButtonKey* historyKey() const { return historyKey_; }

    // The keyboard chose row `index`; `before` was selected (-1: none).
    void _select(const QList<CommitFile>& files, int index, int before);

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build(Watcher& w);
    void refreshHeader();
    void openHistory(const CommitFile& file);
    int historyKeyRow() const;
    void placeHistoryKey();

    CommitFileListConfig config_;
    Watcher* watcher_ = nullptr;
    bool loading_ = true;
    int selectedIndex_ = -1;
    QStackedLayout* stack_;
    QWidget* progress_;
    QLabel* message_;
    QWidget* content_;
    QLabel* count_;
    QLabel* added_;
    QLabel* removed_;
    QLabel* firstParent_;
    FileModel* model_;
    FileListView* view_;
    KeyboardList* keyboard_ = nullptr;
    PaintedButtonKey* historyKey_ = nullptr;
};

// "1 file" or "n files" in the language of `context`.
QString fileCountText(const QObject* context, int count);

}  // namespace zorvik
