#pragma once

// The application's provider container: every service and every derived value is
// computed by a provider, cached in one ProviderContainer and recomputed when what it
// depends on changes. Everything here runs on the UI thread.
//
//   // A service, created once and kept for the whole run.
//   extern const Provider<std::shared_ptr<GitService>> gitServiceProvider;
//   const Provider<std::shared_ptr<GitService>> gitServiceProvider{
//       "gitServiceProvider", [](Ref) { return std::make_shared<Libgit2GitService>(); },
//       Lifetime::keepAlive};
//
//   // A per-repository family; members live while watched.
//   const auto repoStatusProvider = FutureProvider<RepoStatus>::family<QString>(
//       "repoStatusProvider", [](Ref ref, QString path) -> QCoro::Task<RepoStatus> {
//           auto git = ref.watch(gitServiceProvider);
//           QFuture<RepoStatus> reading = git->status(path);   // QFuture<T> bodies work as well
//           RepoStatus status = co_await reading;              // see core/async/task_future.h
//           co_return status;
//       });
//
//   // A stream: push values into the sink, clean up in onDispose.
//   const StreamProvider<User> userProvider{"userProvider", [](Ref ref, StreamSink<User> sink) {
//       auto* conn = auth.listen([sink](const User& u) { sink.add(u); });
//       ref.onDispose([conn] { conn->close(); });
//   }};
//
//   // State with operations: a class derived from Notifier<State>.
//   class Counter : public Notifier<int> { int build() override { return 0; }
//                                          public: void increment() { setState(state() + 1); } };
//   const NotifierProvider<Counter> counterProvider{"counterProvider"};
//   container.notifier(counterProvider).increment();
//
//   // In a widget: rebuild from what the build function watches; several changes in
//   // one event-loop turn give one rebuild. The watcher lives as long as the widget.
//   new Watcher(container, this, [this](Watcher& w) {
//       const AsyncValue<RepoStatus> status = w.watch(repoStatusProvider(path_));
//       ...
//   });
//
//   // Awaiting another asynchronous provider inside a body, and following it:
//   //     QFuture<QString> resolving = ref.watchFuture(resolvedClonePathProvider(path));
//   //     const QString folder = co_await resolving;
//   // and in an action: auto listing = container.future(repositoriesProvider); co_await listing;
//
//   // Elsewhere: container.watch(provider, owner, callback), container.read(provider),
//   // container.invalidate(repoStatusProvider(path)), container.invalidate(repoStatusProvider),
//   // and in tests ProviderContainer c({gitServiceProvider.overrideWithValue(fake)}).
//
// Lifetimes: a Lifetime::keepAlive element lives until the container ends; an
// autoDispose one is disposed one event-loop turn after its last watcher left (or
// after a read that nobody watched). Invalidating an element bumps its generation, so
// that a result of the old computation that arrives later is dropped; watched
// elements are then recomputed (in the next turn, or at once when read), unwatched
// ones are dropped. Provider bodies take their Ref by value: coroutine bodies keep it
// across co_await, and a Ref whose computation is outdated no longer subscribes.

#include <QFuture>
#include <QFutureWatcher>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QThread>

// moc follows includes and cannot parse the standard library's concepts.
#ifndef Q_MOC_RUN
#include "core/state/async_value.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>
#endif

