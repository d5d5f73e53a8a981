#pragma once

#include "core/state/provider_container.h"
#include "features/auth_profiles/auth_profile.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"

#include <QList>
#include <QString>

#include <memory>

namespace zorvik {

// Over the document store of the default cloud app (kept).
extern const Provider<std::shared_ptr<AuthProfileStore>> authProfileStoreProvider;

// The one AuthProfileService, with the token store, the SSH key service and Git's
// credential helper (kept).
extern const Provider<std::shared_ptr<AuthProfileService>> authProfileServiceProvider;

// The signed-in user's profiles, sorted; an empty list while nobody is signed in.
extern const StreamProvider<QList<AuthProfile>> authProfilesProvider;

// Per profile id: whether this device holds its token. Screens invalidate a member
// after saving or deleting that profile.
extern const Family<FutureProvider<bool>::Kind, QString> hasTokenProvider;

}  // namespace zorvik
