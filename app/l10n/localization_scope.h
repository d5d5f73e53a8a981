#pragma once

#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>

#include <map>
#include <memory>

namespace zorvik {

// The localisation in force for a window and everything inside it. The root
// component creates it on its top-level widget and sets the active locale whenever
// the user's choice or the system's language changes; screens read l10n(this) afresh
// on every rebuild and can rebuild on changed() (Watcher::rebuildOn).
class LocalizationScope : public QObject {
    Q_OBJECT
public:
    // Attached to `root` (and ended with it).
    LocalizationScope(QObject* root, const QLocale& locale);

    // An unsupported locale falls back to the first supported language, German.
    void setLocale(const QLocale& locale);
    const QString& languageCode() const { return code_; }
    const AppLocalizations& localizations() const;

    // The scope attached to `object` or its nearest ancestor; null outside any.
    static LocalizationScope* of(const QObject* object);

signals:
    // The language changed.
    void changed();

private:
    QString code_;
    // One object per language used; references handed out stay valid while the
    // scope lives.
    std::map<QString, std::unique_ptr<AppLocalizations>> objects_;
};

// The localisation of the nearest scope; German outside any scope, so that texts
// always resolve. Do not keep the reference beyond the current rebuild.
const AppLocalizations& l10n(const QObject* context);

// Dates in the pattern of the language: German (and any other) "dd.MM.yyyy",
// English "MM/dd/yyyy", Italian "dd/MM/yyyy"; formatDateTime appends " HH:mm". The
// value is shown as it is, without conversion.
QString formatDate(const AppLocalizations& localizations, const QDateTime& value);
QString formatDateTime(const AppLocalizations& localizations, const QDateTime& value);
// The short date of lists and dialogs: day, abbreviated month and year in the
// language, German (and any other) "20. Aug. 2026", English "Aug 20, 2026", Italian
// "20 ago 2026".
QString formatShortDate(const AppLocalizations& localizations, const QDateTime& value);
QString formatDate(const QObject* context, const QDateTime& value);
QString formatDateTime(const QObject* context, const QDateTime& value);

}  // namespace zorvik