namespace zorvik {

// Declared by the enumerations that have a name table; used for the text form of
// family arguments.
template <typename E>
struct EnumNames;

class ProviderContainer;
class Ref;
template <typename T>
class StreamSink;
template <typename S>
class Notifier;
template <typename T>
class Provider;
template <typename T>
class FutureProvider;
template <typename T>
class StreamProvider;
template <typename N>
class NotifierProvider;

enum class Lifetime { autoDispose, keepAlive };

namespace detail {

// ---- family arguments -------------------------------------------------------------

inline size_t hashCombine(size_t seed, size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <typename X>
struct IsOptional : std::false_type {};
template <typename X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <typename A>
size_t argHash(const A& a) {
    if constexpr (IsOptional<A>::value) {
        return a ? hashCombine(1, argHash(*a)) : 0;
    } else if constexpr (std::is_enum_v<A>) {
        return qHash(static_cast<std::underlying_type_t<A>>(a));
    } else {
        return qHash(a);  // custom key types provide qHash by ADL
    }
}

template <typename A>
QString argText(const A& a) {
    if constexpr (IsOptional<A>::value) {
        return a ? argText(*a) : QStringLiteral("null");
    } else if constexpr (std::is_same_v<A, bool>) {
        return a ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_convertible_v<const A&, QString>) {
        return QString(a);
    } else if constexpr (std::is_arithmetic_v<A>) {
        return QString::number(a);
    } else if constexpr (std::is_enum_v<A>) {
        if constexpr (requires { EnumNames<A>::members; }) {
            const auto name = EnumNames<A>::members.at(static_cast<std::size_t>(a));
            return QString::fromLatin1(name.data(), qsizetype(name.size()));
        } else {
            return QString::number(static_cast<long long>(a));
        }
    } else {
        return providerArgText(a);  // custom key types provide it by ADL
    }
}

class ArgsBase {
public:
    virtual ~ArgsBase() = default;
    // Only called for arguments of the same family, so of the same type.
    virtual bool equals(const ArgsBase& other) const = 0;
    virtual size_t hash() const = 0;
    virtual QString text() const = 0;
};

template <typename... A>
class Args final : public ArgsBase {
public:
    explicit Args(A... a) : values(std::move(a)...) {}
    bool equals(const ArgsBase& other) const override {
        return static_cast<const Args&>(other).values == values;
    }
    size_t hash() const override {
        size_t seed = 0;
        std::apply([&](const A&... v) { ((seed = hashCombine(seed, argHash(v))), ...); }, values);
        return seed;
    }
    QString text() const override {
        QStringList parts;
        std::apply([&](const A&... v) { (parts.append(argText(v)), ...); }, values);
        return parts.join(QStringLiteral(", "));
    }
    std::tuple<A...> values;
};

class DefinitionBase {
public:
    DefinitionBase(QString name, Lifetime lifetime) : name(std::move(name)), lifetime(lifetime) {}
    virtual ~DefinitionBase() = default;
    const QString name;
    const Lifetime lifetime;
};

template <typename Body>
class Definition final : public DefinitionBase {
public:
    Definition(QString name, Lifetime lifetime, Body body)
        : DefinitionBase(std::move(name), lifetime), body(std::move(body)) {}
    const Body body;
};

}  // namespace detail

// Identity of one provider instance: its definition plus, for a family member, the
// argument values. Text form "name" or "name(arg1, arg2)".
class ProviderKey {
public:
    std::shared_ptr<const detail::DefinitionBase> definition;
    std::shared_ptr<const detail::ArgsBase> args;

    bool operator==(const ProviderKey& other) const {
        if (definition != other.definition) return false;
        if (args == other.args) return true;
        return args && other.args && args->equals(*other.args);
    }
    size_t hash() const {
        const size_t h = std::hash<const void*>()(definition.get());
        return args ? detail::hashCombine(h, args->hash()) : h;
    }
    QString toString() const {
        return args ? definition->name + u'(' + args->text() + u')' : definition->name;
    }
};

struct ProviderKeyHash {
    size_t operator()(const ProviderKey& key) const { return key.hash(); }
};

namespace detail {

// ---- elements: the cached state of one provider instance in one container ---------

class ElementBase : public std::enable_shared_from_this<ElementBase> {
public:
    ElementBase(ProviderContainer& container, ProviderKey key, Lifetime lifetime)
        : container(container), key(std::move(key)), lifetime(lifetime) {}
    virtual ~ElementBase() = default;

    // Runs the provider's body for the current generation.
    virtual void build(const Ref& ref) = 0;
    // Releases what lives across rebuilds (a notifier) when the element goes away.
    virtual void unmount() {}

    void notifyListeners();

    struct Listener {
        quint64 id;
        std::shared_ptr<std::function<void()>> changed;
    };
    struct Dependency {
        std::weak_ptr<ElementBase> element;
        quint64 listenerId;
    };

    ProviderContainer& container;
    const ProviderKey key;
    const Lifetime lifetime;
    quint64 generation = 0;
    bool dirty = false;
    bool building = false;
    bool disposed = false;
    bool everBuilt = false;
    std::vector<Listener> listeners;
    std::vector<Dependency> dependencies;
    std::vector<std::function<void()>> disposeHooks;
};

template <typename V>
class ValueElement : public ElementBase {
public:
    using ElementBase::ElementBase;

    const V& value() const {
        if (error_) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("provider has no value yet");
        return *value_;
    }
    const std::optional<V>& current() const { return value_; }

    void setValue(V value) {
        if constexpr (std::equality_comparable<V>) {
            if (value_ && !error_ && *value_ == value) return;
        }
        value_ = std::move(value);
        error_ = nullptr;
        notifyListeners();
    }
    void setBuildError(std::exception_ptr error) {
        error_ = std::move(error);
        notifyListeners();
    }

protected:
    std::optional<V> value_;
    std::exception_ptr error_;
};

using MakeElement = std::function<std::shared_ptr<ElementBase>(ProviderContainer&, const ProviderKey&)>;

template <typename Kind, typename... A>
class FamilyImpl;

}  // namespace detail

// ---- Ref: what a provider body uses to reach other providers ------------------------

class Ref {
public:
    Ref() = default;

