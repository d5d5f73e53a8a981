#include "features/clone/clone_to_device.h"

#include "core/async/worker.h"
#include "core/device/device_identity.h"
#include "core/git/git_service_provider.h"
#include "core/storage/clone_locations.h"
#include "core/storage/file_system_exception.h"
#include "core/storage/local_settings.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "features/repositories/repository_providers.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <filesystem>
#include <system_error>

namespace zorvik {

namespace {

const char* const kNotSignedIn = "Nicht angemeldet";

// The window and its providers went while the operation waited.
[[noreturn]] void providersGone() {
    throw std::logic_error("Die Anwendung wird beendet");
}

// The signed-in user's id; waits for the first word of the account service when
// nothing has asked it yet.
QCoro::Task<QString> signedInUid(ProviderContainer& container) {
    QFuture<std::optional<cloud::CloudUser>> asking = container.future(authStateProvider);
    const std::optional<cloud::CloudUser> user = co_await asking;
    if (!user) throw StateError(kNotSignedIn);
    co_return user->uid;
}

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

// The credentials of the clone, asked anew on every attempt.
QCoro::Task<GitCredentialsPtr> cloneCredentials(std::shared_ptr<AuthProfileService> service, QString url,
                                                std::optional<AuthProfile> profile) {
    if (const std::optional<QString> sshUser = RepoEntry::sshUserOf(url)) {
        auto asking = service->sshCredentials(*sshUser, RepoEntry::hostOf(url), RepoEntry::sshPortOf(url));
        std::shared_ptr<const SshCredentials> ssh = co_await asking;
        co_return ssh;
    }
    if (!profile) co_return GitCredentialsPtr();
    AuthProfile used = *profile;
    // Git's own login is asked for the host as every later transfer of the clone
    // asks for it.
    if (used.isSystem()) used.host = RepoEntry::hostOf(url);
    auto asking = service->credentialsOf(used);
    TokenCredentials credentials = co_await asking;
    co_return std::make_shared<const TokenCredentials>(std::move(credentials));
}

}  // namespace

bool _createNewFolder(const QString& folder) {
    const std::filesystem::path path = fsPath(folder);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw FileSystemException(QString::fromLocal8Bit(error.message().c_str()), QFileInfo(folder).path());
    }
    // A link (even a dangling one) is something standing there too.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return false;
    const bool created = std::filesystem::create_directory(path, error);
    if (created) return true;
    if (!error || error == std::errc::file_exists) return false;
    throw FileSystemException(QString::fromLocal8Bit(error.message().c_str()), folder);
}

QCoro::Task<QList<FilterWarning>> cloneToThisDevice(ProviderContainer& container, RepoEntry entry,
                                                    CancelTokenPtr cancel, ProgressCallback progress,
                                                    std::optional<AuthProfile> profile, std::optional<QString> root) {
    QPointer<ProviderContainer> alive(&container);
    const QString url = entry.remoteUrl();
    const auto profiles = container.read(authProfileServiceProvider);
    const auto git = container.read(gitServiceProvider);
    const auto locations = container.read(cloneLocationsProvider);
    const auto settings = container.read(localSettingsProvider);
    const auto store = container.read(repositoryStoreProvider);
    auto identifyingUser = signedInUid(container);
    const QString uid = co_await identifyingUser;

    // A token goes only to the server it was made for: elsewhere the profile is not
    // used at all (nor recorded). An SSH address keeps the choice; its credentials
    // are the SSH ones anyway.
    // Over plain HTTP no login goes out, not even Git's own: the user chose one, so
    // the clone stops and says why rather than running without it.
    if (profile && !RepoEntry::sshUserOf(url) && AuthProfileService::_isPlainHttp(url)) throw PlainHttpException(*profile);
    if (profile && !profile->isSystem() && !RepoEntry::sshUserOf(url) && !AuthProfileService::_isHostOf(*profile, url)) {
        profile.reset();
    }

    auto asking = cloneCredentials(profiles, url, profile);
    const GitCredentialsPtr credentials = co_await asking;

    if (!alive) providersGone();
    QFuture<DeviceIdentity> identifying = alive->future(deviceIdentityProvider);
    const DeviceIdentity device = co_await identifying;

    // The name check and the folder's creation are apart in time: a folder that
    // appears meanwhile is skipped, never cloned into and never deleted.
    QString stored;
    QString working;
    for (int attempt = 0;; ++attempt) {
        QFuture<QString> naming = locations->uniqueStoredPath(RepoEntry::defaultNameFor(url), root);
        const QString candidate = co_await naming;
        QFuture<QString> resolving = locations->resolve(candidate);
        const QString folder = co_await resolving;
        QFuture<bool> creating = runOnWorker([folder] { return _createNewFolder(folder); });
        const bool created = co_await creating;
        if (created) {
            stored = candidate;
            working = folder;
            break;
        }
        if (attempt >= 100) {
            throw FileSystemException(QStringLiteral("Kein freier Ordnername für den Klon"), folder);
        }
    }

    std::exception_ptr failure;
    try {
        QFuture<void> cloning = git->clone(credentials, working, url, cancel, progress);
        co_await cloning;
    } catch (...) {
        failure = std::current_exception();
    }
    const QList<FilterWarning> warnings = git->takeFilterWarnings(working);
    if (failure) {
        // Only the folder this run made goes; its parents stay.
        QFuture<void> removing = runOnWorker([working] { QDir(working).removeRecursively(); });
        co_await removing;
        std::rethrow_exception(failure);
    }

    try {
        QFuture<int> pulling = git->lfsPull(working, credentials, {}, progress);
        co_await pulling;
    } catch (...) {
        // The clone counts without its large files; they can be fetched later.
    }

    // The folder the clone went into, clean (CloneLocations names it so), also when the
    // root came with "." or ".." parts.
    const std::optional<QString> usedRoot =
        root ? std::optional<QString>(QDir::toNativeSeparators(QFileInfo(working).path())) : std::nullopt;
    QFuture<void> remembering = settings->setCloneRoot(usedRoot);
    co_await remembering;
    if (profile && profile->id != entry.authProfileId()) {
        QFuture<void> choosing = store->setAuthProfile(uid, entry.id(), profile->id);
        co_await choosing;
    }
    QFuture<void> registering = store->registerDevice(uid, device);
    co_await registering;
    QFuture<void> saving = store->saveClone(uid, entry.id(), DeviceClone{device.id(), stored});
    co_await saving;
    QFuture<void> stamping = store->markAccessed(uid, entry.id());
    co_await stamping;
    co_return warnings;
}

QCoro::Task<> forgetCloneOnThisDevice(ProviderContainer& container, RepoEntry entry) {
    QPointer<ProviderContainer> alive(&container);
    const auto store = container.read(repositoryStoreProvider);
    auto identifyingUser = signedInUid(container);
    const QString uid = co_await identifyingUser;
    if (!alive) providersGone();
    QFuture<DeviceIdentity> identifying = alive->future(deviceIdentityProvider);
    const DeviceIdentity device = co_await identifying;
    QFuture<void> removing = store->removeClone(uid, entry.id(), device.id());
    co_await removing;
}

}  // namespace zorvik
