#pragma once

#include "core/git/git_models.h"

#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <exception>
#include <functional>

class QStackedLayout;
class QTabWidget;

namespace zorvik {

class AppBar;
class AppLocalizations;
class Watcher;

// The error text of a tab that could not load, centred and selectable.
class Problem : public QLabel {
    Q_OBJECT
public:
    explicit Problem(const QString& text, QWidget* parent = nullptr);
};

// The monospaced font of the blame lines; the system's fixed font is the last fallback.
QFont blameFont(const QFont& base);

// What both tabs share: a progress indicator while loading, the problem or the empty
// text, or the list; the load starts when the tab is first shown and is never repeated.
class FileTab : public QWidget {
    Q_OBJECT
public:
    FileTab(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent);
    bool isLoading() const { return loading_; }
    // The problem or the empty text; empty while the list shows.
    QString messageText() const;
    QListView* list() const { return list_; }

signals:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    virtual void startLoad() = 0;
    void showProblem(const std::exception_ptr& error);
    void showEmpty(const QString& text);
    void showList();

    QString storedClonePath_;
    QString filePath_;
    CommitNode commit_;
    QStackedLayout* stack_;
    QListView* list_;
    QWidget* message_ = nullptr;
    bool started_ = false;
    bool loading_ = true;
};

// The commits that changed the file, newest first; a row opens the file's diff in it.
class HistoryTab : public FileTab {
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;
    HistoryTab(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent = nullptr);
    const QList<CommitNode>& commits() const { return _commits; }
    void open(int row);
    // A row's second line: short id, author and the short date of the language.
    static QString subtitleOf(const AppLocalizations& texts, const CommitNode& commit);

protected:
    void startLoad() override;

private:
    QList<CommitNode> _commits;
};

// The file's lines with the commit that last changed each: a coloured bar per commit,
// the short id and author on the first line of each run, the number and the text.
class BlameTab : public FileTab {
    Q_OBJECT
public:
    static constexpr int rowHeight = 22;
    static constexpr int barWidth = 4;
    static constexpr int labelWidth = 220;
    static constexpr int gap = 8;

    BlameTab(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent = nullptr);
    const QList<BlameLine>& lines() const { return _lines; }
    // Whether row `row` starts a run of lines from one commit.
    bool startsRun(int row) const;
    // The width of the line-number column for a file of `lineCount` lines.
    static int numberColumnWidth(int lineCount);
    // The bar colour of a commit: its id's first six hex digits as the hue.
    static QColor _colorOf(const QString& commitId, bool dark);
    // Opens the dialog of the line's commit (non-blocking).
    QDialog* _showCommit(const BlameLine& line);
    // Shows `lines` as if they had been loaded (the measured path of the benchmark).
    void showLines(const QList<BlameLine>& lines);

protected:
    void startLoad() override;

private:
    QList<BlameLine> _lines;
};

// The history and the blame of one file, as seen from one commit.
class FileHistoryPage : public QWidget {
    Q_OBJECT
public:
    FileHistoryPage(QString storedClonePath, QString filePath, CommitNode commit, QWidget* parent = nullptr);

    AppBar* bar() const { return bar_; }
    QTabWidget* tabs() const { return tabs_; }
    HistoryTab* historyTab() const { return history_; }
    BlameTab* blameTab() const { return blame_; }

    // Opens the diff of `filePath` in `commit` as a page.
    static void _openDiff(QWidget* context, const QString& storedClonePath, const QString& filePath,
                          const CommitNode& commit);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString filePath_;
    AppBar* bar_;
    QTabWidget* tabs_;
    HistoryTab* history_;
    BlameTab* blame_;
    Watcher* watcher_ = nullptr;
};

}  // namespace zorvik
