#pragma once

#include "core/git/git_models.h"

#include <QWidget>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace zorvik {

class AppBar;
class Watcher;
class FileModel;
class FileListView;

// One side of a comparison: what the user reads and what git is handed.
struct CompareSide {
    QString label;
    QString revision;
    friend bool operator==(const CompareSide&, const CompareSide&) = default;
};

// What differs between two revisions, file by file; a row opens the file's diff.
class ComparePage : public QWidget {
    Q_OBJECT
public:
    ComparePage(QString storedClonePath, CompareSide base, CompareSide target, QWidget* parent = nullptr);

    const CompareSide& base() const { return _base; }
    const CompareSide& target() const { return _target; }
    void _swap();
    // Opens the diff of `file` between the two sides as a page.
    void _open(const CommitFile& file);

    bool isLoading() const { return loading_; }
    const QList<CommitFile>& files() const;
    QString heading() const;
    // The failure or "No differences"; empty while the list shows.
    QString messageText() const;
    AppBar* bar() const { return bar_; }
    QToolButton* swapButton() const { return swap_; }
    FileListView* view() const { return view_; }

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(Watcher& w);

    QString storedClonePath_;
    CompareSide _base;
    CompareSide _target;
    bool loading_ = true;
    AppBar* bar_;
    QToolButton* swap_;
    QLabel* heading_;
    QStackedLayout* stack_;
    QWidget* progress_;
    QLabel* message_;
    QWidget* content_;
    QLabel* count_;
    FileModel* model_;
    FileListView* view_;
    Watcher* watcher_ = nullptr;
};

}  // namespace zorvik
