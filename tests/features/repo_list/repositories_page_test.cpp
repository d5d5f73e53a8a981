// The repository list over the embedded cloud on a real SQLite database, with clones
// made by the git program and the real engine behind a recorder (which can hold a
// result back so that a loading state stays put).
#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "core/git/git_service.h"
#include "core/git/git_service_provider.h"
#include "core/ui/empty_state.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/sync_line.h"
#include "features/repo_list/repositories_page.h"
#include "features/repositories/registry_documents.h"
#include "features/repositories/repository_providers.h"
#include "features/repositories/repo_providers.h"
#include "features/update/update_notice.h"
#include "features/workspace/repo_detail_page.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;
namespace fields = zorvik::registry_documents;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

// A signed-in device with its own settings folder (and so its own device id), the
// page in a window of its own, and the admin API to seed and break the database.
struct Harness {
    explicit Harness(const char* language = "en") {
        uid = sandbox.createUser(kEmail);
        app = sandbox.app(QStringLiteral("laptop"));
        CloudSandbox::signIn(*app, kEmail);
        git = std::make_shared<RecordingGitService>();
        ui = std::make_unique<UiWindow>(
            std::vector<Override>{
                cloudAppProvider.overrideWithValue(app.get()),
                deviceIdentityProvider.overrideWith(
                    [folder = settings.path()](Ref) { return loadDeviceIdentity(folder); }),
                gitServiceProvider.overrideWithValue(std::static_pointer_cast<GitService>(git)),
                availableUpdateProvider.overrideWithValue(std::optional<QString>())},
            language);
    }

    RepositoriesPage* open() {
        page = new RepositoriesPage(ui->container);
        ui->navigator->setRoot(page);
        return page;
    }
    ProviderContainer& container() { return ui->container; }
    cloud::CloudAdmin& admin() { return sandbox.admin(); }
    QString deviceId() { return await(container().future(deviceIdentityProvider)).id(); }
    QString repoPath(const QString& id) const { return fields::collectionPath(uid) + QLatin1Char('/') + id; }
    QString clonePath(const QString& id) { return repoPath(id) + QStringLiteral("/clones/") + deviceId(); }

    // Registers through the store, so the newest addition comes first; answers the id.
    // The list shows the newest stamp first, names in order where stamps are
    // equal: each entry added here is stamped a millisecond after the one before,
    // so that the order the tests expect does not depend on the machine's speed.
    QString add(const QString& url, const QString& name = {}) {
        while (QDateTime::currentMSecsSinceEpoch() <= lastAdded) QThread::usleep(200);
        run(container().read(repositoryStoreProvider)->add(uid, url, name));
        lastAdded = QDateTime::currentMSecsSinceEpoch();
        return RepoEntry::idFor(url);
    }
    void cloneAt(const QString& id, const QString& path) {
        admin().setDocument(clonePath(id), {{fields::path, path}});
    }

    // The rows that exist now, by name.
    RepoTile* tile(const QString& name) {
        for (RepoTile* t : page->list()->tiles()) {
            if (t->entry().name() == name) return t;
        }
        return nullptr;
    }
    QStringList names() {
        QStringList result;
        for (const RepoEntry& e : page->list()->entries()) result << e.name();
        return result;
    }
    bool listShows(const QStringList& expected) {
        return waitUntil([&] { return names() == expected; });
    }

    CloudSandbox sandbox;
    QString uid;
    TempDir settings;
    std::unique_ptr<cloud::CloudApp> app;
    std::shared_ptr<RecordingGitService> git;
    std::unique_ptr<UiWindow> ui;
    RepositoriesPage* page = nullptr;
    qint64 lastAdded = 0;
};

QString stateText(RepoTile* tile) {
    return tile->findChild<QWidget*>(QStringLiteral("repoStateText"))->accessibleName();
}

QString syncText(RepoTile* tile) {
    auto* sync = tile->findChild<SyncLine*>(QStringLiteral("repoSync"));
    if (!sync->isVisibleTo(tile)) return {};
    QTextDocument document;
    document.setHtml(sync->text());
    return document.toPlainText();
}

