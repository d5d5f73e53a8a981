#include "core/cloud/cloud_providers.h"

namespace zorvik {

const Provider<cloud::CloudApp*> cloudAppProvider{
    QStringLiteral("cloudAppProvider"), [](Ref) { return cloud::CloudApp::defaultApp(); }, Lifetime::keepAlive};

const Provider<cloud::CloudStore*> cloudStoreProvider{
    QStringLiteral("cloudStoreProvider"), [](Ref ref) { return ref.watch(cloudAppProvider)->store(); },
    Lifetime::keepAlive};

}  // namespace zorvik
