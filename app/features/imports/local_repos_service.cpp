/*
 * Finds git repositories under a folder and sorts each into a LocalRepoState, then writes the
 * chosen ones to the registry as this device's clones. scan awaits the folder search, reads origin
 * addresses in batches, strips credentials, turns each address into a registry id and checks it
 * against the caller's known ids and, for known ones, the store's clone record for this device.
 * import takes candidates as scan returns them, adds only the new entries, registers the device,
 * then creates one clone record per kept folder. Both hold only the shared git service and store.
 */
#include "features/imports/local_repos_service.h"

#include "core/git/git_service_provider.h"
#include "core/git/url_rules.h"
#include "features/imports/find_git_repos.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repository_providers.h"

#include <QCoroFuture>
#include <QFileInfo>

namespace zorvik {

LocalReposService::LocalReposService(std::shared_ptr<GitService> git, std::shared_ptr<RepositoryStore> store)
    : _git(std::move(git)), _store(std::move(store)) {}

QCoro::Task<LocalScanResult> LocalReposService::scan(QString root, QString deviceId, QSet<QString> knownIds,
                                                     QString uid) const {
    // The service may go while a page still awaits it.
    const std::shared_ptr<GitService> git = _git;
    const std::shared_ptr<RepositoryStore> store = _store;

    QFuture<GitRepoSearch> searching = findGitRepos(root);
    const GitRepoSearch found = co_await searching;

    // One batch of reads at a time, each on a worker of its own.
    QList<std::optional<QString>> urls;
    urls.reserve(found.paths.size());
    // Batches keep at most originReadsAtOnce reads in flight; with 20 paths and 8 at once the
    // batches are 0–7, 8–15 and 16–19. Awaiting in order keeps urls[i] aligned with
    // found.paths[i], which the loop below relies on.
    for (qsizetype start = 0; start < found.paths.size(); start += originReadsAtOnce) {
        QList<QFuture<std::optional<QString>>> batch;
        const qsizetype end = std::min<qsizetype>(start + originReadsAtOnce, found.paths.size());
        for (qsizetype i = start; i < end; ++i) batch << git->remoteUrl(found.paths[i]);
        for (QFuture<std::optional<QString>>& reading : batch) {
            const std::optional<QString> url = co_await reading;
            urls << url;
        }
    }

    LocalScanResult result;
    result.truncated = found.truncated;
    QSet<QString> seen;
    for (qsizetype i = 0; i < found.paths.size(); ++i) {
        LocalRepoCandidate candidate{found.paths[i], std::nullopt, LocalRepoState::noRemote};
        // A missing or blank address leaves the candidate as noRemote with no url.
        const QString trimmed = urls[i].value_or(QString()).trimmed();
        if (!trimmed.isEmpty()) {
            // The registry holds addresses without credentials and ids of those; a token
            // in an origin address is neither shown nor stored.
            const QString clean = url_rules::withoutCredentials(trimmed);
            candidate.url = clean;
            const QString id = RepoEntry::idFor(clean);
            // Only the first folder with an id gets its real state; later ones become duplicate,
            // so import never writes the same entry twice.
            if (seen.contains(id)) {
                candidate.state = LocalRepoState::duplicate;
            } else {
                seen.insert(id);
                if (!knownIds.contains(id)) {
                    candidate.state = LocalRepoState::newRepo;
                } else {
                    // Only ids the caller already knows cost a store read, one at a time.
                    QFuture<std::optional<DeviceClone>> reading = store->getClone(uid, id, deviceId);
                    const std::optional<DeviceClone> clone = co_await reading;
                    candidate.state = clone ? LocalRepoState::alreadyHere : LocalRepoState::linkable;
                }
            }
        }
        result.candidates << candidate;
    }
    co_return result;
}

QCoro::Task<int> LocalReposService::import(QString uid, DeviceIdentity device,
                                           QList<LocalRepoCandidate> candidates) const {
    const std::shared_ptr<RepositoryStore> store = _store;
    QList<LocalRepoCandidate> kept;
    for (const LocalRepoCandidate& c : candidates) {
        // Folders without an address or in any other state are dropped; if none remain, nothing is
        // written.
        if (c.importable() && c.url) kept << c;
    }
    if (kept.isEmpty()) co_return 0;

    QList<RegistryItem> items;
    for (const LocalRepoCandidate& c : kept) {
        // Linkable entries exist already; only new ones are added, named after the last part of
        // the folder's path.
        if (c.state == LocalRepoState::newRepo) items << RegistryItem{QFileInfo(c.path).fileName(), *c.url};
    }
    if (!items.isEmpty()) {
        QFuture<int> adding = store->addMany(uid, items);
        co_await adding;
    }
    // The device is recorded before any clone record that names its id.
    QFuture<void> registering = store->registerDevice(uid, device);
    co_await registering;

    int recorded = 0;
    for (const LocalRepoCandidate& c : kept) {
        QFuture<bool> creating = store->createClone(uid, RepoEntry::idFor(*c.url), DeviceClone{device.id(), c.path});
        const bool created = co_await creating;
        // A clone the store declines is not counted, so the answer can be below the number of kept
        // folders.
        if (created) ++recorded;
    }
    co_return recorded;
}

const Provider<std::shared_ptr<LocalReposService>> localReposServiceProvider{
    QStringLiteral("localReposServiceProvider"),
    [](Ref ref) {
        // One service is kept for the container's life, built from the git service and repository
        // store it watches.
        return std::make_shared<LocalReposService>(ref.watch(gitServiceProvider), ref.watch(repositoryStoreProvider));
    },
    Lifetime::keepAlive};

}  // namespace zorvik
