/*
 * Keeps a build function's output in step with the providers it reads. Each rebuild marks every
 * subscription unused and runs the build, whose watch calls mark or add entries. It then
 * unsubscribes whatever stayed unused. scheduleRebuild folds requests into one queued rebuild
 * through scheduled_, and building_ blocks re-entry.
 */
#include "core/state/watcher.h"

#include <QDebug>

#include <exception>

namespace zorvik {

Watcher::Watcher(ProviderContainer& container, QObject* owner, Build build)
    : QObject(owner), container_(&container), build_(std::move(build)) {
    rebuild();
}

Watcher::~Watcher() {
    if (!container_) return;
    for (const auto& [key, entry] : subscriptions_) container_->unsubscribe(entry.subscription);
}

void Watcher::scheduleRebuild() {
    // A change seen while building comes from a value that this build recomputes on
    // reading it, so the build already shows it.
    if (scheduled_ || building_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &Watcher::rebuild, Qt::QueuedConnection);
}

void Watcher::rebuild() {
    scheduled_ = false;
    if (!container_ || building_) return;
    building_ = true;
    // Cleared so that only the providers watched by this build survive the sweep below.
    for (auto& [key, entry] : subscriptions_) entry.used = false;
    ++builds_;
    try {
        build_(*this);
    } catch (const std::exception& e) {
        // A throwing build still reaches the sweep, so subscriptions the build never reached
        // before the throw are released.
        qWarning().noquote() << "rebuild failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "rebuild failed";
    }
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (it->second.used) {
            ++it;
        } else {
            container_->unsubscribe(it->second.subscription);
            it = subscriptions_.erase(it);
        }
    }
    building_ = false;
}

}  // namespace zorvik
