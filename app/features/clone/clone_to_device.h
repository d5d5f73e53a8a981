#pragma once

// Making a working copy of a registry entry on this device and recording it, and
// removing that record again.

#include "core/git/git_service.h"
#include "core/state/provider_container.h"
#include "features/auth_profiles/auth_profile.h"
#include "features/repositories/repo_entry.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace zorvik {

// An operation that needs a signed-in user found none ("Nicht angemeldet").
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Clones the entry into a new folder named after it below `root` (the default
// clone folder when none), then records the clone for this device in the registry
// and remembers the root for the next clone. An SSH address is cloned with SSH
// credentials whatever profile is given; otherwise the profile's login is used
// ("system": Git's own), but a token profile only for the server it was made for.
// A failed or cancelled clone removes the folder it made and writes nothing; a
// failing large-file download is ignored. Answers the filter drivers that failed
// without being required in the checkout, which went on as git's does.
QCoro::Task<QList<FilterWarning>> cloneToThisDevice(ProviderContainer& container, RepoEntry entry, CancelTokenPtr cancel,
                                ProgressCallback progress, std::optional<AuthProfile> profile,
                                std::optional<QString> root);

// Removes this device's clone document of the entry; the folder stays untouched.
QCoro::Task<> forgetCloneOnThisDevice(ProviderContainer& container, RepoEntry entry);

// Creates `folder` as a new, empty folder: false when something already stands at
// that path (a folder made meanwhile by anyone else is thereby never adopted);
// other failures throw FileSystemException. Missing parent folders are created.
bool _createNewFolder(const QString& folder);

}  // namespace zorvik