    // The value of `provider`; this element is recomputed when it changes.
    template <typename P>
    typename P::Value watch(const P& provider) const;
    // The value of `provider` without subscribing.
    template <typename P>
    typename P::Value read(const P& provider) const;
    // The notifier object behind a notifier provider (no subscription).
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider) const;
    // The next settled outcome of a future or stream provider (see
    // ProviderContainer::future); this element is recomputed when it changes.
    template <typename P>
    QFuture<typename P::Kind::Data> watchFuture(const P& provider) const;
    // Runs `hook` when this computation is disposed or recomputed; at once when it
    // already is outdated.
    void onDispose(std::function<void()> hook) const;
    // Marks this element for recomputation.
    void invalidateSelf() const;
    // The computation that got this Ref is still the current one.
    bool mounted() const;
    ProviderContainer& container() const;

private:
    friend class ProviderContainer;
    Ref(ProviderContainer* container, std::weak_ptr<detail::ElementBase> element, quint64 generation)
        : container_(container), element_(std::move(element)), generation_(generation) {}
    std::shared_ptr<detail::ElementBase> current() const;

    QPointer<ProviderContainer> container_;
    std::weak_ptr<detail::ElementBase> element_;
    quint64 generation_ = 0;
};

// ---- overrides -------------------------------------------------------------------

// Replaces the body of one provider instance or of a whole family in one container.
class Override {
public:
    ProviderKey key;
    bool wholeFamily = false;  // then key.args is empty
    std::shared_ptr<const void> body;
};

// ---- provider handles --------------------------------------------------------------

namespace detail {

template <typename Kind>
class ProviderHandle {
public:
    using Value = typename Kind::Value;

    const ProviderKey& key() const { return key_; }
    // "name" or "name(args)".
    QString name() const { return key_.toString(); }
    bool operator==(const ProviderHandle& other) const { return key_ == other.key_; }

    // Replaces this instance's body in a container (tests).
    template <typename F>
    Override overrideWith(F&& body) const {
        return overrideFor(Kind::template adapt<>(std::forward<F>(body)));
    }

protected:
    ProviderHandle(ProviderKey key, MakeElement make) : key_(std::move(key)), make_(std::move(make)) {}

    // A provider without arguments is a family of one member.
    template <typename F>
    ProviderHandle(QString name, F&& body, Lifetime lifetime)
        : ProviderHandle(FamilyImpl<Kind>(std::move(name), Kind::template adapt<>(std::forward<F>(body)),
                                          lifetime)
                             .member()) {}

    Override overrideFor(typename Kind::template Body<> body) const {
        using Body = typename Kind::template Body<>;
        return Override{key_, false, std::make_shared<const Body>(std::move(body))};
    }

private:
    friend class zorvik::ProviderContainer;
    friend class zorvik::Ref;
    template <typename, typename...>
    friend class FamilyImpl;
    ProviderKey key_;
    MakeElement make_;
};

// The definition of a family: `family(args...)` gives the handle of one member.
template <typename Kind, typename... A>
class FamilyImpl {
public:
    using Body = typename Kind::template Body<A...>;
    using Handle = typename Kind::Handle;

    FamilyImpl(QString name, Body body, Lifetime lifetime)
        : definition_(std::make_shared<const Definition<Body>>(std::move(name), lifetime, std::move(body))) {}

    Handle operator()(A... args) const {
        auto packed = std::make_shared<const Args<A...>>(std::move(args)...);
        return Handle(memberHandle(ProviderKey{definition_, packed}, packed));
    }
    QString name() const { return definition_->name; }
    const DefinitionBase* definition() const { return definition_.get(); }

    // Replaces the body of every member in a container (tests).
    template <typename F>
    Override overrideWith(F&& body) const {
        return Override{ProviderKey{definition_, nullptr}, true,
                        std::make_shared<const Body>(Kind::template adapt<A...>(std::forward<F>(body)))};
    }

private:
    template <typename>
    friend class ProviderHandle;

    ProviderHandle<Kind> member() const { return memberHandle(ProviderKey{definition_, nullptr}, nullptr); }

    ProviderHandle<Kind> memberHandle(ProviderKey key, std::shared_ptr<const Args<A...>> args) const;

    std::shared_ptr<const Definition<Body>> definition_;
};

}  // namespace detail

namespace detail {

// Hands work from any thread to the container's thread; after close() (the container
// ends) nothing more is delivered.
class Relay {
public:
    explicit Relay(QObject* target) : target_(target) {}
    void post(std::function<void()> work);
    void close();

private:
    QMutex mutex_;
    QObject* target_;
};

}  // namespace detail

// ---- the container -------------------------------------------------------------------

class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(QObject* parent = nullptr);
    explicit ProviderContainer(std::vector<Override> overrides, QObject* parent = nullptr);
    ~ProviderContainer() override;

    // The current value; computes the element when needed. A plain provider whose
    // body threw rethrows here.
    template <typename P>
    typename P::Value read(const P& provider) {
        auto element = ensure(provider.key_, provider.make_);
        return P::Kind::valueOf(*element);
    }

    // The current value, and `onChange(newValue)` after every later change until
    // `owner` is destroyed. The element lives at least as long.
    template <typename P, typename F>
    typename P::Value watch(const P& provider, QObject* owner, F&& onChange) {
        auto element = ensure(provider.key_, provider.make_);
        std::weak_ptr<detail::ElementBase> weak = element;
        const quint64 id = addListener(*element, [weak, callback = std::forward<F>(onChange)]() {
            if (auto e = weak.lock()) callback(P::Kind::valueOf(*e));
        });
        releaseWith(owner, weak, id);
        return P::Kind::valueOf(*element);
    }

