/*
 * Keeps the container's element cache, keyed by ProviderKey. `ensure` creates or rebuilds
 * elements, listeners connect watchers and dependents to them, and invalidation marks watched
 * elements dirty and disposes unwatched ones. A queued `flush` then rebuilds the dirty ones in the
 * next event-loop turn. Each build gets a new generation, which lets Ref, stream sinks and late
 * results tell whether their computation is still the current one. Relay brings work back to the
 * container's thread, and a dynamic QObject property lets `of` find the container from any
 * descendant of the object it was attached to.
 */
#include "core/state/provider_container.h"

#include <QDebug>
#include <QVariant>

#include <algorithm>

namespace zorvik {

namespace {

// The dynamic property that `attachTo` sets and `of` reads.
const char* const kContainerProperty = "_zorvik_provider_container";

// Listeners are the screens' and the other elements' code; one that throws must not
// leave the container half-updated.
template <typename F>
void guarded(const ProviderKey& key, const char* what, F&& f) {
    // The exception is logged with the provider's text key and swallowed, so the calling loop goes
    // on with the next listener or hook.
    try {
        f();
    } catch (const std::exception& e) {
        qWarning().noquote() << "provider" << key.toString() << what << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "provider" << key.toString() << what << "failed";
    }
}

// Sets `building` for the length of one build so that `ensure` can detect a body reaching its own
// key; the destructor also clears it when the build throws.
struct BuildingScope {
    explicit BuildingScope(detail::ElementBase& e) : element(e) { element.building = true; }
    ~BuildingScope() { element.building = false; }
    detail::ElementBase& element;
};

}  // namespace

void detail::ElementBase::notifyListeners() {
    container.notify(*this);
}

// On the target's thread the work runs at once, from elsewhere it is queued to that thread, and
// after `close` it is silently dropped.
void detail::Relay::post(std::function<void()> work) {
    QMutexLocker lock(&mutex_);
    if (!target_) return;
    if (QThread::currentThread() == target_->thread()) {
        lock.unlock();  // only this thread could end the target
        work();
        return;
    }
    // Posting while holding the lock: the target cannot end meanwhile, and a posted
    // call whose target ends before it runs is dropped by Qt.
    QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
}

void detail::Relay::close() {
    QMutexLocker lock(&mutex_);
    target_ = nullptr;
}

ProviderContainer::ProviderContainer(QObject* parent)
    : QObject(parent), relay_(std::make_shared<detail::Relay>(this)) {}

ProviderContainer::ProviderContainer(std::vector<Override> overrides, QObject* parent)
    : QObject(parent), overrides_(std::move(overrides)), relay_(std::make_shared<detail::Relay>(this)) {}

// The relay is closed first so pushes from other threads stop arriving, and `destroying_` blocks
// new elements, flushes and disposal checks. Elements are copied out because `dispose` erases from
// `elements_`.
ProviderContainer::~ProviderContainer() {
    relay_->close();
    destroying_ = true;
    std::vector<std::shared_ptr<detail::ElementBase>> all;
    all.reserve(elements_.size());
    for (const auto& [key, element] : elements_) all.push_back(element);
    for (const auto& element : all) dispose(*element);
    elements_.clear();
}

std::shared_ptr<detail::ElementBase> ProviderContainer::ensure(const ProviderKey& key,
                                                                const detail::MakeElement& make) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (auto it = elements_.find(key); it != elements_.end()) {
        auto element = it->second;
        // A body that reaches its own key, directly or through other providers, finds the flag
        // still set and throws instead of recursing.
        if (element->building) {
            throw std::logic_error("provider " + key.toString().toStdString() + " depends on itself");
        }
        // A dirty element that is read before the queued flush is rebuilt at once; `flush` then
        // skips it because `dirty` is cleared.
        if (element->dirty) rebuild(*element);
        return element;
    }
    if (destroying_) throw std::logic_error("the provider container is being destroyed");
    auto element = make(*this, key);
    // The element goes into the map before it is built, so the self-dependency check above can
    // find it during its own build.
    elements_.emplace(key, element);
    rebuild(*element);
    // A read that nobody watches keeps an auto-dispose element for this turn only.
    if (element->listeners.empty()) scheduleDisposalCheck(*element);
    return element;
}

quint64 ProviderContainer::addListener(detail::ElementBase& element, std::function<void()> changed) {
    const quint64 id = nextListenerId_++;
    // Ids are unique per container and never reused. The callable sits behind a shared_ptr, so the
    // copy that `notify` iterates keeps it alive even when the listener removes itself while
    // running.
    element.listeners.push_back({id, std::make_shared<std::function<void()>>(std::move(changed))});
    return id;
}

