/*
 * Checks the app's localization layer: the catalogue of messages and its German, English and
 * Italian implementations, how a count picks a plural form, how a locale is mapped to an
 * implementation, date formatting, and the LocalizationScope that finds a language through the
 * QObject parent chain. Catalogue-wide tests walk every entry's texts as (language, form, text)
 * triples and enforce rules that span the whole catalogue: shared placeholders, filled forms,
 * quotation marks, singular pronouns and German informal address. The file-scope instances de, en
 * and it are shared by all tests. One test also runs the catalogue generator as a separate process
 * against temporary JSON files and checks its exit code, error output and generated header.
 */
#include "core/l10n_state/app_localizations_delegate.h"
#include "core/state/provider_container.h"
#include "core/state/watcher.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"
#include "l10n/localization_scope.h"
#include "l10n/plural.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>

#include <functional>
#include <map>
#include <set>

using namespace zorvik;

namespace {

// Collects the distinct names written inside braces, so "{n} of {total}" yields {n, total}. Text
// such as "{a b}" or "{}" does not match. Repeated uses of a name collapse into the set, so
// callers compare which names appear, not how often or in what order.
std::set<QString> placeholdersOf(const QString& text) {
    std::set<QString> names;
    // Static, so the pattern is compiled once and reused on every call.
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9]+)\\}"));
    for (auto it = placeholder.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
    return names;
}

// Concrete implementations used directly, so most tests do not depend on locale lookup or scopes.
const AppLocalizationsDe de;
const AppLocalizationsEn en;
const AppLocalizationsIt it;

}  // namespace

// For every catalogue entry, each text must be non-blank, each form must exist in exactly three
// languages, and all languages of a form must use the same placeholder set.
TEST(Localizations, EveryMessageHasThreeFilledFormsWithTheSamePlaceholders) {
    const auto& catalogue = AppLocalizations::catalogue();
    ASSERT_FALSE(catalogue.empty());
    for (const auto& entry : catalogue) {
        SCOPED_TRACE(entry.name.toStdString());
        // form -> language -> placeholders
        std::map<QString, std::map<QString, std::set<QString>>> forms;
        for (const auto& [language, form, text] : entry.texts) {
            // trimmed() makes a text of only spaces count as empty, and the message names the
            // language and form that failed.
            EXPECT_FALSE(text.trimmed().isEmpty()) << language.toStdString() << " " << form.toStdString();
            forms[form][language] = placeholdersOf(text);
        }
        for (const auto& [form, languages] : forms) {
            // ASSERT stops this test at a form that lacks a language, before the at() lookups
            // below read a missing key.
            ASSERT_EQ(languages.size(), 3u) << "form " << form.toStdString();
            EXPECT_EQ(languages.at(QStringLiteral("de")), languages.at(QStringLiteral("en")));
            EXPECT_EQ(languages.at(QStringLiteral("it")), languages.at(QStringLiteral("en")));
        }
        // An entry with a non-empty plural marks a counted message, which needs both the one and
        // the other form. A zero form stays optional.
        if (!entry.plural.isEmpty()) {
            EXPECT_TRUE(forms.count(QStringLiteral("one")) && forms.count(QStringLiteral("other")));
        }
    }
}

// Checks that each implementation reports its own locale name and fills the argument into its own
// wording.
TEST(Localizations, EachImplementationGivesItsLanguage) {
    struct Case {
        const AppLocalizations* l;
        QString name, folder, terminal;
    };
    const std::vector<Case> cases = {
        {&de, QStringLiteral("de"), QStringLiteral("Der Ordner ließ sich nicht öffnen: kaputt"),
         QStringLiteral("Das Terminal ließ sich nicht öffnen: kaputt")},
        {&en, QStringLiteral("en"), QStringLiteral("The folder could not be opened: kaputt"),
         QStringLiteral("The terminal could not be opened: kaputt")},
        {&it, QStringLiteral("it"), QStringLiteral("Impossibile aprire la cartella: kaputt"),
         QStringLiteral("Impossibile aprire il terminale: kaputt")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.l->localeName(), c.name);
        EXPECT_EQ(c.l->folderOpenFailed(QStringLiteral("kaputt")), c.folder);
        EXPECT_EQ(c.l->terminalOpenFailed(QStringLiteral("kaputt")), c.terminal);
    }
    // Handed to other components as a function from text to text.
    std::function<QString(const QString&)> callback = [l = &it](const QString& e) { return l->folderOpenFailed(e); };
    // The callback holds a pointer to the Italian instance, so it produces Italian text wherever
    // it is called.
    EXPECT_EQ(callback(QStringLiteral("x")), QStringLiteral("Impossibile aprire la cartella: x"));
}

