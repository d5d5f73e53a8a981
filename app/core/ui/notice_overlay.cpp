#include "core/ui/notice_overlay.h"

#include "core/async/guarded.h"
#include "core/ui/material_icons.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace zorvik {

int NoticeOverlay::defaultDurationMs = 4000;

namespace {

constexpr int kMaxWidth = 620;
constexpr int kMargin = 16;
const char* const kCurrentProperty = "_zorvik_current_notice";

}  // namespace

NoticeOverlay::NoticeOverlay(QWidget* window, const Notice& notice) : QFrame(window) {
    setObjectName(QStringLiteral("Notice"));
    setAttribute(Qt::WA_StyledBackground);
    // Hovers over the page: a control focused under it is scrolled clear of it.
    setProperty("floating", true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(4);
    text_ = new QLabel(notice.text, this);
    text_->setObjectName(QStringLiteral("noticeText"));
    // Notices carry server messages and paths.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setMinimumHeight(36);
    row->addWidget(text_, 1);
    if (notice.action) {
        action_ = new QPushButton(notice.action->label, this);
        action_->setObjectName(QStringLiteral("noticeAction"));
        action_->setCursor(Qt::PointingHandCursor);
        onAction_ = notice.action->onPressed;
        connect(action_, &QPushButton::clicked, this, guarded("a notice action", [this] {
                    auto callback = onAction_;
                    dismiss();
                    if (callback) callback();
                }));
        row->addWidget(action_, 0, Qt::AlignVCenter);
    }
    if (notice.showClose) {
        close_ = new QToolButton(this);
        close_->setObjectName(QStringLiteral("noticeClose"));
        close_->setIcon(MaterialIcons::icon(QStringLiteral("close"), IconRole::onInverseSurface));
        close_->setIconSize(QSize(18, 18));
        close_->setCursor(Qt::PointingHandCursor);
        connect(close_, &QToolButton::clicked, this, &NoticeOverlay::dismiss);
        row->addWidget(close_, 0, Qt::AlignVCenter);
    }
    persistent_ = notice.action.has_value();
    if (!persistent_) {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, &NoticeOverlay::dismiss);
        timer_->start(notice.durationMs.value_or(defaultDurationMs));
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    window->installEventFilter(this);
    // The button just pressed may have lost the focus meanwhile (disabled while it
    // worked), but the pointer is still on it.
    if (QWidget* focused = window->focusWidget()) inUse_ << focused;
    QWidget* pointed = QApplication::widgetAt(QCursor::pos());
    if (pointed && pointed->window() == window && pointed->focusPolicy() != Qt::NoFocus) inUse_ << pointed;
    place();
}

NoticeOverlay* NoticeOverlay::show(QWidget* context, const Notice& notice) {
    if (!context) return nullptr;
    QWidget* window = context->window();
    hideCurrent(window);
    auto* overlay = new NoticeOverlay(window, notice);
    window->setProperty(kCurrentProperty, QVariant::fromValue<QObject*>(overlay));
    overlay->QFrame::show();
    overlay->raise();
    return overlay;
}

NoticeOverlay* NoticeOverlay::current(QWidget* context) {
    if (!context) return nullptr;
    return qobject_cast<NoticeOverlay*>(context->window()->property(kCurrentProperty).value<QObject*>());
}

void NoticeOverlay::hideCurrent(QWidget* context) {
    if (NoticeOverlay* overlay = current(context)) overlay->dismiss();
}

QString NoticeOverlay::text() const {
    return text_->text();
}

void NoticeOverlay::dismiss() {
    if (QWidget* window = parentWidget()) {
        if (window->property(kCurrentProperty).value<QObject*>() == this) {
            window->setProperty(kCurrentProperty, QVariant::fromValue<QObject*>(nullptr));
        }
        window->removeEventFilter(this);
    }
    if (timer_) timer_->stop();
    hide();
    deleteLater();
}

bool NoticeOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

void NoticeOverlay::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    const int width = std::max(200, std::min(kMaxWidth, window->width() - 2 * kMargin));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    QRect placed((window->width() - width) / 2, window->height() - height - kMargin - 8, width, height);
    QRect inUse;
    for (const QPointer<QWidget>& control : inUse_) {
        if (control && control->isVisible() && control != this && !isAncestorOf(control)) {
            const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
            if (placed.intersects(area)) inUse |= area;
        }
    }
    if (!inUse.isNull()) {
        // Above the controls in use where there is room, else below them.
        const int above = inUse.top() - height - kMargin / 2;
        placed.moveTop(above >= kMargin ? above : std::min(inUse.bottom() + 1 + kMargin / 2, window->height() - height));
    }
    setGeometry(placed);
}

void showPlainNotice(QWidget* context, const QString& text) {
    NoticeOverlay::show(context, Notice{text});
}

}  // namespace zorvik
