// The change-requests page and its opener in the workspace, driven with QTest on real
// widgets: the requests come from the hosting fakes on loopback, the profiles from
// the embedded cloud, pushes go through the real engine to git http-backend behind
// lighttpd, and the git program reads the outcome back. The only stand-in is the
// desktop launcher's process starter: no browser can run here, so it records.
#include "core/async/guarded.h"
#include "core/async/worker.h"
#include "core/state/async_value.h"
#include "core/platform/desktop_launcher.h"
#include "core/ui/adaptive_actions.h"
#include "core/ui/app_bar.h"
#include "core/ui/notice_overlay.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/change_requests/change_requests_page.h"
#include "features/change_requests/new_request_dialog.h"
#include "features/clone/clone_fixture.h"
#include "features/hosting/change_request_service.h"
#include "features/hosting/hosting_test_support.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "support/loopback_servers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

// Converts UTF-8 literals; the expected texts contain "→" and German characters.
QString s(const char* text) { return QString::fromUtf8(text); }

// Built once on first use and never freed, so all PushFirst tests share one CA. trustInLibgit2
// runs only on that first construction.
const TestCa& serverCa() {
    static const TestCa* ca = [] {
        auto* made = new TestCa;
        made->trustInLibgit2();
        return made;
    }();
    return *ca;
}

// One call to the desktop launcher's process starter, as recorded by the override in start().
struct Launched {
    QString executable;
    QStringList arguments;
};

// Drives a ChangeRequestsPage in the real harness. start() must run before push(), and push() sets
// `page`, which the query helpers dereference.
class ChangeRequestsPageTest : public ::testing::Test {
protected:
    // Notices stay up for 60 s, so a slow run still finds them when it checks.
    void SetUp() override { NoticeOverlay::defaultDurationMs = 60000; }
    // The current notice is hidden before the harness and its window are destroyed.
    void TearDown() override {
        if (harness) NoticeOverlay::hideCurrent(harness->window());
        harness.reset();
    }

    // Builds the harness in the given language, then waits for a signed-in user and adds the
    // github.test profile whose id every page receives. The change-request service is wired to
    // net, and the launcher records into `launched`. The list is copied into a local shared_ptr,
    // so the starter lambda holds the list itself rather than `this`.
    void start(const char* language = "en") {
        auto launched = this->launched;
        std::vector<Override> extra{
            changeRequestServiceProvider.overrideWith([this](Ref ref) {
                return std::make_shared<ChangeRequestService>(ref.watch(authProfileServiceProvider),
                                                              ref.watch(authProfileStoreProvider), net.client(),
                                                              net.settings());
            }),
            // Records instead of starting a browser.
            desktopLauncherProvider.overrideWithValue(std::make_shared<DesktopLauncher>(
                s("linux"), [launched](const QString& executable, const QStringList& arguments,
                                       const std::optional<QString>&, DesktopLauncher::StartMode) -> QFuture<void> {
                    // Nothing is started; the ready future reports an immediate success to the
                    // launcher.
                    launched->append({executable, arguments});
                    return readyFuture();
                }))};
        harness = std::make_unique<CloneHarness>(language, std::move(extra));
        harness->container().watch(authStateProvider, harness->window(), [](const auto&) {});
        ASSERT_TRUE(waitUntil([&] {
            const auto user = harness->container().read(authStateProvider);
            return user.hasValue() && user.value().has_value();
        }));
        const auto profiles = harness->container().read(authProfileServiceProvider);
        profile = run(profiles->add(harness->uid, s("github.test"), s("alice"), s("secret-token")));
    }

