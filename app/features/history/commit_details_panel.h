#pragma once

#include "core/git/git_models.h"
#include "features/history/commit_actions_ui.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace zorvik {

class AppLocalizations;
class CommitFileList;
class DiffView;
class Watcher;

// The heading of a dialog about one commit: its summary ("(no message)" when empty),
// selectable plain text that wraps, so it shows whole where a window title would cut it.
QLabel* commitSummaryHeading(const QString& summary, const AppLocalizations& texts, const QString& objectName,
                             QWidget* parent);

// The one action of a dialog that only closes it, as a text button: the dialog's main
// action, where it has one, stays the only filled button.
QPushButton* closeTextButton(const QString& label, const QString& objectName, QWidget* parent);

// The selectable text of one commit: the message body, id, author, parents and refs.
class CommitInfo : public QWidget {
    Q_OBJECT
public:
    explicit CommitInfo(CommitNode commit, QWidget* parent = nullptr);

    // The message without its summary line, or the whole message when it does not
    // start with the summary; trimmed.
    static QString _body(const CommitNode& commit);
    // The lines under the body: id, author, parents, then one line per ref ("" for a gap).
    static QStringList _lines(const AppLocalizations& texts, const CommitNode& commit);
    QLabel* label() const { return label_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    CommitNode commit_;
    QLabel* label_;
    Watcher* watcher_ = nullptr;
};

struct CommitDetailsConfig {
    std::function<void(CommitAction)> onAction;
    std::optional<QString> currentBranch;
    std::function<void()> onBack;  // arrow left in the file list
    QString storedClonePath;
    CommitNode commit;
    std::optional<QString> selectedFilePath;
    std::function<void(const CommitFile&)> onOpen;
    std::function<void()> onClose;
};

// The right-hand column of the wide history: the commit's summary with its actions
// and close buttons, its details and the keyboard-driven list of its files.
class CommitDetailsPanel : public QWidget {
    Q_OBJECT
public:
    explicit CommitDetailsPanel(CommitDetailsConfig config, QWidget* parent = nullptr);

    const CommitDetailsConfig& config() const { return config_; }
    void setSelectedFilePath(const std::optional<QString>& path);
    CommitFileList* fileList() const { return files_; }
    // The focus of the file list.
    QWidget* fileListFocus() const;
    QToolButton* actionsButton() const { return actions_; }
    QToolButton* closeButton() const { return close_; }
    QLabel* summary() const { return summary_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshTexts();
    CommitDetailsConfig config_;
    QLabel* summary_;
    QToolButton* actions_;
    QToolButton* close_;
    QWidget* infoArea_;
    CommitFileList* files_;
    Watcher* watcher_ = nullptr;
};

// The diff of one file of a commit in place of the history list, with a way back.
class CommitDiffPane : public QWidget {
    Q_OBJECT
public:
    CommitDiffPane(QString storedClonePath, CommitNode commit, CommitFile file, std::function<void()> onClose,
                   QWidget* parent = nullptr);
    DiffView* diffView() const { return diff_; }
    QToolButton* closeButton() const { return close_; }
    const CommitFile& file() const { return file_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CommitFile file_;
    DiffView* diff_;
    QToolButton* close_;
    Watcher* watcher_ = nullptr;
};

// The diff of one file of a commit as a page of its own.
class CommitDiffPage : public QWidget {
    Q_OBJECT
public:
    CommitDiffPage(QString storedClonePath, CommitNode commit, CommitFile file, QWidget* parent = nullptr);
    DiffView* diffView() const { return diff_; }
    const CommitNode& commit() const { return commit_; }
    const CommitFile& file() const { return file_; }

private:
    CommitNode commit_;
    CommitFile file_;
    DiffView* diff_;
};

// The dialog that a tap on a commit of the narrow history opens: the commit's details
// and its files; a file opens its diff as a page.
class CommitDetailsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int contentWidth = 440;
    static constexpr int fileListHeight = 200;

    CommitDetailsDialog(CommitNode commit, QString storedClonePath, QWidget* parent);
    CommitFileList* fileList() const { return files_; }
    CommitInfo* info() const { return info_; }
    // Shows `page` on the navigator below the dialog, the dialog stepping aside until
    // the page closes.
    void openPage(QWidget* page);

private:
    CommitNode commit_;
    QString storedClonePath_;
    CommitInfo* info_;
    CommitFileList* files_;
};

}  // namespace zorvik
