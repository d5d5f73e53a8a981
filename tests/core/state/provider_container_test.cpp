/*
 * Tests a container that computes, caches, shares and disposes provider values keyed by provider
 * and family arguments, and a Watcher that rebuilds when watched values change. Each test builds
 * providers from counting lambdas, runs the Qt event loop one pass at a time with turn(), and
 * checks counts, watcher callbacks and contains() to pin down when an element is computed,
 * recomputed, kept or disposed. Pending lets a test decide when and how an asynchronous body's
 * future settles, so it can check how late results are ordered. Counter is a small integer
 * notifier used as a mutable dependency.
 */
#include "core/async/worker.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "core/git/git_enums.h"
#include "core/git/git_errors.h"
#include "core/git/git_service_provider.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>

#include <map>
#include <memory>
#include <thread>

using namespace zorvik;

namespace {

// One pass of the event loop: what was posted before it runs now, what is posted
// during it waits for the next pass.
void turn() {
    QCoreApplication::processEvents();
}

// A future whose outcome the test decides.
template <typename T>
struct Pending {
    // Held by shared pointer so that copies of a Pending share one promise, including copies made
    // when a vector of them grows. A future handed out earlier then stays tied to the promise the
    // test later resolves.
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    // Starting the promise makes the future report running and unfinished until resolve or fail is
    // called, which is what the tests rely on for the loading state.
    Pending() { promise->start(); }
    QFuture<T> future() const { return promise->future(); }
    void resolve(T value) const {
        // The result must be added before finish; both methods are const because they act only
        // through the shared pointer.
        promise->addResult(std::move(value));
        promise->finish();
    }
    void fail(std::exception_ptr e) const {
        // After this the future rethrows the stored exception to whoever awaits it, so the
        // container sees a failed computation.
        promise->setException(e);
        promise->finish();
    }
};

// Minimal notifier: build() gives the starting state 0, and increment reads the current state and
// stores one more. set allows storing a value equal to the current one, to check that an unchanged
// state triggers nothing.
class Counter : public Notifier<int> {
public:
    // Also the state after an invalidation: the notifier test expects 0 again while the object
    // itself stays the same.
    int build() override { return 0; }
    void increment() { setState(state() + 1); }
    void set(int v) { setState(v); }
};

}  // namespace

// Equal family arguments must map to one cached element, whether reached by watch or read; other
// arguments create a new element.
TEST(ProviderContainer, TwoWatchersOfOneKeyShareOneComputation) {
    int computed = 0;
    const auto family = Provider<QString>::family<QString, int>(
        "labelProvider", [&](Ref, const QString& path, int n) {
            ++computed;
            return path + QString::number(n);
        });
    ProviderContainer container;
    QObject a, b;
    // watch returns the current value at once and also registers the callback for the lifetime of
    // the given QObject.
    EXPECT_EQ(container.watch(family(QStringLiteral("/r"), 1), &a, [](const QString&) {}), QStringLiteral("/r1"));
    EXPECT_EQ(container.watch(family(QStringLiteral("/r"), 1), &b, [](const QString&) {}), QStringLiteral("/r1"));
    EXPECT_EQ(container.read(family(QStringLiteral("/r"), 1)), QStringLiteral("/r1"));
    // Three calls of family("/r", 1) built equal keys, so the body ran once and gave "/r1" to both
    // watchers and the read.
    EXPECT_EQ(computed, 1);
    // ("/r", 2) is a different key, so the body runs again and computed goes from 1 to 2.
    container.read(family(QStringLiteral("/r"), 2));
    EXPECT_EQ(computed, 2);
}