    // The notifier object of a notifier provider, to call its operations.
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider) {
        auto element = ensure(provider.key_, provider.make_);
        return NotifierProvider<N>::Kind::notifierOf(*element);
    }

    // The outcome of a future or stream provider as a future: finished at once when
    // the provider has settled (data or error), otherwise with its next settled
    // outcome (a reload is waited for). The element is kept while the future waits;
    // if it is disposed first (the container ends) the future fails.
    template <typename P>
    QFuture<typename P::Kind::Data> future(const P& provider) {
        using T = typename P::Kind::Data;
        auto element = ensure(provider.key_, provider.make_);
        struct Pending {
            QPromise<T> promise;
            bool done = false;
            void settle(const AsyncValue<T>& v) {
                done = true;
                if (v.hasError()) {
                    promise.setException(v.error());
                } else {
                    promise.addResult(v.value());
                }
                promise.finish();
            }
            ~Pending() {
                if (done) return;
                promise.setException(std::make_exception_ptr(std::runtime_error("the provider was disposed")));
                promise.finish();
            }
        };
        auto pending = std::make_shared<Pending>();
        pending->promise.start();
        QFuture<T> result = pending->promise.future();
        const AsyncValue<T> now = P::Kind::valueOf(*element);
        if (!now.isLoading()) {
            pending->settle(now);
            return result;
        }
        std::weak_ptr<detail::ElementBase> weak = element;
        auto id = std::make_shared<quint64>(0);
        *id = addListener(*element, [this, weak, pending, id] {
            auto e = weak.lock();
            if (!e || pending->done) return;
            const AsyncValue<T> v = P::Kind::valueOf(*e);
            if (v.isLoading()) return;
            pending->settle(v);
            removeListener(weak, *id);
        });
        return result;
    }

    // Recomputes a watched element (in the next event-loop turn, or at once when read
    // first) and drops an unwatched one; a late result of the old computation is
    // dropped either way.
    template <typename K>
    void invalidate(const detail::ProviderHandle<K>& provider) {
        invalidateKey(provider.key());
    }
    // The same for every member of a family.
    template <typename K, typename... A>
    void invalidate(const detail::FamilyImpl<K, A...>& family) {
        invalidateDefinition(family.definition());
    }

    // Whether the container holds a computed element for `provider` (tests, diagnostics).
    template <typename K>
    bool contains(const detail::ProviderHandle<K>& provider) const {
        return elements_.count(provider.key()) != 0;
    }

    // Makes this container the one that ProviderContainer::of finds from `root` and
    // its descendants.
    void attachTo(QObject* root);
    // The container attached to `object` or its nearest ancestor; throws
    // std::logic_error when there is none.
    static ProviderContainer& of(const QObject* object);

    // Low-level subscription, used by Watcher: `changed` runs after every change.
    struct Subscription {
        std::weak_ptr<detail::ElementBase> element;
        quint64 id = 0;
    };
    template <typename P>
    Subscription subscribe(const P& provider, std::function<void()> changed) {
        auto element = ensure(provider.key_, provider.make_);
        return Subscription{element, addListener(*element, std::move(changed))};
    }
    void unsubscribe(const Subscription& subscription);

    // The way back to this container's thread for values pushed from elsewhere.
    const std::shared_ptr<detail::Relay>& relay() const { return relay_; }

private:
    friend class Ref;
    friend class detail::ElementBase;
    template <typename>
    friend class detail::ProviderHandle;
    template <typename, typename...>
    friend class detail::FamilyImpl;

    std::shared_ptr<detail::ElementBase> ensure(const ProviderKey& key, const detail::MakeElement& make);
    quint64 addListener(detail::ElementBase& element, std::function<void()> changed);
    void removeListener(const std::weak_ptr<detail::ElementBase>& element, quint64 id);
    void releaseWith(QObject* owner, std::weak_ptr<detail::ElementBase> element, quint64 id);
    // `changed` decides per change whether the dependent is recomputed (all changes
    // when empty).
    void addDependency(detail::ElementBase& dependent, detail::ElementBase& dependency,
                       std::function<bool()> changed = {});
    // An override of exactly this instance (its body takes no arguments), or of its
    // whole family (its body takes the family's arguments).
    const void* findOverride(const ProviderKey& key, bool wholeFamily) const;

    void invalidateKey(const ProviderKey& key);
    void invalidateDefinition(const detail::DefinitionBase* definition);
    void invalidateElement(detail::ElementBase& element);
    void markDirty(detail::ElementBase& element);
    void scheduleFlush();
    void flush();
    void rebuild(detail::ElementBase& element);
    void runDisposeHooks(detail::ElementBase& element);
    void dropDependencies(detail::ElementBase& element);
    void dispose(detail::ElementBase& element);
    void scheduleDisposalCheck(detail::ElementBase& element);
    void notify(detail::ElementBase& element);

    std::unordered_map<ProviderKey, std::shared_ptr<detail::ElementBase>, ProviderKeyHash> elements_;
    std::vector<Override> overrides_;
    std::vector<std::weak_ptr<detail::ElementBase>> dirty_;
    quint64 nextListenerId_ = 1;
    bool flushScheduled_ = false;
    bool destroying_ = false;
    std::shared_ptr<detail::Relay> relay_;
};