    // By default the credentials callback yields a null pointer, which suits pages that never
    // push.
    ChangeRequestsPage* push(const QString& remoteUrl, std::optional<QString> current, QStringList branches,
                             const QString& repoPath = QString(), ChangeRequestsPage::CredentialsCallback credentials = {}) {
        if (!credentials) {
            credentials = []() -> QCoro::Task<GitCredentialsPtr> { co_return GitCredentialsPtr(); };
        }
        page = new ChangeRequestsPage(repoPath, remoteUrl, profile.id, credentials, std::move(current),
                                      std::move(branches));
        harness->ui->navigator->push(page);
        return page;
    }
    // The list widget becomes visible only once there are rows to show.
    bool listShown() {
        return waitUntil([&] { return page->findChild<QWidget*>(s("changeRequestsList"))->isVisible(); });
    }
    // The listing has ended: rows, "No requests" or the failure.
    bool loaded() {
        return waitUntil([&] {
            return page->findChild<QWidget*>(s("changeRequestsList"))->isVisible() ||
                   page->findChild<QWidget*>(s("changeRequestsEmpty"))->isVisible() ||
                   page->findChild<QWidget*>(s("changeRequestsError"))->isVisible();
        });
    }
    QStringList titles() {
        QStringList out;
        for (RequestTile* tile : page->tiles()) out << tile->titleText();
        return out;
    }
    QString notice() {
        NoticeOverlay* current = NoticeOverlay::current(harness->window());
        return current ? current->text() : QString();
    }
    // The long timeout covers notices that follow a real push over HTTPS.
    bool noticeIs(const QString& text) {
        return waitUntil([&] { return notice() == text; }, 120000);
    }
    // Method and path of each request to the github endpoint after index `before`, as compared in
    // the expected lines.
    QStringList linesSince(qsizetype before) const {
        QStringList lines;
        for (const auto& r : net.github.requests().mid(before)) lines << QString::fromLatin1(r.method + ' ' + r.path);
        return lines;
    }
    // Opens the dialog with "New" and answers it.
    NewRequestDialog* openDialog() {
        QTest::mouseClick(page->findChild<QPushButton*>(s("changeRequestsNew")), Qt::LeftButton);
        return static_cast<NewRequestDialog*>(waitForDialog(s("newRequestDialog")));
    }

    HostingNetwork net;
    std::shared_ptr<QList<Launched>> launched = std::make_shared<QList<Launched>>();
    std::unique_ptr<CloneHarness> harness;
    AuthProfile profile;
    ChangeRequestsPage* page = nullptr;
};

const QString github = QStringLiteral("https://github.test/alice/app.git");

}  // namespace

TEST_F(ChangeRequestsPageTest, AnAddressWithoutIntegrationMakesNoRequest) {
    start();
    push(s("file:///srv/git/app.git"), s("main"), {s("main")});
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>(s("changeRequestsNoIntegration"))->isVisible(); }));
    EXPECT_EQ(labelText(page, s("changeRequestsNoIntegration")),
              s("There is no integration for this address. GitHub, GitLab and Gitea are supported."));
    EXPECT_FALSE(page->findChild<QPushButton*>(s("changeRequestsNew"))->isVisible());
    EXPECT_FALSE(page->findChild<QToolButton*>(s("changeRequestsRefresh"))->isEnabled());
    EXPECT_EQ(page->findChild<AppBar*>()->title(), s("Pull/merge requests"));
    pump(50);
    EXPECT_TRUE(net.proxy.connects().isEmpty());
}

