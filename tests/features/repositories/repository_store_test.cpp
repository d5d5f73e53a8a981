// The registry store on the embedded cloud over a real SQLite database: documents
// are seeded and read back through the cloud's admin API.

#include "features/repositories/author_store.h"
#include "registry_fixture.h"

#include <QFile>

#include <functional>

using namespace zorvik;
using namespace zorvik::cloud;
using test::Registry;
using test::run;

namespace {

const QDateTime y2020(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
const QDateTime y2021(QDate(2021, 1, 1), QTime(12, 0), Qt::UTC);
const QDateTime y2022(QDate(2022, 1, 1), QTime(12, 0), Qt::UTC);

QString idOf(const char* url) {
    return RepoEntry::idFor(QString::fromUtf8(url));
}

template <typename T>
QString errorCodeOf(QFuture<T> future) {
    try {
        run(std::move(future));
    } catch (const CloudStoreException& e) {
        return e.code();
    }
    return QStringLiteral("<no error>");
}

struct StoreCase {
    const char* name;
    std::function<void(Registry&)> body;
};

const StoreCase storeCases[] = {
    {"AddOverAnExistingEntryKeepsItsProfileAndMovesItFirst",
     [](Registry& r) {
         const QString id = idOf("https://github.com/team/app");
         r.seed(id, {{"name", "App"},
                     {"remote_url", "https://github.com/team/app"},
                     {"provider", "other"},
                     {"auth_profile_id", "p1"},
                     {"default_branch", "main"},
                     {"last_accessed", y2020}});
         r.seed("other", {{"name", "Other"}, {"last_accessed", y2021}});
         ASSERT_EQ(r.names(), (QStringList{"Other", "App"}));

         run(r.store.add(r.cloud.uid, "  https://GitHub.com/team/app.git ", "Renamed"));
         const CloudMap doc = *r.entryDocument(id);
         EXPECT_EQ(doc.value("name"), CloudValue("Renamed"));
         EXPECT_EQ(doc.value("remote_url"), CloudValue("https://GitHub.com/team/app.git"));
         EXPECT_EQ(doc.value("provider"), CloudValue("github"));
         EXPECT_EQ(doc.value("auth_profile_id"), CloudValue("p1"));
         EXPECT_EQ(doc.value("default_branch"), CloudValue("main"));
         ASSERT_TRUE(doc.value("last_accessed").isTimestamp());
         EXPECT_GT(doc.value("last_accessed").toDateTime(), y2022);
         EXPECT_EQ(r.names(), (QStringList{"Renamed", "Other"}));
         EXPECT_EQ(r.documentCount(), 2);
     }},
    {"ABlankNameGivesTheDefaultName",
     [](Registry& r) {
         run(r.store.add(r.cloud.uid, "git@gitlab.com:team/tool.git", "   "));
         const CloudMap doc = *r.entryDocument(idOf("git@gitlab.com:team/tool.git"));
         EXPECT_EQ(doc.value("name"), CloudValue("tool"));
         EXPECT_EQ(doc.value("remote_url"), CloudValue("git@gitlab.com:team/tool.git"));
         EXPECT_EQ(doc.value("provider"), CloudValue("gitlab"));
         EXPECT_FALSE(doc.contains("auth_profile_id"));
     }},
    {"AddManyWritesOneDocumentPerRepository",
     [](Registry& r) {
         const QList<RegistryItem> items{{"First", "https://h.example/o/App"},
                                         {"Second", "https://H.EXAMPLE/o/app"},
                                         {"Third", "https://h.example/o/App.git"},
                                         {"Fourth", " https://h.example/o/App/ "}};
         EXPECT_EQ(run(r.store.addMany(r.cloud.uid, items)), 1);
         EXPECT_EQ(r.store.commits, QList<int>{1});
         EXPECT_EQ(r.documentCount(), 1);
         const CloudMap doc = *r.entryDocument(idOf("https://h.example/o/app"));
         EXPECT_EQ(doc.value("name"), CloudValue("First"));
         EXPECT_EQ(doc.value("remote_url"), CloudValue("https://h.example/o/App"));
     }},
    {"AddManyCommitsEvery400Writes",
     [](Registry& r) {
         struct Size {
             int items;
             QList<int> commits;
         };
         int written = 0;
         for (const Size& size : {Size{0, {}}, Size{400, {400}}, Size{401, {400, 1}}}) {
             SCOPED_TRACE(size.items);
             QList<RegistryItem> items;
             for (int i = 0; i < size.items; ++i) {
                 items << RegistryItem{QString(), QStringLiteral("https://h.example/batch%1/repo%2").arg(size.items).arg(i)};
             }
             r.store.commits.clear();
             EXPECT_EQ(run(r.store.addMany(r.cloud.uid, items)), size.items);
             EXPECT_EQ(r.store.commits, size.commits);
             written += size.items;
             EXPECT_EQ(r.documentCount(), written);
         }
         EXPECT_EQ(r.entryDocument(idOf("https://h.example/batch401/repo400"))->value("name"), CloudValue("repo400"));
     }},
    {"AddManyNeverTouchesAnEntryThatExists",
     [](Registry& r) {
         const char* kept = "https://h.example/o/kept";
         r.seed(idOf(kept), {{"name", "Kept"}, {"remote_url", "https://H.example/o/kept.git"}, {"auth_profile_id", "stored"}});
         const CloudMap before = *r.entryDocument(idOf(kept));
         // Counted are the entries written, not the items given.
         EXPECT_EQ(run(r.store.addMany(r.cloud.uid, {{"Other name", kept}, {"", "https://h.example/o/new"}}, QString("given"))), 1);
         EXPECT_EQ(*r.entryDocument(idOf(kept)), before);
         EXPECT_EQ(r.entryDocument(idOf("https://h.example/o/new"))->value("auth_profile_id"), CloudValue("given"));
         EXPECT_EQ(run(r.store.addMany(r.cloud.uid, {{"", kept}})), 0);
         EXPECT_EQ(*r.entryDocument(idOf(kept)), before);
     }},
    {"DocumentsAreReadWithTheirDefaults",
     [](Registry& r) {
         r.seed("bare", {});
         r.seed("unknown", {{"name", "Unknown"}, {"provider", "bitbucket"}});
         r.seed("numeric", {{"name", "Numeric"}, {"provider", 7}});
         r.seed("full", {{"name", "Full"},
                         {"remote_url", "https://gitlab.com/a/b"},
                         {"provider", "gitlab"},
                         {"default_branch", "dev"},
                         {"auth_profile_id", "system"},
                         {"last_accessed", y2021}});
         const QList<RepoEntry> entries = r.list();
         ASSERT_EQ(entries.size(), 4);
         const RepoEntry& full = entries[0];
         EXPECT_EQ(full.id(), QStringLiteral("full"));
         EXPECT_EQ(full.remoteUrl(), QStringLiteral("https://gitlab.com/a/b"));
         EXPECT_EQ(full.provider(), GitProvider::gitlab);
         EXPECT_EQ(full.defaultBranch(), QStringLiteral("dev"));
         EXPECT_EQ(full.authProfileId(), QStringLiteral("system"));
         EXPECT_EQ(full.lastAccessed(), y2021.toLocalTime());
         EXPECT_EQ(full.lastAccessed()->timeSpec(), Qt::LocalTime);
         for (const RepoEntry& e : entries.mid(1)) {
             SCOPED_TRACE(e.id().toStdString());
             EXPECT_EQ(e.provider(), GitProvider::other);
             EXPECT_EQ(e.defaultBranch(), std::nullopt);
             EXPECT_EQ(e.authProfileId(), std::nullopt);
             EXPECT_EQ(e.lastAccessed(), std::nullopt);
         }
         const RepoEntry& bare = entries[1];
         EXPECT_EQ(bare.id(), QStringLiteral("bare"));
         EXPECT_EQ(bare.name(), QStringLiteral("bare")) << "no name: the document id";
         EXPECT_EQ(bare.remoteUrl(), QString());
     }},
    {"NeverStampedEntriesComeLastByLowerCasedName",
     [](Registry& r) {
         // Ids against the expected order, and names whose case decides against code order.
         r.seed("1", {{"name", "Zulu"}});
         r.seed("2", {{"name", "apple"}});
         r.seed("3", {{"name", "zed"}, {"last_accessed", y2020}});
         r.seed("4", {{"name", "Bx"}, {"last_accessed", y2021}});
         r.seed("5", {{"name", "ax"}, {"last_accessed", y2021}});
         r.seed("6", {{"name", "c"}, {"last_accessed", y2022}});
         EXPECT_EQ(r.names(), (QStringList{"c", "ax", "Bx", "zed", "apple", "Zulu"}));
     }},
    {"MarkAccessedStampsAndMovesFirstAndFailsForAMissingEntry",
     [](Registry& r) {
         r.seed("old", {{"name", "Old"}, {"last_accessed", y2020}});
         r.seed("new", {{"name", "New"}, {"last_accessed", y2022}});
         r.seed("never", {{"name", "Never"}});
         run(r.store.markAccessed(r.cloud.uid, "never"));
         EXPECT_EQ(r.names(), (QStringList{"Never", "New", "Old"}));
         EXPECT_EQ(r.entryDocument("never")->value("name"), CloudValue("Never"));
         EXPECT_EQ(errorCodeOf(r.store.markAccessed(r.cloud.uid, "gone")), QStringLiteral("not-found"));
         EXPECT_FALSE(r.entryDocument("gone"));
     }},
    {"RemoveDeletesTheEntryAndEveryDevicesCloneInOneCommit",
     [](Registry& r) {
         r.seed("r", {{"name", "R"}});
         r.seed("keep", {{"name", "Keep"}});
         for (const char* device : {"dev1", "dev2", "dev3"}) {
             r.cloud.admin().setDocument(r.clonePath("r", device), {{"path", device}, {"last_synced", y2021}});
         }
         r.cloud.admin().setDocument(r.clonePath("keep", "dev1"), {{"path", "keep"}});
         run(r.store.remove(r.cloud.uid, "r"));
         EXPECT_EQ(r.store.commits, QList<int>{4});
         EXPECT_FALSE(r.entryDocument("r"));
         for (const char* device : {"dev1", "dev2", "dev3"}) EXPECT_FALSE(r.document(r.clonePath("r", device))) << device;
         EXPECT_TRUE(r.entryDocument("keep"));
         EXPECT_TRUE(r.document(r.clonePath("keep", "dev1")));
     }},
    {"SetAuthProfileWritesOrDeletesTheField",
     [](Registry& r) {
         r.seed("r", {{"name", "R"}, {"auth_profile_id", "p"}});
         run(r.store.setAuthProfile(r.cloud.uid, "r", QString("q")));
         EXPECT_EQ(r.entryDocument("r"), (CloudMap{{"name", "R"}, {"auth_profile_id", "q"}}));
         run(r.store.setAuthProfile(r.cloud.uid, "r", std::nullopt));
         EXPECT_EQ(r.entryDocument("r"), (CloudMap{{"name", "R"}}));
         EXPECT_EQ(errorCodeOf(r.store.setAuthProfile(r.cloud.uid, "gone", std::nullopt)), QStringLiteral("not-found"));
     }},
    {"CloneDocumentsOfOneDevice",
     [](Registry& r) {
         r.seed("r", {{"name", "R"}});
         r.cloud.admin().setDocument(r.clonePath("r", "nopath"), {{"last_synced", y2021}});
         EXPECT_EQ(run(r.store.getClone(r.cloud.uid, "r", "nopath")), (DeviceClone{"nopath", ""}));
         EXPECT_EQ(run(r.store.getClone(r.cloud.uid, "r", "missing")), std::nullopt);

         QList<std::optional<DeviceClone>> seen;
         QObject context;
         CloudListener listener = r.store.watchClone(r.cloud.uid, "r", "dev", &context,
                                                     [&](const std::optional<DeviceClone>& c) { seen << c; });
         ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }));
         EXPECT_EQ(seen.last(), std::nullopt);

         r.cloud.admin().setDocument(r.clonePath("r", "dev"), {{"path", "old"}, {"extra", true}});
         run(r.store.saveClone(r.cloud.uid, "r", DeviceClone{"dev", "Zorvik/app"}));
         ASSERT_TRUE(test::waitUntil([&] { return seen.last() == DeviceClone{"dev", "Zorvik/app"}; }));
         const CloudMap stored = *r.document(r.clonePath("r", "dev"));
         EXPECT_EQ(stored.keys(), (QStringList{"last_synced", "path"})) << "set without merge";
         EXPECT_TRUE(stored.value("last_synced").isTimestamp());

         run(r.store.removeClone(r.cloud.uid, "r", "dev"));
         ASSERT_TRUE(test::waitUntil([&] { return seen.last() == std::nullopt; }));
         EXPECT_TRUE(r.entryDocument("r")) << "the entry stays";
         EXPECT_TRUE(r.document(r.clonePath("r", "nopath")));
     }},
    {"CreateCloneWritesOnlyWhereTheDeviceHasNone",
     [](Registry& r) {
         r.seed("r", {{"name", "R"}});
         r.cloud.admin().setDocument(r.clonePath("r", "other"), {{"path", "theirs"}});
         EXPECT_TRUE(run(r.store.createClone(r.cloud.uid, "r", DeviceClone{"dev", "/work/app"})));
         EXPECT_EQ(run(r.store.getClone(r.cloud.uid, "r", "dev")), (DeviceClone{"dev", "/work/app"}));
         EXPECT_TRUE(r.document(r.clonePath("r", "dev"))->value("last_synced").isTimestamp());
         EXPECT_FALSE(run(r.store.createClone(r.cloud.uid, "r", DeviceClone{"dev", "/elsewhere"})));
         EXPECT_EQ(run(r.store.getClone(r.cloud.uid, "r", "dev")), (DeviceClone{"dev", "/work/app"}));
         EXPECT_EQ(r.document(r.clonePath("r", "other"))->value("path"), CloudValue("theirs"));
     }},
    {"RegisterDeviceMergesIntoTheDeviceDocument",
     [](Registry& r) {
         const QString path = "users/" + r.cloud.uid + "/devices/0123456789abcdef0123456789abcdef";
         r.cloud.admin().setDocument(path, {{"name", "old-host"}, {"extra", 1}});
         run(r.store.registerDevice(r.cloud.uid, DeviceIdentity("0123456789abcdef0123456789abcdef", "box", "linux")));
         const CloudMap doc = *r.document(path);
         EXPECT_EQ(doc.value("name"), CloudValue("box"));
         EXPECT_EQ(doc.value("platform"), CloudValue("linux"));
         EXPECT_TRUE(doc.value("last_seen").isTimestamp());
         EXPECT_EQ(doc.value("extra"), CloudValue(1));
     }},
    {"AuthorStoreLoadsOnlyAuthorsWithBothStrings",
     [](Registry& r) {
         AuthorStore authors(r.cloud.app->store());
         const QString path = "users/" + r.cloud.uid + "/settings/git_author";
         EXPECT_EQ(run(authors.load(r.cloud.uid)).has_value(), false) << "no document";
         r.cloud.admin().setDocument(path, {{"name", "Ada"}});
         EXPECT_EQ(run(authors.load(r.cloud.uid)).has_value(), false) << "no e-mail";
         r.cloud.admin().setDocument(path, {{"name", ""}, {"email", "ada@example.com"}});
         const std::optional<GitAuthor> author = run(authors.load(r.cloud.uid));
         ASSERT_TRUE(author);
         EXPECT_EQ(author->name, QString()) << "an empty stored name stays empty";
         EXPECT_EQ(author->email, QStringLiteral("ada@example.com"));
     }},
};

