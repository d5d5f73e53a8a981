#pragma once

#include "features/repositories/git_author.h"

#include <QCoroTask>

#include <optional>

namespace zorvik {

class ProviderContainer;

// The user's global author, completed from the signed-in account where nothing is
// stored (display name, else the part of the e-mail address before the at sign; the
// account's e-mail address); none without a signed-in user. A document store that
// cannot be read counts as nothing stored. Reads providers, watches none.
QCoro::Task<std::optional<GitAuthor>> globalAuthor(ProviderContainer& container);

}  // namespace zorvik
