#pragma once

#include "l10n/app_languages.h"

#include <QFuture>
#include <QLocale>

#include <memory>

namespace zorvik {

// The localisation provider of the application shell: it supports German, English
// and Italian of any country and hands out the object at once.
class AppLocalizationsDelegate {
public:
    bool isSupported(const QLocale& locale) const;
    QFuture<std::shared_ptr<const AppLocalizations>> load(const QLocale& locale) const;
    // The object is created anew only when the language changes.
    bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

}  // namespace zorvik