class RegistryStoreCases : public ::testing::TestWithParam<StoreCase> {};

TEST_P(RegistryStoreCases, Holds) {
    Registry registry;
    GetParam().body(registry);
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryStoreCases, ::testing::ValuesIn(storeCases),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(RegistryStore, AFieldOfTheWrongTypeFailsTheWholeRegistry) {
    struct Bad {
        const char* field;
        CloudValue value;
    };
    const Bad cases[] = {{"name", 1},          {"remote_url", true},          {"default_branch", 2.5},
                         {"auth_profile_id", CloudArray{}}, {"last_accessed", "2024-01-01"}, {"last_accessed", 0}};
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.field);
        Registry r;
        r.seed("good", {{"name", "Good"}});
        r.seed("bad", {{"name", "Bad"}, {bad.field, bad.value}});
        EXPECT_THROW(r.list(), CloudTypeError);
    }
}

TEST(RegistryStore, ABadDocumentArrivingLaterFailsALiveRegistry) {
    Registry r;
    r.seed("good", {{"name", "Good"}});
    QList<QStringList> lists;
    std::exception_ptr error;
    QObject context;
    CloudListener listener = r.store.watch(
        r.cloud.uid, &context,
        [&](const QList<RepoEntry>& entries) {
            QStringList names;
            for (const RepoEntry& e : entries) names << e.name();
            lists << names;
        },
        [&](std::exception_ptr e) { error = e; });
    ASSERT_TRUE(test::waitUntil([&] { return lists.size() == 1; }));
    EXPECT_EQ(lists.last(), QStringList{"Good"});
    r.seed("late", {{"name", "Late"}, {"last_accessed", "yesterday"}});
    ASSERT_TRUE(test::waitUntil([&] { return bool(error); }));
    EXPECT_THROW(std::rethrow_exception(error), CloudTypeError);
    EXPECT_EQ(lists.size(), 1) << "no list without the bad document either";
}