// Family members compare and hash by their arguments, and their names are the family name followed
// by the arguments, with enums printed by name and an empty optional as "null".
TEST(ProviderContainer, FamilyMembersAreEqualByArgumentsAndNamedWithThem) {
    const auto family = Provider<int>::family<QString, PullMode, bool>(
        "repoThing", [](Ref, QString, PullMode, bool) { return 1; });
    EXPECT_EQ(family(QStringLiteral("/a"), PullMode::rebase, true), family(QStringLiteral("/a"), PullMode::rebase, true));
    EXPECT_FALSE(family(QStringLiteral("/a"), PullMode::rebase, true) == family(QStringLiteral("/a"), PullMode::merge, true));
    EXPECT_EQ(family(QStringLiteral("/a"), PullMode::rebase, true).key().hash(),
              family(QStringLiteral("/a"), PullMode::rebase, true).key().hash());
    EXPECT_EQ(family(QStringLiteral("/a"), PullMode::rebase, true).name(), QStringLiteral("repoThing(/a, rebase, true)"));
    // A provider that is not a family member keeps its bare name.
    EXPECT_EQ(gitServiceProvider.name(), QStringLiteral("gitServiceProvider"));
    const auto optional = Provider<int>::family<QString, std::optional<QString>, int>(
        "fileDiffs", [](Ref, QString, std::optional<QString>, int) { return 0; });
    EXPECT_EQ(optional(QStringLiteral("/a"), std::nullopt, 3).name(), QStringLiteral("fileDiffs(/a, null, 3)"));
    EXPECT_EQ(optional(QStringLiteral("/a"), QStringLiteral("f.txt"), 3), optional(QStringLiteral("/a"), QStringLiteral("f.txt"), 3));
    EXPECT_FALSE(optional(QStringLiteral("/a"), QStringLiteral("f.txt"), 3) == optional(QStringLiteral("/a"), std::nullopt, 3));

    // Two families with the same name are still different providers.
    const auto other = Provider<int>::family<QString, PullMode, bool>(
        "repoThing", [](Ref, QString, PullMode, bool) { return 2; });
    ProviderContainer container;
    EXPECT_EQ(container.read(family(QStringLiteral("/a"), PullMode::merge, false)), 1);
    // Reading `other` gives 2, not the cached 1, so the container does not key elements by name.
    EXPECT_EQ(container.read(other(QStringLiteral("/a"), PullMode::merge, false)), 2);
}

TEST(ProviderContainer, AutoDisposeOneTurnAfterTheLastWatcherLeaves) {
    int disposed = 0;
    const Provider<int> provider{"p", [&](Ref ref) {
                                     // The hook counts disposals, so the test can tell when the
                                     // element is actually torn down.
                                     ref.onDispose([&] { ++disposed; });
                                     return 7;
                                 }};
    ProviderContainer container;
    auto a = std::make_unique<QObject>();
    auto b = std::make_unique<QObject>();
    container.watch(provider, a.get(), [](int) {});
    container.watch(provider, b.get(), [](int) {});
    // Destroying a watcher's owner removes that watch; b still watches, so the turn below must
    // keep the element.
    a.reset();
    turn();
    EXPECT_TRUE(container.contains(provider)) << "one watcher is left";
    b.reset();
    EXPECT_TRUE(container.contains(provider)) << "disposal waits for the next turn";
    EXPECT_EQ(disposed, 0);
    // With no watcher left, this pass runs the disposal: the element goes and its hook runs
    // exactly once.
    turn();
    EXPECT_FALSE(container.contains(provider));
    EXPECT_EQ(disposed, 1);
}

// The last watcher leaving schedules a disposal, but a new watcher arriving before that turn runs
// cancels it. computed staying 1 after two turns shows the element was neither dropped nor
// rebuilt.
TEST(ProviderContainer, AWatcherThatReturnsWithinTheTurnKeepsTheElement) {
    int computed = 0;
    const Provider<int> provider{"p", [&](Ref) { return ++computed; }};
    ProviderContainer container;
    auto a = std::make_unique<QObject>();
    container.watch(provider, a.get(), [](int) {});
    a.reset();
    QObject b;
    container.watch(provider, &b, [](int) {});
    turn();
    turn();
    EXPECT_TRUE(container.contains(provider));
    EXPECT_EQ(computed, 1);
}