// ---- plain providers -------------------------------------------------------------

namespace detail {

template <typename T>
class PlainElement final : public ValueElement<T> {
public:
    PlainElement(ProviderContainer& c, ProviderKey key, Lifetime lifetime, std::function<T(Ref)> body)
        : ValueElement<T>(c, std::move(key), lifetime), body_(std::move(body)) {}
    void build(const Ref& ref) override {
        try {
            this->setValue(body_(ref));
        } catch (...) {
            this->setBuildError(std::current_exception());
        }
    }

private:
    std::function<T(Ref)> body_;
};

template <typename T>
struct PlainKind {
    using Value = T;
    using Handle = Provider<T>;
    template <typename... A>
    using Body = std::function<T(Ref, A...)>;

    template <typename... A, typename F>
    static Body<A...> adapt(F&& f) {
        return Body<A...>(std::forward<F>(f));
    }
    template <typename... A>
    static std::shared_ptr<ElementBase> make(ProviderContainer& c, const ProviderKey& key, Lifetime lifetime,
                                             Body<A...> body, std::shared_ptr<const Args<A...>> args) {
        std::function<T(Ref)> bound = [body = std::move(body), args](Ref ref) {
            if constexpr (sizeof...(A) == 0) {
                return body(std::move(ref));
            } else {
                return std::apply([&](const A&... a) { return body(std::move(ref), a...); }, args->values);
            }
        };
        return std::make_shared<PlainElement<T>>(c, key, lifetime, std::move(bound));
    }
    static T valueOf(ElementBase& e) { return static_cast<PlainElement<T>&>(e).value(); }
};

// Turns a coroutine into a future so that both kinds of body look alike.
template <typename T>
QFuture<T> taskToFuture(QCoro::Task<T> task) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    // Fire and forget: a QCoro task that nobody awaits frees itself when it ends.
    [](QCoro::Task<T> t, std::shared_ptr<QPromise<T>> p) -> QCoro::Task<void> {
        try {
            T value = co_await std::move(t);
            p->addResult(std::move(value));
        } catch (...) {
            p->setException(std::current_exception());
        }
        p->finish();
    }(std::move(task), promise);
    return future;
}

template <typename X>
struct IsTask : std::false_type {};
template <typename X>
struct IsTask<QCoro::Task<X>> : std::true_type {};

template <typename T>
class FutureElement final : public ValueElement<AsyncValue<T>> {
public:
    FutureElement(ProviderContainer& c, ProviderKey key, Lifetime lifetime, std::function<QFuture<T>(Ref)> body)
        : ValueElement<AsyncValue<T>>(c, std::move(key), lifetime), body_(std::move(body)) {}

    void build(const Ref& ref) override;

private:
    AsyncValue<T> base() const { return this->value_ ? *this->value_ : AsyncValue<T>::loading(); }
    std::function<QFuture<T>(Ref)> body_;
};

template <typename T>
struct FutureKind {
    using Value = AsyncValue<T>;
    using Data = T;
    using Handle = FutureProvider<T>;
    template <typename... A>
    using Body = std::function<QFuture<T>(Ref, A...)>;

    template <typename... A, typename F>
    static Body<A...> adapt(F&& f) {
        using R = std::invoke_result_t<std::decay_t<F>&, Ref, A...>;
        if constexpr (IsTask<R>::value) {
            return Body<A...>([f = std::forward<F>(f)](Ref ref, A... a) {
                return taskToFuture<T>(f(std::move(ref), std::move(a)...));
            });
        } else {
            return Body<A...>(std::forward<F>(f));
        }
    }
    template <typename... A>
    static std::shared_ptr<ElementBase> make(ProviderContainer& c, const ProviderKey& key, Lifetime lifetime,
                                             Body<A...> body, std::shared_ptr<const Args<A...>> args) {
        std::function<QFuture<T>(Ref)> bound = [body = std::move(body), args](Ref ref) {
            if constexpr (sizeof...(A) == 0) {
                return body(std::move(ref));
            } else {
                return std::apply([&](const A&... a) { return body(std::move(ref), a...); }, args->values);
            }
        };
        return std::make_shared<FutureElement<T>>(c, key, lifetime, std::move(bound));
    }
    static AsyncValue<T> valueOf(ElementBase& e) { return static_cast<FutureElement<T>&>(e).value(); }
};

