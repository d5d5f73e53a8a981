#pragma once

#include "core/git/git_models.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QWidget>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMimeData;
class QPalette;
class QPushButton;
class QStackedLayout;

namespace zorvik {

class AppLocalizations;
class Watcher;

// The red and green of removed and added lines and of the counts of changed lines.
struct DiffColors {
    static QColor red(bool dark) { return QColor::fromRgba(dark ? 0xFFF85149u : 0xFFCF222Eu); }
    static QColor green(bool dark) { return QColor::fromRgba(dark ? 0xFF3FB950u : 0xFF1A7F37u); }
    static QColor red(const QPalette& palette);
    static QColor green(const QPalette& palette);
};

// The monospaced font of diffs (13 pixels) and its smaller variant for line numbers
// and hunk headers; the system's fixed font is the last fallback.
QFont diffFont(const QFont& base, qreal pixelSize = 13);

// What one diff view shows. Without a commit: the working tree (staged or not);
// with a commit alone: what that commit changed; with a base as well: the file
// between the base and the commit.
struct DiffViewConfig {
    QString storedClonePath;
    QString filePath;
    bool staged = false;
    bool hunksAllowed = false;
    std::optional<QString> commitId;
    std::optional<QString> compareBase;
    std::function<void()> onChanged;
    // The page's one-writer seam, when the view sits on a page that runs operations:
    // an empty hold while another operation writes (nothing is applied then), else a
    // hold that keeps the page busy until it is released.
    std::function<std::shared_ptr<void>()> holdBusy;
};

enum class DiffMessageKind { binary, truncated };

// One display row of a diff.
struct DiffRow {
    enum class Kind { file, message, lfs, hunk, line };
    Kind kind = Kind::line;
    int file = 0;   // index of the FileDiff
    int hunk = -1;  // index of the hunk within its file (hunk and line rows)
    int line = -1;  // index of the line within its hunk (line rows)
    DiffMessageKind message = DiffMessageKind::binary;

    friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

class DiffGutter;

// The read-only text of a diff, one block per display row, with a gutter of old and
// new line numbers and signs that copying leaves out.
class DiffText : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int numberWidth = 40;
    static constexpr int signWidth = 20;

    explicit DiffText(QWidget* parent = nullptr);
    void show(const QList<FileDiff>& diffs, const QList<DiffRow>& rows, const AppLocalizations& texts,
              const QString& localeName);
    DiffGutter* gutter() const { return gutter_; }
    const QList<DiffRow>& rows() const { return rows_; }
    const QList<FileDiff>& diffs() const { return diffs_; }
    // The background of a row (invalid: none) and what the gutter shows for it.
    QColor rowBackground(int row) const;
    struct GutterCells {
        QString oldNumber, newNumber, sign;
        QColor signColor;
    };
    GutterCells gutterCells(int row) const;
    void paintGutter(QPaintEvent* event);
    // Builds the rows again in the colours of the current theme.
    void refreshTheme();
    // The first block on screen and where a block lies in viewport coordinates.
    QTextBlock firstShownBlock() const { return firstVisibleBlock(); }
    QRectF shownBox(const QTextBlock& block) const { return blockBoundingGeometry(block).translated(contentOffset()); }
    // The room a hunk header row keeps at its start for the hunk button (empty: none).
    // The row is as high as that room and its header text begins after it. A new
    // non-empty width lays out only the header rows again.
    void setHunkLead(QSize lead);
    QSize hunkLead() const { return hunkLead_; }
    // Where the room of a hunk header row lies in viewport coordinates, and where its
    // header text does.
    QRect hunkLeadBox(const QTextBlock& block) const;
    QRectF hunkTextBox(const QTextBlock& block) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Copies leave the hunk buttons' room out.
    QMimeData* createMimeDataFromSelection() const override;

private:
    void rebuild();
    const QPalette& themePalette() const;

    QList<FileDiff> diffs_;
    QList<DiffRow> rows_;
    DiffGutter* gutter_;
    const AppLocalizations* texts_ = nullptr;
    QString localeName_;
    QSize hunkLead_;
};

// The diff of one file from one of three sources, with a progress indicator while
// it loads and a centred text for a failure or an empty diff. Keeps the rows shown
// while the source reloads.
class DiffView : public QWidget {
    Q_OBJECT
public:
    explicit DiffView(DiffViewConfig config, QWidget* parent = nullptr);

    const DiffViewConfig& config() const { return config_; }
    // The display rows of a list of file diffs.
    static QList<DiffRow> _flatten(const QList<FileDiff>& diffs);
    // The text of a large-file change.
    static QString _lfsText(const AppLocalizations& texts, const LfsDiff& lfs, const QString& localeName);

    bool isLoading() const;
    DiffText* text() const { return text_; }
    // The centred text of a failure or of an empty diff (empty while rows show).
    QString messageText() const;

    // Whether the shown rows carry hunk buttons (working tree, hunks allowed, one
    // text diff).
    bool hunkButtonsOn() const { return buttonsOn_; }
    // The buttons laid over the hunk headers now on screen, top to bottom; each has
    // the property "hunk" with its hunk's index.
    QList<QPushButton*> visibleHunkButtons() const;
    bool isBusy() const { return busy_; }
    // While the page runs an operation the buttons are disabled.
    void setPageBusy(bool busy);

    // Stages (or, in the staged view, unstages) the hunk at `hunkIndex` of the shown
    // diff; a failure shows as a notice; the diff and the status reload either way.
    QCoro::Task<> _apply(int hunkIndex);

signals:
    // The rows, the failure or the empty text are shown.
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(Watcher& w);
    void placeHunkButtons();
    // The room a header row keeps for a button with that label at its full width.
    QSize hunkButtonRoom(const QString& label);
    // That room narrowed so that the widest "@@ … @@" of the shown hunks still fits
    // beside it in the viewport; the button's label is then cut with "…".
    QSize fittedHunkLead() const;
    void updateButtonStates();
    bool buttonsEnabled() const { return !busy_ && !pageBusy_ && !awaitingReload_; }
    QPushButton* poolButton(int at);

    DiffViewConfig config_;
    Watcher* watcher_ = nullptr;
    QStackedLayout* stack_;
    QWidget* progress_;
    QLabel* message_;
    DiffText* text_;
    std::optional<QList<FileDiff>> shownDiffs_;
    QString shownLanguage_;
    bool loading_ = true;
    bool buttonsOn_ = false;
    bool busy_ = false;
    bool pageBusy_ = false;
    // After a hunk was applied, until the diff read anew is shown: the rows on screen
    // are those from before, and their hunks may be gone.
    bool awaitingReload_ = false;
    // Only as many buttons as hunk headers fit on screen, moved as the text scrolls.
    QList<QPushButton*> hunkButtons_;
    // The room of a button with its whole label (gap included), and the label's width.
    QSize fullHunkRoom_;
    int fullLabelWidth_ = 0;
    int smallestHunkButton_ = 0;
};

}  // namespace zorvik
