#include "core/ui/notice_overlay.h"

#include "core/async/guarded.h"
#include "core/ui/material_icons.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace zorvik {

int NoticeOverlay::defaultDurationMs = 4000;

namespace {

constexpr int kMaxWidth = 620;
constexpr int kMargin = 16;
// The room kept between a notice and a control in use.
constexpr int kGap = 8;
const char* const kCurrentProperty = "_zorvik_current_notice";

// Remembers the control the user last pressed or typed into, in any window: the
// control that started an operation is often disabled, and has lost the focus, by
// the time the operation's notice comes.
class ControlInUse : public QObject {
public:
    using QObject::QObject;

    // The tracker of the running application (made with it; none without one).
    static ControlInUse* instance() {
        static QPointer<ControlInUse> tracker;
        QCoreApplication* app = QCoreApplication::instance();
        if (!tracker && app) {
            tracker = new ControlInUse(app);
            app->installEventFilter(tracker);
        }
        return tracker;
    }
    static QWidget* last() {
        ControlInUse* tracker = instance();
        return tracker ? tracker->last_.data() : nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::MouseButtonPress && type != QEvent::KeyPress) || !watched->isWidgetType()) return false;
        // An event a widget ignores travels on to its parents: the control is the one
        // under the press or with the focus, not each receiver on the way.
        QWidget* widget = QApplication::focusWidget();
        if (type == QEvent::MouseButtonPress) {
            const quint64 at = static_cast<QMouseEvent*>(event)->timestamp();
            if (at == pressedAt_ && pressSeen_) return false;
            pressedAt_ = at;
            pressSeen_ = true;
            widget = static_cast<QWidget*>(watched);
        }
        // The control is the first one that takes the focus (a button's label belongs
        // to the button).
        while (widget && widget->focusPolicy() == Qt::NoFocus && !widget->isWindow()) widget = widget->parentWidget();
        if (widget && !widget->isWindow()) last_ = widget;
        return false;
    }

private:
    QPointer<QWidget> last_;
    quint64 pressedAt_ = 0;
    bool pressSeen_ = false;
};

void trackControlsInUse() {
    ControlInUse::instance();
}

}  // namespace

// Starts with the application, so the press before the first notice is known too.
Q_COREAPP_STARTUP_FUNCTION(trackControlsInUse)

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
    // The controls in use are the one last pressed or typed into and the one under the
    // pointer. Not simply the focused one: the button that started an operation was
    // disabled while it worked, and the focus went on to whatever came next.
    if (QWidget* pressed = ControlInUse::last(); pressed && pressed->window() == window) inUse_ << pressed;
    QWidget* pointed = QApplication::widgetAt(QCursor::pos());
    if (pointed && pointed->window() == window && pointed->focusPolicy() != Qt::NoFocus) inUse_ << pointed;
    // The row the keyboard is on in a focused list is in use as much as a button: the
    // next key acts on it.
    if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() == window) {
        auto* view = qobject_cast<QAbstractItemView*>(focused);
        if (!view) view = focused->findChild<QAbstractItemView*>();
        if (view && view->currentIndex().isValid()) {
            focusView_ = view;
            focusRow_ = view->currentIndex();
        }
    }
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

QList<QRect> NoticeOverlay::_candidates(const QSize& window, const QSize& notice, const QList<QRect>& controls) {
    const int w = notice.width();
    const int h = notice.height();
    const int bottom = window.height() - h - kMargin - kGap;
    const int centre = (window.width() - w) / 2;
    const int right = window.width() - w - kMargin;
    QList<QRect> places{QRect(centre, bottom, w, h), QRect(right, bottom, w, h), QRect(kMargin, bottom, w, h)};
    for (const QRect& control : controls) {
        places << QRect(centre, control.top() - kGap - h, w, h) << QRect(centre, control.bottom() + 1 + kGap, w, h);
    }
    places << QRect(centre, kMargin, w, h);
    return places;
}

QRect NoticeOverlay::_place(const QSize& window, const QSize& notice, const QList<QRect>& controls) {
    const QRect room = QRect(QPoint(0, 0), window).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // A control as tall as a third of the window is a list or a page of its own: the
    // notice keeps clear of it where it can, but never covers a small control for it.
    QList<QRect> smallControls;
    QList<QRect> small;
    QList<QRect> large;
    for (const QRect& control : controls) {
        const bool isLarge = control.height() > window.height() / 3;
        if (!isLarge) smallControls << control;
        (isLarge ? large : small) << control.adjusted(-kGap, -kGap, kGap, kGap);
    }
    const auto clearOf = [](const QRect& place, const QList<QRect>& areas) {
        return std::none_of(areas.cbegin(), areas.cend(), [&](const QRect& area) { return place.intersects(area); });
    };
    const QList<QRect> places = _candidates(window, notice, smallControls);
    // The foot of the window first (covering a list's last rows there rather than a
    // form above it), then the places beside the small controls.
    const QList<QRect> foot = places.mid(0, 3);
    const QList<QRect> rest = places.mid(3);
    for (const QList<QRect>* group : {&foot, &rest}) {
        for (const QRect& place : *group) {
            if (room.contains(place) && clearOf(place, small) && clearOf(place, large)) return place;
        }
        for (const QRect& place : *group) {
            if (room.contains(place) && clearOf(place, small)) return place;
        }
    }
    return places.front();
}

void NoticeOverlay::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    const int width = std::max(200, std::min(kMaxWidth, window->width() - 2 * kMargin));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    QList<QRect> controls;
    for (const QPointer<QWidget>& control : inUse_) {
        if (control && control->isVisible() && control != this && !isAncestorOf(control)) {
            controls << QRect(control->mapTo(window, QPoint(0, 0)), control->size());
        }
    }
    if (focusView_ && focusRow_.isValid() && focusView_->isVisible()) {
        QWidget* viewport = focusView_->viewport();
        const QRect row = focusView_->visualRect(focusRow_) & viewport->rect();
        if (!row.isEmpty()) controls << QRect(viewport->mapTo(window, row.topLeft()), row.size());
    }
    // A floating action button stays reachable: the notice goes beside or above it.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->isVisible() && button->property("variant").toString() == QStringLiteral("fab")) {
            controls << QRect(button->mapTo(window, QPoint(0, 0)), button->size());
        }
    }
    setGeometry(_place(window->size(), QSize(width, height), controls));
}

void showPlainNotice(QWidget* context, const QString& text) {
    NoticeOverlay::show(context, Notice{text});
}

}  // namespace zorvik