TEST(RegistryStore, ACloneDocumentOfTheWrongTypeCannotBeRead) {
    Registry r;
    r.cloud.admin().setDocument(r.clonePath("r", "a"), {{"path", 5}});
    r.cloud.admin().setDocument(r.clonePath("r", "b"), {{"path", "x"}, {"last_synced", "today"}});
    EXPECT_THROW(run(r.store.getClone(r.cloud.uid, "r", "a")), CloudTypeError);
    EXPECT_THROW(run(r.store.getClone(r.cloud.uid, "r", "b")), CloudTypeError);
}

TEST(RegistryStore, AFailedRemoveWritesNothing) {
    Registry r;
    r.seed("r", {{"name", "R"}});
    for (const char* device : {"dev1", "dev2"}) r.cloud.admin().setDocument(r.clonePath("r", device), {{"path", device}});

    // The registry document's deletion is the batch's last write: the clone
    // deletions before it must be undone with it.
    r.cloud.admin().injectFailure("delete", r.repoPath("r"), "unavailable", {}, 1);
    EXPECT_EQ(errorCodeOf(r.store.remove(r.cloud.uid, "r")), QStringLiteral("unavailable"));
    // The clone documents cannot be read: nothing is committed at all.
    r.cloud.admin().injectFailure("get", r.repoPath("r") + "/clones", "permission-denied", {}, 1);
    EXPECT_EQ(errorCodeOf(r.store.remove(r.cloud.uid, "r")), QStringLiteral("permission-denied"));
    EXPECT_EQ(r.store.commits, QList<int>{3});

    EXPECT_TRUE(r.entryDocument("r"));
    for (const char* device : {"dev1", "dev2"}) EXPECT_TRUE(r.document(r.clonePath("r", device))) << device;
}

