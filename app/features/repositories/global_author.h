#pragma once

#include "features/repositories/git_author.h"

#include <QCoroTask>

#include <QString>

#include <optional>

namespace zorvik {

class ProviderContainer;

// Which author identity goes into commits when no commit form is involved.
//
// The user's global author, completed from the signed-in account where nothing is
// stored (display name, else the part of the e-mail address before the at sign; the
// account's e-mail address); none without a signed-in user. A document store that
// cannot be read counts as nothing stored. Reads providers, watches none.
QCoro::Task<std::optional<GitAuthor>> globalAuthor(ProviderContainer& container);

// The repository's own identity (user name and e-mail address both set in its own
// configuration) of the clone at the stored clone path; none when it has none or
// cannot be read at all. Reads providers, watches none.
QCoro::Task<std::optional<GitAuthor>> repoAuthor(ProviderContainer& container, QString storedPath);

// The author an operation writes: the repository's own identity, else the global
// author; none only without both.
QCoro::Task<std::optional<GitAuthor>> resolveAuthor(ProviderContainer& container, QString storedPath);

}  // namespace zorvik
