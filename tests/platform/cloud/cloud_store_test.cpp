/*
 * Tests the cloud document store through a sandboxed app: typed values, set, merge and update
 * rules, server timestamps, generated ids, equality queries, access rules, atomic batches, path
 * checks, failure codes and live snapshot listeners. Each fixture test gets its own sandbox with
 * two users, signs the first one in and works under that user's tree through mine(). The sandbox
 * admin seeds documents, reads them back past the access rules and plants failures that fire a set
 * number of times. Failures are compared by the code string of CloudStoreException, which
 * storeErrorCode collects, so passing and failing cases share one assertion form. Snapshot tests
 * wait on the event loop with waitUntil, and the child-process test reruns this same executable to
 * write from another process.
 */
#include "platform/async/then_on.h"
#include "platform/cloud/cloud_app.h"
#include "platform/cloud/cloud_errors.h"
#include "platform/cloud/cloud_store.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

using namespace zorvik;
using namespace zorvik::cloud;
using test::await;
using test::waitUntil;

namespace {

// Awaits the future and turns the outcome into a code: the CloudStoreException code, or "no error"
// if it completes. Any other exception type, such as CloudTypeError or std::logic_error, passes
// through to the test.
template <typename T>
QString storeErrorCode(QFuture<T> future) {
    try {
        // The result is dropped, so the same helper serves reads, writes and QFuture<void>.
        await(future);
    } catch (const CloudStoreException& e) {
        return e.code();
    }
    return QStringLiteral("no error");
}

class CloudStoreTest : public ::testing::Test {
protected:
    // Both users exist before the first one signs in; otherUid gives the tests a tree that the
    // signed-in user must not reach.
    void SetUp() override {
        uid = sandbox.createUser(QStringLiteral("ada@example.org"));
        otherUid = sandbox.createUser(QStringLiteral("bob@example.org"));
        app = sandbox.app();
        test::CloudSandbox::signIn(*app, QStringLiteral("ada@example.org"));
        store = app->store();
    }
    // For example, mine("things/t1") gives "users/<uid>/things/t1".
    QString mine(const QString& rest) const { return QStringLiteral("users/") + uid + QLatin1Char('/') + rest; }
    // A missing document reads as an empty map, as MissingDocumentIsAnEmptySnapshot shows.
    CloudMap read(const QString& path) { return await(store->doc(path).get()).data(); }

