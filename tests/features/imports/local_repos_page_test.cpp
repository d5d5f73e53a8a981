// The local import page and its entry on the embedded cloud (real SQLite), with
// repositories made by git and the real engine behind a recorder. The folder dialog
// is the one stand-in: a native chooser cannot be answered here, so a picker that
// answers a given folder takes its place.
#include "core/async/task_future.h"
#include "core/async/worker.h"
#include "features/auth/auth_providers.h"
#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "core/git/git_service_provider.h"
#include "core/platform/directory_picker.h"
#include "core/ui/app_bar.h"
#include "core/ui/notice_overlay.h"
#include "features/imports/local_repos_page.h"
#include "features/repositories/registry_documents.h"
#include "features/repositories/repository_providers.h"
#include "support/qt_printers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;
namespace fields = zorvik::registry_documents;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

class AnsweringPicker : public DirectoryPicker {
public:
    explicit AnsweringPicker(std::optional<QString> answer) : answer_(std::move(answer)) {}
    QFuture<std::optional<QString>> pickDirectory(const QString& title, const std::optional<QString>&) const override {
        titles << title;
        return readyFuture(answer_);
    }
    std::optional<QString> answer_;
    mutable QStringList titles;
};

struct Harness {
    explicit Harness(const char* language = "en", bool signedIn = true, std::vector<Override> extra = {}) {
        NoticeOverlay::defaultDurationMs = 60000;
        uid = sandbox.createUser(kEmail);
        app = sandbox.app(QStringLiteral("laptop"));
        if (signedIn) {
            CloudSandbox::signIn(*app, kEmail);
        } else {
            CloudSandbox::waitUntilRestored(*app);
        }
        git = std::make_shared<RecordingGitService>();
        std::vector<Override> overrides{
            cloudAppProvider.overrideWithValue(app.get()),
            deviceIdentityProvider.overrideWith([folder = settings.path()](Ref) { return loadDeviceIdentity(folder); }),
            gitServiceProvider.overrideWithValue(std::static_pointer_cast<GitService>(git)),
            directoryPickerProvider.overrideWithValue(std::static_pointer_cast<const DirectoryPicker>(picker))};
        for (Override& o : extra) overrides.push_back(std::move(o));
        ui = std::make_unique<UiWindow>(std::move(overrides), language);
    }

    QString repo(const QString& relative, const std::optional<QString>& origin) {
        GitRepo made(root.file(relative));
        if (origin) made.git({"config", "remote.origin.url", *origin});
        return made.path();
    }
    QString deviceId() { return await(ui->container.future(deviceIdentityProvider)).id(); }
    QString repoPath(const QString& id) const { return fields::collectionPath(uid) + QLatin1Char('/') + id; }
    QString clonePath(const QString& id) { return repoPath(id) + QStringLiteral("/clones/") + deviceId(); }
    void registerUrl(const QString& url, const QString& name) {
        sandbox.admin().setDocument(repoPath(RepoEntry::idFor(url)), {{fields::name, name}, {fields::remoteUrl, url}});
    }
    int registryCount() { return int(await(app->store()->collection(fields::collectionPath(uid)).get()).size()); }

    LocalReposPage* push() {
        page = new LocalReposPage(root.path());
        pushed = ui->navigator->push(page);
        return page;
    }
    bool listShown() {
        return waitUntil([&] { return page->result().has_value(); });
    }
    QList<LocalRepoRow*> rows() { return page->findChildren<LocalRepoRow*>(); }
    LocalRepoRow* row(const QString& folder) {
        for (LocalRepoRow* r : rows()) {
            if (r->candidate().path == root.file(folder)) return r;
        }
        return nullptr;
    }
    QPushButton* button(const char* name) { return page->findChild<QPushButton*>(QString::fromLatin1(name)); }
    QString text(const char* name) { return labelText(page, QString::fromLatin1(name)); }
    QString notice() {
        NoticeOverlay* current = NoticeOverlay::current(ui->window.get());
        return current ? current->text() : QString();
    }

