#pragma once

#include "core/state/provider_container.h"
#include "features/auth/auth_service.h"
#include "platform/cloud/cloud_auth.h"
#include "platform/cloud/cloud_user.h"

#include <QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace zorvik {

// The account client of the default cloud app (kept).
extern const Provider<cloud::CloudAuth*> firebaseAuthProvider;

// The one AuthService, over the client of firebaseAuthProvider (kept).
extern const Provider<std::shared_ptr<AuthService>> authServiceProvider;

// The signed-in user, or none: the one source of the user for the whole system. Its
// first value after (re)subscribing is the client's current user, later values come
// with sign-in, registration and sign-out only, so a confirmed address shows after
// invalidating this provider.
extern const StreamProvider<std::optional<cloud::CloudUser>> authStateProvider;

// The user authStateProvider holds now: none while nobody is signed in, while the
// first value is still coming, or when the stream failed.
std::optional<cloud::CloudUser> signedInUser(ProviderContainer& container);

// The sign-in methods to offer, see enabledLoginProviders.
extern const FutureProvider<QList<LoginProvider>> enabledLoginProvidersProvider;

// Reads "config/auth" once: its "providers" list, in order, without entries that are
// not strings or name no method, without methods this platform lacks; a store that
// cannot be read counts as an empty list, an empty result gives [password]. A
// "providers" value that is not a list is an error.
QCoro::Task<QList<LoginProvider>> enabledLoginProviders(Ref ref);

}  // namespace zorvik
