#pragma once

#include "core/git/git_models.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace zorvik {

class DiffView;
class FileKindBadge;
class PathText;
class StageChip;

// The wide commit mode's diff column for one working-tree change: a header with the
// kind badge, the path, the staged chip, the whole-file button and a close button,
// and under it the change's diff with hunk buttons for a modified file.
class DiffPane : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> close;
        std::function<void()> toggle;  // empty: the whole-file button is disabled
        std::function<void()> changed;
        std::function<std::shared_ptr<void>()> holdBusy;
    };

    DiffPane(QString storedClonePath, FileChange change, Callbacks callbacks, QWidget* parent = nullptr);

    // "path:true" or "path:false": another file or side makes another pane.
    static QString keyOf(const FileChange& change);
    const FileChange& change() const { return change_; }

    // The page's busy state: the whole-file button (absent toggle) and the hunk buttons.
    void setToggle(std::function<void()> toggle, bool pageBusy);

    DiffView* view() const { return view_; }
    QPushButton* wholeFileButton() const { return wholeFile_; }
    PathText* pathText() const { return path_; }
    // The whole-file button's label, also while it shows only its icon.
    const QString& wholeFileLabel() const { return label_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The texts are looked up where the pane is shown (it is built before it has its place).
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    // The whole-file button shows its label when the header has room for it beside
    // the file name, else only its icon; where even that leaves the name no room, the
    // chip and the button go to a line under the path.
    void fitWholeFile();

    FileChange change_;
    Callbacks callbacks_;
    QHBoxLayout* row_;
    QHBoxLayout* lower_;
    FileKindBadge* badge_;
    PathText* path_;
    QWidget* tail_;
    StageChip* chip_;
    QString label_;
    QPushButton* wholeFile_;
    QToolButton* close_;
    DiffView* view_;
};

}  // namespace zorvik