TEST(ProviderContainer, UnwatchedReadsLiveOneTurnAndKeepAliveLivesForTheRun) {
    const Provider<int> transient{"transient", [](Ref) { return 1; }};
    const Provider<int> kept{"kept", [](Ref) { return 2; }, Lifetime::keepAlive};
    ProviderContainer container;
    // An unwatched read leaves a transient element that survives only until the next turn or two.
    container.read(transient);
    container.read(kept);
    {
        QObject owner;
        // The owner is destroyed at the end of this block. A keepAlive element must still outlive
        // its last watcher.
        container.watch(kept, &owner, [](int) {});
    }
    EXPECT_TRUE(container.contains(transient));
    turn();
    turn();
    EXPECT_FALSE(container.contains(transient));
    EXPECT_TRUE(container.contains(kept));
}

// Destroying the container runs the dispose hooks of keepAlive elements, which never dispose on
// their own.
TEST(ProviderContainer, ContainerEndRunsDisposeHooks) {
    std::vector<QString> disposed;
    const Provider<int> kept{"kept", [&](Ref ref) {
                                 ref.onDispose([&] { disposed.push_back(QStringLiteral("kept")); });
                                 return 1;
                             },
                             Lifetime::keepAlive};
    {
        ProviderContainer container;
        container.read(kept);
    }
    EXPECT_EQ(disposed, std::vector<QString>{QStringLiteral("kept")});
}

TEST(ProviderContainer, FamilyInvalidateRecomputesWatchedMembersAndDropsUnwatchedOnes) {
    std::map<QString, int> computed;
    std::map<QString, int> disposed;
    const auto family = Provider<int>::family<QString>("statusProvider", [&](Ref ref, const QString& path) {
        // path is captured by value so that each member's hook counts against its own key.
        ref.onDispose([&, path] { ++disposed[path]; });
        return ++computed[path];
    });
    const Provider<int> unrelated{"unrelated", [&](Ref) { return ++computed[QStringLiteral("unrelated")]; },
                                  Lifetime::keepAlive};
    ProviderContainer container;
    QObject owner;
    std::vector<int> seen;
    container.watch(family(QStringLiteral("/watched")), &owner, [&](int v) { seen.push_back(v); });
    container.read(family(QStringLiteral("/read")));
    container.read(unrelated);

    // Invalidating the family touches every member and nothing else: the read-only member is
    // dropped at once, the watched one is recomputed on the next turn, and `unrelated` is left
    // computed once.
    container.invalidate(family);
    EXPECT_FALSE(container.contains(family(QStringLiteral("/read"))));
    EXPECT_EQ(disposed[QStringLiteral("/read")], 1);
    turn();
    // The watcher receives 2, the second computation of "/watched", and the old computation's hook
    // has run once.
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(disposed[QStringLiteral("/watched")], 1);
    EXPECT_EQ(computed[QStringLiteral("unrelated")], 1);

    // A read right after an invalidation does not wait for the next turn.
    container.invalidate(family(QStringLiteral("/watched")));
    // The read recomputes synchronously, giving 3 without a turn.
    EXPECT_EQ(container.read(family(QStringLiteral("/watched"))), 3);
    turn();
    // The watcher still hears of 3 on the next turn, and computed staying 3 shows that turn did
    // not compute a fourth time.
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(computed[QStringLiteral("/watched")], 3);
}

