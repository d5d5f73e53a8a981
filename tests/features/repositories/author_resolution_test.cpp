// Which author an operation writes: repositories made with the git program, the
// engine reading their own configuration, accounts and the global author document
// on the embedded cloud.

#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/storage/clone_locations.h"
#include "features/auth/auth_providers.h"
#include "features/repositories/global_author.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

// How each row sets up the clone's own git configuration: both sets user.name and user.email,
// nameOnly sets just user.name, none sets neither, and folderGone creates no repository folder at
// all.
enum class Identity { both, nameOnly, none, folderGone };

struct Account {
    QString email;
    std::optional<QString> displayName;
};

// One row of the table. The fields after signedIn are applied only inside the signed-in branch of
// the test, so with no account they have no effect.
struct Case {
    const char* name;
    Identity identity;
    std::optional<Account> signedIn;
    std::optional<cloud::CloudMap> storedAuthor;
    // A failure of the author document's read, planted in the cloud.
    const char* authorReadFails;
    // The account service reports the signed-in user without an e-mail address.
    bool withoutEmail;
    const char* expected;  // "name <email>", or "none"
};

// Renders an author in the form the expected strings use, so an absent author compares as none and
// an author with an empty name and e-mail as " <>".
QString text(const std::optional<GitAuthor>& author) {
    return author ? author->name + " <" + author->email + ">" : QStringLiteral("none");
}

const Account ada{"ada@example.com", QStringLiteral("Ada Lovelace")};
const cloud::CloudMap stored{{"name", "Stored Author"}, {"email", "stored@example.com"}};

// Read together, the rows give the order of resolution: first the clone's own user.name and
// user.email when both are set, then a complete stored author document, then the account's display
// name and e-mail. A name alone, a document with only a name, or a failed read of the document
// falls through to the next source. With no identity and no user the result is none.
const Case cases[] = {
    {"own name and e-mail", Identity::both, ada, stored, nullptr, false, "Repo Person <repo@example.com>"},
    {"own identity without a user", Identity::both, std::nullopt, std::nullopt, nullptr, false,
     "Repo Person <repo@example.com>"},
    {"only user.name set", Identity::nameOnly, ada, stored, nullptr, false, "Stored Author <stored@example.com>"},
    {"folder gone", Identity::folderGone, ada, std::nullopt, nullptr, false, "Ada Lovelace <ada@example.com>"},
    {"no user", Identity::none, std::nullopt, std::nullopt, nullptr, false, "none"},
    {"stored author", Identity::none, ada, stored, nullptr, false, "Stored Author <stored@example.com>"},
    {"author read denied", Identity::none, ada, stored, "permission-denied", false, "Ada Lovelace <ada@example.com>"},
    {"author read failing", Identity::none, ada, stored, "unavailable", false, "Ada Lovelace <ada@example.com>"},
    {"no display name", Identity::none, Account{"grace.hopper@example.com", std::nullopt}, std::nullopt, nullptr, false,
     "grace.hopper <grace.hopper@example.com>"},
    {"incomplete stored author", Identity::none, Account{"grace@example.com", std::nullopt},
     cloud::CloudMap{{"name", "Half"}}, nullptr, false, "grace <grace@example.com>"},
    {"account without e-mail", Identity::none, ada, std::nullopt, nullptr, true, " <>"},
};

}  // namespace

TEST(AuthorResolution, RepositoryIdentityThenGlobalAuthor) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox per row, so users and documents made for one row are not seen by the
        // next.
        test::CloudSandbox sandbox;
        auto app = sandbox.app();
        test::CloudSandbox::waitUntilRestored(*app);

        // Clones live below a documents folder of their own; the stored path is relative.
        test::TempDir documents;
        const QString storedPath = QStringLiteral("Zorvik/app");
        // For folderGone nothing exists at the stored path, yet the row still expects the
        // account's author, so a missing folder is no error for resolution.
        if (c.identity != Identity::folderGone) {
            test::GitRepo repo(documents.file(storedPath));
            repo.commitFile("a.txt", "a\n");
            if (c.identity != Identity::none) repo.git({"config", "user.name", "Repo Person"});
            if (c.identity == Identity::both) repo.git({"config", "user.email", "repo@example.com"});
        }

        // The clone locations answer at once with the temporary documents folder, which is what
        // the relative stored path is resolved against.
        std::vector<Override> overrides{
            cloudAppProvider.overrideWithValue(app.get()),
            cloneLocationsProvider.overrideWithValue(
                std::make_shared<CloneLocations>([folder = documents.path()] { return readyFuture(folder); }))};
        if (c.signedIn) {
            cloud::CloudAdmin::NewUser user{c.signedIn->email, QStringLiteral("secret-pw"), true, c.signedIn->displayName};
            const QString uid = sandbox.admin().createUser(user).uid;
            const QString authorPath = "users/" + uid + "/settings/git_author";
            if (c.storedAuthor) sandbox.admin().setDocument(authorPath, *c.storedAuthor);
            // The planted failure makes the read of the author document fail with the row's code,
            // even though a document is stored there.
            if (c.authorReadFails) sandbox.admin().injectFailure("get", authorPath, c.authorReadFails);
            cloud::CloudUser signedIn = test::CloudSandbox::signIn(*app, c.signedIn->email);
            if (c.withoutEmail) {
                // E-mail and password is the only sign-in method here, so an account
                // without an address cannot sign in: the account service's report of
                // the signed-in user is replaced, while the store still sees that user.
                signedIn.email.reset();
                signedIn.displayName.reset();
                overrides.push_back(authStateProvider.overrideWith(
                    [signedIn](Ref, StreamSink<std::optional<cloud::CloudUser>> sink) { sink.add(signedIn); }));
            }
        }
        // The container takes its overrides only when it is built, so the auth override above has
        // to be pushed before this line.
        ProviderContainer container(std::move(overrides));

        const std::optional<GitAuthor> resolved = test::awaitTask(resolveAuthor(container, storedPath));
        EXPECT_EQ(text(resolved), QString::fromUtf8(c.expected));

        // repoAuthor reads the clone's identity alone. Only the both rows give a value, so a
        // user.name without user.email yields none here.
        const std::optional<GitAuthor> own = test::awaitTask(repoAuthor(container, storedPath));
        if (c.identity == Identity::both) {
            EXPECT_EQ(text(own), QStringLiteral("Repo Person <repo@example.com>"));
        } else {
            EXPECT_EQ(own.has_value(), false);
        }
    }
}

TEST(AuthorResolution, AStoredPathLeavingTheDocumentsFolderHasNoIdentityOfItsOwn) {
    test::TempDir documents;
    test::GitRepo repo(documents.file("outside"));
    repo.git({"config", "user.name", "Outside"});
    repo.git({"config", "user.email", "outside@example.com"});
    // The repository lies in documents/outside, while the documents folder handed to the locations
    // is documents/docs.
    const QString absolute = repo.path();
    ProviderContainer container({cloneLocationsProvider.overrideWithValue(std::make_shared<CloneLocations>(
        [folder = documents.file("docs")] { return readyFuture(folder); }))});
    EXPECT_EQ(text(test::awaitTask(repoAuthor(container, absolute))), QStringLiteral("Outside <outside@example.com>"))
        << "an absolute stored path is used as it is";
    // Seen from documents/docs, ../outside names the same repository, yet a relative path that
    // leaves the documents folder yields no identity.
    EXPECT_EQ(test::awaitTask(repoAuthor(container, "../outside")).has_value(), false);
}
