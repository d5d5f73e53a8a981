#include "core/ui/navigator.h"

#include <QPromise>

namespace zorvik {

struct Navigator::Entry {
    QWidget* page;
    QPromise<QVariant> promise;
};

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("Navigator"));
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
    setCurrentWidget(page);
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
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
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
    emit stackChanged();
}

void Navigator::finish(QWidget* page, const QVariant& result) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->page != page) continue;
        // A popped page lives on as a child until its deferred delete: if this navigator
        // goes first, the page's end must not call back into a half-destroyed navigator.
        disconnect(page, &QObject::destroyed, this, nullptr);
        (*it)->promise.addResult(result);
        (*it)->promise.finish();
        entries_.erase(it);
        return;
    }
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    }
    return nullptr;
}

}  // namespace zorvik