TEST(ProviderContainer, LateResultsAfterInvalidationOrDisposalAreDropped) {
    // Each run of the body appends one Pending, so pending[i] is the (i+1)th computation and the
    // test can settle them out of order.
    std::vector<Pending<int>> pending;
    const FutureProvider<int> provider{"slow", [&](Ref) {
                                           pending.emplace_back();
                                           return pending.back().future();
                                       }};
    ProviderContainer container;
    {
        QObject owner;
        std::vector<AsyncValue<int>> seen;
        // The body's future has not finished, so the first value is loading with no data.
        auto first = container.watch(provider, &owner, [&](const AsyncValue<int>& v) { seen.push_back(v); });
        EXPECT_TRUE(first.isLoading());
        EXPECT_FALSE(first.hasValue());

        // Invalidation starts a second computation on the next turn, so pending then holds two
        // entries.
        container.invalidate(provider);
        turn();
        ASSERT_EQ(pending.size(), 2u);
        pending[0].resolve(1);  // the outdated computation finishes last-but-one
        pending[1].resolve(2);
        turn();
        turn();
        const auto now = container.read(provider);
        ASSERT_TRUE(now.hasValue());
        EXPECT_EQ(now.value(), 2);
        // No callback value may be 1: the outdated computation's result must never reach the
        // watcher; entries without data map to -1.
        for (const auto& v : seen) EXPECT_NE(v.valueOrNull() ? *v.valueOrNull() : -1, 1);

        // And the newer one wins even if the older one arrives after it.
        container.invalidate(provider);
        turn();
        ASSERT_EQ(pending.size(), 3u);
        container.invalidate(provider);
        turn();
        ASSERT_EQ(pending.size(), 4u);
        // The newest computation (pending[3]) settles first and the stale pending[2] afterwards;
        // the value must stay 4.
        pending[3].resolve(4);
        turn();
        pending[2].resolve(3);
        turn();
        EXPECT_EQ(container.read(provider).value(), 4);
    }
    // Disposed while running: the result goes nowhere and a new element starts fresh.
    turn();
    EXPECT_FALSE(container.contains(provider));
    pending[0] = Pending<int>();
    QObject owner;
    // Watching again builds a fresh element, whose body appends pending[4].
    container.watch(provider, &owner, [](const AsyncValue<int>&) {});
    ASSERT_EQ(pending.size(), 5u);
    {
        QObject temporary;
        auto otherFamily = FutureProvider<int>::family<int>("other", [&](Ref, int) {
            pending.emplace_back();
            return pending.back().future();
        });
        // This element's only watcher is destroyed at the end of the block, so it is disposed on
        // the next turn; its late result 99 must not land anywhere.
        container.watch(otherFamily(1), &temporary, [](const AsyncValue<int>&) {});
        ASSERT_EQ(pending.size(), 6u);
    }
    turn();
    pending[5].resolve(99);
    turn();
    pending[4].resolve(5);
    turn();
    // Only pending[4] belongs to the live element, so the value is 5.
    EXPECT_EQ(container.read(provider).value(), 5);
}

TEST(ProviderContainer, PreviousDataStaysVisibleWhileReloadingAndErrorsKeepIt) {
    std::vector<Pending<QString>> pending;
    const FutureProvider<QString> provider{"branch", [&](Ref) {
                                               pending.emplace_back();
                                               return pending.back().future();
                                           }};
    ProviderContainer container;
    QObject owner;
    std::vector<AsyncValue<QString>> seen;
    container.watch(provider, &owner, [&](const AsyncValue<QString>& v) { seen.push_back(v); });
    // The future is resolved before any turn, but the watcher only receives the value once the
    // loop runs.
    pending[0].resolve(QStringLiteral("main"));
    turn();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].isLoading());
    EXPECT_EQ(seen[0].value(), QStringLiteral("main"));

    container.invalidate(provider);
    turn();
    ASSERT_EQ(seen.size(), 2u);
    // While reloading, the value is loading and reloading at once and still carries the previous
    // data "main".
    EXPECT_TRUE(seen[1].isLoading());
    EXPECT_TRUE(seen[1].isReloading());
    EXPECT_EQ(seen[1].value(), QStringLiteral("main"));

    // A failed reload ends loading with an error and keeps the previous data.
    pending[1].fail(std::make_exception_ptr(
        GitOperationException(QStringLiteral("kaputt"), GitErrorKind::statusUnreadable, {})));
    turn();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[2].isLoading());
    ASSERT_TRUE(seen[2].hasError());
    EXPECT_EQ(seen[2].value(), QStringLiteral("main"));
    // Although data is present, `when` picks the error handler, so an error takes precedence over
    // kept data; the message "kaputt" comes back through it.
    const QString branch = seen[2].when([](const QString& v) { return v; }, [] { return QStringLiteral("loading"); },
                                        [](std::exception_ptr e) {
                                            try {
                                                std::rethrow_exception(e);
                                            } catch (const GitOperationException& g) {
                                                return g.message();
                                            } catch (...) {
                                                return QStringLiteral("other");
                                            }
                                        });
    EXPECT_EQ(branch, QStringLiteral("kaputt"));
}