// A clone of a fresh origin with one commit of its own on top: "main · ↑ 1 ahead".
struct ClonePair {
    ClonePair() {
        origin.commitFile(QStringLiteral("a.txt"), "one\n");
        const GitResult cloned = runGit(folder.path(), {"clone", "-q", origin.path(), "work"});
        EXPECT_EQ(cloned.exitCode, 0) << cloned.err.toStdString();
        work = std::make_unique<GitRepo>(folder.file(QStringLiteral("work")), false);
        work->commitFile(QStringLiteral("b.txt"), "two\n");
    }
    QString path() const { return work->path(); }
    GitRepo origin;
    TempDir folder;
    std::unique_ptr<GitRepo> work;
};

QToolButton* barButton(QWidget* page, const char* name) {
    return page->findChild<QToolButton*>(QString::fromLatin1(name));
}

}  // namespace

TEST(RepositoriesPage, AnEmptyRegistryShowsOnlyTheEmptyStateUnderTheAppBar) {
    Harness h("de");
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(waitUntil([&] { return page->findChild<EmptyState*>(QStringLiteral("repoListEmpty")); }));
    auto* empty = page->findChild<EmptyState*>(QStringLiteral("repoListEmpty"));
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    QStringList texts;
    for (QLabel* label : empty->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Noch keine Repositories"))) << texts.join('|').toStdString();
    QPushButton* importAction = empty->findChild<QPushButton*>();
    ASSERT_TRUE(importAction);
    EXPECT_EQ(importAction->text(), QStringLiteral("Von GitHub oder GitLab hinzufügen"));
    EXPECT_FALSE(page->findChild<QLineEdit*>(QStringLiteral("repoListSearch"))->isVisible());
    EXPECT_FALSE(page->findChild<UpdateNotice*>()->isVisible());
    for (const char* action : {"repoListAdd", "repoListRecheck", "repoListMenu"}) {
        ASSERT_TRUE(barButton(page, action)) << action;
        EXPECT_TRUE(barButton(page, action)->isVisible()) << action;
    }
    EXPECT_EQ(barButton(page, "repoListAdd")->toolTip(), QStringLiteral("Repository hinzufügen"));
    EXPECT_EQ(barButton(page, "repoListRecheck")->toolTip(), QStringLiteral("Klone neu prüfen"));
    QStringList menu;
    for (QAction* a : barButton(page, "repoListMenu")->menu()->actions()) menu << a->text();
    EXPECT_EQ(menu, QStringList({"Zugangsdaten", "Einstellungen", "Git-Test", "Abmelden"}));
    QStringList adds;
    for (QAction* a : barButton(page, "repoListAdd")->menu()->actions()) adds << a->text();
    EXPECT_EQ(adds, QStringList({"Per Adresse (URL)", "Von GitHub oder GitLab", "Lokale Repositories"}));

    // Without a profile for a hosting family the action explains how to get one.
    QTest::mouseClick(importAction, Qt::LeftButton);
    QDialog* hint = waitForDialog(QStringLiteral("remoteImportHint"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(labelText(hint, QStringLiteral("remoteImportHintTitle")),
              QStringLiteral("Noch keine Zugangsdaten für GitHub oder GitLab"));
    hint->reject();
}

TEST(RepositoriesPage, AFailingStreamShowsItsErrorAndTryAgainSubscribesAnew) {
    Harness h;
    h.add(QStringLiteral("https://github.com/ada/first"));
    h.admin().injectFailure(QStringLiteral("listen"), fields::collectionPath(h.uid), QStringLiteral("unavailable"),
                            QStringLiteral("the database is away"), 1);
    RepositoriesPage* page = h.open();
    EmptyState* error = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        error = page->findChild<EmptyState*>(QStringLiteral("repoListError"));
        return error && error->isVisible();
    }));
    EXPECT_TRUE(error->isError());
    QStringList texts;
    for (QLabel* label : error->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("The repositories could not be loaded"))) << texts.join('|').toStdString();
    auto* retry = error->findChild<QPushButton*>();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), QStringLiteral("Try again"));
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(h.listShows({"first"}));
}