    test::CloudSandbox sandbox;
    QString uid;
    QString otherUid;
    // Declared after sandbox, so it is destroyed before the sandbox that produced it.
    std::unique_ptr<CloudApp> app;
    CloudStore* store = nullptr;
};

// Writes one field of each value kind and checks that each reads back with its kind and content.
TEST_F(CloudStoreTest, TypedValuesComeBackAsTheirTypes) {
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-03-01T10:20:30.456Z"), Qt::ISODateWithMs);
    const CloudMap data{{"none", nullptr},
                        {"flag", true},
                        {"count", qint64(9007199254740993)},
                        {"ratio", 2.0},
                        {"name", "Grüße"},
                        {"when", when},
                        {"list", CloudArray{1, "two", CloudMap{{"three", 3.5}}}},
                        {"nested", CloudMap{{"inner", CloudMap{{"deep", false}}}}}};
    await(store->doc(mine("things/t1")).set(data));

    const DocumentSnapshot snap = await(store->doc(mine("things/t1")).get());
    ASSERT_TRUE(snap.exists());
    EXPECT_EQ(snap.id(), QStringLiteral("t1"));
    EXPECT_TRUE(snap.get("none")->isNull());
    EXPECT_TRUE(snap.get("flag")->toBool());
    // The value is 2^53 + 1, which a double cannot hold exactly, so an exact match proves integers
    // are stored as 64-bit integers.
    EXPECT_EQ(snap.get("count")->toInteger(), qint64(9007199254740993));
    // 2.0 stays a double, 1 stays an integer, though they compare equal as numbers.
    EXPECT_TRUE(snap.get("ratio")->isDouble());
    EXPECT_TRUE(snap.get("list")->toArray()[0].isInteger());
    EXPECT_EQ(snap.get("name")->toString(), QStringLiteral("Grüße"));
    // QDateTime equality compares the instant, so a UTC value matches the value read back in local
    // time.
    EXPECT_EQ(snap.get("when")->toDateTime(), when);
    EXPECT_EQ(snap.get("when")->toDateTime().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(snap.get("list")->toArray()[2].toMap().value("three").toDouble(), 3.5);
    // A dotted name is a field path that reaches into nested maps.
    EXPECT_FALSE(snap.get("nested.inner.deep")->toBool());
    // A missing field gives an empty optional rather than an exception.
    EXPECT_FALSE(snap.get("nested.missing").has_value());
    // The whole map round-trips, including the nested array and maps.
    EXPECT_EQ(snap.data(), data);
}

TEST_F(CloudStoreTest, WronglyTypedSeedReadsAsItsOwnType) {
    // The admin seeds the document directly with a number, an array and null, and the reads must
    // keep those kinds.
    sandbox.admin().setDocument(mine("auth_profiles/p1"), {{"host", 7}, {"username", CloudArray{"x"}}, {"label", nullptr}});
    const DocumentSnapshot snap = await(store->doc(mine("auth_profiles/p1")).get());
    EXPECT_TRUE(snap.get("host")->isInteger());
    // Reading never coerces: asking for a string from an integer throws CloudTypeError.
    EXPECT_THROW(snap.get("host")->toString(), CloudTypeError);
    EXPECT_TRUE(snap.get("username")->isArray());
    EXPECT_TRUE(snap.get("label")->isNull());
    // A type error is not a store error: callers that forgive store failures must not forgive it.
    try {
        snap.get("host")->toString();
    } catch (const CloudStoreException&) {
        ADD_FAILURE() << "type error reported as a store error";
    } catch (const CloudTypeError&) {
    }
}

TEST_F(CloudStoreTest, MissingDocumentIsAnEmptySnapshot) {
    // A missing document is not an error: get completes with a snapshot that does not exist.
    const DocumentSnapshot snap = await(store->doc(mine("things/none")).get());
    EXPECT_FALSE(snap.exists());
    EXPECT_TRUE(snap.data().isEmpty());
    EXPECT_FALSE(snap.get("x").has_value());
}

TEST_F(CloudStoreTest, SetReplacesAndMergeKeepsOtherFields) {
    const QString path = mine("repositories/r1");
    await(store->doc(path).set({{"name", "one"}, {"auth_profile_id", "p1"}, {"meta", CloudMap{{"a", 1}, {"b", 2}}}}));

    // With merge, name is replaced, auth_profile_id is kept, and meta merges key by key: a stays
    // 1, b goes from 2 to 3, and c is added.
    await(store->doc(path).set({{"name", "two"}, {"meta", CloudMap{{"b", 3}, {"c", 4}}}}, SetOptions{true}));
    EXPECT_EQ(read(path), (CloudMap{{"name", "two"}, {"auth_profile_id", "p1"}, {"meta", CloudMap{{"a", 1}, {"b", 3}, {"c", 4}}}}));

    // Inside a merge, the deletion marker removes just that key.
    await(store->doc(path).set({{"auth_profile_id", CloudValue::deleteField()}}, SetOptions{true}));
    EXPECT_FALSE(read(path).contains("auth_profile_id"));

    // A plain set replaces the whole document, dropping auth_profile_id and meta.
    await(store->doc(path).set({{"name", "three"}}));
    EXPECT_EQ(read(path), (CloudMap{{"name", "three"}}));

    // A merge into a missing document creates it; the deletion marker outside a merge is refused.
    await(store->doc(mine("repositories/r2")).set({{"name", "new"}}, SetOptions{true}));
    EXPECT_EQ(read(mine("repositories/r2")), (CloudMap{{"name", "new"}}));
    // A refused write leaves the document as it was, as the next check confirms.
    EXPECT_EQ(storeErrorCode(store->doc(path).set({{"name", CloudValue::deleteField()}})), QStringLiteral("invalid-argument"));
    EXPECT_EQ(read(path), (CloudMap{{"name", "three"}}));
}

TEST_F(CloudStoreTest, UpdateChangesFieldPathsDeletesFieldsAndNeedsTheDocument) {
    const QString path = mine("auth_profiles/p1");
    await(store->doc(path).set({{"host", "h"}, {"label", "L"}, {"meta", CloudMap{{"a", 1}, {"b", 2}}}}));
    // Update keys are field paths: "meta.b" deletes only b inside meta and "meta.c" adds c,
    // leaving meta.a alone.
    await(store->doc(path).update({{"label", CloudValue::deleteField()}, {"username", "u"}, {"meta.b", CloudValue::deleteField()},
                                   {"meta.c", "x"}}));
    EXPECT_EQ(read(path), (CloudMap{{"host", "h"}, {"username", "u"}, {"meta", CloudMap{{"a", 1}, {"c", "x"}}}}));

    // Update needs an existing document; it fails with not-found and does not create one.
    EXPECT_EQ(storeErrorCode(store->doc(mine("auth_profiles/none")).update({{"username", "u"}})), QStringLiteral("not-found"));
    EXPECT_FALSE(await(store->doc(mine("auth_profiles/none")).get()).exists());
}

TEST_F(CloudStoreTest, ServerTimestampsAreTheCommitTimeReadBackInLocalTime) {
    // One millisecond of slack on each side keeps the bounds check from failing on rounding.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    await(store->doc(mine("repositories/r1")).set({{"last_accessed", CloudValue::serverTimestamp()},
                                                   {"nested", CloudMap{{"at", CloudValue::serverTimestamp()}}}}));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    const DocumentSnapshot snap = await(store->doc(mine("repositories/r1")).get());
    const QDateTime stamped = snap.get("last_accessed")->toDateTime();
    EXPECT_EQ(stamped.timeSpec(), Qt::LocalTime);
    EXPECT_LE(before, stamped);
    EXPECT_LE(stamped, after);
    // Both placeholders in one write get the same commit time, the nested one included.
    EXPECT_EQ(snap.get("nested.at")->toDateTime(), stamped);

    await(store->doc(mine("repositories/r1")).update({{"last_accessed", CloudValue::serverTimestamp()}}));
    // A later stamp is never earlier than the first.
    EXPECT_LE(stamped, await(store->doc(mine("repositories/r1")).get()).get("last_accessed")->toDateTime());
    // A timestamp placeholder inside an array is refused as invalid-argument.
    EXPECT_EQ(storeErrorCode(store->doc(mine("x/y")).set({{"list", CloudArray{CloudValue::serverTimestamp()}}})),
              QStringLiteral("invalid-argument"));
}

