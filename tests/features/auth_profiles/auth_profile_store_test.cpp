/*
 * Tests the cloud-backed store of authentication profiles and the profile type, against a
 * signed-in test cloud that the fixture builds anew for each test. Create and update trim their
 * input and lower-case the host. A blank label is left out of the document, and reads reject
 * fields of the wrong type. Listing and watching sort by host, then by display name. Removal
 * strips the profile's id from every repository that points at it, in one batch that fails as a
 * whole. The last two tests check host validation messages in three languages, and displayName and
 * isSystem.
 */
#include "features/auth_profiles/auth_profile.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "l10n/app_languages.h"
#include "platform/cloud/cloud_errors.h"
#include "profile_fixture.h"

using namespace zorvik;
using namespace zorvik::cloud;
using test::run;

namespace {

// cloud must stay declared before store: members are built in declaration order, and store's
// initialiser reads cloud.app.
class AuthProfileStoreTest : public ::testing::Test {
protected:
    test::SignedInCloud cloud;
    AuthProfileStore store{cloud.app->store()};
};

QStringList displayNames(const QList<AuthProfile>& profiles) {
    QStringList names;
    for (const AuthProfile& p : profiles) names << p.host + " " + p.displayName();
    return names;
}

}  // namespace

TEST_F(AuthProfileStoreTest, CreateNormalisesTheHostAndTrimsUserAndLabel) {
    const AuthProfile created = run(store.create(cloud.uid, QStringLiteral("  GitHub.COM "), QStringLiteral(" ada "),
                                                 QStringLiteral("  Work ")));
    // Ids are generated by the store; only their length of 20 characters is fixed here.
    EXPECT_EQ(created.id.size(), 20);
    EXPECT_EQ(created.host, QStringLiteral("github.com"));
    EXPECT_EQ(created.username, QStringLiteral("ada"));
    EXPECT_EQ(created.label, QStringLiteral("Work"));
    // The stored document holds exactly these three keys with the normalised values, not the raw
    // input.
    EXPECT_EQ(cloud.profileDocument(created.id),
              (CloudMap{{"host", "github.com"}, {"username", "ada"}, {"label", "Work"}}));
    // Reading the new id back gives a profile equal to what create returned.
    EXPECT_EQ(run(store.get(cloud.uid, created.id)), created);
}

TEST_F(AuthProfileStoreTest, ABlankLabelIsNotStored) {
    const AuthProfile created =
        run(store.create(cloud.uid, QStringLiteral("gitlab.com"), QStringLiteral("ada"), QStringLiteral("   ")));
    // A whitespace-only label becomes no label at all, so displayName falls back to user@host.
    EXPECT_EQ(created.label, std::nullopt);
    EXPECT_EQ(created.displayName(), QStringLiteral("ada@gitlab.com"));
    EXPECT_EQ(cloud.profileDocument(created.id), (CloudMap{{"host", "gitlab.com"}, {"username", "ada"}}));
}

TEST_F(AuthProfileStoreTest, UpdateTrimsAndABlankLabelRemovesTheKey) {
    const AuthProfile created =
        run(store.create(cloud.uid, QStringLiteral("gitlab.com"), QStringLiteral("ada"), QStringLiteral("Old")));
    // Update takes the label before the username, and leaves the host as it was.
    run(store.update(cloud.uid, created.id, QStringLiteral("  New  "), QStringLiteral(" bob ")));
    EXPECT_EQ(cloud.profileDocument(created.id),
              (CloudMap{{"host", "gitlab.com"}, {"username", "bob"}, {"label", "New"}}));
    // A blank label on update deletes the key instead of storing an empty string.
    run(store.update(cloud.uid, created.id, QStringLiteral("  "), QStringLiteral("bob")));
    EXPECT_EQ(cloud.profileDocument(created.id), (CloudMap{{"host", "gitlab.com"}, {"username", "bob"}}));
}

TEST_F(AuthProfileStoreTest, UpdateOfAMissingProfileFails) {
    try {
        run(store.update(cloud.uid, QStringLiteral("gone"), std::nullopt, QStringLiteral("ada")));
        ADD_FAILURE() << "no error";
    } catch (const CloudStoreException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("not-found"));
    }
    EXPECT_EQ(cloud.profileDocument(QStringLiteral("gone")), std::nullopt);
}

TEST_F(AuthProfileStoreTest, GetOfAMissingIdAndOfSystemGivesNone) {
    EXPECT_EQ(run(store.get(cloud.uid, QStringLiteral("nothing-here"))), std::nullopt);
    // The id "system" reads as absent, just as an unknown id does.
    EXPECT_EQ(run(store.get(cloud.uid, QStringLiteral("system"))), std::nullopt);
}

