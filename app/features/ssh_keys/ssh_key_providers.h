#pragma once

#include "core/state/provider_container.h"
#include "features/ssh_keys/ssh_key.h"
#include "features/ssh_keys/ssh_key_service.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

// The one key service of the application, kept for the whole run, so that the
// passphrases it holds in memory are shared by every screen until the app ends.
// Its OpenSSH folder reader takes the home folder once, when it is created.
extern const Provider<std::shared_ptr<SshKeyService>> sshKeyServiceProvider;

// Stored keys followed by the keys of the OpenSSH folder.
extern const FutureProvider<QList<SshKey>> sshKeysProvider;

// "agent" when the agent is chosen, else the id of the default key; none when
// there is no key.
extern const FutureProvider<std::optional<QString>> defaultSshKeyIdProvider;

// Per host: the name of the key that credentials for the host would use, none for
// the agent.
extern const Family<FutureProvider<std::optional<QString>>::Kind, QString> sshActiveKeyNameProvider;

}  // namespace zorvik