template <typename T>
class StreamElement final : public ValueElement<AsyncValue<T>> {
public:
    StreamElement(ProviderContainer& c, ProviderKey key, Lifetime lifetime,
                  std::function<void(Ref, StreamSink<T>)> body)
        : ValueElement<AsyncValue<T>>(c, std::move(key), lifetime), body_(std::move(body)) {}

    void build(const Ref& ref) override;
    void push(AsyncValue<T> value) { this->setValue(std::move(value)); }
    AsyncValue<T> base() const { return this->value_ ? *this->value_ : AsyncValue<T>::loading(); }

private:
    std::function<void(Ref, StreamSink<T>)> body_;
};

template <typename T>
struct StreamKind {
    using Value = AsyncValue<T>;
    using Data = T;
    using Handle = StreamProvider<T>;
    template <typename... A>
    using Body = std::function<void(Ref, StreamSink<T>, A...)>;

    template <typename... A, typename F>
    static Body<A...> adapt(F&& f) {
        return Body<A...>(std::forward<F>(f));
    }
    template <typename... A>
    static std::shared_ptr<ElementBase> make(ProviderContainer& c, const ProviderKey& key, Lifetime lifetime,
                                             Body<A...> body, std::shared_ptr<const Args<A...>> args) {
        std::function<void(Ref, StreamSink<T>)> bound = [body = std::move(body), args](Ref ref, StreamSink<T> sink) {
            if constexpr (sizeof...(A) == 0) {
                body(std::move(ref), std::move(sink));
            } else {
                std::apply([&](const A&... a) { body(std::move(ref), std::move(sink), a...); }, args->values);
            }
        };
        return std::make_shared<StreamElement<T>>(c, key, lifetime, std::move(bound));
    }
    static AsyncValue<T> valueOf(ElementBase& e) { return static_cast<StreamElement<T>&>(e).value(); }
};

template <typename N>
class NotifierElement final : public ValueElement<typename N::State> {
public:
    NotifierElement(ProviderContainer& c, ProviderKey key, Lifetime lifetime, std::function<std::unique_ptr<N>()> factory)
        : ValueElement<typename N::State>(c, std::move(key), lifetime), factory_(std::move(factory)) {}

    void build(const Ref& ref) override {
        try {
            if (!notifier_) notifier_ = factory_();
            notifier_->attach(this, ref);
            this->setValue(notifier_->build());
        } catch (...) {
            this->setBuildError(std::current_exception());
        }
    }
    void unmount() override { notifier_.reset(); }
    N& notifier() {
        if (!notifier_) throw std::logic_error("notifier could not be created");
        return *notifier_;
    }

private:
    std::function<std::unique_ptr<N>()> factory_;
    std::unique_ptr<N> notifier_;
};

template <typename N>
struct NotifierKind {
    using Value = typename N::State;
    using Handle = NotifierProvider<N>;
    template <typename... A>
    using Body = std::function<std::unique_ptr<N>(A...)>;

    template <typename... A, typename F>
    static Body<A...> adapt(F&& f) {
        return Body<A...>(std::forward<F>(f));
    }
    template <typename... A>
    static std::shared_ptr<ElementBase> make(ProviderContainer& c, const ProviderKey& key, Lifetime lifetime,
                                             Body<A...> body, std::shared_ptr<const Args<A...>> args) {
        std::function<std::unique_ptr<N>()> bound = [body = std::move(body), args]() {
            if constexpr (sizeof...(A) == 0) {
                return body();
            } else {
                return std::apply([&](const A&... a) { return body(a...); }, args->values);
            }
        };
        return std::make_shared<NotifierElement<N>>(c, key, lifetime, std::move(bound));
    }
    static Value valueOf(ElementBase& e) { return static_cast<NotifierElement<N>&>(e).value(); }
    static N& notifierOf(ElementBase& e) { return static_cast<NotifierElement<N>&>(e).notifier(); }
};

template <typename Kind, typename... A>
ProviderHandle<Kind> FamilyImpl<Kind, A...>::memberHandle(ProviderKey key, std::shared_ptr<const Args<A...>> args) const {
    auto definition = definition_;
    MakeElement make = [definition, args](ProviderContainer& c, const ProviderKey& k) -> std::shared_ptr<ElementBase> {
        if constexpr (sizeof...(A) > 0) {
            if (const void* exact = c.findOverride(k, false)) {
                using Bound = typename Kind::template Body<>;
                return Kind::template make<>(c, k, definition->lifetime, *static_cast<const Bound*>(exact),
                                               std::shared_ptr<const Args<>>());
            }
        }
        const Body* body = &definition->body;
        if (const void* replaced = c.findOverride(k, sizeof...(A) > 0)) body = static_cast<const Body*>(replaced);
        return Kind::template make<A...>(c, k, definition->lifetime, *body, args);
    };
    return ProviderHandle<Kind>(std::move(key), std::move(make));
}

}  // namespace detail

template <typename Kind, typename... A>
using Family = detail::FamilyImpl<Kind, A...>;

