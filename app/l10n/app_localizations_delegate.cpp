/*
 * Provides the same language lookup as app_languages.cpp, plus the delegate that the localisation
 * layer queries. isSupported tests the locale's bare language code against the code list. load
 * hands lookupAppLocalizations to runOnCaller and returns the result as a future. An unsupported
 * code makes lookupAppLocalizations throw std::invalid_argument. delegate() returns one shared
 * instance.
 */
#include "l10n/app_localizations_delegate.h"

#include "core/async/worker.h"

#include <stdexcept>

namespace zorvik {

const QStringList& supportedLanguageCodes() {
    static const QStringList codes = {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("it")};
    return codes;
}

QString languageCodeOf(const QLocale& locale) {
    return QLocale::languageToCode(locale.language());
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    const QString code = languageCodeOf(locale);
    if (code == QLatin1String("de")) return std::make_unique<AppLocalizationsDe>();
    if (code == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    if (code == QLatin1String("it")) return std::make_unique<AppLocalizationsIt>();
    throw std::invalid_argument("AppLocalizations.delegate failed to load unsupported locale \"" +
                                locale.name().toStdString() + "\"");
}

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const {
    // Region is ignored: "it_CH" counts as supported because its code is "it".
    return supportedLanguageCodes().contains(languageCodeOf(locale));
}

QFuture<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const QLocale& locale) const {
    return runOnCaller([&locale]() -> std::shared_ptr<const AppLocalizations> { return lookupAppLocalizations(locale); });
}

const AppLocalizationsDelegate& AppLocalizations::delegate() {
    // As a function-local static, the instance is built on the first call, with thread-safe
    // initialisation under C++11, and is shared by every later call.
    static const AppLocalizationsDelegate instance;
    return instance;
}

}  // namespace zorvik
