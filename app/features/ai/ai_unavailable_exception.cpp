#include "features/ai/ai_unavailable_exception.h"

#include "l10n/app_localizations.h"

namespace zorvik {

AiUnavailableException::AiUnavailableException(AiProblem problem, std::optional<QString> detail)
    : _problem(problem), _detail(std::move(detail)), _what(describe(AppLocalizationsDe()).toStdString()) {}

QString AiUnavailableException::describe(const AppLocalizations& l) const {
    switch (_problem) {
    case AiProblem::nothingToSend: return l.aiNothingToSend();
    case AiProblem::noSuggestion: return l.aiNoSuggestion();
    case AiProblem::unreachable: return l.aiUnreachable(_detail.value_or(QString()));
    case AiProblem::keyInvalid: return l.aiKeyInvalid();
    }
    return l.aiNoSuggestion();
}

}  // namespace zorvik