TEST_F(ChangeRequestsPageTest, FiltersReloadAndTilesShowTheirLines) {
    start();
    // A fixed UTC time. The tile shows it in local time, formatted MM/dd/yyyy for English.
    const QDateTime updated(QDate(2026, 11, 20), QTime(12, 0), Qt::UTC);
    net.github.changeRequests = {
        FakeChangeRequest{.number = 7, .title = s("Faster <b>status</b>"), .source = s("feature"), .target = s("main"),
                          .draft = true, .author = s("bob"), .updatedAt = updated},
        FakeChangeRequest{.number = 6, .title = s("Merged"), .state = s("merged"), .updatedAt = updated},
        FakeChangeRequest{.number = 5, .title = s("Dropped"), .state = s("closed")},
    };
    // #5's user becomes JSON null, so its tile has no author; it also has no updatedAt.
    net.github.changeRequests[2].changed = {{"user", QJsonValue::Null}};
    const qsizetype before = net.github.requests().size();
    push(github, s("main"), {s("main")});
    ASSERT_TRUE(listShown());
    // The title keeps its markup as literal text.
    EXPECT_EQ(titles(), QStringList{s("#7  Faster <b>status</b>")});
    const RequestTile* tile = page->tiles().first();
    // Up to three lines: source → target, "Draft" for a draft, then author · date.
    EXPECT_EQ(tile->subtitleText(), s("feature → main\nDraft\nbob · %1").arg(updated.toLocalTime().toString(s("MM/dd/yyyy"))));
    // Plain text, so markup from a title or a branch name is never rendered.
    EXPECT_EQ(tile->findChild<QLabel*>(s("changeRequestSubtitle"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(tile->findChild<QWidget*>(s("changeRequestState"))->toolTip(), s("Open"));

    QTest::mouseClick(page->findChild<QPushButton*>(s("changeRequestsFilterClosed")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{s("#6  Merged"), s("#5  Dropped")}; }));
    EXPECT_EQ(page->tiles()[0]->findChild<QWidget*>(s("changeRequestState"))->toolTip(), s("Merged"));
    EXPECT_EQ(page->tiles()[1]->findChild<QWidget*>(s("changeRequestState"))->toolTip(), s("Closed"));
    // Neither author nor date: the branch line alone.
    EXPECT_EQ(page->tiles()[1]->subtitleText(), s("feature → main"));
    QTest::mouseClick(page->findChild<QPushButton*>(s("changeRequestsFilterAll")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 3; }));
    // The refresh repeats the current "all" filter. That makes four listings: open on push,
    // closed, all, all.
    QTest::mouseClick(page->findChild<QToolButton*>(s("changeRequestsRefresh")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return net.github.requests().size() - before == 4; }));
    // GitHub's query after the state: 50 per page, newest update first.
    const QString tail = s("&per_page=50&sort=updated&direction=desc");
    EXPECT_EQ(linesSince(before), (QStringList{s("GET /repos/alice/app/pulls?state=open") + tail,
                                               s("GET /repos/alice/app/pulls?state=closed") + tail,
                                               s("GET /repos/alice/app/pulls?state=all") + tail,
                                               s("GET /repos/alice/app/pulls?state=all") + tail}));

    // Nothing of that state.
    net.github.changeRequests.clear();
    QTest::mouseClick(page->findChild<QPushButton*>(s("changeRequestsFilterOpen")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>(s("changeRequestsEmpty"))->isVisible(); }));
    EXPECT_EQ(labelText(page, s("changeRequestsEmpty")), s("No requests"));
}

// gitlab.test has no profile here, so the service's German message appears unchanged in the error
// label.
TEST_F(ChangeRequestsPageTest, AFailedListingShowsTheServiceMessage) {
    start("de");
    push(s("https://gitlab.test/alice/app.git"), s("main"), {s("main")});
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>(s("changeRequestsError"))->isVisible(); }));
    EXPECT_EQ(labelText(page, s("changeRequestsError")),
              s("Für gitlab.test ist kein Zugang mit Token hinterlegt. Bitte unter „Zugangsdaten“ ein Profil anlegen."));
    EXPECT_EQ(page->findChild<AppBar*>()->title(), s("Pull-/Merge-Requests"));
}

// The web link is derived from the remote: `.git` is dropped and /pull/7 is appended.
TEST_F(ChangeRequestsPageTest, OpenInTheBrowserAndCopyTheLink) {
    start();
    net.github.changeRequests = {FakeChangeRequest{.number = 7, .title = s("Fix")}};
    push(github, s("main"), {s("main")});
    ASSERT_TRUE(listShown());
    ASSERT_EQ(page->tiles().size(), 1);
    RequestTile* tile = page->tiles().first();
    const QString web = s("https://github.test/alice/app/pull/7");
    tile->menuButton()->menu()->findChild<QAction*>(s("changeRequestOpen"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !launched->isEmpty(); }));
    EXPECT_TRUE(launched->first().arguments.contains(web)) << launched->first().arguments.join(u' ').toStdString();
    // A click on the tile opens it too.
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(waitUntil([&] { return launched->size() == 2; }));

    // Copy puts the same link on the clipboard and confirms it with a notice.
    tile->menuButton()->menu()->findChild<QAction*>(s("changeRequestCopy"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), web);
    EXPECT_TRUE(noticeIs(s("Link copied")));
}