// The table mixes counts that hit a zero form (0), the one form (1) and the other form (2, 11, 21)
// in each language.
TEST(Localizations, CountedMessagesTakeTheZeroOneAndOtherForms) {
    struct Case {
        const AppLocalizations* l;
        qint64 count;
        QString text;
    };
    const std::vector<Case> cases = {
        {&en, 0, QStringLiteral("Nothing to update")},       {&en, 1, QStringLiteral("1 submodule updated")},
        {&en, 2, QStringLiteral("2 submodules updated")},    {&en, 11, QStringLiteral("11 submodules updated")},
        {&de, 0, QStringLiteral("Nichts zu aktualisieren")}, {&de, 1, QStringLiteral("1 Submodul aktualisiert")},
        {&de, 2, QStringLiteral("2 Submodule aktualisiert")}, {&it, 0, QStringLiteral("Niente da aggiornare")},
        {&it, 1, QStringLiteral("1 sottomodulo aggiornato")}, {&it, 21, QStringLiteral("21 sottomoduli aggiornati")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.l->submodulesUpdated(c.count), c.text) << c.l->localeName().toStdString() << " " << c.count;
    }
    // A message without a zero form uses the other form for 0.
    for (const QString& name : {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("it")}) {
        // The third argument says whether the message has a zero form. Without one, 0 falls to
        // other.
        EXPECT_EQ(pluralCategory(name, 0, false), PluralCategory::other);
        EXPECT_EQ(pluralCategory(name, 0, true), PluralCategory::zero);
        EXPECT_EQ(pluralCategory(name, 1, false), PluralCategory::one);
        EXPECT_EQ(pluralCategory(name, 1, true), PluralCategory::one);
        EXPECT_EQ(pluralCategory(name, 2, true), PluralCategory::other);
        // A negative count is neither zero nor one, so it gets other even when a zero form exists.
        EXPECT_EQ(pluralCategory(name, -1, true), PluralCategory::other);
    }
}

