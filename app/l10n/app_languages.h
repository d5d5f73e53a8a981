#pragma once

#include "l10n/app_localizations.h"

#include <QLocale>
#include <QStringList>

#include <memory>

namespace zorvik {

// The supported languages, in order: "de", "en", "it".
const QStringList& supportedLanguageCodes();

// The locale's language code after the standard replacement of deprecated subtags
// ("iw" reads as "he"); country and script play no part.
QString languageCodeOf(const QLocale& locale);

// A new localisation object for the locale's language. Any other language is a
// programming error: std::invalid_argument naming the locale.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

}  // namespace zorvik