TEST(RepositoriesPage, SearchFiltersByNameAndAddressAndTheHintCountsAll) {
    Harness h;
    h.add(QStringLiteral("git@example.org:tools/Gamma.git"));
    h.add(QStringLiteral("https://gitlab.com/team/beta"));
    h.add(QStringLiteral("https://github.com/ada/alpha"));
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"alpha", "beta", "Gamma"}));
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("repoListSearch"));
    const auto nothing = [&] { return page->findChild<EmptyState*>(QStringLiteral("repoListNothingFound")); };
    struct Case {
        const char* query;
        QStringList expected;  // empty: "Nothing found"
    };
    const Case cases[] = {
        {"", {"alpha", "beta", "Gamma"}},
        {"   ", {"alpha", "beta", "Gamma"}},
        {"LAB", {"beta"}},
        {"  gamma ", {"Gamma"}},
        {"github.com/ADA", {"alpha"}},
        {"a", {"alpha", "beta", "Gamma"}},
        {"nowhere", {}},
        {"", {"alpha", "beta", "Gamma"}},
    };
    for (const Case& c : cases) {
        search->setText(QString::fromLatin1(c.query));
        EXPECT_EQ(search->placeholderText(), QStringLiteral("Search 3 repositories")) << c.query;
        if (c.expected.isEmpty()) {
            ASSERT_TRUE(nothing()) << c.query;
            EXPECT_TRUE(nothing()->isVisible()) << c.query;
            EXPECT_FALSE(page->list()->isVisible()) << c.query;
        } else {
            EXPECT_EQ(h.names(), c.expected) << c.query;
            EXPECT_TRUE(page->list()->isVisible()) << c.query;
            EXPECT_TRUE(!nothing() || !nothing()->isVisible()) << c.query;
        }
        EXPECT_EQ(page->searchText(), QString::fromLatin1(c.query));
    }
}

TEST(RepositoriesPage, RowsShowWhereEachCloneStands) {
    Harness h;
    ClonePair healthy;
    TempDir empty;
    const QString gone = QDir(empty.path()).filePath(QStringLiteral("gone"));
    const QString healthyId = h.add(QStringLiteral("https://github.com/ada/healthy"));
    const QString notRepoId = h.add(QStringLiteral("https://gitlab.com/ada/plain-folder"));
    const QString missingId = h.add(QStringLiteral("https://example.org/ada/missing"));
    h.add(QStringLiteral("https://github.com/ada/elsewhere"));
    h.cloneAt(healthyId, healthy.path());
    h.cloneAt(notRepoId, empty.path());
    h.cloneAt(missingId, gone);
    // Written by another program, with a login in the address.
    h.admin().setDocument(h.repoPath(QStringLiteral("leaky")),
                          {{fields::name, "leaky"},
                           {fields::remoteUrl, "https://ada:s3cret-token@example.org/ada/leaky.git"},
                           {fields::provider, "other"}});
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"elsewhere", "missing", "plain-folder", "healthy", "leaky"}));

    struct Case {
        const char* name;
        bool problem, hasClone;
        QString state;
        QString sync;
        const char* icon;
        QString cloneButton;  // its tooltip; empty: not offered
    };
    const Case cases[] = {
        {"elsewhere", false, false, "Not on this device", "", "code", "Clone on this device"},
        {"missing", true, true, "Local folder missing · " + gone, "", "warning", "Clone again"},
        {"plain-folder", true, true, "Local folder is no longer a repository · " + empty.path(), "", "warning",
         "Clone again"},
        {"healthy", false, true, healthy.path(), QStringLiteral("main · ↑ 1 ahead"), "code", ""},
        {"leaky", false, false, "Not on this device", "", "dns", "Clone on this device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepoTile* tile = h.tile(QString::fromLatin1(c.name));
        ASSERT_TRUE(tile);
        auto* avatar = tile->findChild<ProviderAvatar*>();
        ASSERT_TRUE(waitUntil([&] {
            return avatar->problem() == c.problem && avatar->hasClone() == c.hasClone && stateText(tile) == c.state &&
                   syncText(tile) == c.sync;
        })) << stateText(tile).toStdString() << " / " << syncText(tile).toStdString();
        EXPECT_EQ(avatar->iconName(), QString::fromLatin1(c.icon));
        EXPECT_TRUE(tile->findChild<QToolButton*>(QStringLiteral("repoRemove"))->isVisible());
        auto* clone = tile->findChild<QToolButton*>(QStringLiteral("repoClone"));
        EXPECT_EQ(clone->isVisible(), !c.cloneButton.isEmpty());
        if (!c.cloneButton.isEmpty()) EXPECT_EQ(clone->toolTip(), c.cloneButton);
    }
    const QString shownUrl = h.tile("leaky")->findChild<QWidget*>(QStringLiteral("repoUrl"))->accessibleName();
    EXPECT_FALSE(shownUrl.contains(QStringLiteral("s3cret"))) << shownUrl.toStdString();
    EXPECT_TRUE(shownUrl.endsWith(QStringLiteral("@example.org/ada/leaky.git"))) << shownUrl.toStdString();

    // A row without a clone does not react; one with a broken clone opens its
    // problem dialog, not the workspace.
    QTest::mouseClick(h.tile("elsewhere"), Qt::LeftButton);
    pump(50);
    EXPECT_EQ(h.ui->navigator->top(), page);
    EXPECT_FALSE(visibleDialog(QStringLiteral("cloneProblemDialog")));
    QTest::mouseClick(h.tile("missing"), Qt::LeftButton);
    QDialog* problem = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(problem);
    EXPECT_EQ(h.ui->navigator->top(), page);
    click(problem, QStringLiteral("cloneProblemClose"));
    ASSERT_TRUE(waitUntil([] { return !visibleDialog(QStringLiteral("cloneProblemDialog")); }));
    QTest::mouseClick(h.tile("healthy"), Qt::LeftButton);
    RepoDetailPage* detail = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (detail = qobject_cast<RepoDetailPage*>(h.ui->navigator->top())); }));
    EXPECT_EQ(detail->entry().name(), QStringLiteral("healthy"));
    EXPECT_EQ(detail->storedPath(), healthy.path());
}

