/*
 * Shows one working-tree change in a column: a header with the change's badge, path, staged chip,
 * whole-file button and close button over a DiffView of that file. The header's resize events
 * reach eventFilter, which calls fitWholeFile to choose between the full label, an icon-only
 * button, or moving the chip and button to a second line. retranslate sets the label text and then
 * refits, so a language change or a first show also relayouts the header. The pane's callbacks are
 * passed on: close and toggle go to the buttons, changed and holdBusy go to the diff view.
 */
#include "features/workspace/diff_pane.h"

#include "core/ui/file_kind_badge.h"
#include "core/ui/material_icons.h"
#include "core/ui/path_text.h"
#include "features/diff/diff_view.h"
#include "features/diff/stage_chip.h"
#include "l10n/localization_scope.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

QString DiffPane::keyOf(const FileChange& change) {
    // Path and side together make the key, so "a.txt:true" and "a.txt:false" open two panes for
    // the same file.
    return change.path + (change.staged ? QStringLiteral(":true") : QStringLiteral(":false"));
}

DiffPane::DiffPane(QString storedClonePath, FileChange change, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), change_(std::move(change)), callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("diffPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("diffPaneHeader"));
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(16, 8, 8, 8);
    lines->setSpacing(6);
    row_ = new QHBoxLayout;
    row_->setSpacing(10);
    lines->addLayout(row_);
    lower_ = new QHBoxLayout;
    lower_->setSpacing(10);
    lower_->addStretch(1);
    lines->addLayout(lower_);
    badge_ = new FileKindBadge(change_.kind, header);
    row_->addWidget(badge_);
    path_ = new PathText(change_.path, header);
    path_->setObjectName(QStringLiteral("diffPanePath"));
    // The pane is about this file: its name stays readable, the folders give way.
    path_->setKeepsName(true);
    row_->addWidget(path_, 1);
    // The staged chip and the whole-file button: beside the path, or in a line of
    // their own under it where the column is too narrow for both (fitWholeFile).
    tail_ = new QWidget(header);
    tail_->setObjectName(QStringLiteral("diffPaneActions"));
    auto* tailRow = new QHBoxLayout(tail_);
    tailRow->setContentsMargins(0, 0, 0, 0);
    tailRow->setSpacing(10);
    chip_ = new StageChip(change_.staged, tail_);
    tailRow->addWidget(chip_);
    wholeFile_ = new QPushButton(tail_);
    wholeFile_->setObjectName(QStringLiteral("diffPaneWholeFile"));
    wholeFile_->setProperty("variant", QStringLiteral("tonal"));
    // Whole or as an icon with its label as tooltip, never cut.
    wholeFile_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    wholeFile_->setIcon(MaterialIcons::icon(change_.staged ? QStringLiteral("remove") : QStringLiteral("add")));
    wholeFile_->setIconSize(QSize(18, 18));
    tailRow->addWidget(wholeFile_);
    row_->addWidget(tail_);
    close_ = new QToolButton(header);
    close_->setObjectName(QStringLiteral("diffPaneClose"));
    close_->setIcon(MaterialIcons::icon(QStringLiteral("close")));
    close_->setIconSize(QSize(20, 20));
    close_->setAutoRaise(true);
    row_->addWidget(close_);
    column->addWidget(header);
    // fitWholeFile needs the header's own width, which is known only from its resize events.
    header->installEventFilter(this);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("divider", true);
    column->addWidget(line);

    DiffViewConfig config;
    config.storedClonePath = std::move(storedClonePath);
    config.filePath = change_.path;
    config.staged = change_.staged;
    // Only a modified file gets hunk buttons; added, deleted, untracked and other kinds show the
    // diff with whole-file actions only.
    config.hunksAllowed = change_.kind == FileChangeKind::modified;
    config.onChanged = callbacks_.changed;
    config.holdBusy = callbacks_.holdBusy;
    view_ = new DiffView(std::move(config), this);
    view_->setObjectName(QStringLiteral("diffPaneView"));
    column->addWidget(view_, 1);

    connect(wholeFile_, &QPushButton::clicked, this, [this] {
        if (callbacks_.toggle) callbacks_.toggle();
    });
    connect(close_, &QToolButton::clicked, this, [this] {
        if (callbacks_.close) callbacks_.close();
    });
    // An empty toggle callback leaves the button disabled from the start; setToggle later keeps
    // this rule.
    wholeFile_->setEnabled(bool(callbacks_.toggle));
    retranslate();
}

