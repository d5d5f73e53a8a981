#include "core/ui/navigator.h"

#include "core/theme/control_behaviour.h"
#include "core/ui/aimed_input.h"

#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QPromise>
#include <QShortcut>
#include <QTimer>

namespace zorvik {

namespace {

bool canTakeFocus(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
}

// The control that got the focus without the user choosing it, while it still has it.
QPointer<QWidget> givenFocus;

}  // namespace

struct Navigator::Entry {
    QWidget* page;
    QPromise<QVariant> promise;
};

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("Navigator"));
    // Escape and Alt+Left must not close a page under an open dialog, nor a click meant
    // for a page that has just closed press what lies under it.
    keepInputWhereItIsAimed();
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto* back = new QShortcut(keys, this);
        back->setContext(Qt::WidgetWithChildrenShortcut);
        connect(back, &QShortcut::activated, this, [this] { pop(); });
    }
    // A focus that comes from nowhere (the window's first focus, which the toolkit
    // gives its first control) was not chosen by the user either.
    connect(qApp, &QApplication::focusChanged, this, [](QWidget* old, QWidget* now) {
        if (now && now != givenFocus) givenFocus = old ? nullptr : now;
    });
}

Navigator::~Navigator() {
    for (auto& entry : entries_) {
        // The pages are deleted after this body, as children: they must not come back here.
        disconnect(entry->page, nullptr, this, nullptr);
        entry->promise.addResult(QVariant());
        entry->promise.finish();
    }
    entries_.clear();
}

void Navigator::setRoot(QWidget* page) {
    while (count() > 0) {
        QWidget* old = widget(count() - 1);
        removeWidget(old);
        finish(old, {});
        old->deleteLater();
    }
    addWidget(page);
    page->installEventFilter(this);
    setCurrentWidget(page);
    lastFocus_.clear();
    focusTopSoon();
    emit stackChanged();
}

QFuture<QVariant> Navigator::push(QWidget* page) {
    auto entry = std::make_unique<Entry>();
    entry->page = page;
    entry->promise.start();
    QFuture<QVariant> future = entry->promise.future();
    entries_.push_back(std::move(entry));
    // A page that goes away by other means still ends its push.
    connect(page, &QObject::destroyed, this, [this, page] { finish(page, {}); });
    if (QWidget* below = currentWidget()) {
        QWidget* focused = window()->focusWidget();
        lastFocus_.insert(below, below->isAncestorOf(focused) ? focused : nullptr);
    }
    addWidget(page);
    page->installEventFilter(this);
    setCurrentWidget(page);
    focusTopSoon();
    emit stackChanged();
    return future;
}

void Navigator::pop(const QVariant& result) {
    if (!canPop()) return;
    QWidget* page = currentWidget();
    removeWidget(page);
    setCurrentIndex(count() - 1);
    finish(page, result);
    page->deleteLater();
    QPointer<QWidget> before = lastFocus_.take(currentWidget());
    if (before && before->isVisible() && before->isEnabled()) {
        before->setFocus(Qt::OtherFocusReason);
    } else {
        focusTopSoon();
    }
    emit stackChanged();
}

void Navigator::finish(QWidget* page, const QVariant& result) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->page != page) continue;
        // A popped page lives on as a child until its deferred delete: if this navigator
        // goes first, the page's end must not call back into a half-destroyed navigator.
        disconnect(page, &QObject::destroyed, this, nullptr);
        lastFocus_.remove(page);
        (*it)->promise.addResult(result);
        (*it)->promise.finish();
        entries_.erase(it);
        return;
    }
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    // The page's controls changed: where it has no focus yet, its first control takes it.
    if (event->type() == QEvent::LayoutRequest && watched == currentWidget()) focusFirstControl(currentWidget());
    return QStackedWidget::eventFilter(watched, event);
}

void Navigator::focusTopSoon() {
    // Pages build their controls when they are first shown.
    QTimer::singleShot(0, this, [self = QPointer<Navigator>(this)] {
        if (self && self->top()) focusFirstControl(self->top());
    });
}

QWidget* Navigator::focusFirstControl(QWidget* page) {
    if (!page) return nullptr;
    // A page names the control to start with (the first field of a form) with the
    // property "firstFocus"; else the first control in tab order.
    QWidget* preferred = nullptr;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->property("firstFocus").toBool() && canTakeFocus(w)) {
            preferred = w;
            break;
        }
    }
    // The window's focus, also while another window is active. A control given the
    // focus before the page's form came (its app bar's button) yields it to the form.
    QWidget* focused = page->window()->focusWidget();
    if (focused && page->isAncestorOf(focused) && focused->isVisible() &&
        !(preferred && focused == givenFocus && focused != preferred)) {
        return focused;
    }
    // A control of the page that lost the focus for a moment (disabled behind a
    // question, say) gets it back itself: the window holding it meanwhile is no page
    // without a focus.
    if (ControlBehaviour::displacedFrom(page)) return nullptr;
    QWidget* chosen = preferred;
    // The tab chain runs through the whole window: walk it from the page on.
    for (QWidget* w = page->nextInFocusChain(); !chosen && w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && canTakeFocus(w)) chosen = w;
    }
    if (chosen) {
        // A page opened by a click shows no ring on its first control (its Back).
        chosen->setFocus(ControlBehaviour::keyboardInUse() ? Qt::TabFocusReason : Qt::MouseFocusReason);
        givenFocus = chosen;
    }
    return chosen;
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    }
    return nullptr;
}

}  // namespace zorvik
