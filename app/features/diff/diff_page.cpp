/*
 * Lays out a page with an app bar over a DiffView: the bar's title label, looked up by object name
 * inside the AppBar, shows the file path, and a stage chip is appended to the bar's row. The page
 * filters the title's own events so the path is elided again whenever the label's width or font
 * changes.
 */
#include "features/diff/diff_page.h"

#include "core/ui/app_bar.h"
#include "features/diff/diff_view.h"
#include "features/diff/stage_chip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zorvik {

DiffPage::DiffPage(QString storedClonePath, QString filePath, bool staged, bool hunksAllowed, BusyGate holdBusy,
                   QWidget* parent)
    : QWidget(parent), filePath_(std::move(filePath)) {
    setObjectName(QStringLiteral("DiffPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new AppBar(filePath_, this);
    // Every later use of title_ relies on the AppBar having a child QLabel named appBarTitle.
    title_ = bar_->findChild<QLabel*>(QStringLiteral("appBarTitle"));
    // A long path must not widen the page: the title takes what is left and is cut.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setMinimumWidth(0);
    // Escaped so that a path containing markup characters shows as written in the tooltip.
    title_->setToolTip(filePath_.toHtmlEscaped());
    title_->installEventFilter(this);
    chip_ = new StageChip(staged, bar_);
    // Added to the bar's own row, so the chip sits after the title; the cast assumes that row is a
    // QHBoxLayout.
    static_cast<QHBoxLayout*>(bar_->layout())->addWidget(chip_, 0, Qt::AlignVCenter);
    column->addWidget(bar_);
    DiffViewConfig config;
    config.storedClonePath = std::move(storedClonePath);
    config.filePath = filePath_;
    config.staged = staged;
    config.hunksAllowed = hunksAllowed;
    config.holdBusy = std::move(holdBusy);
    view_ = new DiffView(std::move(config), this);
    column->addWidget(view_, 1);
}

QString DiffPage::shownTitle() const {
    return title_->text();
}

bool DiffPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) elideTitle();
    return QWidget::eventFilter(watched, event);
}

void DiffPage::elideTitle() {
    // Elision always starts from the full filePath_, not the shown text, so widening the label
    // brings back what was cut.
    const QString shown = title_->fontMetrics().elidedText(filePath_, Qt::ElideRight, title_->width());
    // An identical text is not set again, which spares the label a needless update.
    if (shown != title_->text()) title_->setText(shown);
}

}  // namespace zorvik
