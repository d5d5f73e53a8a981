// The account import against the hosting fakes on loopback (behind their CONNECT
// proxy) and the embedded cloud on a real SQLite database. Tokens live in the
// in-memory secure storage: the desktop keyring is not what is under test here.
#include "core/async/task_future.h"
#include "core/cloud/cloud_providers.h"
#include "core/storage/secure_storage_provider.h"
#include "core/ui/app_bar.h"
#include "core/ui/notice_overlay.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profiles_page.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/hosting/hosting_test_support.h"
#include "features/hosting/remote_repo_service.h"
#include "features/imports/remote_repos_page.h"
#include "features/repositories/registry_documents.h"
#include "features/repositories/repository_providers.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/qt_printers.h"
#include "support/cloud_fixture.h"
#include "support/hosting_network.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;
namespace fields = zorvik::registry_documents;
using Response = LoopbackHttpsServer::Response;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

struct Harness {
    explicit Harness(const char* language = "en", std::vector<Override> extra = {}) {
        NoticeOverlay::defaultDurationMs = 60000;
        uid = sandbox.createUser(kEmail);
        app = sandbox.app(QStringLiteral("laptop"));
        CloudSandbox::signIn(*app, kEmail);
        std::vector<Override> overrides{
            cloudAppProvider.overrideWithValue(app.get()),
            secureStorageProvider.overrideWithValue(std::static_pointer_cast<SecureStorage>(secure)),
            remoteRepoServiceProvider.overrideWith([this](Ref ref) {
                return std::make_shared<RemoteRepoService>(ref.watch(authProfileServiceProvider), net.client(),
                                                           net.settings());
            })};
        for (Override& o : extra) overrides.push_back(std::move(o));
        ui = std::make_unique<UiWindow>(std::move(overrides), language);
    }

    AuthProfile profile(const QString& host, const QString& user = QStringLiteral("alice"),
                        const QString& token = QStringLiteral("secret-token"),
                        std::optional<QString> label = std::nullopt) {
        return awaitTask(ui->container.read(authProfileServiceProvider)->add(uid, host, user, token, label));
    }
    RemoteReposPage* push(const AuthProfile& p) {
        page = new RemoteReposPage(p);
        pushed = ui->navigator->push(page);
        return page;
    }
    bool listShown() {
        return waitUntil([&] { return page->findChild<QWidget*>(QStringLiteral("remoteImportList"))->isVisible(); });
    }
    bool failureShown() {
        return waitUntil([&] { return page->findChild<QWidget*>(QStringLiteral("remoteImportFailed"))->isVisible(); });
    }
    QString text(const char* name) { return labelText(page, QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return page->findChild<QPushButton*>(QString::fromLatin1(name)); }
    QStringList rows() {
        QStringList names;
        for (int i = 0; i < page->model()->rowCount(); ++i) names << page->model()->row(i).repo->fullName;
        return names;
    }
    int rowOf(const QString& fullName) { return int(rows().indexOf(fullName)); }
    QModelIndex index(const QString& fullName) { return page->model()->index(rowOf(fullName)); }
    void search(const QString& text) { page->findChild<QLineEdit*>(QStringLiteral("remoteImportSearch"))->setText(text); }
    void tick(const QString& fullName) {
        auto* list = page->findChild<RemoteRepoListView*>();
        list->setFocus();
        list->setCurrentIndex(index(fullName));
        QTest::keyClick(list, Qt::Key_Space);
    }
    QString notice() {
        NoticeOverlay* current = NoticeOverlay::current(ui->window.get());
        return current ? current->text() : QString();
    }
    QString repoPath(const QString& url) const {
        return fields::collectionPath(uid) + QLatin1Char('/') + RepoEntry::idFor(url);
    }
    std::optional<cloud::CloudMap> entry(const QString& url) { return sandbox.admin().document(repoPath(url)); }
    void dropTokens() {
        for (const QString& key : secure->entries().keys()) await(secure->remove(key));
    }

    HostingNetwork net;
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    CloudSandbox sandbox;
    QString uid;
    std::unique_ptr<cloud::CloudApp> app;
    std::unique_ptr<UiWindow> ui;
    RemoteReposPage* page = nullptr;
    QFuture<QVariant> pushed;
};

FakeRepo repo(const QString& owner, const QString& name, const QString& description = {}) {
    FakeRepo r;
    r.owner = owner;
    r.name = name;
    r.description = description;
    return r;
}

}  // namespace

