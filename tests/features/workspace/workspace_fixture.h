#pragma once

// A workspace page on a repository made with the git program, in a window of its own
// with the real engine behind a recorder (it counts the calls per operation), a real
// embedded cloud with a signed-in user, the real credential services over an
// in-memory secure store, local settings in a temporary folder, and SSH keys and
// known hosts in a temporary home.

#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/storage/credential_store.h"
#include "core/storage/local_settings.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/pane_divider.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/messages/message_log.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repo_providers.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStackedLayout>
#include <QTest>

#include <memory>

namespace zorvik::test {

struct WorkspaceHarness {
    SignedInCloud cloud;
    TempDir home;
    TempDir settingsFolder;
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<CredentialStore> tokens = std::make_shared<CredentialStore>(secure);
    std::shared_ptr<AuthProfileStore> store = std::make_shared<AuthProfileStore>(cloud.app->store());
    std::shared_ptr<SshKeyService> sshKeys = std::make_shared<SshKeyService>(secure, SystemSsh(home.path()));
    std::shared_ptr<AuthProfileService> profiles =
        std::make_shared<AuthProfileService>(store, tokens, sshKeys, std::make_shared<SystemCredentials>());
    std::shared_ptr<LocalSettings> settings =
        std::make_shared<LocalSettings>([folder = settingsFolder.path()] { return readyFuture(folder); });
    std::shared_ptr<RecordingGitService> git;
    std::unique_ptr<UiWindow> ui;
    RepoDetailPage* page = nullptr;

    explicit WorkspaceHarness(std::shared_ptr<RecordingGitService> engine = std::make_shared<RecordingGitService>(),
                              const char* language = "en", std::vector<Override> extra = {})
        : git(std::move(engine)) {
        NoticeOverlay::defaultDurationMs = 60000;
        QDir().mkpath(home.file(".ssh"));
        std::vector<Override> overrides{cloudAppProvider.overrideWithValue(cloud.app.get()),
                                        gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git)),
                                        authProfileServiceProvider.overrideWithValue(profiles),
                                        sshKeyServiceProvider.overrideWithValue(sshKeys),
                                        localSettingsProvider.overrideWithValue(settings)};
        for (Override& o : extra) overrides.push_back(std::move(o));
        ui = std::make_unique<UiWindow>(std::move(overrides), language);
        // The signed-in user is known while a window is open, as under the app's gate.
        ui->container.watch(authStateProvider, ui->window.get(), [](const auto&) {});
    }

    static RepoEntry entryFor(const QString& url, std::optional<QString> profileId = std::nullopt,
                              const QString& name = QStringLiteral("app")) {
        return RepoEntry(RepoEntry::idFor(url), name, url, RepoEntry::providerOf(url), std::nullopt,
                         std::move(profileId));
    }

    void resize(int width, int height = 760) {
        ui->window->resize(width, height);
        ui->navigator->resize(width, height);
    }

    // Pushes the page and waits until its first status is shown (or its failure).
    RepoDetailPage* open(const RepoEntry& entry, const QString& storedPath, int width = 1280) {
        resize(width);
        page = new RepoDetailPage(entry, storedPath);
        ui->navigator->push(page);
        EXPECT_TRUE(waitUntil([&] {
            return page->state() && (page->state()->status() || page->state()->statusValue.hasError());
        }));
        pump(20);
        return page;
    }
    RepoDetailPageState& state() const { return *page->state(); }
    // Pops the page and waits until it is gone (its deferred delete included).
    bool close() {
        QPointer<RepoDetailPage> closing = page;
        ui->navigator->pop();
        page = nullptr;
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return closing.isNull();
        });
    }

    QList<LogEntry> log() const { return ui->container.read(messageLogProvider); }
    bool waitForLog(int entries) const {
        return waitUntil([&] { return log().size() >= entries; }, 120000);
    }
    bool waitIdle() const {
        return waitUntil([&] { return !page->state()->busy; }, 120000);
    }
};

}  // namespace zorvik::test
