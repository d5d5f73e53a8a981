#pragma once

// Object ids shortened and read back as the git program does.

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QString>

namespace zorvik::git {

// The id as git abbreviates it by default (`git rev-parse --short`): core.abbrev
// when it is set, otherwise as many digits as the number of packed objects calls
// for (7 at least), then more until no other object shares them.
QByteArray abbreviatedIdAsGit(git_repository* repo, const git_oid& id);

// The commit that `id` names: its full id, or at least four leading digits of it
// that no other object of the repository shares. An abbreviation that several
// objects share is refused as ambiguous, as git refuses it; a malformed or
// unknown id fails with the library's own error.
Commit lookupCommitByAbbreviation(git_repository* repo, const QString& id);

}  // namespace zorvik::git