void ProviderContainer::removeListener(const std::weak_ptr<detail::ElementBase>& weak, quint64 id) {
    auto element = weak.lock();
    if (!element) return;
    auto& listeners = element->listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [id](const detail::ElementBase::Listener& l) { return l.id == id; }),
                    listeners.end());
    // The last listener leaving only queues a check, so a watcher replaced within the same turn
    // keeps the element.
    if (listeners.empty()) scheduleDisposalCheck(*element);
}

void ProviderContainer::releaseWith(QObject* owner, std::weak_ptr<detail::ElementBase> element, quint64 id) {
    if (!owner) return;  // lives as long as the container
    // The container is the connection's context, so the lambda is not called once the container
    // has ended.
    connect(owner, &QObject::destroyed, this, [this, element, id] { removeListener(element, id); });
}

void ProviderContainer::unsubscribe(const Subscription& subscription) {
    removeListener(subscription.element, subscription.id);
}

void ProviderContainer::addDependency(detail::ElementBase& dependent, detail::ElementBase& dependency,
                                      std::function<bool()> changed) {
    // A dependent subscribes once per computation however often its body watches the same
    // provider; `rebuild` clears the list each time.
    for (const auto& d : dependent.dependencies) {
        if (d.element.lock().get() == &dependency) return;
    }
    std::weak_ptr<detail::ElementBase> weakDependent = dependent.weak_from_this();
    // The dependent is held weakly, so a dependency never keeps its dependents alive; `changed`
    // can veto a recomputation, as `watchFuture` does while its awaited value settles.
    const quint64 id = addListener(dependency, [this, weakDependent, changed = std::move(changed)] {
        if (changed && !changed()) return;
        if (auto d = weakDependent.lock()) markDirty(*d);
    });
    dependent.dependencies.push_back({dependency.weak_from_this(), id});
}

const void* ProviderContainer::findOverride(const ProviderKey& key, bool wholeFamily) const {
    for (const auto& o : overrides_) {
        if (o.wholeFamily != wholeFamily) continue;
        // The first matching override wins; instance overrides and family overrides are searched
        // separately.
        if (wholeFamily ? o.key.definition == key.definition : o.key == key) return o.body.get();
    }
    return nullptr;
}

void ProviderContainer::invalidateKey(const ProviderKey& key) {
    if (auto it = elements_.find(key); it != elements_.end()) {
        auto element = it->second;
        invalidateElement(*element);
    }
}

void ProviderContainer::invalidateDefinition(const detail::DefinitionBase* definition) {
    std::vector<std::shared_ptr<detail::ElementBase>> members;
    for (const auto& [key, element] : elements_) {
        if (key.definition.get() == definition) members.push_back(element);
    }
    for (const auto& element : members) invalidateElement(*element);
}

void ProviderContainer::invalidateElement(detail::ElementBase& element) {
    if (element.disposed) return;
    // An unwatched element is dropped at once, and a later read creates a fresh one.
    if (element.listeners.empty()) {
        dispose(element);
    } else {
        markDirty(element);
    }
}

void ProviderContainer::markDirty(detail::ElementBase& element) {
    // Repeated invalidations in one turn queue the element only once.
    if (element.disposed || element.dirty) return;
    element.dirty = true;
    ++element.generation;  // whatever the running computation still delivers is outdated
    dirty_.push_back(element.weak_from_this());
    scheduleFlush();
}

void ProviderContainer::scheduleFlush() {
    // At most one flush is queued at a time.
    if (flushScheduled_ || destroying_) return;
    flushScheduled_ = true;
    QMetaObject::invokeMethod(this, &ProviderContainer::flush, Qt::QueuedConnection);
}

void ProviderContainer::flush() {
    flushScheduled_ = false;
    // Rebuilding can mark further elements dirty through their dependency listeners. The loop
    // handles those in the same flush, and moving the batch out keeps those additions from
    // disturbing the iteration.
    while (!dirty_.empty()) {
        auto batch = std::move(dirty_);
        dirty_.clear();
        for (const auto& weak : batch) {
            auto element = weak.lock();
            if (!element || element->disposed || !element->dirty) continue;
            if (element->listeners.empty()) {
                dispose(*element);
            } else {
                rebuild(*element);
            }
        }
    }
}