TEST(ProviderContainer, CoroutineBodiesAndSynchronousFailures) {
    // A coroutine body yields to the event loop on the timer and finishes later with 42.
    const FutureProvider<int> doubled{"doubled", [](Ref) -> QCoro::Task<int> {
                                          QTimer timer;
                                          timer.start(1);
                                          co_await timer;
                                          co_return 21 * 2;
                                      }};
    // A FutureProvider body that throws synchronously ends in an error value, whereas a plain
    // Provider body's exception propagates from read, as the two checks below show.
    const FutureProvider<int> broken{"broken", [](Ref) -> QFuture<int> { throw std::runtime_error("no"); }};
    const Provider<int> plainBroken{"plainBroken", [](Ref) -> int { throw std::runtime_error("plain"); }};
    ProviderContainer container;
    QObject owner;
    AsyncValue<int> last = container.watch(doubled, &owner, [&](const AsyncValue<int>& v) { last = v; });
    EXPECT_TRUE(last.isLoading());
    // waitUntil keeps running the loop until the timer fires and the coroutine completes.
    ASSERT_TRUE(test::waitUntil([&] { return last.hasValue(); }));
    EXPECT_EQ(last.value(), 42);

    EXPECT_TRUE(container.read(broken).hasError());
    EXPECT_THROW(container.read(plainBroken), std::runtime_error);
}

TEST(ProviderContainer, DerivedProvidersFollowTheirDependenciesOnceEach) {
    // A diamond: left and right both watch counter, and sum watches both.
    const NotifierProvider<Counter> counter{"counterProvider", Lifetime::keepAlive};
    int leftBuilt = 0, rightBuilt = 0, sumBuilt = 0;
    const Provider<int> left{"left", [&](Ref ref) {
                                 ++leftBuilt;
                                 return ref.watch(counter) + 1;
                             }};
    const Provider<int> right{"right", [&](Ref ref) {
                                  ++rightBuilt;
                                  return ref.watch(counter) * 10;
                              }};
    const Provider<int> sum{"sum", [&](Ref ref) {
                                ++sumBuilt;
                                return ref.watch(left) + ref.watch(right);
                            }};
    ProviderContainer container;
    QObject owner;
    std::vector<int> seen;
    // With counter at 0: left = 0 + 1 = 1 and right = 0 * 10 = 0, so sum = 1.
    EXPECT_EQ(container.watch(sum, &owner, [&](int v) { seen.push_back(v); }), 1);
    // Two increments in one turn move counter to 2: left = 3, right = 20 and sum = 23. One
    // callback and one rebuild per provider (two builds each, counting the first) show that the
    // changes of one turn are coalesced.
    container.notifier(counter).increment();
    container.notifier(counter).increment();
    turn();
    turn();
    EXPECT_EQ(seen, std::vector<int>{2 + 1 + 20});
    EXPECT_EQ(leftBuilt, 2);
    EXPECT_EQ(rightBuilt, 2);
    EXPECT_EQ(sumBuilt, 2);

    // The same state again is no change.
    container.notifier(counter).set(2);
    turn();
    EXPECT_EQ(leftBuilt, 2);
}