// Only the language part of a locale decides support: de_AT, de-CH and de_Latn_CH all resolve to
// de. Hebrew under either code, French and the C locale are refused.
TEST(Localizations, SupportedLanguagesIgnoreCountryAndReplaceDeprecatedCodes) {
    struct Case {
        const char* locale;
        bool supported;
        QString localeName;
    };
    const std::vector<Case> cases = {
        {"de", true, QStringLiteral("de")},     {"de_AT", true, QStringLiteral("de")},
        {"de-CH", true, QStringLiteral("de")},  {"de_Latn_CH", true, QStringLiteral("de")},
        {"en_US", true, QStringLiteral("en")},  {"en_GB", true, QStringLiteral("en")},
        {"it_CH", true, QStringLiteral("it")},  {"iw", false, {}},
        {"he_IL", false, {}},                   {"fr_FR", false, {}},
        {"C", false, {}},
    };
    const auto& delegate = AppLocalizations::delegate();
    // The list of supported codes is fixed and in this order.
    EXPECT_EQ(supportedLanguageCodes(), (QStringList{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("it")}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(delegate.isSupported(locale), c.supported);
        if (c.supported) {
            // The direct lookup and the delegate's load must agree on the implementation.
            EXPECT_EQ(lookupAppLocalizations(locale)->localeName(), c.localeName);
            auto loaded = delegate.load(locale);
            // The load result must already be finished when it is returned, so this check does not
            // wait.
            ASSERT_TRUE(loaded.isFinished());
            EXPECT_EQ(loaded.result()->localeName(), c.localeName);
        } else {
            // Unsupported locales are reported by an exception, not a fallback, at this level.
            EXPECT_THROW(lookupAppLocalizations(locale), std::invalid_argument);
        }
    }
    // The deprecated code iw is reported as he, which is why "iw" above is refused just like
    // he_IL.
    EXPECT_EQ(languageCodeOf(QLocale(QStringLiteral("iw"))), QStringLiteral("he"));
    try {
        lookupAppLocalizations(QLocale(QStringLiteral("fr_FR")));
    } catch (const std::invalid_argument& e) {
        // The exception text must contain the locale name, here "fr_FR".
        EXPECT_NE(std::string(e.what()).find("fr_FR"), std::string::npos) << "the error names the locale";
    }
    // A delegate compared with itself asks for no reload.
    EXPECT_FALSE(delegate.shouldReload(delegate));
    // dynamic_cast checks the concrete class behind the returned pointer, not just its locale
    // name.
    EXPECT_NE(dynamic_cast<AppLocalizationsDe*>(lookupAppLocalizations(QLocale(QStringLiteral("de_AT"))).get()), nullptr);
    EXPECT_NE(dynamic_cast<AppLocalizationsIt*>(lookupAppLocalizations(QLocale(QStringLiteral("it"))).get()), nullptr);
}

// Each language orders day, month and year its own way, uses a 24-hour clock and shows hours and
// minutes only.
TEST(Localizations, DatesFollowThePatternOfTheLanguage) {
    const QDateTime morning(QDate(2024, 3, 5), QTime(9, 7, 59));
    struct Case {
        const AppLocalizations* l;
        QString date, dateTime;
    };
    // 09:07:59 is shown as 09:07, so seconds are dropped, not rounded up to 09:08.
    const std::vector<Case> cases = {
        {&de, QStringLiteral("05.03.2024"), QStringLiteral("05.03.2024 09:07")},
        {&en, QStringLiteral("03/05/2024"), QStringLiteral("03/05/2024 09:07")},
        {&it, QStringLiteral("05/03/2024"), QStringLiteral("05/03/2024 09:07")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDate(*c.l, morning), c.date);
        EXPECT_EQ(formatDateTime(*c.l, morning), c.dateTime);
    }
    // Afternoon hours, early years, and no time-zone conversion.
    EXPECT_EQ(formatDateTime(de, QDateTime(QDate(987, 12, 31), QTime(23, 5))), QStringLiteral("31.12.0987 23:05"));
    // Both values carry their own zone: UTC at 23:30 and a fixed +9 hour offset at 08:15.
    const QDateTime utc(QDate(2024, 1, 2), QTime(23, 30), QTimeZone::utc());
    const QDateTime tokyo(QDate(2024, 1, 2), QTime(8, 15), QTimeZone(9 * 3600));
    // Each is shown in the wall time of its own zone. Converting the UTC value to a +1 hour zone
    // would move it to 00:30 the next day.
    EXPECT_EQ(formatDateTime(en, utc), QStringLiteral("01/02/2024 23:30"));
    EXPECT_EQ(formatDateTime(it, tokyo), QStringLiteral("02/01/2024 08:15"));
    // An invalid QDateTime formats to an empty string rather than a placeholder date.
    EXPECT_EQ(formatDate(de, QDateTime()), QString());
}

TEST(Localizations, ShortDatesSpellTheMonthInTheLanguage) {
    struct Case {
        QDate day;
        const char* de;
        const char* en;
        const char* it;
    };
    // Every month once, single- and two-digit days, an early year.
    const Case cases[] = {
        {QDate(2026, 1, 5), "5. Jan. 2026", "Jan 5, 2026", "5 gen 2026"},
        {QDate(2026, 2, 28), "28. Feb. 2026", "Feb 28, 2026", "28 feb 2026"},
        {QDate(2026, 3, 1), "1. März 2026", "Mar 1, 2026", "1 mar 2026"},
        {QDate(2026, 4, 10), "10. Apr. 2026", "Apr 10, 2026", "10 apr 2026"},
        {QDate(2026, 5, 31), "31. Mai 2026", "May 31, 2026", "31 mag 2026"},
        {QDate(2026, 6, 2), "2. Juni 2026", "Jun 2, 2026", "2 giu 2026"},
        {QDate(2026, 7, 4), "4. Juli 2026", "Jul 4, 2026", "4 lug 2026"},
        {QDate(2026, 8, 20), "20. Aug. 2026", "Aug 20, 2026", "20 ago 2026"},
        {QDate(2026, 9, 9), "9. Sept. 2026", "Sep 9, 2026", "9 set 2026"},
        {QDate(2026, 10, 15), "15. Okt. 2026", "Oct 15, 2026", "15 ott 2026"},
        {QDate(2026, 11, 11), "11. Nov. 2026", "Nov 11, 2026", "11 nov 2026"},
        {QDate(987, 12, 24), "24. Dez. 0987", "Dec 24, 0987", "24 dic 0987"},
    };
    // German abbreviates with a period but writes short month names such as März, Mai, Juni and
    // Juli in full, and September becomes Sept. English and Italian use three letters.
    for (const Case& c : cases) {
        // Late in the evening: the date as given, without conversion.
        const QDateTime value(c.day, QTime(23, 59));
        EXPECT_EQ(formatShortDate(de, value), QString::fromUtf8(c.de));
        EXPECT_EQ(formatShortDate(en, value), QString::fromUtf8(c.en));
        EXPECT_EQ(formatShortDate(it, value), QString::fromUtf8(c.it));
    }
    // An invalid value again yields an empty string.
    EXPECT_EQ(formatShortDate(en, QDateTime()), QString());
    // The system's own locale does not enter.
    const QLocale system = QLocale();
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // With French as the process default, the English instance still gives "Aug", so formatting
    // uses the instance's language only.
    EXPECT_EQ(formatShortDate(en, QDateTime(QDate(2026, 8, 20), QTime(1, 0))), QStringLiteral("Aug 20, 2026"));
    QLocale::setDefault(system);
}

// Language lookup walks up the QObject parents to the nearest LocalizationScope and falls back to
// German when none is found.
TEST(LocalizationScope, NearestScopeAndGermanOutsideAnyScope) {
    QObject outside;
    EXPECT_EQ(l10n(&outside).localeName(), QStringLiteral("de"));
    // A null object takes the same German fallback as an object without a scope.
    EXPECT_EQ(l10n(nullptr).localeName(), QStringLiteral("de"));
    // The QObject overloads of the format functions use the language found for that object.
    EXPECT_EQ(formatDate(&outside, QDateTime(QDate(2024, 3, 5), QTime(9, 7))), QStringLiteral("05.03.2024"));

    QObject window;
    QObject page(&window);
    QObject label(&page);
    // The scope is attached to the top object. Label reaches it through page and then window.
    auto* scope = new LocalizationScope(&window, QLocale(QStringLiteral("en_GB")));
    EXPECT_EQ(LocalizationScope::of(&label), scope);
    EXPECT_EQ(l10n(&label).localeName(), QStringLiteral("en"));
    EXPECT_EQ(formatDateTime(&label, QDateTime(QDate(2024, 3, 5), QTime(9, 7))), QStringLiteral("03/05/2024 09:07"));

    QSignalSpy spy(scope, &LocalizationScope::changed);
    // en_US maps to the same language as the current en_GB, so no changed signal is emitted. The
    // signal tracks the language, not the full locale.
    scope->setLocale(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(spy.count(), 0) << "same language";
    scope->setLocale(QLocale(QStringLiteral("it_IT")));
    EXPECT_EQ(spy.count(), 1);
    // The message now comes from the Italian implementation, and 0 takes its zero form.
    EXPECT_EQ(l10n(&label).submodulesUpdated(0), QStringLiteral("Niente da aggiornare"));
    // An unsupported locale does not throw here. The scope falls back to German.
    scope->setLocale(QLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(scope->languageCode(), QStringLiteral("de")) << "unsupported languages fall back to German";

    // A nested scope wins for its part of the tree.
    new LocalizationScope(&page, QLocale(QStringLiteral("en")));
    EXPECT_EQ(l10n(&label).localeName(), QStringLiteral("en"));
    EXPECT_EQ(l10n(&window).localeName(), QStringLiteral("de"));
}

// The build callback runs once when the Watcher is created, which is why shown is German right
// away. It registers the scope's changed signal as a rebuild trigger.
TEST(LocalizationScope, AWatcherRebuildsItsTextsOnALanguageChange) {
    ProviderContainer container;
    QObject window;
    auto* scope = new LocalizationScope(&window, QLocale(QStringLiteral("de")));
    QObject page(&window);
    QString shown;
    new Watcher(container, &page, [&](Watcher& w) {
        w.rebuildOn(LocalizationScope::of(&page), &LocalizationScope::changed);
        shown = l10n(&page).submodulesUpdated(3);
    });
    EXPECT_EQ(shown, QStringLiteral("3 Submodule aktualisiert"));
    // Two changes in a row: only the final language must be shown.
    scope->setLocale(QLocale(QStringLiteral("en")));
    scope->setLocale(QLocale(QStringLiteral("it")));
    // The check comes after processEvents, so it holds whether the rebuild runs at once or is
    // queued. Either way the Italian text must be the one left.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringLiteral("3 sottomoduli aggiornati"));
}

TEST(CatalogueGenerator, RefusesBrokenCataloguesAndAcceptsGoodOnes) {
    // The generator is expected in a bin directory next to the test binary's directory. ASSERT
    // stops the test if it is absent.
    const QString generator = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/zorvik_l10n_gen");
    ASSERT_TRUE(QFile::exists(generator)) << generator.toStdString();
    // An accepted base set: "a" is a plain message, and "b" is a counted message with an int
    // parameter and one and other forms in each language.
    const QByteArray good = R"({"a": {"en": "A", "de": "A", "it": "A"},
        "b": {"params": ["n:int"], "en": {"one": "one", "other": "{n} x"}, "de": {"one": "eins", "other": "{n} y"},
              "it": {"one": "uno", "other": "{n} z"}}})";
    struct Case {
        const char* name;
        std::vector<QByteArray> files;
        const char* error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"good", {good, R"({"c": {"params": ["who"], "en": "“{who}”", "de": "„{who}“", "it": "«{who}»"}})"}, ""},
        {"duplicate across files", {good, R"({"a": {"en": "A", "de": "A", "it": "A"}})"}, "already defined"},
        {"missing language", {R"({"a": {"en": "A", "de": "A"}})"}, "missing it"},
        {"empty text", {R"({"a": {"en": "A", "de": " ", "it": "A"}})"}, "empty text"},
        {"placeholders differ", {R"({"a": {"params": ["x"], "en": "{x}", "de": "x", "it": "{x}"}})"}, "placeholders differ"},
        {"unknown placeholder", {R"({"a": {"en": "{y}", "de": "{y}", "it": "{y}"}})"}, "unknown placeholder"},
        {"unused parameter", {R"({"a": {"params": ["x"], "en": "A", "de": "A", "it": "A"}})"}, "never shown"},
        {"forms differ",
         {R"({"a": {"params": ["n:int"], "en": {"zero": "0", "one": "1", "other": "{n}"},
                    "de": {"one": "1", "other": "{n}"}, "it": {"one": "1", "other": "{n}"}}})"},
         "different forms"},
        {"no other form",
         {R"({"a": {"params": ["n:int"], "en": {"one": "1"}, "de": {"one": "1"}, "it": {"one": "1"}}})"}, "one and other"},
        {"counted without a count", {R"({"a": {"en": {"one": "1", "other": "2"}, "de": {"one": "1", "other": "2"},
                                            "it": {"one": "1", "other": "2"}}})"}, "int parameter"},
        {"malformed", {R"({"a": )"}, "messages0.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The output directory comes first, followed by one path per input file, named
        // messages0.json, messages1.json and so on.
        QStringList args{dir.file(QStringLiteral("out"))};
        for (size_t i = 0; i < c.files.size(); ++i) {
            const QString path = dir.file(QStringLiteral("messages%1.json").arg(i));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.files[i]);
            args.append(path);
        }
        QProcess process;
        process.start(generator, args);
        // The process gets at most 30 seconds. A hang fails the case instead of blocking the test
        // run.
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        // An empty expected error string means the case must be accepted.
        if (*c.error == 0) {
            EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
            QFile header(dir.file(QStringLiteral("out/l10n/app_localizations.h")));
            ASSERT_TRUE(header.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(header.readAll());
            // An "n:int" parameter becomes qint64, while an untyped parameter such as "who"
            // becomes const QString&.
            EXPECT_TRUE(text.contains(QStringLiteral("virtual QString b(qint64 n) const = 0;")));
            EXPECT_TRUE(text.contains(QStringLiteral("virtual QString c(const QString& who) const = 0;")));
        } else {
            EXPECT_NE(process.exitCode(), 0);
            // A refused case must exit nonzero, and stderr must contain the expected phrase. For
            // the malformed case that phrase is the name of the bad file.
            EXPECT_TRUE(errors.contains(QString::fromUtf8(c.error))) << errors.toStdString();
        }
    }
}