    std::shared_ptr<AnsweringPicker> picker = std::make_shared<AnsweringPicker>(std::nullopt);
    CloudSandbox sandbox;
    QString uid;
    TempDir settings;
    TempDir root;
    std::unique_ptr<cloud::CloudApp> app;
    std::shared_ptr<RecordingGitService> git;
    std::unique_ptr<UiWindow> ui;
    LocalReposPage* page = nullptr;
    QFuture<QVariant> pushed;
};

}  // namespace

TEST(LocalReposPage, ShowsWhereEachFolderStands) {
    Harness h("en");
    h.repo("alpha", QStringLiteral("https://h.example/o/alpha"));
    h.repo("beta", QStringLiteral("https://h.example/o/beta"));
    h.repo("gamma", QStringLiteral("https://ada:ghp_TOKEN@h.example/o/gamma"));
    h.repo("delta", std::nullopt);
    h.registerUrl(QStringLiteral("https://h.example/o/beta"), QStringLiteral("Beta"));
    h.registerUrl(QStringLiteral("https://h.example/o/gamma"), QStringLiteral("Gamma"));
    h.sandbox.admin().setDocument(h.clonePath(RepoEntry::idFor(QStringLiteral("https://h.example/o/gamma"))),
                                  {{fields::path, QStringLiteral("/x")}});
    h.push();
    ASSERT_TRUE(h.listShown());

    EXPECT_EQ(h.page->findChild<AppBar*>()->title(), QStringLiteral("Add local repositories"));
    EXPECT_EQ(h.page->findChild<AppBar*>()->subtitle(), h.root.path());
    EXPECT_EQ(h.text("localImportHeader"), QStringLiteral("4 repositories found, 2 can be added"));
    EXPECT_FALSE(h.page->findChild<QLabel*>(QStringLiteral("localImportTruncated"))->isVisible());
    struct Row {
        const char* folder;
        const char* note;
        bool primary;
        bool ticked;
        bool enabled;
        const char* url;
    };
    const Row expected[] = {
        {"alpha", "New", true, false, true, "https://h.example/o/alpha"},
        {"beta", "In the list, folder will be registered as a clone", true, false, true, "https://h.example/o/beta"},
        {"delta", "No “origin”, cannot be added", false, false, false, nullptr},
        {"gamma", "Already in the list and present here", false, true, false, "https://h.example/o/gamma"},
    };
    ASSERT_EQ(h.rows().size(), 4);
    for (const Row& e : expected) {
        SCOPED_TRACE(e.folder);
        LocalRepoRow* row = h.row(QString::fromUtf8(e.folder));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->checkBox()->text(), QString::fromUtf8(e.folder));
        auto* note = row->findChild<QLabel*>(QStringLiteral("localRepoNote"));
        EXPECT_EQ(note->text(), QString::fromUtf8(e.note));
        EXPECT_EQ(note->property("tone").toString() == QStringLiteral("primary"), e.primary);
        EXPECT_EQ(row->checkBox()->isChecked(), e.ticked);
        EXPECT_EQ(row->checkBox()->isEnabled(), e.enabled);
        auto* url = row->findChild<QLabel*>(QStringLiteral("localRepoUrl"));
        EXPECT_EQ(url ? url->text() : QString(), e.url ? QString::fromUtf8(e.url) : QString());
        EXPECT_EQ(url ? url->textFormat() : Qt::PlainText, Qt::PlainText);
    }
}