// A value computed synchronously from other providers: body `T(Ref)`.
template <typename T>
class Provider : public detail::ProviderHandle<detail::PlainKind<T>> {
    using Base = detail::ProviderHandle<detail::PlainKind<T>>;

public:
    using Kind = detail::PlainKind<T>;
    template <typename F>
    Provider(QString name, F&& body, Lifetime lifetime = Lifetime::autoDispose)
        : Base(std::move(name), std::forward<F>(body), lifetime) {}
    explicit Provider(Base base) : Base(std::move(base)) {}

    // Members keyed by argument values: body `T(Ref, A...)`.
    template <typename... A, typename F>
    static Family<Kind, A...> family(QString name, F&& body, Lifetime lifetime = Lifetime::autoDispose) {
        return Family<Kind, A...>(std::move(name), Kind::template adapt<A...>(std::forward<F>(body)), lifetime);
    }
    Override overrideWithValue(T value) const {
        return this->overrideWith([value](Ref) { return value; });
    }
};

// An asynchronous value: body `QFuture<T>(Ref)` or `QCoro::Task<T>(Ref)`; watchers
// see AsyncValue<T>.
template <typename T>
class FutureProvider : public detail::ProviderHandle<detail::FutureKind<T>> {
    using Base = detail::ProviderHandle<detail::FutureKind<T>>;

public:
    using Kind = detail::FutureKind<T>;
    template <typename F>
    FutureProvider(QString name, F&& body, Lifetime lifetime = Lifetime::autoDispose)
        : Base(std::move(name), std::forward<F>(body), lifetime) {}
    explicit FutureProvider(Base base) : Base(std::move(base)) {}

    template <typename... A, typename F>
    static Family<Kind, A...> family(QString name, F&& body, Lifetime lifetime = Lifetime::autoDispose) {
        return Family<Kind, A...>(std::move(name), Kind::template adapt<A...>(std::forward<F>(body)), lifetime);
    }
    Override overrideWithValue(T value) const {
        return this->overrideWith([value](Ref) {
            QPromise<T> promise;
            QFuture<T> future = promise.future();
            promise.start();
            promise.addResult(value);
            promise.finish();
            return future;
        });
    }
};

// Values pushed over time: body `void(Ref, StreamSink<T>)` that subscribes to its
// source and registers the unsubscription with ref.onDispose. Invalidation
// unsubscribes and subscribes again.
template <typename T>
class StreamProvider : public detail::ProviderHandle<detail::StreamKind<T>> {
    using Base = detail::ProviderHandle<detail::StreamKind<T>>;

public:
    using Kind = detail::StreamKind<T>;
    template <typename F>
    StreamProvider(QString name, F&& body, Lifetime lifetime = Lifetime::autoDispose)
        : Base(std::move(name), std::forward<F>(body), lifetime) {}
    explicit StreamProvider(Base base) : Base(std::move(base)) {}

    template <typename... A, typename F>
    static Family<Kind, A...> family(QString name, F&& body, Lifetime lifetime = Lifetime::autoDispose) {
        return Family<Kind, A...>(std::move(name), Kind::template adapt<A...>(std::forward<F>(body)), lifetime);
    }
};

// State with operations: N derives from Notifier<State>. Without a factory N is
// constructed from the family arguments.
template <typename N>
class NotifierProvider : public detail::ProviderHandle<detail::NotifierKind<N>> {
    using Base = detail::ProviderHandle<detail::NotifierKind<N>>;

public:
    using Kind = detail::NotifierKind<N>;
    explicit NotifierProvider(QString name, Lifetime lifetime = Lifetime::autoDispose)
        : Base(std::move(name), [] { return std::make_unique<N>(); }, lifetime) {}
    template <typename F>
    NotifierProvider(QString name, F&& factory, Lifetime lifetime = Lifetime::autoDispose)
        : Base(std::move(name), std::forward<F>(factory), lifetime) {}
    explicit NotifierProvider(Base base) : Base(std::move(base)) {}

    template <typename... A>
    static Family<Kind, A...> family(QString name, Lifetime lifetime = Lifetime::autoDispose) {
        return Family<Kind, A...>(
            std::move(name), [](A... a) { return std::make_unique<N>(std::move(a)...); }, lifetime);
    }
    template <typename... A, typename F>
    static Family<Kind, A...> family(QString name, F&& factory, Lifetime lifetime = Lifetime::autoDispose) {
        return Family<Kind, A...>(std::move(name), Kind::template adapt<A...>(std::forward<F>(factory)), lifetime);
    }
};

// Base of the state holders of notifier providers. `build` gives the initial state
// (again after every invalidation, on the same object); operations change it with
// setState, which notifies the watchers.
template <typename S>
class Notifier {
public:
    using State = S;
    virtual ~Notifier() = default;
    virtual S build() = 0;

    // The current state; throws std::logic_error before the first build finished.
    const S& state() const {
        if (!element_ || !element_->current()) throw std::logic_error("notifier has no state yet");
        return *element_->current();
    }

protected:
    void setState(S state) {
        if (element_) element_->setValue(std::move(state));
    }
    const Ref& ref() const { return ref_; }

private:
    template <typename>
    friend class detail::NotifierElement;
    void attach(detail::ValueElement<S>* element, const Ref& ref) {
        element_ = element;
        ref_ = ref;
    }
    detail::ValueElement<S>* element_ = nullptr;
    Ref ref_;
};