TEST(RemoteRepoService, ListsEachFamilyWithTheProfilesToken) {
    Harness h;
    for (const FamilyOnNetwork& on : familiesOn(h.net)) {
        SCOPED_TRACE(on.host.toStdString());
        on.fake->repos = {repo("alice", "one"), repo("alice", "two")};
        const AuthProfile profile = h.profile(on.host);
        const RemoteRepoList list = awaitTask(h.ui->container.read(remoteRepoServiceProvider)->list(profile));
        ASSERT_EQ(list.repos.size(), 2);
        EXPECT_EQ(list.repos[0].fullName, QStringLiteral("alice/one"));
    }
    const RemoteApiException unsupported =
        failureOf(h.ui->container.read(remoteRepoServiceProvider)->list(AuthProfile{"x", "git.example.org", "a", {}}));
    EXPECT_EQ(unsupported.kind(), RemoteErrorKind::unsupportedHost);
    EXPECT_EQ(unsupported.message(), QStringLiteral("Für git.example.org gibt es noch keine Anbindung. Unterstützt sind "
                                                    "GitHub, GitLab und Gitea."));
    // A profile whose token this device does not hold.
    const AuthProfile profile = h.profile(QStringLiteral("gitlab.test"));
    h.dropTokens();
    EXPECT_THROW(awaitTask(h.ui->container.read(remoteRepoServiceProvider)->list(profile)), MissingTokenException);
}

TEST(RemoteReposPage, SearchCountAndSelectingTheVisible) {
    Harness h("en");
    h.net.github.repos = {repo("alice", "website", "The company site"), repo("alice", "api", "Backend"),
                          repo("team", "tools", "Scripts for the WEBSITE"), repo("alice", "notes")};
    h.push(h.profile(QStringLiteral("github.test"), QStringLiteral("alice"), QStringLiteral("secret-token"),
                     QStringLiteral("Work")));
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.page->findChild<AppBar*>()->title(), QStringLiteral("Add from GitHub"));
    EXPECT_EQ(h.page->findChild<AppBar*>()->subtitle(), QStringLiteral("Work"));
    EXPECT_EQ(h.text("remoteImportCount"), QStringLiteral("4 of 4 repositories"));

    h.search(QStringLiteral("  WebSite "));
    EXPECT_EQ(h.rows(), (QStringList{"alice/website", "team/tools"}));
    EXPECT_EQ(h.text("remoteImportCount"), QStringLiteral("2 of 4 repositories"));
    EXPECT_EQ(h.button("remoteImportToggle")->text(), QStringLiteral("Select all visible"));
    click(h.page, QStringLiteral("remoteImportToggle"));
    EXPECT_EQ(h.button("remoteImportToggle")->text(), QStringLiteral("Clear selection"));
    h.search(QString());
    EXPECT_EQ(h.page->selection().size(), 2) << "hidden selected rows stay selected";
    EXPECT_EQ(h.button("remoteImportAdd")->text(), QStringLiteral("Add 2 repositories"));
    h.tick(QStringLiteral("alice/notes"));
    EXPECT_EQ(h.button("remoteImportAdd")->text(), QStringLiteral("Add 3 repositories"));

    // Clearing under another search removes only the visible ones.
    h.search(QStringLiteral("tools"));
    EXPECT_EQ(h.button("remoteImportToggle")->text(), QStringLiteral("Clear selection"));
    click(h.page, QStringLiteral("remoteImportToggle"));
    EXPECT_EQ(h.page->selection().size(), 2);
    h.search(QStringLiteral("nothing like it"));
    EXPECT_EQ(h.rows(), QStringList{});
    EXPECT_TRUE(h.page->findChild<QLabel*>(QStringLiteral("remoteImportNothingFound"))->isVisible());
    EXPECT_FALSE(h.button("remoteImportToggle")->isVisible());
}

