// The sync line: its parts in three languages, which part the branch flag drops, the
// styles of the kinds and the rich text of outside names.
#include "core/ui/scheme_colors.h"
#include "core/ui/sync_line.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTextDocument>
#include <QWidget>

using namespace zorvik;

namespace {

// The three localizations, each compared against its own expected texts.
const AppLocalizationsDe de;
const AppLocalizationsEn en;
const AppLocalizationsIt it;

// Builds a summary with a branch name and the fifth field false; the cases where that field is
// true expect "No commit yet" instead of every other part.
SyncSummary branch(const char* name, std::optional<QString> upstream, int ahead, int behind) {
    return {QString::fromUtf8(name), std::move(upstream), ahead, behind, false};
}

// The text a reader sees in the label's rich text.
QString shownText(const QString& html) {
    // Parsing the HTML turns escaped entities back into literal characters, so the result is what
    // the label shows, not its markup.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

}  // namespace

// Runs syncParts on each summary in English, German and Italian and checks both the part texts and
// their kinds.
TEST(SyncParts, TableInThreeLanguages) {
    using K = SyncPartKind;
    const auto up = std::optional<QString>(QStringLiteral("origin/main"));
    struct Case {
        const char* what;
        SyncSummary summary;
        // Texts separated by "|" and the kinds in order, per language.
        const char *english, *german, *italian;
        std::vector<K> kinds;
    };
    // A summary with the fifth field true shows only "No commit yet", even with a name, an
    // upstream and counts. With no name, "Detached HEAD" ignores the upstream and counts. A zero
    // count gets no part. When both counts are zero and there is an upstream, the summary reads
    // "up to date".
    const Case cases[] = {
        {"no commit yet, even with a branch name", {QStringLiteral("main"), up, 1, 1, true},
         "No commit yet", "Noch kein Commit", "Ancora nessun commit", {K::neutral}},
        {"detached", {std::nullopt, std::nullopt, 0, 0, false},
         "Detached HEAD", "Detached HEAD", "Detached HEAD", {K::warning}},
        {"detached with counts", {std::nullopt, up, 2, 0, false},
         "Detached HEAD", "Detached HEAD", "Detached HEAD", {K::warning}},
        {"no upstream", branch("main", std::nullopt, 0, 0),
         "main|no upstream", "main|kein Upstream", "main|nessun upstream", {K::neutral, K::neutral}},
        {"up to date", branch("main", up, 0, 0),
         "main|up to date", "main|aktuell", "main|aggiornato", {K::neutral, K::neutral}},
        {"ahead and behind", branch("main", up, 2, 3),
         "main|↑ 2 ahead|↓ 3 behind", "main|↑ 2 voraus|↓ 3 zurück", "main|↑ 2 avanti|↓ 3 indietro",
         {K::neutral, K::ahead, K::behind}},
        {"only behind", branch("main", up, 0, 4),
         "main|↓ 4 behind", "main|↓ 4 zurück", "main|↓ 4 indietro", {K::neutral, K::behind}},
        {"only ahead", branch("feature/x", up, 12, 0),
         "feature/x|↑ 12 ahead", "feature/x|↑ 12 voraus", "feature/x|↑ 12 avanti", {K::neutral, K::ahead}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is run in all three languages; the branch name stays untranslated, and
        // "Detached HEAD" is the same text in all three.
        const std::pair<const AppLocalizations*, const char*> languages[] = {
            {&en, c.english}, {&de, c.german}, {&it, c.italian}};
        for (const auto& [l10n, expected] : languages) {
            const QList<SyncPart> parts = syncParts(c.summary, *l10n);
            QStringList texts;
            std::vector<K> kinds;
            for (const SyncPart& p : parts) {
                texts.append(p.text);
                kinds.push_back(p.kind);
            }
            // The parts are joined with "|" so a whole case compares in one check; the locale name
            // in the message shows which language failed.
            EXPECT_EQ(texts.join(QLatin1Char('|')), QString::fromUtf8(expected)) << l10n->localeName().toStdString();
            EXPECT_EQ(kinds, c.kinds) << l10n->localeName().toStdString();
        }
    }
}

// With the flag off only a real branch's name part is dropped. The remaining parts are joined with
// " · ". The "Detached HEAD" and "No commit yet" texts appear whatever the flag.
TEST(SyncLine, BranchFlagDropsOnlyARealBranchPart) {
    const auto up = std::optional<QString>(QStringLiteral("origin/main"));
    struct Case {
        SyncSummary summary;
        bool showBranch;
        const char* expected;
    };
    const Case cases[] = {
        {branch("main", up, 2, 3), true, "main · ↑ 2 ahead · ↓ 3 behind"},
        {branch("main", up, 2, 3), false, "↑ 2 ahead · ↓ 3 behind"},
        {branch("main", up, 0, 4), true, "main · ↓ 4 behind"},
        {branch("main", std::nullopt, 0, 0), false, "no upstream"},
        {branch("main", up, 0, 0), false, "up to date"},
        {{std::nullopt, std::nullopt, 0, 0, false}, false, "Detached HEAD"},
        {{std::nullopt, std::nullopt, 0, 0, false}, true, "Detached HEAD"},
        {{QStringLiteral("main"), std::nullopt, 0, 0, true}, false, "No commit yet"},
        {{std::nullopt, std::nullopt, 0, 0, true}, true, "No commit yet"},
    };
    QWidget window;
    // The scope, owned by the window, sets English for the lines created under it.
    new LocalizationScope(&window, QLocale(QStringLiteral("en")));
    for (const Case& c : cases) {
        // A fresh line is made for each case and deleted after its checks.
        auto* line = new SyncLine(c.summary, c.showBranch, &window);
        EXPECT_EQ(shownText(line->text()), QString::fromUtf8(c.expected)) << c.expected;
        // The tooltip stays the same whatever the summary.
        EXPECT_EQ(line->toolTip(),
                  QStringLiteral("State as of the last fetch. Ahead: not pushed yet. Behind: not fetched yet."));
        delete line;
    }
}

TEST(SyncLine, OutsideNamesShowLiterallyAndKindsCarryTheirColours) {
    QWidget window;
    new LocalizationScope(&window, QLocale(QStringLiteral("en")));
    // Both the branch name and the upstream carry markup and an entity; the shown text must give
    // them back character for character, so the line escapes them, ampersand included.
    const SyncSummary summary = branch("<b>x</b>&amp;", QStringLiteral("origin/<b>x</b>"), 1, 2);
    auto* line = new SyncLine(summary, true, &window);
    EXPECT_EQ(line->textFormat(), Qt::RichText);
    EXPECT_EQ(shownText(line->text()), QStringLiteral("<b>x</b>&amp; · ↑ 1 ahead · ↓ 2 behind"));
    // The raw HTML holds no literal tag, which proves the name was escaped rather than
    // interpreted.
    EXPECT_FALSE(line->text().contains(QStringLiteral("<b>")));

    const QPalette palette = line->palette();
    const QString html = line->text();
    const auto styled = [&](const QColor& color, const QString& text) {
        // Looks for the span style with the given colour, weight 600 and the text directly after
        // it.
        return html.contains(QStringLiteral("color:%1; font-weight:600\">%2<").arg(color.name(), text));
    };
    // Parts that are ahead take the primary colour of the palette, and parts that are behind take
    // the tertiary one.
    EXPECT_TRUE(styled(SchemeColors::primary(palette), QStringLiteral("↑ 1 ahead"))) << html.toStdString();
    EXPECT_TRUE(styled(SchemeColors::tertiary(palette), QStringLiteral("↓ 2 behind"))) << html.toStdString();
    // The branch keeps the base style.
    EXPECT_FALSE(html.contains(QStringLiteral("font-weight:600\">&lt;b&gt;")));

    // The static html builder takes the parts, the separator and a palette; a warning part is
    // expected in the palette's error colour.
    const QString detached = SyncLine::html({{QStringLiteral("Detached HEAD"), SyncPartKind::warning}},
                                            QStringLiteral(" · "), palette);
    EXPECT_TRUE(detached.contains(SchemeColors::error(palette).name())) << detached.toStdString();
}

TEST(SyncLine, FollowsTheLanguageAndTheSummary) {
    QWidget window;
    // The scope pointer is kept so the language can be changed while the line exists.
    auto* scope = new LocalizationScope(&window, QLocale(QStringLiteral("de")));
    auto* line = new SyncLine(branch("main", QStringLiteral("origin/main"), 0, 0), true, &window);
    window.show();
    EXPECT_EQ(shownText(line->text()), QStringLiteral("main · aktuell"));
    // Changing the scope's locale renders the text and the tooltip again in the new language, with
    // no new line made.
    scope->setLocale(QLocale(QStringLiteral("it")));
    EXPECT_EQ(shownText(line->text()), QStringLiteral("main · aggiornato"));
    EXPECT_EQ(line->toolTip(), QStringLiteral("Stato dell’ultimo fetch. Avanti: non ancora inviato con push. "
                                              "Indietro: non ancora scaricato."));
    // A new summary replaces the parts in the language that is current now.
    line->setSummary(branch("dev", QStringLiteral("origin/dev"), 3, 0));
    EXPECT_EQ(shownText(line->text()), QStringLiteral("dev · ↑ 3 avanti"));
}