TEST(RepositoriesPage, ARowWhoseHealthIsStillLoadingShowsTheFolderAndOpens) {
    Harness h;
    ClonePair clone;
    const QString id = h.add(QStringLiteral("https://github.com/ada/slow"));
    h.cloneAt(id, clone.path());
    h.git->hold(QStringLiteral("health"));
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"slow"}));
    RepoTile* tile = h.tile("slow");
    ASSERT_TRUE(waitUntil([&] { return stateText(tile) == clone.path() && h.git->parked("health") == 1; }));
    EXPECT_EQ(syncText(tile), QString()) << "no sync line before the health is known";
    EXPECT_FALSE(tile->findChild<ProviderAvatar*>()->problem());
    EXPECT_EQ(h.git->calls(QStringLiteral("summary")), 0);
    tile->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tile, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RepoDetailPage*>(h.ui->navigator->top()) != nullptr; }));
    h.git->release(QStringLiteral("health"));
    h.ui->navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return syncText(h.tile("slow")) == QStringLiteral("main · ↑ 1 ahead"); }));
    EXPECT_EQ(page, h.ui->navigator->top());
}

TEST(RepositoriesPage, TheAddDialogChecksTheAddressAndStoresTheEntry) {
    Harness h;
    h.add(QStringLiteral("https://github.com/ada/existing"));
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"existing"}));
    const auto openDialog = [&] {
        page->_onAdd(AddAction::url);
        return waitForDialog(QStringLiteral("addRepoDialog"));
    };

    // Cancel stores nothing.
    QDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(waitUntil([&] {
        return QApplication::focusWidget() == dialog->findChild<QLineEdit*>(QStringLiteral("addRepoUrl"));
    })) << "the address field has the focus at once";
    click(dialog, QStringLiteral("addRepoCancel"));
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(QStringLiteral("addRepoDialog")); }));
    pump(50);
    EXPECT_EQ(h.names(), QStringList{"existing"});

    // An invalid address keeps the dialog open with the reason; a blank name stores the
    // address's default name.
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* url = dialog->findChild<QLineEdit*>(QStringLiteral("addRepoUrl"));
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("addRepoUrlError"));
    QTest::keyClicks(url, QStringLiteral("https://github.com/only-owner"));
    QTest::keyClick(url, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Please enter a valid Git URL"));
    url->setText(QStringLiteral("  https://gitlab.com/team/Fresh.git  "));
    dialog->findChild<QLineEdit*>(QStringLiteral("addRepoName"))->setText(QStringLiteral("   "));
    click(dialog, QStringLiteral("addRepoSubmit"));
    ASSERT_TRUE(h.listShows({"Fresh", "existing"}));
    const auto stored = h.admin().document(h.repoPath(RepoEntry::idFor(QStringLiteral("https://gitlab.com/team/Fresh.git"))));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(fields::remoteUrl).toString(), QStringLiteral("https://gitlab.com/team/Fresh.git"));
    EXPECT_EQ(stored->value(fields::provider).toString(), QStringLiteral("gitlab"));

    // A failing write is shown as a plain notice.
    h.admin().injectFailure(QStringLiteral("set"), QStringLiteral("*"), QStringLiteral("permission-denied"),
                            QStringLiteral("writes are closed"));
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("addRepoUrl"))->setText(QStringLiteral("https://github.com/ada/third"));
    click(dialog, QStringLiteral("addRepoSubmit"));
    ASSERT_TRUE(waitUntil([&] { return NoticeOverlay::current(page) != nullptr; }));
    EXPECT_TRUE(NoticeOverlay::current(page)->text().startsWith(QStringLiteral("Error: ")))
        << NoticeOverlay::current(page)->text().toStdString();
    h.admin().clearFailures();
    EXPECT_EQ(h.names(), QStringList({"Fresh", "existing"}));
}