TEST(ProviderContainer, StreamProviderResubscribesOnInvalidate) {
    struct Source {
        std::vector<std::optional<StreamSink<int>>> sinks;
        int active = 0;
    } source;
    const auto stream = StreamProvider<int>::family<QString>(
        "docStream", [&](Ref ref, StreamSink<int> sink, const QString&) {
            source.sinks.push_back(sink);
            ++source.active;
            // The dispose hook makes `active` a count of live subscriptions.
            ref.onDispose([&] { --source.active; });
        });
    ProviderContainer container;
    std::vector<AsyncValue<int>> seen;
    {
        QObject owner;
        auto first = container.watch(stream(QStringLiteral("users/u1")), &owner,
                                     [&](const AsyncValue<int>& v) { seen.push_back(v); });
        EXPECT_TRUE(first.isLoading());
        // Values added on the UI thread reach the watcher without a turn: seen has two entries
        // right away.
        source.sinks[0]->add(1);
        source.sinks[0]->add(2);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].value(), 2);

        // Invalidation resubscribes on the next turn: the body runs again with a new sink, and the
        // old one is disposed and reported inactive.
        container.invalidate(stream(QStringLiteral("users/u1")));
        turn();
        ASSERT_EQ(source.sinks.size(), 2u);
        EXPECT_EQ(source.active, 1) << "the old subscription ended";
        EXPECT_TRUE(seen.back().isReloading());
        EXPECT_EQ(seen.back().value(), 2);
        EXPECT_FALSE(source.sinks[0]->active());
        source.sinks[0]->add(100);  // the old subscription is dropped
        source.sinks[1]->add(3);
        EXPECT_EQ(seen.back().value(), 3);
        // A stream error keeps the last value 3 alongside the error.
        source.sinks[1]->addError(std::make_exception_ptr(std::runtime_error("permission-denied")));
        EXPECT_TRUE(seen.back().hasError());
        EXPECT_EQ(seen.back().value(), 3);

        // Values from another thread arrive on the UI thread.
        auto sink = *source.sinks[1];
        std::thread([sink] { sink.add(4); }).join();
        turn();
        EXPECT_EQ(seen.back().value(), 4);
        EXPECT_FALSE(seen.back().hasError());
    }
    // The owner left with the block above; this turn disposes the stream and active drops to 0.
    turn();
    EXPECT_EQ(source.active, 0);
}

TEST(ProviderContainer, OverridesReplaceServicesAndFamilies) {
    // Another instance stands in for a fake: what matters is which one is handed out.
    auto fake = std::make_shared<Libgit2GitService>();
    const auto family = FutureProvider<QString>::family<QString>(
        "summaryProvider", [](Ref, QString path) { return readyFuture<QString>(QStringLiteral("real ") + path); });
    const Provider<QString> plain{"plain", [](Ref) { return QStringLiteral("real"); }};

    ProviderContainer real;
    // Without overrides the container creates one service and hands out that same pointer on every
    // read.
    EXPECT_NE(real.read(gitServiceProvider), nullptr);
    EXPECT_EQ(real.read(gitServiceProvider), real.read(gitServiceProvider)) << "one service for the run";

    // Overrides can replace a service with a value, a whole family's body, one family member with
    // a value, or a plain provider's body.
    ProviderContainer container(
        {gitServiceProvider.overrideWithValue(fake),
         family.overrideWith([](Ref, QString path) { return readyFuture<QString>(QStringLiteral("fake ") + path); }),
         family(QStringLiteral("/special")).overrideWithValue(QStringLiteral("special")),
         plain.overrideWith([](Ref) { return QStringLiteral("fake"); })});
    EXPECT_EQ(container.read(gitServiceProvider).get(), fake.get());
    EXPECT_NE(real.read(gitServiceProvider).get(), fake.get());
    EXPECT_EQ(container.read(family(QStringLiteral("/a"))).value(), QStringLiteral("fake /a"));
    // The override for the single member "/special" wins over the family-wide override.
    EXPECT_EQ(container.read(family(QStringLiteral("/special"))).value(), QStringLiteral("special"));
    EXPECT_EQ(container.read(plain), QStringLiteral("fake"));
    // Overrides belong to one container; `real` still uses the original family body.
    EXPECT_EQ(real.read(family(QStringLiteral("/a"))).value(), QStringLiteral("real /a"));
}

