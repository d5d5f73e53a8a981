#pragma once

// One signed-in device on the embedded cloud (a real SQLite database), with its own
// settings folder (device id, local settings), its own documents folder (the
// default clone root), tokens and SSH keys in an in-memory secure store (the
// platform keyring needs a session bus, which these tests do without), the real
// git engine behind a recorder, and a window in the given language.

#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "core/git/git_service_provider.h"
#include "core/storage/clone_locations.h"
#include "core/storage/local_settings.h"
#include "core/storage/secure_storage_provider.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/repositories/registry_documents.h"
#include "features/repositories/repository_providers.h"
#include "features/update/update_notice.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace zorvik::test {

namespace fields = zorvik::registry_documents;

struct CloneHarness {
    explicit CloneHarness(const char* language = "en", std::vector<Override> extra = {},
                          CloneLocations::DocumentsGetter documentsGetter = {}) {
        uid = sandbox.createUser(QStringLiteral("ada@example.com"));
        app = sandbox.app(QStringLiteral("laptop"));
        CloudSandbox::signIn(*app, QStringLiteral("ada@example.com"));
        git = std::make_shared<RecordingGitService>();
        const QString docs = documents.path();
        if (!documentsGetter) documentsGetter = [docs] { return readyDocuments(docs); };
        std::vector<Override> overrides{
            cloudAppProvider.overrideWithValue(app.get()),
            deviceIdentityProvider.overrideWith([folder = settings.path()](Ref) { return loadDeviceIdentity(folder); }),
            gitServiceProvider.overrideWithValue(std::static_pointer_cast<GitService>(git)),
            localSettingsProvider.overrideWith([folder = settings.path()](Ref) {
                return std::make_shared<LocalSettings>([folder] { return readyDocuments(folder); });
            }),
            cloneLocationsProvider.overrideWithValue(std::make_shared<CloneLocations>(documentsGetter)),
            secureStorageProvider.overrideWithValue(std::static_pointer_cast<SecureStorage>(storage)),
            availableUpdateProvider.overrideWithValue(std::optional<QString>())};
        for (Override& o : extra) overrides.push_back(std::move(o));
        ui = std::make_unique<UiWindow>(std::move(overrides), language);
    }

    static QFuture<QString> readyDocuments(const QString& path) {
        QPromise<QString> promise;
        QFuture<QString> future = promise.future();
        promise.start();
        promise.addResult(path);
        promise.finish();
        return future;
    }

    ProviderContainer& container() { return ui->container; }
    cloud::CloudAdmin& admin() { return sandbox.admin(); }
    QWidget* window() { return ui->window.get(); }
    QString deviceId() { return await(container().future(deviceIdentityProvider)).id(); }
    QString repoDoc(const QString& id) const { return fields::collectionPath(uid) + QLatin1Char('/') + id; }
    QString cloneDoc(const QString& id, const QString& device) { return repoDoc(id) + QStringLiteral("/clones/") + device; }
    QString cloneDoc(const QString& id) { return cloneDoc(id, deviceId()); }
    // The stored path of this device's clone document, none without one.
    std::optional<QString> storedClone(const QString& id) {
        const std::optional<cloud::CloudMap> doc = admin().document(cloneDoc(id));
        if (!doc) return std::nullopt;
        return doc->value(fields::path).toString();
    }
    std::optional<QString> storedProfile(const QString& id) {
        const std::optional<cloud::CloudMap> doc = admin().document(repoDoc(id));
        if (!doc || !doc->contains(fields::authProfileId) || doc->value(fields::authProfileId).isNull()) return std::nullopt;
        return doc->value(fields::authProfileId).toString();
    }
    std::optional<QString> cloneRoot() { return await(container().read(localSettingsProvider)->cloneRoot()); }
    // The default clone root.
    QString cloneFolder(const QString& name = {}) const {
        return name.isEmpty() ? documents.file(QStringLiteral("Zorvik")) : documents.file(QStringLiteral("Zorvik/") + name);
    }

    // Registers the address (with a stored profile when given) and answers the entry
    // as the registry holds it.
    RepoEntry add(const QString& url, std::optional<QString> profileId = std::nullopt) {
        await(container().read(repositoryStoreProvider)->add(uid, url, QString()));
        const QString id = RepoEntry::idFor(url);
        if (profileId) await(container().read(repositoryStoreProvider)->setAuthProfile(uid, id, profileId));
        return RepoEntry(id, RepoEntry::defaultNameFor(url), url, RepoEntry::providerOf(url), std::nullopt, profileId);
    }

    CloudSandbox sandbox;
    QString uid;
    TempDir settings;
    TempDir documents;
    std::unique_ptr<cloud::CloudApp> app;
    std::shared_ptr<RecordingGitService> git;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    std::unique_ptr<UiWindow> ui;
};

// `git log` and `git fsck` of a clone, the oracle that it is whole.
inline void expectWholeClone(const QString& folder, const QString& head) {
    const GitResult log = runGit(folder, {"log", "-1", "--format=%H"});
    EXPECT_EQ(log.exitCode, 0) << log.err.toStdString();
    EXPECT_EQ(log.out, head);
    const GitResult fsck = runGit(folder, {"fsck", "--full"});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.err.toStdString();
}

}  // namespace zorvik::test