TEST(RepositoriesPage, TheAddDialogAcceptsExactlyTheValidRemoteAddresses) {
    UiWindow ui({});
    struct Case {
        const char* url;
        bool valid;
    };
    const Case cases[] = {
        {"git@github.com:ada/tool.git", true},
        {"  git@github.com:ada/tool.git  ", true},
        {"deploy.user@host-1.example:~/srv/repo.git", true},
        {"https://github.com/ada/tool", true},
        {"http://example.org/a/b/c.git", true},
        {"ssh://git@example.org:2222/ada/tool.git", true},
        {"git://example.org/ada/tool", true},
        {"https://github.com/ada", false},
        {"https://github.com/ada/", false},
        {"https://github.com//tool", false},
        {"ftp://example.org/ada/tool", false},
        {"https:///ada/tool", false},
        {"file:///srv/ada/tool", false},
        {"github.com/ada/tool", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        auto future = AddRepoDialog::ask(ui.window.get());
        QDialog* dialog = waitForDialog(QStringLiteral("addRepoDialog"));
        ASSERT_TRUE(dialog) << c.url;
        dialog->findChild<QLineEdit*>(QStringLiteral("addRepoUrl"))->setText(QString::fromLatin1(c.url));
        click(dialog, QStringLiteral("addRepoSubmit"));
        if (c.valid) {
            ASSERT_TRUE(waitUntil([&] { return future.isFinished(); })) << c.url;
            ASSERT_TRUE(future.result().has_value()) << c.url;
            EXPECT_EQ(future.result()->url, QString::fromLatin1(c.url).trimmed());
            EXPECT_EQ(future.result()->name, QString());
        } else {
            EXPECT_TRUE(dialog->isVisible()) << c.url;
            EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("addRepoUrlError"))->isVisible()) << c.url;
            dialog->reject();
            ASSERT_TRUE(waitUntil([&] { return future.isFinished(); })) << c.url;
            EXPECT_FALSE(future.result().has_value()) << c.url;
        }
    }
}