TEST(RegistryStore, AFailingLaterBatchKeepsTheBatchesBeforeIt) {
    Registry r;
    QList<RegistryItem> items;
    for (int i = 0; i < 450; ++i) items << RegistryItem{QString(), QStringLiteral("https://h.example/o/r%1").arg(i)};
    r.cloud.admin().injectFailure("set", r.repoPath(RepoEntry::idFor(items[420].url)), "unavailable", {}, 1);
    EXPECT_EQ(errorCodeOf(r.store.addMany(r.cloud.uid, items)), QStringLiteral("unavailable"));
    EXPECT_EQ(r.store.commits, (QList<int>{400, 50}));
    EXPECT_EQ(r.documentCount(), 400);
    EXPECT_FALSE(r.entryDocument(RepoEntry::idFor(items[400].url))) << "the failed batch wrote nothing";
}

TEST(RegistryStore, CredentialsInAUrlNeverReachTheDatabase) {
    Registry r;
    struct Added {
        const char* url;
        const char* stored;
        const char* secret;
    };
    const Added added[] = {
        {"https://ada:ghp_SECRETTOKEN1@github.com/o/one", "https://github.com/o/one", "ghp_SECRETTOKEN1"},
        {"https://glpat-SECRETTOKEN2@gitlab.com/o/two", "https://gitlab.com/o/two", "glpat-SECRETTOKEN2"},
        {"ssh://deploy:SECRETPASSWORD3@host.example/o/three", "ssh://deploy@host.example/o/three", "SECRETPASSWORD3"},
        {"http://SECRETTOKEN4:x-oauth@host.example/o/four", "http://host.example/o/four", "SECRETTOKEN4"},
    };
    run(r.store.add(r.cloud.uid, QString::fromUtf8(added[0].url), ""));
    run(r.store.addMany(r.cloud.uid, {{"", added[1].url}, {"", added[2].url}}, QString("p")));
    run(r.store.add(r.cloud.uid, QString::fromUtf8(added[3].url), "Four"));
    for (const Added& a : added) {
        SCOPED_TRACE(a.url);
        // One repository, one id, with or without credentials.
        EXPECT_FALSE(r.entryDocument(idOf(a.url)));
        const std::optional<CloudMap> doc = r.entryDocument(idOf(a.stored));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value("remote_url"), CloudValue(a.stored));
    }
    EXPECT_EQ(r.entryDocument(idOf(added[0].stored))->value("name"), CloudValue("one"));
    EXPECT_EQ(r.entryDocument(idOf(added[0].stored))->value("provider"), CloudValue("github"));
    EXPECT_EQ(r.documentCount(), 4);

    // The database file and its write-ahead log hold the stored URLs, and no secret.
    QByteArray bytes;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(r.cloud.sandbox.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    ASSERT_TRUE(bytes.contains("https://gitlab.com/o/two")) << "the scan sees the stored documents";
    for (const Added& a : added) EXPECT_FALSE(bytes.contains(a.secret)) << a.secret;
}