// Add picks a fresh 20-character alphanumeric id for each document under the collection.
TEST_F(CloudStoreTest, AddCreatesDocumentsWithTwentyCharacterIds) {
    const CollectionReference profiles = store->collection(mine("auth_profiles"));
    QSet<QString> ids;
    for (int i = 0; i < 5; ++i) {
        const DocumentReference ref = await(profiles.add({{"n", i}}));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(ref.id()).hasMatch()) << ref.id().toStdString();
        EXPECT_EQ(ref.parent().path(), profiles.path());
        EXPECT_EQ(read(ref.path()), (CloudMap{{"n", i}}));
        ids.insert(ref.id());
    }
    // Five inserts must give five distinct ids.
    EXPECT_EQ(ids.size(), 5);
}

// The documents are written out of id order, and a sub-collection document is added to check that
// it stays out of the parent's results.
TEST_F(CloudStoreTest, CollectionsAndEqualityQueries) {
    const CollectionReference repos = store->collection(mine("repositories"));
    await(repos.doc("c").set({{"auth_profile_id", "p1"}, {"n", 1}}));
    await(repos.doc("a").set({{"auth_profile_id", "p1"}, {"n", 1.0}}));
    await(repos.doc("b").set({{"auth_profile_id", "p2"}, {"n", 2}, {"meta", CloudMap{{"k", "v"}}}}));
    await(repos.doc("d").set({{"n", nullptr}}));
    await(repos.doc("a").collection("clones").doc("dev").set({{"path", "x"}}));  // not a member of the collection

    auto ids = [](const QuerySnapshot& s) {
        QStringList list;
        for (const auto& d : s.docs()) list << d.id();
        return list;
    };
    // Results come back in id order (a, b, c, d), not in the order they were written.
    EXPECT_EQ(ids(await(repos.get())), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(ids(await(repos.where("auth_profile_id", "p1").get())), (QStringList{"a", "c"}));
    // Integer 1 matches the double 1.0 stored in a, so both a and c are returned.
    EXPECT_EQ(ids(await(repos.where("n", 1).get())), (QStringList{"a", "c"}));  // 1 == 1.0
    // A null filter matches only fields that hold null; b's 2 and the integers do not.
    EXPECT_EQ(ids(await(repos.where("n", nullptr).get())), (QStringList{"d"}));
    // Chained where clauses must all hold.
    EXPECT_EQ(ids(await(repos.where("auth_profile_id", "p1").where("n", 1.0).get())), (QStringList{"a", "c"}));
    // A dotted filter field reaches into the nested map.
    EXPECT_EQ(ids(await(repos.where("meta.k", "v").get())), (QStringList{"b"}));
    // No match and an empty collection both give an empty snapshot, not an error.
    EXPECT_TRUE(await(repos.where("auth_profile_id", "p9").get()).empty());
    EXPECT_TRUE(await(store->collection(mine("empty")).get()).empty());
}

// The admin seeds the other user's document, the config document and one outside both trees,
// skipping the rules.
TEST_F(CloudStoreTest, AccessRulesAllowOnlyTheOwnTreeAndReadingConfig) {
    sandbox.admin().setDocument(QStringLiteral("users/") + otherUid + QStringLiteral("/repositories/r"), {{"name", "bob's"}});
    sandbox.admin().setDocument(QStringLiteral("config/auth"), {{"providers", CloudArray{"password"}}});
    sandbox.admin().setDocument(QStringLiteral("elsewhere/doc"), {{"x", 1}});
    const QString bobs = QStringLiteral("users/") + otherUid + QStringLiteral("/repositories/r");

    // Each attempt starts when the list is built; the loop below only awaits them.
    struct Case {
        const char* what;
        QFuture<void> attempt;
        QString code;
    };
    // Wraps a read future of any snapshot type into QFuture<void> through thenOn, so reads and
    // writes fit one Case; errors still reach storeErrorCode.
    auto asVoid = [](auto future) {
        using Snapshot = decltype(future.result());
        return thenOn(future, [](Snapshot) {});
    };
    const QList<Case> cases{
        {"read another user's document", asVoid(store->doc(bobs).get()), "permission-denied"},
        {"list another user's collection", asVoid(store->collection(QStringLiteral("users/") + otherUid + QStringLiteral("/repositories")).get()), "permission-denied"},
        {"write another user's document", store->doc(bobs).set({{"name", "mine now"}}), "permission-denied"},
        {"delete another user's document", store->doc(bobs).remove(), "permission-denied"},
        {"list all users", asVoid(store->collection(QStringLiteral("users")).get()), "permission-denied"},
        {"read outside the known trees", asVoid(store->doc(QStringLiteral("elsewhere/doc")).get()), "permission-denied"},
        {"write config", store->doc(QStringLiteral("config/auth")).set({{"providers", CloudArray{}}}), "permission-denied"},
        {"read config", asVoid(store->doc(QStringLiteral("config/auth")).get()), "no error"},
        {"write the own user document", store->doc(QStringLiteral("users/") + uid).set({{"x", 1}}), "no error"},
    };
    // The description names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(storeErrorCode(c.attempt), c.code) << c.what;
    // The admin view shows that the refused write and delete left the other user's document as it
    // was.
    EXPECT_EQ(sandbox.admin().document(bobs), (CloudMap{{"name", "bob's"}}));

    // A batch with one forbidden write writes nothing.
    WriteBatch batch = store->batch();
    // The allowed write comes first and the forbidden one second, so the check below proves the
    // first was not applied.
    batch.set(store->doc(mine("repositories/ok")), {{"name", "ok"}}).set(store->doc(bobs), {{"name", "x"}});
    EXPECT_EQ(storeErrorCode(batch.commit()), QStringLiteral("permission-denied"));
    EXPECT_FALSE(sandbox.admin().document(mine("repositories/ok")).has_value());

    // Signed out, only config stays readable.
    await(app->auth()->signOut());
    // The same store object now refuses the user's own tree.
    EXPECT_EQ(storeErrorCode(store->doc(mine("repositories/r")).get()), QStringLiteral("permission-denied"));
    EXPECT_EQ(storeErrorCode(store->doc(QStringLiteral("config/auth")).get()), QStringLiteral("no error"));
}

TEST_F(CloudStoreTest, BatchIsAtomicWhenAWriteFails) {
    await(store->doc(mine("repositories/r1")).set({{"auth_profile_id", "p1"}}));
    await(store->doc(mine("auth_profiles/p1")).set({{"host", "h"}}));

    // A planted failure on the second write of the batch.
    sandbox.admin().injectFailure(QStringLiteral("delete"), mine("auth_profiles/p1"), QStringLiteral("unavailable"),
                                  QStringLiteral("planted"), 1);
    WriteBatch batch = store->batch();
    batch.update(store->doc(mine("repositories/r1")), {{"auth_profile_id", CloudValue::deleteField()}})
        .remove(store->doc(mine("auth_profiles/p1")))
        .set(store->doc(mine("repositories/r2")), {{"name", "two"}});
    // The failing delete sits between an update and a set; neither is applied, as the three checks
    // below show.
    EXPECT_EQ(storeErrorCode(batch.commit()), QStringLiteral("unavailable"));
    EXPECT_EQ(read(mine("repositories/r1")), (CloudMap{{"auth_profile_id", "p1"}}));
    EXPECT_TRUE(await(store->doc(mine("auth_profiles/p1")).get()).exists());
    EXPECT_FALSE(await(store->doc(mine("repositories/r2")).get()).exists());

    // An update of a missing document fails the batch the same way.
    WriteBatch second = store->batch();
    // Here the set comes first and the update of a missing document second, yet the set is not
    // applied either.
    second.set(store->doc(mine("repositories/r3")), {{"name", "three"}}).update(store->doc(mine("repositories/none")), {{"a", 1}});
    EXPECT_EQ(storeErrorCode(second.commit()), QStringLiteral("not-found"));
    EXPECT_FALSE(await(store->doc(mine("repositories/r3")).get()).exists());

    // The planted failure was used up: the same batch now goes through as a whole.
    WriteBatch third = store->batch();
    third.update(store->doc(mine("repositories/r1")), {{"auth_profile_id", CloudValue::deleteField()}})
        .remove(store->doc(mine("auth_profiles/p1")));
    await(third.commit());
    // Deleting the only field leaves an empty document, not a missing one.
    EXPECT_EQ(read(mine("repositories/r1")), CloudMap{});
    EXPECT_FALSE(await(store->doc(mine("auth_profiles/p1")).get()).exists());
    // A committed batch cannot be committed again; this is a logic_error thrown at once, not a
    // store error.
    EXPECT_THROW(third.commit(), std::logic_error);
}

TEST_F(CloudStoreTest, CreateIfAbsentLeavesAnExistingDocumentAndCountsWhatItWrote) {
    await(store->doc(mine("repositories/old")).set({{"name", "kept"}, {"extra", 1}}));
    WriteBatch batch = store->batch();
    batch.createIfAbsent(store->doc(mine("repositories/old")), {{"name", "replaced"}})
        .createIfAbsent(store->doc(mine("repositories/new")), {{"name", "new"}, {"at", CloudValue::serverTimestamp()}})
        // Two creations of one document in one batch: the first one wins.
        .createIfAbsent(store->doc(mine("repositories/twice")), {{"name", "first"}})
        .createIfAbsent(store->doc(mine("repositories/twice")), {{"name", "second"}})
        .set(store->doc(mine("repositories/plain")), {{"name", "plain"}});
    // Three writes are counted: "new", the first "twice" and the plain set. "old" is skipped
    // because it exists, and the second "twice" because the first one created it in the same
    // batch.
    EXPECT_EQ(await(batch.commitCounted()), 3);
    EXPECT_EQ(read(mine("repositories/old")), (CloudMap{{"name", "kept"}, {"extra", 1}}));
    EXPECT_EQ(read(mine("repositories/new")).value("name"), CloudValue("new"));
    EXPECT_TRUE(read(mine("repositories/new")).value("at").isTimestamp());
    EXPECT_EQ(read(mine("repositories/twice")), (CloudMap{{"name", "first"}}));

    // It is a write like the others: the rules and planted failures apply.
    sandbox.admin().injectFailure(QStringLiteral("set"), mine("repositories/late"), QStringLiteral("unavailable"),
                                  QStringLiteral("planted"), 1);
    WriteBatch failing = store->batch();
    failing.createIfAbsent(store->doc(mine("repositories/early")), {{"name", "early"}})
        .createIfAbsent(store->doc(mine("repositories/late")), {{"name", "late"}});
    EXPECT_EQ(storeErrorCode(failing.commitCounted()), QStringLiteral("unavailable"));
    // The failing write takes the earlier creation down with it.
    EXPECT_FALSE(await(store->doc(mine("repositories/early")).get()).exists());
    WriteBatch foreign = store->batch();
    foreign.createIfAbsent(store->doc(QStringLiteral("users/") + otherUid + QStringLiteral("/repositories/x")), {{"a", 1}});
    // A creation in the other user's tree is refused like any other write.
    EXPECT_EQ(storeErrorCode(foreign.commitCounted()), QStringLiteral("permission-denied"));
}

TEST_F(CloudStoreTest, BatchHoldsAtMostFiveHundredWrites) {
    // 500 fits in one batch; 501 is refused whole, each count in its own collection so the stored
    // counts do not mix.
    for (int count : {500, 501}) {
        WriteBatch batch = store->batch();
        for (int i = 0; i < count; ++i) batch.set(store->doc(mine(QStringLiteral("bulk%1/d%2").arg(count).arg(i))), {{"i", i}});
        const QString code = storeErrorCode(batch.commit());
        // Counted after the commit, whether it passed or failed.
        const int stored = await(store->collection(mine(QStringLiteral("bulk%1").arg(count))).get()).size();
        if (count == 500) {
            EXPECT_EQ(code, QStringLiteral("no error"));
            EXPECT_EQ(stored, 500);
        } else {
            EXPECT_EQ(code, QStringLiteral("invalid-argument"));
            // Nothing at all is stored when the batch is over the limit.
            EXPECT_EQ(stored, 0);
        }
    }
}

// Bad paths throw while the reference is built, not through a future.
TEST_F(CloudStoreTest, InvalidPathsAreRefusedAtOnce) {
    // A document path needs an even number of segments; "users" has one.
    EXPECT_THROW(store->doc(QStringLiteral("users")), CloudStoreException);
    // An empty segment is refused.
    EXPECT_THROW(store->doc(QStringLiteral("users//x")), CloudStoreException);
    // A collection path needs an odd number of segments.
    EXPECT_THROW(store->collection(QStringLiteral("users/x")), CloudStoreException);
    // A document id inside a collection may not hold a slash.
    EXPECT_THROW(store->collection(mine("a")).doc(QStringLiteral("b/c")), CloudStoreException);
}

TEST_F(CloudStoreTest, UnreachableDatabaseAndPlantedFailuresCarryTheirCodes) {
    // The failure has no message and fires once, so only the first get fails.
    sandbox.admin().injectFailure(QStringLiteral("get"), mine("repositories/r1"), QStringLiteral("unavailable"), {}, 1);
    EXPECT_EQ(storeErrorCode(store->doc(mine("repositories/r1")).get()), QStringLiteral("unavailable"));
    // The planted failure is used up, so the same read now succeeds.
    EXPECT_EQ(storeErrorCode(store->doc(mine("repositories/r1")).get()), QStringLiteral("no error"));

    // The database's folder is a file: nothing can be opened.
    test::TempDir dir;
    // A plain file takes the place of the database's folder, so the database file under it cannot
    // be created.
    QFile blocker(dir.file("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CloudOptions options = sandbox.options();
    options.databasePath = dir.file("blocked/cloud.sqlite");
    // Building the app does not throw; the error shows up on the first store call.
    CloudApp broken(options);
    EXPECT_EQ(storeErrorCode(broken.store()->doc(QStringLiteral("config/auth")).get()), QStringLiteral("unavailable"));
}

// ---- live snapshots ----

struct DocEvents {
    QList<DocumentSnapshot> seen;
    QList<QString> errors;
    SnapshotErrorCallback onError() {
        return [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const CloudStoreException& ex) {
                errors << ex.code();
            } catch (...) {
                // Any exception that is not a store error is recorded as "other", so the tests can
                // tell the two apart.
                errors << QStringLiteral("other");
            }
        };
    }
};

TEST_F(CloudStoreTest, DocumentSnapshotsStartWithTheCurrentStateAndFollowEachChange) {
    const DocumentReference ref = store->doc(mine("settings/git_author"));
    DocEvents events;
    QObject context;
    // The context object and the listener both stay alive until the end of the test.
    CloudListener listener = ref.snapshots(&context, [&](const DocumentSnapshot& s) { events.seen << s; }, events.onError());
    ASSERT_TRUE(waitUntil([&] { return events.seen.size() == 1; }));
    // The first event is the current state, even when the document does not exist yet.
    EXPECT_FALSE(events.seen[0].exists());

    await(ref.set({{"name", "Ada"}}));
    ASSERT_TRUE(waitUntil([&] { return events.seen.size() == 2; }));
    await(ref.update({{"email", "ada@example.org"}}));
    ASSERT_TRUE(waitUntil([&] { return events.seen.size() == 3; }));
    // A merge that changes nothing sends no event: the next event counted is the removal.
    await(ref.set({{"email", "ada@example.org"}}, SetOptions{true}));  // no change, no event
    await(ref.remove());
    ASSERT_TRUE(waitUntil([&] { return events.seen.size() == 4; }));

    EXPECT_EQ(events.seen[1].data(), (CloudMap{{"name", "Ada"}}));
    EXPECT_EQ(events.seen[2].data(), (CloudMap{{"name", "Ada"}, {"email", "ada@example.org"}}));
    EXPECT_FALSE(events.seen[3].exists());
    EXPECT_TRUE(events.errors.isEmpty());

    // After remove, writes no longer reach the callback.
    listener.remove();
    await(ref.set({{"name", "after"}}));
    // Runs the event loop for a while so that a stray event would have time to arrive.
    test::pump(100);
    EXPECT_EQ(events.seen.size(), 4);
}

TEST_F(CloudStoreTest, QuerySnapshotsReportOnlyChangesOfTheirResult) {
    const CollectionReference repos = store->collection(mine("repositories"));
    QList<QStringList> seen;
    QObject context;
    // No error callback is passed here.
    auto listener = repos.where("auth_profile_id", "p1").snapshots(&context, [&](const QuerySnapshot& s) {
        QStringList ids;
        for (const auto& d : s.docs()) ids << d.id();
        seen << ids;
    });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    // The first result is the empty current result.
    EXPECT_TRUE(seen[0].isEmpty());

    await(repos.doc("b").set({{"auth_profile_id", "p1"}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // A write outside the query sends no event; the next event already holds a and b.
    await(repos.doc("x").set({{"auth_profile_id", "p2"}}));  // outside the query
    await(repos.doc("a").set({{"auth_profile_id", "p1"}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    // Removing the matched field drops b from the result, which sends an event.
    await(repos.doc("b").update({{"auth_profile_id", CloudValue::deleteField()}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QList<QStringList>{{}, {"b"}, {"a", "b"}, {"a"}}));
}

TEST_F(CloudStoreTest, SnapshotsOfForbiddenPathsFailAndSignOutEndsThem) {
    DocEvents bobs;
    QObject context;
    auto denied = store->doc(QStringLiteral("users/") + otherUid + QStringLiteral("/settings/git_author"))
                      .snapshots(&context, [&](const DocumentSnapshot& s) { bobs.seen << s; }, bobs.onError());
    // A forbidden listener reports one permission-denied error and never a snapshot.
    ASSERT_TRUE(waitUntil([&] { return !bobs.errors.isEmpty(); }));
    EXPECT_EQ(bobs.errors, QList<QString>{"permission-denied"});
    EXPECT_TRUE(bobs.seen.isEmpty());

    DocEvents own;
    auto listener = store->doc(mine("settings/git_author"))
                        .snapshots(&context, [&](const DocumentSnapshot& s) { own.seen << s; }, own.onError());
    ASSERT_TRUE(waitUntil([&] { return own.seen.size() == 1; }));
    // Signing out ends a listener that was allowed before, through its error callback.
    await(app->auth()->signOut());
    ASSERT_TRUE(waitUntil([&] { return !own.errors.isEmpty(); }));
    EXPECT_EQ(own.errors, QList<QString>{"permission-denied"});
}

TEST_F(CloudStoreTest, AnotherDeviceOnTheSameDatabaseReachesSnapshots) {
    // A second app on the same sandbox database acts as another device.
    auto second = sandbox.app(QStringLiteral("device-b"));
    test::CloudSandbox::signIn(*second, QStringLiteral("ada@example.org"));

    QList<CloudMap> seen;
    QObject context;
    auto listener = store->doc(mine("devices/b")).snapshots(&context, [&](const DocumentSnapshot& s) { seen << s.data(); });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    // A write from the other device reaches the listener on this one.
    await(second->store()->doc(mine("devices/b")).set({{"name", "laptop"}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], (CloudMap{{"name", "laptop"}}));

    // Signing out on one device leaves the other signed in.
    await(second->auth()->signOut());
    // This device can still read its own tree after the other one signs out.
    EXPECT_EQ(storeErrorCode(store->doc(mine("devices/b")).get()), QStringLiteral("no error"));
}

// Run by SecondProcessWriteReachesSnapshot as a separate process of this program.
TEST(CloudChildProcess, WritesAsSecondDevice) {
    // Empty unless SecondProcessWriteReachesSnapshot started this process, so normal runs skip the
    // test.
    const QString db = qEnvironmentVariable("ZORVIK_CLOUD_CHILD_DATABASE");
    if (db.isEmpty()) GTEST_SKIP() << "runs only as the child of SecondProcessWriteReachesSnapshot";
    CloudOptions options;
    options.databasePath = db;
    options.sessionPath = qEnvironmentVariable("ZORVIK_CLOUD_CHILD_SESSION");
    options.passwordIterations = 1000;
    CloudApp child(options);
    test::CloudSandbox::signIn(child, qEnvironmentVariable("ZORVIK_CLOUD_CHILD_EMAIL"));
    // The process id lets the parent check that another process made the write.
    await(child.store()->doc(qEnvironmentVariable("ZORVIK_CLOUD_CHILD_PATH")).set({{"written_by", "child"}, {"pid", qint64(QCoreApplication::applicationPid())}}));
}

// Runs a second process of this program that writes to the shared database, and checks that the
// write reaches this process's listener.
TEST_F(CloudStoreTest, SecondProcessWriteReachesSnapshot) {
    QList<DocumentSnapshot> seen;
    QObject context;
    auto listener = store->doc(mine("devices/child")).snapshots(&context, [&](const DocumentSnapshot& s) { seen << s; });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZORVIK_CLOUD_CHILD_DATABASE", sandbox.databasePath());
    // The child gets its own session path, so its sign-in is separate from this process's session.
    env.insert("ZORVIK_CLOUD_CHILD_SESSION", sandbox.options(QStringLiteral("child")).sessionPath);
    env.insert("ZORVIK_CLOUD_CHILD_EMAIL", QStringLiteral("ada@example.org"));
    env.insert("ZORVIK_CLOUD_CHILD_PATH", mine("devices/child"));
    child.setProcessEnvironment(env);
    // Reruns this executable filtered to the CloudChildProcess tests only.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CloudChildProcess.*")});
    // Waits up to 60 seconds for the child.
    ASSERT_TRUE(child.waitForFinished(60000));
    // On failure the child's output is printed to show why.
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].get("written_by")->toString(), QStringLiteral("child"));
    // A different process id shows the write came from the child, not from this process.
    EXPECT_NE(seen[1].get("pid")->toInteger(), QCoreApplication::applicationPid());
}

}  // namespace
