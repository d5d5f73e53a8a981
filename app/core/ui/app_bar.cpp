/*
 * Builds a page's title bar as one horizontal row: a back button, then a column with the title
 * over an optional subtitle, then the action buttons and trailing widgets in the order they are
 * added. Each time the bar is shown, it decides whether the back button shows by finding its page
 * among the direct children of the enclosing Navigator, and a click on it pops that navigator. The
 * subtitle's full text is kept in subtitleText_ while the label shows an elided copy, which the
 * event filter recomputes when the label is resized or its font changes.
 */
#include "core/ui/app_bar.h"

#include "core/async/guarded.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorvik {

AppBar::AppBar(const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("AppBar"));
    setProperty("appBar", true);
    setFixedHeight(56);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(8, 4, 12, 4);
    row_->setSpacing(4);
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("appBarBack"));
    back_->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back")));
    back_->setIconSize(QSize(22, 22));
    back_->hide();
    // The navigator is looked up at click time, since the bar's parent can still be null when it
    // is built; with no navigator above, the click does nothing.
    connect(back_, &QToolButton::clicked, this, guarded("going back", [this] {
                if (Navigator* navigator = Navigator::of(this)) navigator->pop();
            }));
    row_->addWidget(back_);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("appBarTitle"));
    title_->setProperty("textStyle", QStringLiteral("titleLarge"));
    title_->setTextFormat(Qt::PlainText);
    row_->addSpacing(8);
    // The stretches above and below centre the title, alone or with its subtitle, vertically in
    // the 56-pixel bar.
    titles_ = new QVBoxLayout;
    auto* titles = titles_;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    titles->addStretch(1);
    titles->addWidget(title_);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("appBarSubtitle"));
    subtitle_->setProperty("textStyle", QStringLiteral("bodySmall"));
    subtitle_->setProperty("tone", QStringLiteral("variant"));
    subtitle_->setTextFormat(Qt::PlainText);
    // Its width follows the bar, never the text.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle_->hide();
    // Resizes and font changes of this label come back through eventFilter, which elides the
    // stored text again.
    subtitle_->installEventFilter(this);
    titles->addWidget(subtitle_);
    titles->addStretch(1);
    row_->addLayout(titles, 1);
}

void AppBar::setSubtitle(const QString& subtitle) {
    subtitleText_ = subtitle;
    // An empty subtitle hides the label, so the title centres alone.
    subtitle_->setVisible(!subtitle.isEmpty());
    subtitle_->setToolTip(subtitle.toHtmlEscaped());
    elideSubtitle();
}

bool AppBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == subtitle_ && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
        elideSubtitle();
    }
    return QFrame::eventFilter(watched, event);
}

void AppBar::elideSubtitle() {
    // Always elided from the stored full text, never from the shown one, so a wider bar brings
    // back characters that were cut before.
    const QString shown = subtitle_->fontMetrics().elidedText(subtitleText_, Qt::ElideRight, subtitle_->width());
    // Setting the same text again is skipped, which avoids a needless relayout and repaint.
    if (subtitle_->text() != shown) subtitle_->setText(shown);
}

void AppBar::setTitle(const QString& title) {
    title_->setText(title);
}

QString AppBar::title() const {
    return title_->text();
}

void AppBar::setBackTooltip(const QString& tooltip) {
    back_->setToolTip(tooltip);
}

// Appended after whatever the row holds now, so actions follow in call order, and after any
// trailing widgets already added.
QToolButton* AppBar::addAction(const QString& icon, const QString& tooltip, const QString& objectName) {
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setIcon(MaterialIcons::icon(icon));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    row_->addWidget(button);
    return button;
}

void AppBar::insertTitleTrailing(int gap, QWidget* widget) {
    // The title stands in the column it shares with the subtitle.
    int column = 0;
    while (column < row_->count() && row_->itemAt(column)->layout() != titles_) ++column;
    // The title column stops stretching and the stretch after the widget takes the free space
    // instead; with the column at 2, the gap goes to 3, the widget to 4 and the stretch to 5,
    // which keeps the actions at the end.
    row_->setStretch(column, 0);
    // An explicit minimum replaces the label's text-width minimum, so a long title can give way
    // down to 40 pixels.
    title_->setMinimumWidth(40);
    row_->insertSpacing(column + 1, gap);
    row_->insertWidget(column + 2, widget);
    row_->insertStretch(column + 3, 1);
}

void AppBar::addTrailing(QWidget* widget) {
    row_->addWidget(widget);
}

void AppBar::showEvent(QShowEvent* event) {
    // Only a page above the root of its navigator can go back.
    bool canGoBack = false;
    if (const Navigator* navigator = Navigator::of(this)) {
        QWidget* page = this;
        while (page && page->parentWidget() != navigator) page = page->parentWidget();
        // Index 0 is the root page; when the page is not in the navigator or no such ancestor
        // exists, the button stays hidden.
        canGoBack = page && navigator->indexOf(page) > 0;
    }
    back_->setVisible(canGoBack);
    QFrame::showEvent(event);
}

}  // namespace zorvik