void DiffPane::setToggle(std::function<void()> toggle, bool pageBusy) {
    callbacks_.toggle = std::move(toggle);
    wholeFile_->setEnabled(bool(callbacks_.toggle));
    // The busy state reaches the diff view too, so its hunk buttons follow the same state as the
    // whole-file button.
    view_->setPageBusy(pageBusy);
}

bool DiffPane::eventFilter(QObject* watched, QEvent* event) {
    // Only the header's resize matters here; every event still passes on to the base class, so
    // nothing is swallowed.
    if (event->type() == QEvent::Resize && watched == tail_->parentWidget()) fitWholeFile();
    return QWidget::eventFilter(watched, event);
}

void DiffPane::fitWholeFile() {
    QWidget* header = tail_->parentWidget();
    const QMargins margins = header->layout()->contentsMargins();
    const int inner = header->width() - margins.left() - margins.right();
    // The first line always holds the badge, the path (at least "…" and the file name)
    // and the close button.
    const int first = badge_->sizeHint().width() + path_->minimumSizeHint().width() + close_->sizeHint().width() +
                      2 * row_->spacing();
    // A throwaway button with the same variant, icon and icon size is polished and measured, so
    // the width includes the style's padding for that text without touching the real button.
    const auto widthWith = [this](const QString& text) {
        QPushButton probe(text);
        probe.setProperty("variant", wholeFile_->property("variant"));
        probe.setIcon(wholeFile_->icon());
        probe.setIconSize(wholeFile_->iconSize());
        probe.ensurePolished();
        return probe.sizeHint().width();
    };
    const int chip = chip_->sizeHint().width() + static_cast<QHBoxLayout*>(tail_->layout())->spacing();
    const int full = widthWith(label_);
    bool below = false;
    bool compact = false;
    // Worked example: inner 600, first 300, spacing 10, chip 80, full label 150 gives
    // 300+10+80+150 = 540, so all of it fits in one line. At inner 500, with an icon-only width of
    // 40, 430 fits and the label is dropped. At inner 400 the tail moves below, and it keeps its
    // label there because 400 is not less than 80+150.
    if (inner >= first + row_->spacing() + chip + full) {
        // Everything in one line.
    } else if (inner >= first + row_->spacing() + chip + widthWith(QString())) {
        compact = true;
    } else {
        below = true;
        compact = inner < chip + full;
    }
    // The tail is moved only when its line must change, so repeated resizes don't re-add it to a
    // layout.
    if (below != (lower_->indexOf(tail_) >= 0)) {
        if (below) {
            row_->removeWidget(tail_);
            lower_->insertWidget(0, tail_);
        } else {
            lower_->removeWidget(tail_);
            // Going back to the first line, it is placed just before the close button, so close
            // stays last.
            row_->insertWidget(row_->indexOf(close_), tail_);
        }
    }
    const QString text = compact ? QString() : label_;
    // The text is set only when it differs, since setText changes the size hint and would trigger
    // another layout pass.
    if (wholeFile_->text() != text) wholeFile_->setText(text);
    // Without its words the button says what it does in its tooltip.
    wholeFile_->setToolTip(compact ? label_.toHtmlEscaped() : QString());
    // The accessible name always carries the full label, also when the button shows only its icon.
    wholeFile_->setAccessibleName(label_);
}

void DiffPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void DiffPane::showEvent(QShowEvent* event) {
    // The texts depend on where the pane sits, so they are looked up again on every show.
    retranslate();
    QWidget::showEvent(event);
}

void DiffPane::retranslate() {
    // l10n(this) resolves the localizations from the widget's placement.
    const AppLocalizations& texts = l10n(this);
    label_ = change_.staged ? texts.workspaceUnstageWholeFile() : texts.workspaceStageWholeFile();
    fitWholeFile();
    close_->setToolTip(texts.workspaceCloseDiff().toHtmlEscaped());
}

}  // namespace zorvik