TEST(LocalReposPage, SelectionDrivesTheToggleAndTheAddButton) {
    Harness h("en");
    for (const char* name : {"a", "b", "c"}) h.repo(QString::fromUtf8(name), QStringLiteral("https://h.example/o/") + name);
    h.push();
    ASSERT_TRUE(h.listShown());
    QPushButton* toggle = h.button("localImportToggleAll");
    QPushButton* add = h.button("localImportAdd");
    EXPECT_EQ(toggle->text(), QStringLiteral("Select all"));
    EXPECT_EQ(add->text(), QStringLiteral("Select repositories"));
    EXPECT_FALSE(add->isEnabled());

    h.row("b")->checkBox()->click();
    EXPECT_EQ(add->text(), QStringLiteral("Add 1 repository"));
    EXPECT_TRUE(add->isEnabled());
    toggle->click();
    EXPECT_EQ(add->text(), QStringLiteral("Add 3 repositories"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Clear selection"));
    for (LocalRepoRow* row : h.rows()) EXPECT_TRUE(row->checkBox()->isChecked());
    toggle->click();
    EXPECT_TRUE(h.page->selection().isEmpty());
    EXPECT_EQ(toggle->text(), QStringLiteral("Select all"));
    for (LocalRepoRow* row : h.rows()) EXPECT_FALSE(row->checkBox()->isChecked());

    // Searching again forgets the selection.
    h.row("a")->checkBox()->click();
    QTest::mouseClick(h.page->findChild<QToolButton*>(QStringLiteral("localImportRefresh")), Qt::LeftButton);
    ASSERT_TRUE(h.listShown());
    EXPECT_TRUE(h.page->selection().isEmpty());
    EXPECT_EQ(h.button("localImportAdd")->text(), QStringLiteral("Select repositories"));
}

TEST(LocalReposPage, NothingFoundAndTheLimitNotice) {
    {
        Harness h("de");
        h.push();
        ASSERT_TRUE(h.listShown());
        EXPECT_EQ(h.text("localImportHeader"), QStringLiteral("Unter diesem Ordner liegt kein Git-Repository."));
        EXPECT_FALSE(h.button("localImportToggleAll")->isVisible());
    }
    Harness h("it");
    // Only ".git" makes a repository to the search; without an origin none can be added.
    for (int i = 0; i < 501; ++i) ASSERT_TRUE(QDir().mkpath(h.root.file(QStringLiteral("r%1/.git").arg(i))));
    h.push();
    ASSERT_TRUE(h.listShown());
    auto* truncated = h.page->findChild<QLabel*>(QStringLiteral("localImportTruncated"));
    EXPECT_TRUE(truncated->isVisible());
    EXPECT_EQ(truncated->text(), QStringLiteral("La ricerca si è fermata dopo i primi 500 repository. Per gli altri "
                                                "scegli una cartella più interna."));
    EXPECT_EQ(h.text("localImportHeader"), QStringLiteral("500 repository trovati, aggiungibili: 0"));
    EXPECT_FALSE(h.button("localImportToggleAll")->isVisible());
}

TEST(LocalReposPage, WithoutAUserTheSearchFailsAndTryAgainStartsOver) {
    Harness h("en", false);
    h.repo("a", QStringLiteral("https://h.example/o/a"));
    h.push();
    ASSERT_TRUE(waitUntil([&] { return h.page->findChild<QWidget*>(QStringLiteral("localImportFailed"))->isVisible(); }));
    EXPECT_EQ(h.text("localImportError"), QStringLiteral("The search failed: Nicht angemeldet"));
    EXPECT_EQ(h.git->calls(QStringLiteral("remoteUrl")), 0);

    CloudSandbox::signIn(*h.app, kEmail);
    ASSERT_TRUE(await(h.ui->container.future(authStateProvider)).has_value());
    click(h.page, QStringLiteral("localImportRetry"));
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(h.rows().size(), 1);
}

TEST(LocalReposPage, TheSearchWaitsForTheRegistry) {
    // The registry stream is held back by the test: until it delivers, nothing is
    // classified (every registered repository would look new).
    auto sink = std::make_shared<std::optional<StreamSink<QList<RepoEntry>>>>();
    Harness h("en", true,
              {repositoriesProvider.overrideWith([sink](Ref, StreamSink<QList<RepoEntry>> s) { *sink = s; })});
    const QString url = QStringLiteral("https://h.example/o/known");
    h.repo("known", url);
    h.push();
    ASSERT_TRUE(waitUntil([&] { return sink->has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.page->result().has_value());
    EXPECT_EQ(h.git->calls(QStringLiteral("remoteUrl")), 0);
    EXPECT_TRUE(h.page->findChild<QWidget*>(QStringLiteral("localImportLoading"))->isVisible());

    (*sink)->add({RepoEntry(RepoEntry::idFor(url), QStringLiteral("Known"), url, GitProvider::other, std::nullopt,
                            std::nullopt, std::nullopt)});
    ASSERT_TRUE(h.listShown());
    EXPECT_EQ(int(h.page->result()->candidates.first().state), int(LocalRepoState::linkable));
}

TEST(LocalReposPage, TheEntryAddsAndReportsTheNumber) {
    struct Case {
        QStringList folders;
        const char* notice;
    };
    for (const Case& c : {Case{{"one"}, "1 repository added"}, Case{{"x", "y", "z"}, "3 repositories added"}}) {
        SCOPED_TRACE(c.notice);
        Harness h("en");
        for (const QString& folder : c.folders) h.repo(folder, QStringLiteral("https://h.example/o/") + folder);
        h.picker->answer_ = h.root.path();
        auto* caller = new QWidget;
        h.ui->navigator->setRoot(caller);
        QFuture<void> flow = toFuture(startLocalImport(caller, h.ui->container));
        EXPECT_EQ(h.picker->titles,
                  QStringList{"Choose a folder with Git repositories (a repository or a parent folder)"});
        ASSERT_TRUE(waitUntil([&] { return h.ui->navigator->currentWidget() != caller; }));
        h.page = qobject_cast<LocalReposPage*>(h.ui->navigator->currentWidget());
        ASSERT_TRUE(h.page);
        ASSERT_TRUE(h.listShown());
        click(h.page, QStringLiteral("localImportToggleAll"));
        click(h.page, QStringLiteral("localImportAdd"));
        await(flow);
        EXPECT_EQ(h.notice(), QString::fromUtf8(c.notice));
        EXPECT_EQ(h.registryCount(), c.folders.size());
    }
}

TEST(LocalReposPage, AFailingWriteKeepsThePageAndItsSelection) {
    Harness h("de");
    h.repo("a", QStringLiteral("https://h.example/o/a"));
    h.repo("b", QStringLiteral("https://h.example/o/b"));
    h.push();
    ASSERT_TRUE(h.listShown());
    h.sandbox.admin().injectFailure("set", h.clonePath(RepoEntry::idFor(QStringLiteral("https://h.example/o/b"))),
                                    "unavailable", "planted", 1);
    click(h.page, QStringLiteral("localImportToggleAll"));
    click(h.page, QStringLiteral("localImportAdd"));
    ASSERT_TRUE(waitUntil([&] { return h.notice().startsWith(QStringLiteral("Fehler: ")); })) << h.notice().toStdString();
    EXPECT_FALSE(h.page->isBusy());
    EXPECT_EQ(h.page->selection().size(), 2);
    EXPECT_EQ(h.ui->navigator->currentWidget(), h.page);
    EXPECT_TRUE(h.button("localImportAdd")->isEnabled());

    // The second attempt completes what the first left.
    click(h.page, QStringLiteral("localImportAdd"));
    EXPECT_EQ(await(h.pushed).toInt(), 1);
}

TEST(LocalReposPage, LeavingByTheBackButtonWritesNothing) {
    Harness h("en");
    h.repo("a", QStringLiteral("https://h.example/o/a"));
    h.push();
    ASSERT_TRUE(h.listShown());
    click(h.page, QStringLiteral("localImportToggleAll"));
    QTest::mouseClick(h.page->findChild<AppBar*>()->backButton(), Qt::LeftButton);
    EXPECT_FALSE(await(h.pushed).isValid());
    EXPECT_EQ(h.registryCount(), 0);
    EXPECT_FALSE(h.sandbox.admin().document(h.clonePath(RepoEntry::idFor(QStringLiteral("https://h.example/o/a")))));
}
