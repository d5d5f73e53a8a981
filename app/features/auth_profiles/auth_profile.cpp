#include "features/auth_profiles/auth_profile.h"

#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"

#include <QLocale>
#include <QRegularExpression>

namespace zorvik {

QString AuthProfile::normalizeHost(const QString& host) {
    return host.trimmed().toLower();
}

std::optional<QString> AuthProfile::validateHost(const QString& host, const AppLocalizations* localizations) {
    std::unique_ptr<AppLocalizations> german;
    if (!localizations) {
        german = lookupAppLocalizations(QLocale(QLocale::German));
        localizations = german.get();
    }
    const QString h = normalizeHost(host);
    if (h.isEmpty()) return localizations->profileHostEmpty();
    // Only a host name, so that nobody stores a whole web address whose path or
    // scheme would never match a remote's host.
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]{1,5})?$"));
    if (!valid.match(h).hasMatch()) return localizations->profileHostOnly(exampleHost);
    return std::nullopt;
}

}  // namespace zorvik