// A German quotation opened with „ is closed with “, never with a plain double quote.
TEST(Localizations, GermanQuotationsCloseWithTheGermanMark) {
    // For each „ in a German text, the next “ must follow it, and must come before any straight
    // double quote. "„x“" passes; "„x\"" or an unclosed „ fails.
    for (const auto& entry : AppLocalizations::catalogue()) {
        for (const auto& [language, form, text] : entry.texts) {
            if (language != QStringLiteral("de")) continue;
            qsizetype open = text.indexOf(u'„');
            while (open >= 0) {
                const qsizetype close = text.indexOf(u'“', open + 1);
                const qsizetype plain = text.indexOf(u'"', open + 1);
                EXPECT_TRUE(close > open && (plain < 0 || close < plain))
                    << entry.name.toStdString() << ": " << text.toStdString();
                // Moving on to the next „ after the current one checks every quotation in the
                // text, not just the first.
                open = text.indexOf(u'„', open + 1);
            }
        }
    }
}

// Texts the user reads as sentences: counts of one in the singular, quotes as each
// language sets them, the names of the buttons they point to, one term per thing.
TEST(Localizations, SingularCountsQuotesAndTermsReadRight) {
    struct Case {
        const char* name;
        std::function<QString(const AppLocalizations&)> text;
        QString de, en, it;
    };
    // Both branch-created lambdas capture this name by reference, so the expected texts contain
    // "feature" in each language's quotes.
    const QString feature = QStringLiteral("feature");
    const std::vector<Case> cases = {
        {"one commit of all", [](const AppLocalizations& l) { return l.historyCountOfAll(1); },
         QStringLiteral("1 Commit aller Branches und Tags"), QStringLiteral("1 commit of all branches and tags"),
         QStringLiteral("1 commit di tutti i branch e tag")},
        {"two commits of all", [](const AppLocalizations& l) { return l.historyCountOfAll(2); },
         QStringLiteral("2 Commits aller Branches und Tags"), QStringLiteral("2 commits of all branches and tags"),
         QStringLiteral("2 commit di tutti i branch e tag")},
        {"one commit of the selection", [](const AppLocalizations& l) { return l.historyCountOfSelected(1); },
         QStringLiteral("1 Commit der gewählten Branches und Tags"),
         QStringLiteral("1 commit of the selected branches and tags"),
         QStringLiteral("1 commit dei branch e tag selezionati")},
        {"one repository found", [](const AppLocalizations& l) { return l.localImportFound(1, 1); },
         QStringLiteral("1 Repository gefunden, 1 übernehmbar"), QStringLiteral("1 repository found, 1 can be added"),
         QStringLiteral("1 repository trovato, aggiungibili: 1")},
        {"three repositories found", [](const AppLocalizations& l) { return l.localImportFound(3, 1); },
         QStringLiteral("3 Repositories gefunden, 1 übernehmbar"), QStringLiteral("3 repositories found, 1 can be added"),
         QStringLiteral("3 repository trovati, aggiungibili: 1")},
        {"searching one repository", [](const AppLocalizations& l) { return l.repoListSearchHint(1); },
         QStringLiteral("Suchen in 1 Repository"), QStringLiteral("Search 1 repository"),
         QStringLiteral("Cerca in 1 repository")},
        {"one branch or tag", [](const AppLocalizations& l) { return l.historyRefCount(1); },
         QStringLiteral("1 Branch/Tag"), QStringLiteral("1 branch/tag"), QStringLiteral("1 branch/tag")},
        {"branch created (workspace)", [&](const AppLocalizations& l) { return l.refOpBranchCreated(feature); },
         QStringLiteral("Branch „feature“ angelegt und dorthin gewechselt."),
         QStringLiteral("Created branch “feature” and switched to it."),
         QStringLiteral("Branch «feature» creato e selezionato.")},
        {"branch created (branches page)", [&](const AppLocalizations& l) { return l.branchesCreated(feature); },
         QStringLiteral("Branch „feature“ angelegt und dorthin gewechselt."),
         QStringLiteral("Created branch “feature” and switched to it."),
         QStringLiteral("Branch «feature» creato e selezionato.")},
        {"merged by a pull", [](const AppLocalizations& l) { return l.pullMergeStarted(); },
         QStringLiteral("Zusammengeführt. Bitte prüfen und mit „Merge abschließen“ beenden."),
         QStringLiteral("Merged. Please review and finish with “Finish merge”."),
         QStringLiteral("Unito. Controlla e concludi con «Concludi il merge».")},
        {"confirmation page", [](const AppLocalizations& l) { return l.verifyExplanation(QStringLiteral("a@b.c")); },
         QStringLiteral("Wir haben eine Mail an a@b.c geschickt. Öffne den Link darin und tippe danach hier auf "
                        "„Ich habe bestätigt“."),
         QStringLiteral("We sent an email to a@b.c. Open the link in it, then tap “I have confirmed” here."),
         QStringLiteral("Abbiamo inviato un’e-mail a a@b.c. Apri il link che contiene, poi tocca «Ho confermato» qui.")},
        {"discarding a new entry", [](const AppLocalizations& l) { return l.discardOneUntracked(); },
         QStringLiteral("Diese neue Datei bzw. dieses neue Verzeichnis wird gelöscht."),
         QStringLiteral("This new file or directory is deleted."),
         QStringLiteral("Questo nuovo elemento (file o cartella) viene eliminato.")},
        {"staged chip", [](const AppLocalizations& l) { return l.stageChipStaged(); }, QStringLiteral("Vorgemerkt"),
         QStringLiteral("Staged"), QStringLiteral("In stage")},
    };
    // Each case compares all three languages, and SCOPED_TRACE names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(de), c.de);
        EXPECT_EQ(c.text(en), c.en);
        EXPECT_EQ(c.text(it), c.it);
    }
    // The notice after a merge names the button as it reads, and the staged chip and
    // the list header use one term.
    for (const AppLocalizations* l : {static_cast<const AppLocalizations*>(&de), static_cast<const AppLocalizations*>(&en),
                                      static_cast<const AppLocalizations*>(&it)}) {
        SCOPED_TRACE(l->localeName().toStdString());
        // The merge notice must contain the label of the button it refers to, exactly as that
        // label reads.
        EXPECT_TRUE(l->pullMergeStarted().contains(l->commitFormFinishMerge()));
        // A header for 2 items is the chip's word followed by " (2)", so both places use the same
        // term.
        EXPECT_EQ(l->changesStagedHeader(2), l->stageChipStaged() + QStringLiteral(" (2)"));
        EXPECT_EQ(l->changesNotStagedHeader(2), l->stageChipNotStaged() + QStringLiteral(" (2)"));
    }
}

