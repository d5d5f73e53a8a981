/*
 * Accepts locales by their language code alone and hands out the localisation object through a
 * future. A single function-local static delegate serves every caller.
 */
#include "core/l10n_state/app_localizations_delegate.h"

#include "core/async/worker.h"

namespace zorvik {

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const {
    return supportedLanguageCodes().contains(languageCodeOf(locale));
}

QFuture<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const QLocale& locale) const {
    return runOnCaller([&locale]() -> std::shared_ptr<const AppLocalizations> { return lookupAppLocalizations(locale); });
}

const AppLocalizationsDelegate& AppLocalizations::delegate() {
    // Created on the first call and shared afterwards, with initialisation that C++ makes
    // thread-safe.
    static const AppLocalizationsDelegate instance;
    return instance;
}

}  // namespace zorvik