TEST(RemoteReposPage, TheLimitNoticeAndAnEmptyAccount) {
    {
        Harness h("de");
        h.net.gitlab.repos = numberedRepos(1001);
        h.push(h.profile(QStringLiteral("gitlab.test")));
        ASSERT_TRUE(h.listShown());
        EXPECT_EQ(h.text("remoteImportCount"), QStringLiteral("1000 von 1000 Repositories"));
        EXPECT_EQ(h.text("remoteImportTruncated"), QStringLiteral("Es werden nur die ersten 1000 Repositories gezeigt. Mit "
                                                                  "der Suche findest du nur diese. Das Konto hat noch mehr."));
    }
    Harness h("it");
    h.push(h.profile(QStringLiteral("gitea.test")));
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.text("remoteImportCount"), QStringLiteral("Questo account non ha repository."));
    EXPECT_FALSE(h.button("remoteImportToggle")->isVisible());
    EXPECT_FALSE(h.button("remoteImportAdd")->isEnabled());
    EXPECT_EQ(h.button("remoteImportAdd")->text(), QStringLiteral("Seleziona i repository"));
}

TEST(RemoteReposPage, AddsUnderTheRightNamesWithTheProfileOnlyForItsOwnHost) {
    Harness h("en");
    FakeRepo plain = repo("carol", "plain-http");
    h.net.github.repos = {repo("alice", "tools"), repo("bob", "tools"), repo("alice", "App"), repo("alice", "app2"),
                          repo("alice", "known"), plain};
    // The server announces a plain-http clone address for one repository.
    h.net.github.rewrite = [](const FakeHostingApi::Request&, Response& response) {
        response.body.replace("https://github.test/carol/plain-http.git", "http://github.test/carol/plain-http.git");
    };
    const QString knownUrl = QStringLiteral("https://GITHUB.test/alice/known/");
    h.sandbox.admin().setDocument(h.repoPath(knownUrl), {{fields::name, "Known"}, {fields::remoteUrl, knownUrl}});
    const AuthProfile profile = h.profile(QStringLiteral("github.test"));
    h.push(profile);
    ASSERT_TRUE(h.listShown());
    // Registered under another spelling of its address: ticked and not to be changed.
    const QModelIndex known = h.index(QStringLiteral("alice/known"));
    EXPECT_TRUE(known.data(RemoteRepoModel::listedRole).toBool());
    EXPECT_TRUE(known.data(RemoteRepoModel::selectedRole).toBool());
    EXPECT_FALSE(known.data(RemoteRepoModel::enabledRole).toBool());
    h.tick(QStringLiteral("alice/known"));
    EXPECT_TRUE(h.page->selection().isEmpty());

    click(h.page, QStringLiteral("remoteImportToggle"));
    EXPECT_EQ(h.button("remoteImportAdd")->text(), QStringLiteral("Add 5 repositories"));
    click(h.page, QStringLiteral("remoteImportAdd"));
    EXPECT_EQ(await(h.pushed).toInt(), 5);

    struct Written {
        const char* url;
        const char* name;
        bool withProfile;
    };
    const Written written[] = {
        {"https://github.test/alice/tools.git", "alice/tools", true},
        {"https://github.test/bob/tools.git", "bob/tools", true},
        {"https://github.test/alice/App.git", "App", true},
        {"https://github.test/alice/app2.git", "app2", true},
        {"http://github.test/carol/plain-http.git", "plain-http", false},
    };
    for (const Written& w : written) {
        SCOPED_TRACE(w.url);
        const auto doc = h.entry(QString::fromUtf8(w.url));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value(fields::name), cloud::CloudValue(w.name));
        EXPECT_EQ(doc->value(fields::remoteUrl), cloud::CloudValue(w.url));
        EXPECT_EQ(doc->value(fields::provider), cloud::CloudValue("github"));
        EXPECT_TRUE(doc->value(fields::lastAccessed).isTimestamp());
        EXPECT_EQ(doc->contains(fields::authProfileId), w.withProfile);
        if (w.withProfile) EXPECT_EQ(doc->value(fields::authProfileId), cloud::CloudValue(profile.id));
    }
    EXPECT_EQ(h.entry(knownUrl)->value(fields::name), cloud::CloudValue("Known"));
}

TEST(RemoteReposPage, AnEntryWrittenMeanwhileKeepsItsNameAndProfile) {
    Harness h("en");
    h.net.gitea.repos = {repo("alice", "shared"), repo("alice", "mine")};
    h.push(h.profile(QStringLiteral("gitea.test")));
    ASSERT_TRUE(h.listShown());
    click(h.page, QStringLiteral("remoteImportToggle"));
    // A second device registers one of them before this one adds.
    auto second = h.sandbox.app(QStringLiteral("desktop"));
    CloudSandbox::signIn(*second, kEmail);
    const QString url = QStringLiteral("https://gitea.test/alice/shared.git");
    await(second->store()->doc(h.repoPath(url)).set({{fields::name, "Theirs"}, {fields::remoteUrl, url},
                                                     {fields::authProfileId, "their-profile"}}));
    click(h.page, QStringLiteral("remoteImportAdd"));
    EXPECT_EQ(await(h.pushed).toInt(), 1);
    EXPECT_EQ(h.entry(url)->value(fields::name), cloud::CloudValue("Theirs"));
    EXPECT_EQ(h.entry(url)->value(fields::authProfileId), cloud::CloudValue("their-profile"));
}

