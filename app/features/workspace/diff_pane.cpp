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

QString _DiffPane::keyOf(const FileChange& change) {
    return change.path + (change.staged ? QStringLiteral(":true") : QStringLiteral(":false"));
}

_DiffPane::_DiffPane(QString storedClonePath, FileChange change, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), change_(std::move(change)), callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("diffPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("diffPaneHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(10);
    row->addWidget(new FileKindBadge(change_.kind, header));
    auto* path = new PathText(change_.path, header);
    path->setObjectName(QStringLiteral("diffPanePath"));
    row->addWidget(path, 1);
    row->addWidget(new StageChip(change_.staged, header));
    wholeFile_ = new QPushButton(header);
    wholeFile_->setObjectName(QStringLiteral("diffPaneWholeFile"));
    wholeFile_->setProperty("variant", QStringLiteral("tonal"));
    wholeFile_->setIcon(MaterialIcons::icon(change_.staged ? QStringLiteral("remove") : QStringLiteral("add")));
    wholeFile_->setIconSize(QSize(18, 18));
    row->addWidget(wholeFile_);
    close_ = new QToolButton(header);
    close_->setObjectName(QStringLiteral("diffPaneClose"));
    close_->setIcon(MaterialIcons::icon(QStringLiteral("close")));
    close_->setIconSize(QSize(20, 20));
    close_->setAutoRaise(true);
    row->addWidget(close_);
    column->addWidget(header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("divider", true);
    column->addWidget(line);

    DiffViewConfig config;
    config.storedClonePath = std::move(storedClonePath);
    config.filePath = change_.path;
    config.staged = change_.staged;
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
    wholeFile_->setEnabled(bool(callbacks_.toggle));
    retranslate();
}

void _DiffPane::setToggle(std::function<void()> toggle, bool pageBusy) {
    callbacks_.toggle = std::move(toggle);
    wholeFile_->setEnabled(bool(callbacks_.toggle));
    view_->setPageBusy(pageBusy);
}

void _DiffPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void _DiffPane::showEvent(QShowEvent* event) {
    retranslate();
    QWidget::showEvent(event);
}

void _DiffPane::retranslate() {
    const AppLocalizations& texts = l10n(this);
    wholeFile_->setText(change_.staged ? texts.workspaceUnstageWholeFile() : texts.workspaceStageWholeFile());
    close_->setToolTip(texts.workspaceCloseDiff().toHtmlEscaped());
}

}  // namespace zorvik