TEST(RepositoriesPage, RemovingAsksFirstAndLeavesTheFolder) {
    Harness h;
    ClonePair clone;
    const QString id = h.add(QStringLiteral("https://github.com/ada/doomed"));
    h.add(QStringLiteral("https://github.com/ada/kept"));
    h.cloneAt(id, clone.path());
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"kept", "doomed"}));

    const auto askToRemove = [&] {
        QTest::mouseClick(h.tile("doomed")->findChild<QToolButton*>(QStringLiteral("repoRemove")), Qt::LeftButton);
        return waitForDialog(QStringLiteral("removeRepoDialog"));
    };
    QDialog* dialog = askToRemove();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("removeRepoTitle"))->text(), QStringLiteral("Remove doomed?"));
    click(dialog, QStringLiteral("removeRepoCancel"));
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(QStringLiteral("removeRepoDialog")); }));
    pump(100);
    EXPECT_TRUE(h.admin().document(h.repoPath(id)));
    EXPECT_EQ(h.names(), QStringList({"kept", "doomed"}));

    dialog = askToRemove();
    ASSERT_TRUE(dialog);
    click(dialog, QStringLiteral("removeRepoConfirm"));
    ASSERT_TRUE(h.listShows({"kept"}));
    EXPECT_FALSE(h.admin().document(h.repoPath(id)));
    EXPECT_FALSE(h.admin().document(h.clonePath(id)));
    EXPECT_TRUE(QFileInfo(clone.work->file(QStringLiteral("b.txt"))).exists());
    EXPECT_EQ(runGit(clone.path(), {"status", "--porcelain"}).exitCode, 0);
    EXPECT_EQ(page->list()->tiles().size(), 1);
}

TEST(RepositoriesPage, OpeningStampsTheEntryAndClosingRecomputesTheRows) {
    Harness h;
    ClonePair clone;
    const QString id = h.add(QStringLiteral("https://github.com/ada/worked-on"));
    h.add(QStringLiteral("https://github.com/ada/newer"));
    h.cloneAt(id, clone.path());

    // A second device of the same user follows the registry.
    auto other = h.sandbox.app(QStringLiteral("desktop"));
    CloudSandbox::signIn(*other, kEmail);
    RepositoryStore otherStore(other->store());
    QObject context;
    QStringList seenThere;
    cloud::CloudListener listener = otherStore.watch(h.uid, &context, [&](const QList<RepoEntry>& entries) {
        seenThere.clear();
        for (const RepoEntry& e : entries) seenThere << e.name();
    });
    ASSERT_TRUE(waitUntil([&] { return seenThere == QStringList({"newer", "worked-on"}); }));

    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"newer", "worked-on"}));
    ASSERT_TRUE(waitUntil([&] { return syncText(h.tile("worked-on")) == QStringLiteral("main · ↑ 1 ahead"); }));
    const int healthChecks = h.git->calls(QStringLiteral("health"));
    QTest::mouseClick(h.tile("worked-on"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RepoDetailPage*>(h.ui->navigator->top()) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return seenThere == QStringList({"worked-on", "newer"}); }));
    EXPECT_TRUE(h.listShows({"worked-on", "newer"}));

    // Work done in the workspace shows in the list once it is closed.
    clone.work->commitFile(QStringLiteral("c.txt"), "three\n");
    auto* detail = qobject_cast<RepoDetailPage*>(h.ui->navigator->top());
    QTest::mouseClick(detail->findChild<QToolButton*>(QStringLiteral("appBarBack")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return h.ui->navigator->top() == page; }));
    EXPECT_TRUE(waitUntil([&] { return syncText(h.tile("worked-on")) == QStringLiteral("main · ↑ 2 ahead"); }))
        << syncText(h.tile("worked-on")).toStdString();
    EXPECT_GT(h.git->calls(QStringLiteral("health")), healthChecks);
}

TEST(RepositoriesPage, ComingBackToTheForegroundRechecksTheClones) {
    Harness h;
    ClonePair clone;
    const QString id = h.add(QStringLiteral("https://github.com/ada/app"));
    h.cloneAt(id, clone.path());
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"app"}));
    ASSERT_TRUE(waitUntil([&] { return syncText(h.tile("app")) == QStringLiteral("main · ↑ 1 ahead"); }));

    clone.work->commitFile(QStringLiteral("c.txt"), "three\n");
    page->didChangeAppLifecycleState(Qt::ApplicationInactive);
    page->didChangeAppLifecycleState(Qt::ApplicationHidden);
    pump(100);
    EXPECT_EQ(syncText(h.tile("app")), QStringLiteral("main · ↑ 1 ahead")) << "only a return rechecks";
    page->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_TRUE(waitUntil([&] { return syncText(h.tile("app")) == QStringLiteral("main · ↑ 2 ahead"); }));

    // The folder goes while the application is away.
    QDir(clone.path()).removeRecursively();
    page->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_TRUE(waitUntil([&] { return h.tile("app")->findChild<ProviderAvatar*>()->problem(); }));
    EXPECT_EQ(stateText(h.tile("app")), "Local folder missing · " + clone.path());
    EXPECT_EQ(syncText(h.tile("app")), QString());
}

