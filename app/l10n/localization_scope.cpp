/*
 * Keeps the active translation for a widget tree and formats dates by language. A
 * LocalizationScope becomes a child of its root object and records itself in a dynamic property on
 * that root. of() and l10n() climb the parent chain to the first object carrying that property.
 * setLocale maps the locale to a supported language code, builds that language's AppLocalizations
 * object once and emits changed(). The date formatters pick their pattern by the concrete type of
 * the localizations object, and types other than English and Italian get the dotted pattern.
 */
#include "l10n/localization_scope.h"

#include "l10n/app_languages.h"

#include <QVariant>

namespace zorvik {

namespace {

const char* const kScopeProperty = "_zorvik_localization_scope";

QString twoDigits(int n) {
    return QString::number(n).rightJustified(2, u'0');
}

QString year(int y) {
    // Pads the magnitude to four digits and puts the sign in front: 800 gives "0800", and -44
    // gives "-0044".
    const QString digits = QString::number(std::abs(y)).rightJustified(4, u'0');
    return y < 0 ? u'-' + digits : digits;
}

QString datePart(const AppLocalizations& l, const QDate& d) {
    const QString day = twoDigits(d.day());
    const QString month = twoDigits(d.month());
    if (dynamic_cast<const AppLocalizationsEn*>(&l)) return month + u'/' + day + u'/' + year(d.year());
    if (dynamic_cast<const AppLocalizationsIt*>(&l)) return day + u'/' + month + u'/' + year(d.year());
    return day + u'.' + month + u'.' + year(d.year());
}

// The month's abbreviated name in the language, from the toolkit's own locale data
// (never the system's settings): German "Aug.", English "Aug", Italian "ago".
QString shortMonth(const char* language, int month) {
    return QLocale(QString::fromLatin1(language)).monthName(month, QLocale::ShortFormat);
}

}  // namespace

LocalizationScope::LocalizationScope(QObject* root, const QLocale& locale) : QObject(root) {
    // Stored as a plain QObject* so of() can read it back from any object; as root's child, the
    // scope is deleted with root.
    root->setProperty(kScopeProperty, QVariant::fromValue<QObject*>(this));
    setLocale(locale);
}

void LocalizationScope::setLocale(const QLocale& locale) {
    QString code = languageCodeOf(locale);
    // Any code outside the supported list becomes that list's first entry.
    if (!supportedLanguageCodes().contains(code)) code = supportedLanguageCodes().first();
    if (code == code_) return;
    code_ = code;
    // Created on a language's first use and then kept, so switching back reuses the object and
    // references handed out earlier stay valid.
    if (!objects_.count(code)) objects_.emplace(code, lookupAppLocalizations(QLocale(code)));
    emit changed();
}

const AppLocalizations& LocalizationScope::localizations() const {
    return *objects_.at(code_);
}

LocalizationScope* LocalizationScope::of(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        // qobject_cast yields null when the property is missing or holds another kind of object,
        // so the walk moves on to the parent.
        if (auto* scope = qobject_cast<LocalizationScope*>(o->property(kScopeProperty).value<QObject*>())) {
            return scope;
        }
    }
    return nullptr;
}

const AppLocalizations& l10n(const QObject* context) {
    if (const LocalizationScope* scope = LocalizationScope::of(context)) return scope->localizations();
    // Built on first use and shared by every caller outside a scope.
    static const AppLocalizationsDe fallback;
    return fallback;
}

QString formatDate(const AppLocalizations& localizations, const QDateTime& value) {
    if (!value.isValid()) return {};
    return datePart(localizations, value.date());
}

QString formatDateTime(const AppLocalizations& localizations, const QDateTime& value) {
    if (!value.isValid()) return {};
    const QTime t = value.time();
    return datePart(localizations, value.date()) + u' ' + twoDigits(t.hour()) + u':' + twoDigits(t.minute());
}

QString formatShortDate(const AppLocalizations& localizations, const QDateTime& value) {
    if (!value.isValid()) return {};
    const QDate d = value.date();
    // Unpadded here, unlike datePart: 5 August gives "5", not "05".
    const QString day = QString::number(d.day());
    if (dynamic_cast<const AppLocalizationsEn*>(&localizations)) {
        return shortMonth("en", d.month()) + u' ' + day + QStringLiteral(", ") + year(d.year());
    }
    if (dynamic_cast<const AppLocalizationsIt*>(&localizations)) {
        return day + u' ' + shortMonth("it", d.month()) + u' ' + year(d.year());
    }
    return day + QStringLiteral(". ") + shortMonth("de", d.month()) + u' ' + year(d.year());
}

QString formatDate(const QObject* context, const QDateTime& value) {
    return formatDate(l10n(context), value);
}

QString formatDateTime(const QObject* context, const QDateTime& value) {
    return formatDateTime(l10n(context), value);
}

}  // namespace zorvik
