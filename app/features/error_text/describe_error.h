#pragma once

#include <QList>
#include <QString>

#include <exception>

namespace zorvik {

class AppLocalizations;
class GitOperationException;
struct FilterWarning;

// The one source of what users read about a failure, in the language of
// `localizations`: a fixed sentence per error type and flag, a sentence per git error
// kind, and for anything else its own text. Never throws.
QString describeError(const AppLocalizations& localizations, const std::exception& error);
QString describeError(const AppLocalizations& localizations, const std::exception_ptr& error);

// The sentence of the git error's kind; for the network kinds that carry a technical
// detail, a line "Technical message: " with the first argument follows.
QString describeGitError(const AppLocalizations& localizations, const GitOperationException& error);

// What the user reads about filter drivers that failed without being required (the
// operation went on, as git does): one paragraph per driver, naming it, how many
// files and the first of them. Empty for none.
QString describeFilterWarnings(const AppLocalizations& localizations, const QList<FilterWarning>& warnings);

}  // namespace zorvik
