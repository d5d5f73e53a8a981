#pragma once

#include "core/device/device_identity.h"
#include "core/git/git_service.h"
#include "core/state/provider_container.h"
#include "features/repositories/repository_store.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

// Where a found folder stands against the registry and this device's clones.
enum class LocalRepoState {
    newRepo,      // its address is not registered
    linkable,     // registered, but this device has no clone recorded for it
    alreadyHere,  // registered and recorded as cloned on this device
    duplicate,    // a second folder with the same address in one search
    noRemote,     // no usable "origin" address
};

struct LocalRepoCandidate {
    QString path;                // absolute, as found
    std::optional<QString> url;  // the origin address without credentials; none for noRemote
    LocalRepoState state = LocalRepoState::noRemote;

    bool importable() const { return state == LocalRepoState::newRepo || state == LocalRepoState::linkable; }
};

struct LocalScanResult {
    QList<LocalRepoCandidate> candidates;  // in the order of the sorted paths
    bool truncated = false;
};

// Finds the git repositories below a folder, tells which of them can be registered,
// and registers the chosen ones as clones on this device. Keeps no state.
class LocalReposService {
public:
    LocalReposService(std::shared_ptr<GitService> git, std::shared_ptr<RepositoryStore> store);

    // How many origin addresses are read at once.
    static constexpr int originReadsAtOnce = 8;

    // `knownIds` are the registry ids known to the caller.
    QCoro::Task<LocalScanResult> scan(QString root, QString deviceId, QSet<QString> knownIds, QString uid) const;
    // Registers the new repositories among `candidates` (never overwriting an entry),
    // records this device, and records each importable folder as this device's clone
    // unless the device has one for that entry by then. Answers the number of folders
    // recorded. A failure stops where it happened; what was written stays, so running
    // it again completes it without duplicates.
    QCoro::Task<int> import(QString uid, DeviceIdentity device, QList<LocalRepoCandidate> candidates) const;

private:
    std::shared_ptr<GitService> _git;
    std::shared_ptr<RepositoryStore> _store;
};

extern const Provider<std::shared_ptr<LocalReposService>> localReposServiceProvider;

}  // namespace zorvik