TEST_F(ChangeRequestsPageTest, TheDialogProposesAndChecksItsBranches) {
    start("de");
    // Current branch main with develop listed: the source is main and the target the other branch.
    push(github, s("main"), {s("develop"), s("main")});
    ASSERT_TRUE(loaded());
    NewRequestDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->source(), s("main"));
    EXPECT_EQ(dialog->target(), s("develop"));
    EXPECT_TRUE(dialog->findChild<QPushButton*>(s("newRequestCreate"))->isEnabled());
    EXPECT_TRUE(dialog->findChild<QCheckBox*>(s("newRequestPushFirst"))->isChecked());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>(s("newRequestDraft"))->isChecked());
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == dialog->titleField(); }));

    // The same branch in both, and no title: every problem shows, the dialog stays.
    dialog->findChild<QComboBox*>(s("newRequestInto"))->setCurrentText(s("main"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(s("newRequestCreate")), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(labelText(dialog, s("newRequestFromProblem")), s("Quelle und Ziel sind derselbe Branch"));
    EXPECT_EQ(labelText(dialog, s("newRequestIntoProblem")), s("Quelle und Ziel sind derselbe Branch"));
    EXPECT_TRUE(dialog->findChild<QLabel*>(s("newRequestFromProblem"))->isVisible());
    EXPECT_TRUE(dialog->findChild<QLabel*>(s("newRequestIntoProblem"))->isVisible());
    EXPECT_EQ(labelText(dialog, s("newRequestTitleProblem")), s("Bitte einen Titel eingeben"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(s("newRequestCancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(s("newRequestDialog")); }));

    struct Case {
        std::optional<QString> current;
        QStringList branches;
        std::optional<QString> source;
        std::optional<QString> target;
    };
    // The current branch is the source when given; otherwise the first branch is. In the first
    // case master is chosen over develop. A single branch leaves no target and an empty list
    // leaves neither, which disables Create.
    const QList<Case> cases{
        {s("feature"), {s("develop"), s("feature"), s("master")}, s("feature"), s("master")},
        {s("main"), {s("develop"), s("main"), s("release")}, s("main"), s("develop")},
        {std::nullopt, {s("topic"), s("other")}, s("topic"), s("other")},
        {s("main"), {s("main")}, s("main"), std::nullopt},
        {std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branches.join(u',').toStdString());
        // A stack object parented to the page; it is destroyed at the end of each iteration.
        NewRequestDialog probe(c.branches, c.current, page);
        EXPECT_EQ(probe.source(), c.source);
        EXPECT_EQ(probe.target(), c.target);
        EXPECT_EQ(probe.findChild<QPushButton*>(s("newRequestCreate"))->isEnabled(), c.source && c.target);
    }
}

// A bare origin cloned from a seed repository is served over HTTPS for user ada with token
// ada-token. A local clone "mine" points its origin at that server and holds a commit on a branch
// named feature that the server lacks.
class PushFirst : public ChangeRequestsPageTest {
protected:
    void SetUp() override {
        ChangeRequestsPageTest::SetUp();
        // The CA must exist and be trusted before the server starts using it.
        serverCa();
        GitRepo seed;
        seed.commitFile(s("a.txt"), "1\n", s("initial"));
        runGit(root.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), root.file(s("origin.git"))});
        server = std::make_unique<HttpsGitServer>(root.path(), serverCa(), QMap<QString, QString>{{s("ada"), s("ada-token")}});
        ASSERT_TRUE(server->isRunning());
        runGit(clones.path(), {s("clone"), s("-q"), root.file(s("origin.git")), clones.file(s("mine"))});
        mine = std::make_unique<GitRepo>(clones.file(s("mine")), false);
        // The clone was made from the bare path; set-url makes pushes go over HTTPS instead.
        mine->git({s("remote"), s("set-url"), s("origin"), server->url(s("origin.git"))});
        mine->git({s("checkout"), s("-q"), s("-b"), s("feature")});
        mine->commitFile(s("b.txt"), "b\n", s("feature work"));
    }
    // Reads heads straight from the bare repository on disk, independent of the server.
    QString serverBranches() const {
        return runGit(root.path(), {s("ls-remote"), s("--heads"), root.file(s("origin.git"))}).out;
    }
    // The API address stays the github.test one, while pushes go from mine to the HTTPS server
    // with ada's token.
    ChangeRequestsPage* pushPage() {
        return push(github, s("feature"), {s("feature"), s("main")}, mine->path(),
                    []() -> QCoro::Task<GitCredentialsPtr> {
                        co_return std::make_shared<const TokenCredentials>(s("ada"), s("ada-token"));
                    });
    }
    void fillAndCreate() {
        NewRequestDialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->target(), s("main"));
        // The surrounding spaces are trimmed; the POST body shows "Faster status".
        QTest::keyClicks(dialog->titleField(), s("  Faster status  "));
        QTest::mouseClick(dialog->findChild<QPushButton*>(s("newRequestCreate")), Qt::LeftButton);
    }

    TempDir root;
    TempDir clones;
    std::unique_ptr<HttpsGitServer> server;
    std::unique_ptr<GitRepo> mine;
};

TEST_F(PushFirst, TheBranchReachesTheServerThenOneRequestIsCreated) {
    start();
    pushPage();
    ASSERT_TRUE(loaded());
    // The branch must be absent at first, so its later presence proves the page pushed it.
    EXPECT_FALSE(serverBranches().contains(s("refs/heads/feature")));
    const qsizetype before = net.github.requests().size();
    fillAndCreate();
    EXPECT_TRUE(noticeIs(s("Request 12 created"))) << notice().toStdString();
    // The server's feature head equals mine's commit, so the push carried the local branch as it
    // is.
    EXPECT_TRUE(serverBranches().contains(mine->revParse(s("feature")) + s("\trefs/heads/feature")))
        << serverBranches().toStdString();
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{s("#12  Faster status")}; }))
        << titles().join(u',').toStdString() << linesSince(before).join(u'\n').toStdString();
    const QStringList lines = linesSince(before);
    // The branch is pushed first, then exactly one request is created.
    EXPECT_EQ(lines.count(s("POST /repos/alice/app/pulls")), 1);
    EXPECT_EQ(lines.constLast(), s("GET /repos/alice/app/pulls?state=open&per_page=50&sort=updated&direction=desc"))
        << "the list is loaded again";
    // The first API request after `before` is the POST. Its body carries the trimmed title, the
    // branch pair, an empty body and draft false.
    EXPECT_EQ(net.github.requests()[before].body,
              QByteArray(R"({"title":"Faster status","head":"feature","base":"main","body":"","draft":false})"));
}