TEST(ProviderContainer, NotifierKeepsItsObjectAcrossWatchersAndRebuildsOnInvalidate) {
    const NotifierProvider<Counter> counter{"counterProvider"};
    ProviderContainer container;
    QObject owner;
    std::vector<int> seen;
    container.watch(counter, &owner, [&](int v) { seen.push_back(v); });
    Counter& first = container.notifier(counter);
    first.increment();
    first.increment();
    // Notifier state changes reach the watcher synchronously, with no turn needed.
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // Invalidating a notifier keeps the same object but rebuilds its state through build(), back
    // to 0, and the watcher is told of the 0.
    container.invalidate(counter);
    turn();
    EXPECT_EQ(&container.notifier(counter), &first);
    EXPECT_EQ(container.read(counter), 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
}

TEST(ProviderContainer, RefIsOutdatedAfterInvalidation) {
    // Ref copies taken during the computation are kept so they can be used after it has been
    // invalidated.
    std::vector<Ref> refs;
    int hooks = 0;
    const Provider<int> provider{"p", [&](Ref ref) {
                                     refs.push_back(ref);
                                     return 1;
                                 }};
    ProviderContainer container;
    QObject owner;
    container.watch(provider, &owner, [](int) {});
    EXPECT_TRUE(refs[0].mounted());
    container.invalidate(provider);
    // Invalidation marks the computation's Ref as no longer mounted, without waiting for a turn.
    EXPECT_FALSE(refs[0].mounted());
    // A hook registered on an outdated Ref runs immediately instead of being stored.
    refs[0].onDispose([&] { ++hooks; });
    EXPECT_EQ(hooks, 1) << "an outdated computation releases at once";
}

TEST(ProviderContainer, FindsTheAttachedContainerFromDescendants) {
    ProviderContainer container;
    QObject root;
    QObject child(&root);
    // of() searches the given object and its ancestors for an attached container and throws
    // logic_error when there is none.
    EXPECT_THROW(ProviderContainer::of(&child), std::logic_error);
    container.attachTo(&root);
    EXPECT_EQ(&ProviderContainer::of(&child), &container);
}

TEST(Watcher, CoalescesChangesOfOneTurnAndReleasesWhatItNoLongerWatches) {
    const NotifierProvider<Counter> a{"a"};
    const NotifierProvider<Counter> b{"b"};
    int bBuilt = 0;
    const Provider<int> bPlusOne{"bPlusOne", [&](Ref ref) {
                                     ++bBuilt;
                                     return ref.watch(b) + 1;
                                 }};
    ProviderContainer container;
    QObject widget;
    std::vector<std::pair<int, int>> shown;
    bool showB = true;
    // The builder runs once in the constructor, giving {0, 1}, and watches a and, while showB is
    // set, bPlusOne.
    auto* watcher = new Watcher(container, &widget, [&](Watcher& w) {
        const int av = w.watch(a);
        shown.emplace_back(av, showB ? w.watch(bPlusOne) : -1);
    });
    EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{0, 1}}));

    // After these changes a is 2 and b is 1, so bPlusOne is 2; the three changes produce one extra
    // build.
    container.notifier(a).increment();
    container.notifier(a).increment();
    container.notifier(b).increment();
    turn();
    turn();
    EXPECT_EQ(watcher->builds(), 2);
    EXPECT_EQ(shown.back(), std::make_pair(2, 2));

    showB = false;
    // Two rebuild requests in the same turn give one build.
    watcher->scheduleRebuild();
    watcher->scheduleRebuild();
    turn();
    EXPECT_EQ(watcher->builds(), 3);
    // bPlusOne, no longer watched by the latest build, is released on the following turn, while a
    // remains watched.
    turn();
    EXPECT_FALSE(container.contains(bPlusOne)) << "released after the build that stopped watching it";
    EXPECT_TRUE(container.contains(a));

    // Deleting the watcher drops its watch on a, which is disposed on the next turn.
    delete watcher;
    turn();
    EXPECT_FALSE(container.contains(a));
}

