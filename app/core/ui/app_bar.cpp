#include "core/ui/app_bar.h"

#include "core/async/guarded.h"
#include "core/ui/material_icons.h"
#include "core/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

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
    connect(back_, &QToolButton::clicked, this, guarded("going back", [this] {
                if (Navigator* navigator = Navigator::of(this)) navigator->pop();
            }));
    row_->addWidget(back_);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("appBarTitle"));
    title_->setProperty("textStyle", QStringLiteral("titleLarge"));
    title_->setTextFormat(Qt::PlainText);
    row_->addSpacing(8);
    row_->addWidget(title_, 1);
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
    const int at = row_->indexOf(title_) + 1;
    row_->setStretchFactor(title_, 0);
    title_->setMinimumWidth(40);
    row_->insertSpacing(at, gap);
    row_->insertWidget(at + 1, widget);
    row_->insertStretch(at + 2, 1);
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
        canGoBack = page && navigator->indexOf(page) > 0;
    }
    back_->setVisible(canGoBack);
    QFrame::showEvent(event);
}

}  // namespace zorvik
