#pragma once

// A workspace page on a clone made by the git program, its "origin" a bare
// repository served by `git daemon`, with a signed-in user, secure storage in memory
// and the clone's own author identity: what the branch, tag and commit operations
// need to run end to end. Notices are read from the message log.

#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/storage/clone_locations.h"
#include "core/storage/secure_storage_provider.h"
#include "features/auth/auth_providers.h"
#include "features/messages/message_log.h"
#include "features/repositories/repo_entry.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/ui_window.h"

#include <QLineEdit>

#include <memory>

namespace zorvik::test {

class RefOpsWorkspace {
public:
    static inline const QString kStored = QStringLiteral("Zorvik/app");

    SignedInCloud cloud;
    TempDir documents;
    TempDir server;
    std::unique_ptr<GitDaemon> daemon;
    std::unique_ptr<GitRepo> origin;  // the bare repository
    std::unique_ptr<GitRepo> clone;
    std::unique_ptr<UiWindow> ui;
    RepoDetailPage* page = nullptr;

    // `seed` gets a repository with one commit on main; what it makes is pushed
    // (all branches and tags) to the bare origin, which the clone then clones.
    explicit RefOpsWorkspace(const std::function<void(GitRepo&)>& seed = {}) {
        GitRepo made;
        made.commitFile(QStringLiteral("a.txt"), "a\n", QStringLiteral("base"));
        if (seed) seed(made);
        made.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        runGit(server.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), made.path(),
                               server.file(QStringLiteral("origin.git"))});
        origin = std::make_unique<GitRepo>(server.file(QStringLiteral("origin.git")), false);
        daemon = std::make_unique<GitDaemon>(server.path());
        runGit(documents.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url(), documents.file(kStored)});
        clone = std::make_unique<GitRepo>(documents.file(kStored), false);
        clone->git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Repo Person")});
        clone->git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("repo@example.com")});
    }

    QString url() const { return daemon->url(QStringLiteral("origin.git")); }

    // Opens the page wide (or at `width`) and waits for its first status.
    void open(int width = 1280) {
        std::vector<Override> overrides{
            cloudAppProvider.overrideWithValue(cloud.app.get()),
            secureStorageProvider.overrideWithValue(std::static_pointer_cast<SecureStorage>(std::make_shared<MemorySecureStorage>())),
            cloneLocationsProvider.overrideWithValue(
                std::make_shared<CloneLocations>([folder = documents.path()] { return readyFuture(folder); }))};
        ui = std::make_unique<UiWindow>(std::move(overrides));
        // The sign-in gate keeps the user known in the app; here the window does.
        ui->container.watch(authStateProvider, ui->window.get(), [](const auto&) {});
        waitUntil([&] {
            const AsyncValue<std::optional<cloud::CloudUser>> state = ui->container.read(authStateProvider);
            return state.valueOrNull() && state.valueOrNull()->has_value();
        });
        ui->window->resize(width, 800);
        ui->navigator->resize(width, 800);
        page = new RepoDetailPage(RepoEntry(QStringLiteral("r1"), QStringLiteral("app"), url(), GitProvider::other), kStored);
        ui->navigator->push(page);
        waitUntil([&] { return page->state() && page->state()->status(); });
    }

    RepoDetailPageState& state() const { return *page->state(); }
    QList<LogEntry> log() const { return ui->container.read(messageLogProvider); }

    // Runs `start` and waits until the operation it began has shown its notice and
    // the page is idle again; answers that notice.
    LogEntry runs(const std::function<void()>& start) {
        const qsizetype before = log().size();
        start();
        const bool done = waitUntil([&] { return log().size() > before && !state().busy; }, 60000);
        if (!done) return {{}, QStringLiteral("<no notice>"), true};
        return log().first();
    }

    // Answers the dialog with that object name by clicking `button` after `fill`.
    static bool answer(const QString& dialogName, const QString& button, const std::function<void(QDialog*)>& fill = {}) {
        QDialog* dialog = waitForDialog(dialogName);
        if (!dialog) return false;
        if (fill) fill(dialog);
        click(dialog, button);
        return true;
    }

    static void typeInto(QDialog* dialog, const QString& fieldName, const QString& text) {
        auto* field = dialog->findChild<QLineEdit*>(fieldName);
        field->selectAll();
        QTest::keyClicks(field, text);
    }
};

}  // namespace zorvik::test