TEST(RemoteReposPage, NothingCanBeChosenBeforeTheRegistryIsKnown) {
    // The registry stream is held back by the test.
    auto sink = std::make_shared<std::optional<StreamSink<QList<RepoEntry>>>>();
    Harness h("en", {repositoriesProvider.overrideWith([sink](Ref, StreamSink<QList<RepoEntry>> s) { *sink = s; })});
    h.net.github.repos = {repo("alice", "one")};
    h.push(h.profile(QStringLiteral("github.test")));
    ASSERT_TRUE(waitUntil([&] { return h.net.github.requests().size() > 0 && h.page->listing().has_value(); }));
    EXPECT_FALSE(h.page->registryKnown());
    EXPECT_TRUE(h.page->findChild<QWidget*>(QStringLiteral("remoteImportLoading"))->isVisible());
    EXPECT_EQ(h.page->model()->rowCount(), 0);
    (*sink)->add({});
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.rows(), QStringList{"alice/one"});
}

TEST(RemoteReposPage, FailureViews) {
    struct Case {
        const char* name;
        int status;  // 200: the fake answers as usual
        bool dropToken;
        const char* host;
        const char* credentialsButton;  // null: none
    };
    const Case cases[] = {
        {"unauthorized", 401, false, "github.test", "Edit credentials"},
        {"forbidden", 403, false, "github.test", "Edit credentials"},
        {"missing token", 200, true, "github.test", "Enter token"},
        // A name the test network does not know: the connection fails.
        {"network", 200, false, "github.nowhere.test", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h("en");
        h.net.github.intercept = [&](const FakeHostingApi::Request&) -> std::optional<Response> {
            if (c.status == 200) return std::nullopt;
            Response response;
            response.status = c.status;
            response.body = R"({"message":"no"})";
            return response;
        };
        const AuthProfile profile = h.profile(QString::fromUtf8(c.host));
        if (c.dropToken) h.dropTokens();
        h.push(profile);
        ASSERT_TRUE(h.failureShown());
        EXPECT_EQ(h.text("remoteImportErrorTitle"), QStringLiteral("The repositories could not be loaded"));
        EXPECT_FALSE(h.text("remoteImportError").isEmpty());
        QPushButton* credentials = h.button("remoteImportCredentials");
        EXPECT_EQ(credentials->isVisibleTo(h.page), c.credentialsButton != nullptr);
        if (c.credentialsButton) EXPECT_EQ(credentials->text(), QString::fromUtf8(c.credentialsButton));
        EXPECT_TRUE(h.button("remoteImportRetry")->isVisibleTo(h.page));
        EXPECT_EQ(h.button("remoteImportRetry")->text(), QStringLiteral("Try again"));
    }
}

// Without the registry nothing can be chosen: a registry the cloud refuses to give
// shows the error view with "Try again", which asks it again.
TEST(RemoteReposPage, ARefusedRegistryShowsTheErrorViewAndTryAgainAsksAgain) {
    Harness h("en");
    h.net.github.repos = {repo("alice", "one")};
    const AuthProfile profile = h.profile(QStringLiteral("github.test"));
    h.sandbox.admin().injectFailure("listen", fields::collectionPath(h.uid), "permission-denied", "no access");
    h.push(profile);
    ASSERT_TRUE(h.failureShown());
    EXPECT_FALSE(h.page->registryKnown());
    EXPECT_EQ(h.text("remoteImportErrorTitle"), QStringLiteral("The repositories could not be loaded"));
    EXPECT_FALSE(h.text("remoteImportError").isEmpty());
    EXPECT_FALSE(h.button("remoteImportCredentials")->isVisibleTo(h.page));
    EXPECT_EQ(h.button("remoteImportRetry")->text(), QStringLiteral("Try again"));

    h.sandbox.admin().clearFailures();
    click(h.page, QStringLiteral("remoteImportRetry"));
    ASSERT_TRUE(h.listShown());
    EXPECT_TRUE(h.page->registryKnown());
    EXPECT_EQ(h.rows(), QStringList{"alice/one"});
}

TEST(RemoteReposPage, AFailingSecondBatchKeepsTheFirstAndThePage) {
    Harness h("de");
    h.net.github.repos = numberedRepos(450);
    h.push(h.profile(QStringLiteral("github.test")));
    ASSERT_TRUE(h.listShown());
    click(h.page, QStringLiteral("remoteImportToggle"));
    const RemoteRepo& late = *h.page->model()->row(420).repo;
    h.sandbox.admin().injectFailure("set", h.repoPath(late.cloneUrl), "unavailable", "planted", 1);
    click(h.page, QStringLiteral("remoteImportAdd"));
    ASSERT_TRUE(waitUntil([&] { return h.notice().startsWith(QStringLiteral("Fehler: ")); })) << h.notice().toStdString();
    EXPECT_FALSE(h.page->isBusy());
    EXPECT_EQ(h.page->selection().size(), 450);
    EXPECT_TRUE(h.entry(h.page->model()->row(0).repo->cloneUrl));
    EXPECT_FALSE(h.entry(late.cloneUrl));
}

TEST(RemoteImportEntry, ChoosesTheAccountOrExplainsHowToGetOne) {
    // No profile for a known family: the hint, then the credentials page.
    {
        Harness h("en");
        h.profile(QStringLiteral("git.example.org"));
        auto* caller = new QWidget;
        h.ui->navigator->setRoot(caller);
        QFuture<void> flow = toFuture(startRemoteImport(caller, h.ui->container));
        QDialog* hint = waitForDialog(QStringLiteral("remoteImportHint"));
        ASSERT_TRUE(hint);
        EXPECT_TRUE(labelText(hint, QStringLiteral("remoteImportHintText")).contains(publicGitHubWebHost()));
        click(hint, QStringLiteral("remoteImportHintOpen"));
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthProfilesPage*>(h.ui->navigator->currentWidget()); }));
        h.ui->navigator->pop();
        await(flow);
    }
    // One usable profile (a Gitea by its name): no chooser. Two: both, in the store's order.
    {
        Harness h("en");
        h.profile(QStringLiteral("codeberg.org"), QStringLiteral("carol"));
        auto* caller = new QWidget;
        h.ui->navigator->setRoot(caller);
        QFuture<void> flow = toFuture(startRemoteImport(caller, h.ui->container));
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<RemoteReposPage*>(h.ui->navigator->currentWidget()); }));
        EXPECT_FALSE(visibleDialog(QStringLiteral("remoteImportChooser")));
        h.ui->navigator->pop();
        await(flow);
        EXPECT_EQ(h.notice(), QString()) << "closed without adding";
    }
    Harness h("en");
    h.net.gitlab.repos = {repo("alice", "one")};
    h.profile(QStringLiteral("gitlab.test"), QStringLiteral("alice"));
    h.profile(QStringLiteral("github.test"), QStringLiteral("bob"), QStringLiteral("t"), QStringLiteral("Work"));
    auto* caller = new QWidget;
    h.ui->navigator->setRoot(caller);
    QFuture<void> flow = toFuture(startRemoteImport(caller, h.ui->container));
    QDialog* chooser = waitForDialog(QStringLiteral("remoteImportChooser"));
    ASSERT_TRUE(chooser);
    QStringList names;
    QStringList hosts;
    QList<QPushButton*> options = chooser->findChildren<QPushButton*>(QStringLiteral("remoteImportAccount"));
    for (QPushButton* option : options) {
        names << labelText(option, QStringLiteral("remoteImportAccountName"));
        hosts << labelText(option, QStringLiteral("remoteImportAccountHost"));
    }
    EXPECT_EQ(names, (QStringList{"Work", "alice@gitlab.test"}));
    EXPECT_EQ(hosts, (QStringList{"bob @ github.test", "alice @ gitlab.test"}));
    QTest::mouseClick(options[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RemoteReposPage*>(h.ui->navigator->currentWidget()); }));
    h.page = qobject_cast<RemoteReposPage*>(h.ui->navigator->currentWidget());
    ASSERT_TRUE(h.listShown());
    h.tick(QStringLiteral("alice/one"));
    click(h.page, QStringLiteral("remoteImportAdd"));
    await(flow);
    EXPECT_EQ(h.notice(), QStringLiteral("1 repository added"));
}
