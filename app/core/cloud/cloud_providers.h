#pragma once

#include "core/state/provider_container.h"
#include "platform/cloud/cloud_app.h"

namespace zorvik {

// The default cloud app of the application (account service and document store);
// tests override it with an app over a temporary database.
extern const Provider<cloud::CloudApp*> cloudAppProvider;

// The document store of the default cloud app, for the stores of the features.
extern const Provider<cloud::CloudStore*> cloudStoreProvider;

}  // namespace zorvik
