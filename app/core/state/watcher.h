#pragma once

#include "core/state/provider_container.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <unordered_map>

namespace zorvik {

// Rebuilds part of a widget from the providers it watches. The build function runs
// once at construction and again after any watched value changed; all changes of one
// event-loop turn give a single rebuild. What a build no longer watches is released
// after it. The watcher is a child of its owner and ends with it.
//
//   new Watcher(container, this, [this](Watcher& w) {
//       const AppPrefs prefs = w.watch(appPreferencesProvider);
//       label_->setText(...);
//   });
class Watcher : public QObject {
    Q_OBJECT
public:
    using Build = std::function<void(Watcher&)>;

    Watcher(ProviderContainer& container, QObject* owner, Build build);
    ~Watcher() override;

    // Inside the build function: the current value, with a rebuild after it changes.
    template <typename P>
    typename P::Value watch(const P& provider) {
        auto it = subscriptions_.find(provider.key());
        if (it != subscriptions_.end()) {
            it->second.used = true;
            return container_->read(provider);
        }
        subscriptions_.emplace(provider.key(),
                               Entry{container_->subscribe(provider, [this] { scheduleRebuild(); }), true});
        return container_->read(provider);  // may rethrow a failed body: the subscription stays
    }
    template <typename P>
    typename P::Value read(const P& provider) {
        return container_->read(provider);
    }
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider) {
        return container_->notifier(provider);
    }
    // Also rebuilds after `signal` of `sender` (for change sources that are no
    // providers, such as the localisation scope).
    template <typename Sender, typename Signal>
    void rebuildOn(const Sender* sender, Signal signal) {
        connect(sender, signal, this, &Watcher::scheduleRebuild, Qt::UniqueConnection);
    }

    ProviderContainer& container() { return *container_; }
    // Number of builds so far.
    int builds() const { return builds_; }

public slots:
    // Rebuild in the next event-loop turn (once, however often it is asked).
    void scheduleRebuild();
    // Rebuild now.
    void rebuild();

private:
    struct Entry {
        ProviderContainer::Subscription subscription;
        bool used = false;
    };

    QPointer<ProviderContainer> container_;
    Build build_;
    std::unordered_map<ProviderKey, Entry, ProviderKeyHash> subscriptions_;
    bool scheduled_ = false;
    bool building_ = false;
    int builds_ = 0;
};

}  // namespace zorvik