TEST_F(PushFirst, ADeclinedPushCreatesNoRequest) {
    // git runs the pre-receive hook on each push, so writing it after the server started still
    // makes the server decline the branch.
    const QString hook = root.file(s("origin.git/hooks/pre-receive"));
    QFile file(hook);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho 'feature branches are closed' >&2\nexit 1\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    start();
    pushPage();
    ASSERT_TRUE(loaded());
    const qsizetype before = net.github.requests().size();
    fillAndCreate();
    // The page's failure notice begins with "Error: " and carries git's rejection and the hook's
    // reason.
    ASSERT_TRUE(waitUntil([&] { return notice().startsWith(s("Error: ")); }, 120000)) << notice().toStdString();
    EXPECT_TRUE(notice().startsWith(s("Error: The server rejected the push"))) << notice().toStdString();
    EXPECT_TRUE(notice().contains(s("pre-receive hook declined"))) << notice().toStdString();
    EXPECT_FALSE(serverBranches().contains(s("refs/heads/feature")));
    pump(100);
    // After a further 100 ms still no POST: a failed push stops the creation.
    for (const QString& line : linesSince(before)) EXPECT_FALSE(line.startsWith(s("POST"))) << line.toStdString();
}

// ---- the workspace's opener ------------------------------------------------------------