// A count of one is talked about as one thing: the pronoun that points back to it is
// singular too.
TEST(Localizations, SingularCountsPointBackInTheSingular) {
    // Pairs of counts 1 and more than 1 show that the number, the verb and the back-pointing
    // pronoun all agree.
    struct Case {
        const char* name;
        std::function<QString(const AppLocalizations&, qint64)> text;
        qint64 count;
        QString de, en, it;
    };
    const std::vector<Case> cases = {
        {"one merge conflict", [](const AppLocalizations& l, qint64 n) { return l.mergeBannerConflicts(n); }, 1,
         QStringLiteral("1 Konflikt ist noch ungelöst. Löse ihn, dann kannst du den Merge abschließen."),
         QStringLiteral("1 conflict is still unresolved. Resolve it, then you can finish the merge."),
         QStringLiteral("1 conflitto è ancora irrisolto. Risolvilo, poi potrai concludere il merge.")},
        {"two merge conflicts", [](const AppLocalizations& l, qint64 n) { return l.mergeBannerConflicts(n); }, 2,
         QStringLiteral("2 Konflikte sind noch ungelöst. Löse sie, dann kannst du den Merge abschließen."),
         QStringLiteral("2 conflicts are still unresolved. Resolve them, then you can finish the merge."),
         QStringLiteral("2 conflitti sono ancora irrisolti. Risolvili, poi potrai concludere il merge.")},
        {"one rebase conflict", [](const AppLocalizations& l, qint64 n) { return l.rebaseBannerConflicts(n); }, 1,
         QStringLiteral("Es gibt eine Datei mit Konflikt. Bitte lösen und vormerken, dann fortsetzen."),
         QStringLiteral("There is one file with a conflict. Please resolve and stage it, then continue."),
         QStringLiteral("C’è un file con conflitto. Risolvilo e mettilo in staging, poi continua.")},
        {"three rebase conflicts", [](const AppLocalizations& l, qint64 n) { return l.rebaseBannerConflicts(n); }, 3,
         QStringLiteral("Es gibt 3 Dateien mit Konflikten. Bitte lösen und vormerken, dann fortsetzen."),
         QStringLiteral("There are 3 files with conflicts. Please resolve and stage them, then continue."),
         QStringLiteral("Ci sono 3 file con conflitti. Risolvili e mettili in staging, poi continua.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(de, c.count), c.de);
        EXPECT_EQ(c.text(en, c.count), c.en);
        EXPECT_EQ(c.text(it, c.count), c.it);
    }
    // No English form for one thing points back with a plural pronoun (a form that
    // still shows a number counts something else).
    static const QRegularExpression plural(QStringLiteral("\\b(them|they|these|those)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const auto& entry : AppLocalizations::catalogue()) {
        for (const auto& [language, form, text] : entry.texts) {
            // Only English one forms without "{" are checked, because a form that still shows a
            // placeholder counts something else.
            if (language == QStringLiteral("en") && form == QStringLiteral("one") && !text.contains(u'{')) {
                EXPECT_FALSE(plural.match(text).hasMatch()) << entry.name.toStdString() << ": " << text.toStdString();
            }
        }
    }
}

// German speaks to the user as "du" everywhere: no formal "Sie", "Ihr…" or "Ihnen",
// which would also be ambiguous at the start of a sentence.
TEST(Localizations, GermanNeverSwitchesToTheFormalAddress) {
    // Case-sensitive, so lowercase "sie" (she or they) and "ihr" are allowed. Only the capitalized
    // polite forms are flagged.
    static const QRegularExpression formal(QStringLiteral("\\b(Sie|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihres|Ihnen)\\b"));
    for (const auto& entry : AppLocalizations::catalogue()) {
        for (const auto& [language, form, text] : entry.texts) {
            if (language != QStringLiteral("de")) continue;
            EXPECT_FALSE(formal.match(text).hasMatch()) << entry.name.toStdString() << ": " << text.toStdString();
        }
    }
    // Spot checks that two German texts address the user with du and deine.
    EXPECT_EQ(de.irebaseHint(), QStringLiteral("Die ältesten Commits stehen oben. Die Reihenfolge änderst du durch "
                                               "Ziehen oder mit Alt+↑/↓."));
    EXPECT_EQ(de.pullRebased(), QStringLiteral("Pull: deine Commits wurden auf den Stand des Servers neu aufgesetzt"));
}

// Prose uses the marks of its language: “…” and ’ in English, «…» and ’ in Italian,
// „…“ in German. Straight marks stay only where they are part of something the user
// types as it stands (a command line).
TEST(Localizations, ProseUsesTypographicQuotesAndApostrophes) {
    // Message -> the literal command it carries.
    const std::map<QString, QString> commands = {
        {QStringLiteral("gitErrorRepoNotOwned"), QStringLiteral("git config --global --add safe.directory \"{first}\"")},
    };
    // Counts the texts scanned, so the final check fails if the catalogue loop covered far fewer
    // texts than expected.
    int checked = 0;
    for (const auto& entry : AppLocalizations::catalogue()) {
        for (const auto& [language, form, text] : entry.texts) {
            QString prose = text;
            // Where an entry carries a literal command, the command must be present. All its
            // copies are then removed, so its straight quotes are not judged as prose.
            if (const auto command = commands.find(entry.name); command != commands.end()) {
                ASSERT_TRUE(prose.contains(command->second)) << entry.name.toStdString();
                prose.remove(command->second);
            }
            SCOPED_TRACE(entry.name.toStdString() + " " + language.toStdString() + ": " + text.toStdString());
            // No language may use a straight double quote in prose.
            EXPECT_FALSE(prose.contains(u'"'));
            // A straight apostrophe is tolerated only in German. English and Italian must use ’.
            const bool straightApostrophe = language != QStringLiteral("de") && prose.contains(u'\'');
            EXPECT_FALSE(straightApostrophe);
            // English must not use « or „, and Italian must not use „. German is not restricted
            // here.
            const bool foreignMarks = (language == QStringLiteral("en") && (prose.contains(u'«') || prose.contains(u'„'))) ||
                                      (language == QStringLiteral("it") && prose.contains(u'„'));
            EXPECT_FALSE(foreignMarks);
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(it.historyLatestOfAll(1), QStringLiteral("L’ultimo commit di tutti i branch e tag"));
    EXPECT_EQ(en.hostTrustTitleChanged(), QStringLiteral("The server’s key has changed"));
    EXPECT_EQ(en.branchesDeleteTitle(QStringLiteral("x")), QStringLiteral("Delete branch “x”?"));
    EXPECT_EQ(it.branchesDeleteTitle(QStringLiteral("x")), QStringLiteral("Eliminare il branch «x»?"));
    // The command is copied as it stands, straight quotes included.
    EXPECT_TRUE(en.gitErrorRepoNotOwned(QStringLiteral("/r"), QStringLiteral("u"))
                    .endsWith(QStringLiteral("safe.directory \"/r\"")));
}