TEST_F(AuthProfileStoreTest, ReadingFollowsTheDocumentRules) {
    // An empty document still reads: missing host and username become empty strings and the label
    // becomes none, so missing fields do not throw.
    cloud.admin().setDocument(cloud.profilePath("bare"), {});
    const AuthProfile bare = *run(store.get(cloud.uid, QStringLiteral("bare")));
    EXPECT_EQ(bare, (AuthProfile{"bare", "", "", std::nullopt}));

    // Each round rewrites the same document with exactly one field set to a number; both get and
    // list must throw CloudTypeError for it.
    for (const QString& key : {QStringLiteral("host"), QStringLiteral("username"), QStringLiteral("label")}) {
        SCOPED_TRACE(key.toStdString());
        cloud.admin().setDocument(cloud.profilePath("bad"), {{"host", "h"}, {"username", "u"}, {key, 42}});
        EXPECT_THROW(run(store.get(cloud.uid, QStringLiteral("bad"))), CloudTypeError);
        EXPECT_THROW(run(store.list(cloud.uid)), CloudTypeError);
    }
}

// Within github.com the labels decide the order: users ada, bob and cy would give b, c, d, but
// their labels Alpha, beta and zeta give c, d, b.
TEST_F(AuthProfileStoreTest, ListSortsByHostThenByLowerCasedDisplayName) {
    auto seed = [&](const char* id, const char* host, const char* user, std::optional<const char*> label) {
        CloudMap data{{"host", host}, {"username", user}};
        if (label) data.insert("label", *label);
        cloud.admin().setDocument(cloud.profilePath(id), data);
    };
    // Ids in another order than the expected result, so the store's id order does not help.
    seed("a", "gitlab.com", "zed", std::nullopt);
    seed("b", "github.com", "ada", "zeta");
    seed("c", "github.com", "bob", "Alpha");
    seed("d", "github.com", "cy", "beta");
    seed("e", "bitbucket.org", "x", std::nullopt);
    EXPECT_EQ(displayNames(run(store.list(cloud.uid))),
              (QStringList{"bitbucket.org x@bitbucket.org", "github.com Alpha", "github.com beta", "github.com zeta",
                           "gitlab.com zed@gitlab.com"}));
}

// The watch first delivers the empty initial list, then a fresh sorted list after each create and
// remove; the listener is kept in a local so it lives until the test ends.
TEST_F(AuthProfileStoreTest, WatchDeliversEverySortedChange) {
    QList<QStringList> seen;
    QObject context;
    CloudListener listener = store.watch(cloud.uid, &context, [&](const QList<AuthProfile>& profiles) {
        seen << displayNames(profiles);
    });
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen.last().isEmpty());
    const AuthProfile b = run(store.create(cloud.uid, "h.example", "bob", std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return !seen.last().isEmpty(); }));
    run(store.create(cloud.uid, "h.example", "ada", std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return seen.last().size() == 2; }));
    EXPECT_EQ(seen.last(), (QStringList{"h.example ada@h.example", "h.example bob@h.example"}));
    run(store.remove(cloud.uid, b.id));
    ASSERT_TRUE(test::waitUntil([&] { return seen.last().size() == 1; }));
}

// A document of the wrong type reaches only the error callback, as a CloudTypeError, and the list
// callback is never called.
TEST_F(AuthProfileStoreTest, WatchReportsADocumentOfTheWrongType) {
    cloud.admin().setDocument(cloud.profilePath("bad"), {{"host", true}});
    std::exception_ptr error;
    QObject context;
    CloudListener listener = store.watch(
        cloud.uid, &context, [](const QList<AuthProfile>&) { ADD_FAILURE() << "a list despite a bad document"; },
        [&](std::exception_ptr e) { error = e; });
    ASSERT_TRUE(test::waitUntil([&] { return bool(error); }));
    EXPECT_THROW(std::rethrow_exception(error), CloudTypeError);
}

// Three repositories point at the new profile, one points at a different id and one has no profile
// field, so removal can be checked for touching only the right ones.
class ProfileDeletion : public AuthProfileStoreTest {
protected:
    void SetUp() override {
        profile = run(store.create(cloud.uid, "github.com", "ada", std::nullopt)).id;
        for (const char* repo : {"r1", "r2", "r3"}) {
            cloud.admin().setDocument(cloud.repoPath(repo), {{"name", repo}, {"auth_profile_id", profile}});
        }
        cloud.admin().setDocument(cloud.repoPath("other"), {{"name", "other"}, {"auth_profile_id", "another"}});
        cloud.admin().setDocument(cloud.repoPath("none"), {{"name", "none"}});
    }
    QString profile;
};