class Opener : public ChangeRequestsPageTest {
protected:
    // The clone has main and develop, and its origin is the github address the page should
    // receive.
    void SetUp() override {
        ChangeRequestsPageTest::SetUp();
        clone.commitFile(s("a.txt"), "1\n", s("initial"));
        clone.git({s("branch"), s("develop")});
        clone.git({s("remote"), s("add"), s("origin"), github});
    }
    // Registers an entry with the given address and the test profile, opens the workspace on the
    // clone, and waits until its state reports a status.
    RepoDetailPageState* openWorkspace(const QString& entryUrl) {
        const RepoEntry entry = harness->add(entryUrl, profile.id);
        workspace = new RepoDetailPage(entry, clone.path());
        harness->ui->navigator->push(workspace);
        EXPECT_TRUE(waitUntil([&] { return workspace->state() && workspace->state()->status(); }));
        return workspace->state();
    }
    // Finds the toolbar action by its visible label and fails the test if none matches.
    void pressRow(const QString& label) {
        for (const ToolbarAction& action : workspace->state()->_toolbarActions()) {
            if (action.label == label) {
                ASSERT_TRUE(action.onPressed);
                action.onPressed();
                return;
            }
        }
        FAIL() << "no row " << label.toStdString();
    }

    GitRepo clone;
    RepoDetailPage* workspace = nullptr;
};

TEST_F(Opener, TheToolbarRowOpensThePageWithTheRepositorysValues) {
    start();
    net.github.changeRequests = {FakeChangeRequest{.number = 7, .title = s("Fix")}};
    // The registry's address is another one: origin's wins.
    openWorkspace(s("https://github.test/alice/old-name.git"));
    pressRow(s("Pull/merge requests"));
    ChangeRequestsPage* opened = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (opened = harness->window()->findChild<ChangeRequestsPage*>()) != nullptr; }));
    EXPECT_EQ(opened->repoPath(), clone.path());
    EXPECT_EQ(opened->remoteUrl(), github);
    EXPECT_EQ(opened->authProfileId(), profile.id);
    EXPECT_EQ(opened->currentBranch(), s("main"));
    // The local branches in the engine's order.
    QStringList local;
    // The page must receive the local branches in the engine's order, not sorted anew.
    for (const BranchInfo& branch : await(harness->container().future(branchListProvider(clone.path()))).local) {
        local << branch.name;
    }
    EXPECT_EQ(opened->branches(), local);
    EXPECT_EQ(QSet<QString>(local.begin(), local.end()), (QSet<QString>{s("develop"), s("main")}));
    page = opened;
    ASSERT_TRUE(listShown());
    EXPECT_EQ(titles(), QStringList{s("#7  Fix")});
}

// The opener must stay closed when reading branches fails.
TEST_F(Opener, AnUnreadableBranchListOpensNothing) {
    start();
    RepoDetailPageState* state = openWorkspace(github);
    // HEAD's branch names a commit the repository does not have.
    QFile broken(clone.file(s(".git/refs/heads/main")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("1111111111111111111111111111111111111111\n");
    broken.close();
    // git log now fails, proving HEAD's branch is unreadable.
    EXPECT_NE(clone.tryGit({s("log"), s("-1")}).exitCode, 0);
    // The cached branch list is dropped, so the opener reads the broken repository afresh.
    harness->container().invalidate(branchListProvider(clone.path()));
    runDetached(state->_openChangeRequests(), "test");
    ASSERT_TRUE(waitUntil([&] {
        const AsyncValue<BranchList> value = harness->container().read(branchListProvider(clone.path()));
        return value.hasError();
    }));
    // After the error, 200 ms more of event processing still open no page.
    pump(200);
    EXPECT_EQ(harness->window()->findChild<ChangeRequestsPage*>(), nullptr);
}

}  // namespace zorvik