// The writing end of a stream provider's element; copies may be kept by callbacks.
// Values pushed after the element was recomputed or disposed are dropped; a push
// from another thread is delivered on the UI thread.
template <typename T>
class StreamSink {
public:
    void add(T value) const {
        deliver([value = std::move(value)](detail::StreamElement<T>& e) {
            e.push(AsyncValue<T>::data(value));
        });
    }
    void addError(std::exception_ptr error) const {
        deliver([error](detail::StreamElement<T>& e) { e.push(e.base().withError(error)); });
    }
    // The element is still listening to this sink.
    bool active() const {
        auto e = element_.lock();
        return e && !e->disposed && e->generation == generation_;
    }

private:
    template <typename>
    friend class detail::StreamElement;
    StreamSink(std::weak_ptr<detail::ElementBase> element, quint64 generation, std::shared_ptr<detail::Relay> relay)
        : element_(std::move(element)), generation_(generation), relay_(std::move(relay)) {}

    template <typename F>
    void deliver(F&& apply) const {
        auto run = [element = element_, generation = generation_, apply = std::forward<F>(apply)]() {
            auto e = element.lock();
            if (!e || e->disposed || e->generation != generation) return;
            apply(static_cast<detail::StreamElement<T>&>(*e));
        };
        relay_->post(std::move(run));
    }

    std::weak_ptr<detail::ElementBase> element_;
    quint64 generation_ = 0;
    std::shared_ptr<detail::Relay> relay_;
};

// ---- template definitions that need the full container ------------------------------

namespace detail {

template <typename T>
void FutureElement<T>::build(const Ref& ref) {
    this->setValue(base().asLoading());
    QFuture<T> future;
    try {
        future = body_(ref);
    } catch (...) {
        this->setValue(base().withError(std::current_exception()));
        return;
    }
    std::weak_ptr<ElementBase> weak = this->weak_from_this();
    const quint64 generation = this->generation;
    auto complete = [weak, generation](QFuture<T> finished) {
        auto e = weak.lock();
        if (!e || e->disposed || e->generation != generation) return;  // outdated result
        auto& self = static_cast<FutureElement<T>&>(*e);
        try {
            finished.waitForFinished();  // rethrows the stored exception
            if (finished.resultCount() == 0) throw std::runtime_error("the computation was cancelled");
            self.setValue(AsyncValue<T>::data(finished.result()));
        } catch (...) {
            self.setValue(self.base().withError(std::current_exception()));
        }
    };
    if (future.isFinished()) {
        complete(future);
        return;
    }
    // The watcher brings the outcome to this thread (also when the future was
    // cancelled) and ends with the container.
    auto* watcher = new QFutureWatcher<T>(&this->container);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, complete] {
        complete(watcher->future());
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}

template <typename T>
void StreamElement<T>::build(const Ref& ref) {
    this->setValue(base().asLoading());
    try {
        body_(ref, StreamSink<T>(this->weak_from_this(), this->generation, this->container.relay()));
    } catch (...) {
        this->setValue(base().withError(std::current_exception()));
    }
}

}  // namespace detail

template <typename P>
typename P::Value Ref::watch(const P& provider) const {
    auto self = current();
    if (!self) return read(provider);
    auto dependency = container_->ensure(provider.key(), provider.make_);
    container_->addDependency(*self, *dependency);
    return P::Kind::valueOf(*dependency);
}

template <typename P>
typename P::Value Ref::read(const P& provider) const {
    if (!container_) throw std::logic_error("the provider container is gone");
    return container_->read(provider);
}

template <typename P>
QFuture<typename P::Kind::Data> Ref::watchFuture(const P& provider) const {
    if (!container_) throw std::logic_error("the provider container is gone");
    using T = typename P::Kind::Data;
    auto self = current();
    QFuture<T> result = container_->future(provider);
    if (self) {
        auto dependency = container_->ensure(provider.key(), provider.make_);
        // Only a new computation of the provider, or a further value after the one
        // awaited here (a stream), makes this one outdated: the settling of what is
        // being awaited does not.
        auto awaiting = std::make_shared<bool>(!result.isFinished());
        std::weak_ptr<detail::ElementBase> weak = dependency;
        container_->addDependency(*self, *dependency, [weak, awaiting] {
            auto e = weak.lock();
            if (!e) return false;
            if (P::Kind::valueOf(*e).isLoading()) return true;
            if (*awaiting) {
                *awaiting = false;
                return false;
            }
            return true;
        });
    }
    return result;
}

template <typename N>
N& Ref::notifier(const NotifierProvider<N>& provider) const {
    if (!container_) throw std::logic_error("the provider container is gone");
    return container_->notifier(provider);
}

}  // namespace zorvik