// Removal deletes the auth_profile_id key from r1 to r3 rather than emptying it, and leaves the
// other two repositories exactly as they were.
TEST_F(ProfileDeletion, TakesTheProfileOffItsRepositoriesAndDeletesIt) {
    run(store.remove(cloud.uid, profile));
    EXPECT_EQ(cloud.profileDocument(profile), std::nullopt);
    for (const char* repo : {"r1", "r2", "r3"}) {
        EXPECT_EQ(cloud.admin().document(cloud.repoPath(repo)), (CloudMap{{"name", repo}})) << repo;
    }
    EXPECT_EQ(cloud.admin().document(cloud.repoPath("other")), (CloudMap{{"name", "other"}, {"auth_profile_id", "another"}}));
    EXPECT_EQ(cloud.admin().document(cloud.repoPath("none")), (CloudMap{{"name", "none"}}));
}

TEST_F(ProfileDeletion, AFailedBatchChangesNothing) {
    // The third repository's write fails inside the batch: the two before it and the
    // profile's deletion must not happen either.
    cloud.admin().injectFailure("update", cloud.repoPath("r3"), "unavailable", {}, 1);
    // The injected code "unavailable" comes back as the exception's code.
    try {
        run(store.remove(cloud.uid, profile));
        ADD_FAILURE() << "no error";
    } catch (const CloudStoreException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("unavailable"));
    }
    // After the failed batch the profile still exists and all three repositories still point at
    // it.
    EXPECT_TRUE(cloud.profileDocument(profile).has_value());
    for (const char* repo : {"r1", "r2", "r3"}) {
        EXPECT_EQ(cloud.admin().document(cloud.repoPath(repo)), (CloudMap{{"name", repo}, {"auth_profile_id", profile}}))
            << repo;
    }
}

// Without a localization argument, validateHost answers in German. A port of five digits passes
// even above 65535, but six digits, an empty port, a scheme or path, a space, or a hyphen at
// either end fail. An empty or blank host gets its own message.
TEST(AuthProfileHost, ValidateHost) {
    struct Case {
        const char* host;
        std::optional<const char*> german;
    };
    const char* onlyHost = "Bitte nur den Host eingeben, z. B. github.com";
    const QList<Case> cases{
        {"git.example.com:8443", std::nullopt},
        {"  GitHub.com  ", std::nullopt},
        {"x", std::nullopt},
        {"host:99999", std::nullopt},
        {"host:123456", onlyHost},
        {"https://github.com/ada/repo", onlyHost},
        {"-github.com", onlyHost},
        {"github.com-", onlyHost},
        {"git hub.com", onlyHost},
        {"host:", onlyHost},
        {"", "Bitte einen Host eingeben"},
        {"   ", "Bitte einen Host eingeben"},
    };
    for (const Case& c : cases) {
        const auto problem = AuthProfile::validateHost(QString::fromUtf8(c.host));
        if (c.german) {
            EXPECT_EQ(problem, QString::fromUtf8(*c.german)) << c.host;
        } else {
            EXPECT_EQ(problem, std::nullopt) << c.host;
        }
    }
    // Passing a localization object switches the message to that language.
    const auto english = lookupAppLocalizations(QLocale(QLocale::English));
    const auto italian = lookupAppLocalizations(QLocale(QLocale::Italian));
    EXPECT_EQ(AuthProfile::validateHost("", english.get()), QStringLiteral("Please enter a host"));
    EXPECT_EQ(AuthProfile::validateHost("a/b", english.get()), QStringLiteral("Please enter only the host, e.g. github.com"));
    EXPECT_EQ(AuthProfile::validateHost("a/b", italian.get()), QStringLiteral("Inserisci solo l’host, ad es. github.com"));
}

TEST(AuthProfileHost, DisplayNameAndSystem) {
    // displayName trims the label, and a label that is blank after trimming falls back to
    // user@host.
    EXPECT_EQ((AuthProfile{"1", "h.example", "ada", QStringLiteral("  Work ")}).displayName(), QStringLiteral("Work"));
    EXPECT_EQ((AuthProfile{"1", "h.example", "ada", QStringLiteral("  ")}).displayName(), QStringLiteral("ada@h.example"));
    // isSystem matches the id "system" case-sensitively, so "System" is an ordinary profile.
    EXPECT_TRUE((AuthProfile{"system", "h", "", std::nullopt}).isSystem());
    EXPECT_FALSE((AuthProfile{"System", "h", "", std::nullopt}).isSystem());
}