void ProviderContainer::rebuild(detail::ElementBase& element) {
    // `keep` holds the element through its build. Example: an element at generation 3 is marked
    // dirty (4) and rebuilt (5), so Refs of the old computation now report mounted() false.
    auto keep = element.shared_from_this();
    element.dirty = false;
    ++element.generation;
    // Hooks of the previous computation run and old dependencies are dropped before the body runs,
    // so the new body's watches alone form the new dependency set.
    runDisposeHooks(element);
    dropDependencies(element);
    BuildingScope scope(element);
    element.build(Ref(this, element.weak_from_this(), element.generation));
    element.everBuilt = true;
}

void ProviderContainer::runDisposeHooks(detail::ElementBase& element) {
    // The hooks are moved out first, so each runs once even if one of them registers another hook.
    auto hooks = std::move(element.disposeHooks);
    element.disposeHooks.clear();
    for (auto& hook : hooks) guarded(element.key, "dispose hook", hook);
}

void ProviderContainer::dropDependencies(detail::ElementBase& element) {
    auto dependencies = std::move(element.dependencies);
    element.dependencies.clear();
    // Removing the last listener of a dependency queues that dependency's own disposal check.
    for (const auto& d : dependencies) removeListener(d.element, d.listenerId);
}

void ProviderContainer::dispose(detail::ElementBase& element) {
    if (element.disposed) return;
    auto keep = element.shared_from_this();
    element.disposed = true;
    ++element.generation;
    // The map entry is erased only if it still refers to this element.
    if (auto it = elements_.find(element.key); it != elements_.end() && it->second == keep) elements_.erase(it);
    // Listeners are cleared before the hooks run, so nothing is notified from an element being
    // disposed; `unmount` comes last and releases the notifier.
    element.listeners.clear();
    runDisposeHooks(element);
    dropDependencies(element);
    element.unmount();
}

void ProviderContainer::scheduleDisposalCheck(detail::ElementBase& element) {
    // keepAlive elements are never disposed here. The queued check tests the listeners again, so a
    // listener added within the same turn saves the element.
    if (destroying_ || element.lifetime == Lifetime::keepAlive || element.disposed) return;
    std::weak_ptr<detail::ElementBase> weak = element.weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [this, weak] {
            auto e = weak.lock();
            if (e && !e->disposed && e->listeners.empty()) dispose(*e);
        },
        Qt::QueuedConnection);
}

void ProviderContainer::notify(detail::ElementBase& element) {
    if (element.listeners.empty()) return;
    auto keep = element.shared_from_this();
    // Iterates a copy, so listeners may add or remove listeners; one removed earlier in the round
    // is skipped, and one added during the round is first called on the next change.
    const auto listeners = element.listeners;
    for (const auto& listener : listeners) {
        const bool stillThere = std::any_of(element.listeners.begin(), element.listeners.end(),
                                            [&](const auto& l) { return l.id == listener.id; });
        if (stillThere) guarded(element.key, "listener", *listener.changed);
    }
}

void ProviderContainer::attachTo(QObject* root) {
    root->setProperty(kContainerProperty, QVariant::fromValue<QObject*>(this));
    // When the container ends the property is cleared, so `of` never returns a destroyed
    // container.
    connect(this, &QObject::destroyed, root, [root] { root->setProperty(kContainerProperty, QVariant()); });
}

ProviderContainer& ProviderContainer::of(const QObject* object) {
    // The nearest object on the parent chain that carries the property decides.
    for (const QObject* o = object; o; o = o->parent()) {
        if (auto* c = qobject_cast<ProviderContainer*>(o->property(kContainerProperty).value<QObject*>())) return *c;
    }
    throw std::logic_error("no provider container is attached to this object or its parents");
}

std::shared_ptr<detail::ElementBase> Ref::current() const {
    if (!container_) return {};
    auto element = element_.lock();
    // A Ref counts as current only while its element exists, is not disposed and still has the
    // generation the Ref was made with; `container_` becomes null once the container ends.
    if (!element || element->disposed || element->generation != generation_) return {};
    return element;
}

void Ref::onDispose(std::function<void()> hook) const {
    if (auto element = current()) {
        element->disposeHooks.push_back(std::move(hook));
    } else {
        hook();  // this computation is already outdated: release at once
    }
}

void Ref::invalidateSelf() const {
    // Takes the same path as `invalidate`: a watched element is rebuilt, an unwatched one is
    // disposed, and an outdated Ref does nothing.
    if (auto element = current()) container_->invalidateElement(*element);
}

bool Ref::mounted() const {
    return current() != nullptr;
}

ProviderContainer& Ref::container() const {
    if (!container_) throw std::logic_error("the provider container is gone");
    return *container_;
}

}  // namespace zorvik
