#pragma once

#include <QString>

#include <exception>

namespace zorvik {

class AppLocalizations;
class GitOperationException;

// The one source of what users read about a failure, in the language of
// `localizations`: a fixed sentence per error type and flag, a sentence per git error
// kind, and for anything else its own text. Never throws.
QString describeError(const AppLocalizations& localizations, const std::exception& error);
QString describeError(const AppLocalizations& localizations, const std::exception_ptr& error);

// The sentence of the git error's kind; for the network kinds that carry a technical
// detail, a line "Technical message: " with the first argument follows.
QString describeGitError(const AppLocalizations& localizations, const GitOperationException& error);

}  // namespace zorvik
