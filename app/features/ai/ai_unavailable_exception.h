#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace zorvik {

class AppLocalizations;

enum class AiProblem { nothingToSend, noSuggestion, unreachable, keyInvalid };

// A commit-message suggestion could not be made.
class AiUnavailableException : public std::exception {
public:
    explicit AiUnavailableException(AiProblem problem, std::optional<QString> detail = std::nullopt);

    AiProblem problem() const { return _problem; }
    const std::optional<QString>& detail() const { return _detail; }

    // The text in the language of `localizations`.
    QString describe(const AppLocalizations& localizations) const;
    // The German text.
    const char* what() const noexcept override { return _what.c_str(); }

private:
    AiProblem _problem;
    std::optional<QString> _detail;
    std::string _what;
};

}  // namespace zorvik
