/*
 * Maps a locale to one of three localisation classes by its bare language code. The code list and
 * the comparison chain must name the same languages.
 */
#include "l10n/app_languages.h"

#include <stdexcept>

namespace zorvik {

const QStringList& supportedLanguageCodes() {
    static const QStringList codes = {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("it")};
    return codes;
}

QString languageCodeOf(const QLocale& locale) {
    // Only the language is used: "de_AT" and "de_CH" both give "de".
    return QLocale::languageToCode(locale.language());
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    const QString code = languageCodeOf(locale);
    if (code == QLatin1String("de")) return std::make_unique<AppLocalizationsDe>();
    if (code == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    if (code == QLatin1String("it")) return std::make_unique<AppLocalizationsIt>();
    // Any language outside the three is a programming error, so it throws rather than falling
    // back.
    throw std::invalid_argument("AppLocalizations.delegate failed to load unsupported locale \"" +
                                locale.name().toStdString() + "\"");
}

}  // namespace zorvik