TEST(RepositoriesPage, OnlyRowsInViewWatchTheirClones) {
    Harness h;
    // Seeded through the admin API: the order by name is fixed when nothing is stamped.
    QStringList names;
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("repo-%1").arg(i, 2, 10, QLatin1Char('0'));
        names << name;
        h.admin().setDocument(h.repoPath(name), {{fields::name, name},
                                                  {fields::remoteUrl, "https://github.com/ada/" + name},
                                                  {fields::provider, "github"}});
    }
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows(names));
    RepoList* list = page->list();
    const int inView = list->viewport()->height() / list->rowHeight() + 1;
    const auto watchedClones = [&] {
        pump(50);  // members without watchers go one turn later
        QStringList watched;
        for (const QString& name : names) {
            if (h.container().contains(repoCloneProvider(name))) watched << name;
        }
        return watched;
    };
    QStringList watched = watchedClones();
    EXPECT_LE(watched.size(), inView + RepoList::marginRows + 1);
    EXPECT_GE(watched.size(), inView);
    EXPECT_EQ(watched.first(), QStringLiteral("repo-00"));

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    watched = watchedClones();
    EXPECT_EQ(watched.last(), QStringLiteral("repo-59"));
    EXPECT_FALSE(watched.contains(QStringLiteral("repo-00")));
    EXPECT_LE(watched.size(), inView + RepoList::marginRows + 1);
    for (RepoTile* tile : list->tiles()) {
        const QRect shown = tile->geometry();
        EXPECT_EQ(shown.height(), list->rowHeight());
    }

    // The keyboard walks the rows and brings each into view.
    list->verticalScrollBar()->setValue(0);
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("repoListSearch"));
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClick(search, Qt::Key_Tab);
    auto* first = qobject_cast<RepoTile*>(QApplication::focusWidget());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->entry().name(), QStringLiteral("repo-00"));
    // A row without a clone offers "Clone on this device" before "Remove from list".
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first->findChild<QToolButton*>(QStringLiteral("repoClone")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first->findChild<QToolButton*>(QStringLiteral("repoRemove")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(qobject_cast<RepoTile*>(QApplication::focusWidget())->entry().name(), QStringLiteral("repo-01"));
    for (int i = 0; i < 30; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    auto* deep = qobject_cast<RepoTile*>(QApplication::focusWidget());
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->entry().name(), QStringLiteral("repo-31"));
    EXPECT_TRUE(list->viewport()->rect().contains(deep->geometry())) << "the focused row is in view";
}

namespace zorvik {
namespace {

// The add-by-address dialog, reached by keys through the add button's menu, gives the
// focus back to that button when it closes: never a ring around the whole page.
TEST(RepositoriesPage, TheAddDialogGivesTheFocusBackToTheAddButton) {
    Harness h;
    h.add(QStringLiteral("https://github.com/ada/existing"));
    RepositoriesPage* page = h.open();
    ASSERT_TRUE(h.listShows({"existing"}));
    h.ui->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
    auto* add = page->findChild<QToolButton*>(QStringLiteral("repoListAdd"));
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    // The menu's entry, as chosen by keys (the menu runs a loop of its own): the
    // focus is back on the button as the menu closes.
    ASSERT_TRUE(add->menu());
    QAction* byUrl = add->menu()->findChild<QAction*>(QStringLiteral("repoListAddByUrl"));
    ASSERT_TRUE(byUrl);
    byUrl->trigger();
    QDialog* dialog = waitForDialog(QStringLiteral("addRepoDialog"));
    ASSERT_TRUE(dialog);
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(QStringLiteral("addRepoDialog")); }));
    h.ui->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == add; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}

}  // namespace
}  // namespace zorvik
