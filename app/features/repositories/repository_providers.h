#pragma once

#include "core/state/provider_container.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repository_store.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

// The one RepositoryStore, over the document store of the default cloud app (kept
// for the run).
extern const Provider<std::shared_ptr<RepositoryStore>> repositoryStoreProvider;

// The signed-in user's registry, sorted as RepositoryStore::watch sorts it, live;
// one empty list while nobody is signed in. Follows the user: signing in or out
// switches it.
extern const StreamProvider<QList<RepoEntry>> repositoriesProvider;

// Per registry id: this device's clone of the entry, live, or none. Emits nothing
// before this device's id is known; none while nobody is signed in.
extern const Family<StreamProvider<std::optional<DeviceClone>>::Kind, QString> repoCloneProvider;

}  // namespace zorvik