TEST(ProviderContainer, FutureOfAProviderWaitsForItsNextSettledOutcome) {
    std::vector<Pending<QString>> pending;
    const auto resolved = FutureProvider<QString>::family<QString>("resolvedPath", [&](Ref, const QString&) {
        pending.emplace_back();
        return pending.back().future();
    });
    // A body that awaits another provider and follows it.
    int statusBuilt = 0;
    const auto status = FutureProvider<QString>::family<QString>(
        "status", [&](Ref ref, QString path) -> QCoro::Task<QString> {
            ++statusBuilt;
            // watchFuture both awaits the dependency and subscribes to it, so status is rebuilt
            // when resolved is reloaded.
            QFuture<QString> resolving = ref.watchFuture(resolved(path));
            const QString folder = co_await resolving;
            co_return QStringLiteral("status of ") + folder;
        });
    ProviderContainer container;
    QObject owner;
    AsyncValue<QString> shown = container.watch(status(QStringLiteral("repo")), &owner,
                                                [&](const AsyncValue<QString>& v) { shown = v; });
    // future() on an element that is still loading gives an unfinished future that completes with
    // the next settled outcome.
    auto direct = container.future(resolved(QStringLiteral("repo")));
    EXPECT_FALSE(direct.isFinished());
    ASSERT_EQ(pending.size(), 1u);
    pending[0].resolve(QStringLiteral("/home/u/repo"));
    EXPECT_EQ(test::await(direct), QStringLiteral("/home/u/repo"));
    ASSERT_TRUE(test::waitUntil([&] { return shown.hasValue(); }));
    EXPECT_EQ(shown.value(), QStringLiteral("status of /home/u/repo"));

    // Settled: at once. Reloading: the fresh outcome, not the old data.
    EXPECT_TRUE(container.future(resolved(QStringLiteral("repo"))).isFinished());
    container.invalidate(resolved);
    turn();
    auto reloaded = container.future(resolved(QStringLiteral("repo")));
    EXPECT_FALSE(reloaded.isFinished());
    ASSERT_EQ(pending.size(), 2u);
    pending[1].fail(std::make_exception_ptr(GitOperationException(QStringLiteral("weg"), GitErrorKind::other, {})));
    EXPECT_THROW(test::await(reloaded), GitOperationException);
    // The dependent rebuilds a second time, and because the awaited future throws, it ends with an
    // error.
    EXPECT_TRUE(test::waitUntil([&] { return statusBuilt >= 2 && shown.hasError(); }));
    EXPECT_EQ(statusBuilt, 2) << "the dependent followed the reload";
    ASSERT_TRUE(shown.hasError());

    // A future still waiting when its container ends fails instead of hanging.
    QFuture<QString> orphan;
    {
        // The container ends while this future waits, so it finishes with a runtime_error instead
        // of staying pending.
        ProviderContainer shortLived;
        orphan = shortLived.future(resolved(QStringLiteral("other")));
    }
    ASSERT_TRUE(orphan.isFinished());
    EXPECT_THROW(orphan.waitForFinished(), std::runtime_error);
}

TEST(ProviderContainer, AwaitingAStreamFollowsItsLaterValues) {
    std::optional<StreamSink<int>> sink;
    const StreamProvider<int> user{"userStream", [&](Ref, StreamSink<int> s) { sink = s; }};
    int built = 0;
    const FutureProvider<int> doubled{"doubledUser", [&](Ref ref) -> QCoro::Task<int> {
                                          ++built;
                                          // Awaiting a stream resolves with its first value, and
                                          // each later value rebuilds this body: 1 gives 2 and 5
                                          // gives 10 with built at 2.
                                          QFuture<int> following = ref.watchFuture(user);
                                          const int value = co_await following;
                                          co_return 2 * value;
                                      }};
    ProviderContainer container;
    QObject owner;
    AsyncValue<int> shown = container.watch(doubled, &owner, [&](const AsyncValue<int>& v) { shown = v; });
    sink->add(1);
    ASSERT_TRUE(test::waitUntil([&] { return shown.hasValue(); }));
    EXPECT_EQ(shown.value(), 2);
    EXPECT_EQ(built, 1);
    sink->add(5);
    EXPECT_TRUE(test::waitUntil([&] { return shown.hasValue() && shown.value() == 10; }));
    EXPECT_EQ(shown.value(), 10);
    EXPECT_EQ(built, 2);
}

TEST(ProviderContainer, ACancelledComputationEndsInAnError) {
    Pending<int> pending;
    const FutureProvider<int> provider{"cancelled", [&](Ref) { return pending.future(); }};
    ProviderContainer container;
    QObject owner;
    AsyncValue<int> shown = container.watch(provider, &owner, [&](const AsyncValue<int>& v) { shown = v; });
    // Cancelling and then finishing the promise without a result leaves the element in an error
    // state, not loading forever.
    pending.future().cancel();
    pending.promise->finish();
    EXPECT_TRUE(test::waitUntil([&] { return !shown.isLoading(); }));
    EXPECT_FALSE(shown.isLoading());
    EXPECT_TRUE(shown.hasError());
}
