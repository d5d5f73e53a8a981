#include "features/ai/ai_unavailable_exception.h"

#include "l10n/app_localizations.h"

namespace zorvik {

namespace {

// The detail of a request that failed is the name of its failure (what the code
// reads); the user reads a sentence in the UI language. Any other detail (a status and
// the service's message) is shown as it is.
QString detailText(const AppLocalizations& l, const QString& detail) {
    if (detail == QLatin1String("timedOut")) return l.aiFailureTimedOut();
    if (detail == QLatin1String("connectionFailed")) return l.aiFailureConnection();
    if (detail == QLatin1String("tlsHandshakeFailed")) return l.aiFailureTls();
    if (detail == QLatin1String("clientError")) return l.aiFailureClient();
    if (detail == QLatin1String("responseTooLarge")) return l.aiFailureTooLarge();
    return detail;
}

}  // namespace

AiUnavailableException::AiUnavailableException(AiProblem problem, std::optional<QString> detail)
    : _problem(problem), _detail(std::move(detail)), _what(describe(AppLocalizationsDe()).toStdString()) {}

QString AiUnavailableException::describe(const AppLocalizations& l) const {
    switch (_problem) {
    case AiProblem::nothingToSend: return l.aiNothingToSend();
    case AiProblem::noSuggestion: return l.aiNoSuggestion();
    case AiProblem::unreachable: return l.aiUnreachable(detailText(l, _detail.value_or(QString())));
    case AiProblem::keyInvalid: return l.aiKeyInvalid();
    }
    return l.aiNoSuggestion();
}

}  // namespace zorvik
