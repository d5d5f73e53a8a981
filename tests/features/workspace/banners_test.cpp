// The merge and rebase banners as real widgets in windows of the three languages:
// their sentences, colours and buttons from their fields alone.

#include "core/theme/app_theme.h"
#include "core/ui/material_icons.h"
#include "core/ui/scheme_colors.h"
#include "features/workspace/merge_banner.h"
#include "features/workspace/rebase_banner.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace zorvik {
namespace {

using namespace test;

// Builds a QString from UTF-8, which the non-ASCII quotes and umlauts below need.
QString s(const char* text) { return QString::fromUtf8(text); }

// Shows `banner` on a page of a window in `language`.
template <typename Banner>
Banner* place(UiWindow& ui, Banner* banner) {
    // The stretch below the banner keeps it at the top of the page.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(banner);
    column->addStretch(1);
    ui.navigator->push(page);
    // Waits until the banner is shown and its first button has text, i.e. the localized texts are
    // applied; "template" is needed because Banner is a dependent type.
    EXPECT_TRUE(waitUntil([&] { return banner->isVisible() && !banner->template findChild<QPushButton*>()->text().isEmpty(); }));
    return banner;
}

QColor expectedBackground(QWidget* banner, bool conflicts) {
    // Picks the theme by whether the banner's palette is dark: error container with conflicts,
    // secondary container otherwise.
    const ColorScheme& scheme = AppTheme::cached(SchemeColors::isDark(banner->palette())).scheme;
    return conflicts ? scheme.errorContainer : scheme.secondaryContainer;
}

struct MergeCase {
    const char* name;
    const char* language;
    int conflicts;
    bool withAbort;
    const char* title;
    const char* text;
    const char* abort;
};

// Lets gtest name a failing parameter by its case name instead of its raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeBannerCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeBannerCases, ShowTheStateOfTheMerge) {
    const MergeCase& c = GetParam();
    UiWindow ui({}, c.language);
    int aborts = 0;
    std::function<void()> onAbort;
    // Without withAbort, onAbort stays empty, and the test expects the abort button to be
    // disabled.
    if (c.withAbort) onAbort = [&] { ++aborts; };
    MergeBanner* banner = place(ui, new MergeBanner(c.conflicts, onAbort));
    EXPECT_EQ(labelText(banner, s("mergeBannerTitle")), s(c.title));
    EXPECT_EQ(banner->text(), s(c.text));
    // Plain text keeps markup in the sentence from being rendered.
    EXPECT_EQ(banner->findChild<QLabel*>(s("mergeBannerText"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->abortButton()->text(), s(c.abort));
    EXPECT_EQ(banner->abortButton()->isEnabled(), c.withAbort);
    EXPECT_EQ(banner->background(), expectedBackground(banner, c.conflicts > 0));
    EXPECT_EQ(banner->findChild<MaterialIconLabel*>()->iconName(), c.conflicts > 0 ? s("warning") : s("merge"));
    // The click is made in every case; on a disabled button it does nothing, so aborts stays 0.
    QTest::mouseClick(banner->abortButton(), Qt::LeftButton);
    EXPECT_EQ(aborts, c.withAbort ? 1 : 0);
}

// Zero conflicts give the clean sentence, one the singular and more the plural, each in the
// language's own quotation marks.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeBannerCases,
    ::testing::Values(
        MergeCase{"clean while busy", "en", 0, false, "Merge in progress",
                  "Merged without conflicts. Check the result and finish the merge with “Finish merge”.", "Abort merge"},
        MergeCase{"one conflict", "en", 1, true, "Merge in progress",
                  "1 conflict is still unresolved. Resolve it, then you can finish the merge.", "Abort merge"},
        MergeCase{"three conflicts", "en", 3, true, "Merge in progress",
                  "3 conflicts are still unresolved. Resolve them, then you can finish the merge.", "Abort merge"},
        MergeCase{"German clean", "de", 0, true, "Merge läuft",
                  "Ohne Konflikte zusammengeführt. Prüfe das Ergebnis und schließe den Merge mit „Merge abschließen“ ab.",
                  "Merge abbrechen"},
        MergeCase{"German two conflicts", "de", 2, true, "Merge läuft",
                  "2 Konflikte sind noch ungelöst. Löse sie, dann kannst du den Merge abschließen.", "Merge abbrechen"},
        MergeCase{"Italian one conflict", "it", 1, true, "Merge in corso",
                  "1 conflitto è ancora irrisolto. Risolvilo, poi potrai concludere il merge.", "Annulla il merge"},
        MergeCase{"Italian four conflicts", "it", 4, false, "Merge in corso",
                  "4 conflitti sono ancora irrisolti. Risolvili, poi potrai concludere il merge.", "Annulla il merge"}));

struct RebaseCase {
    const char* name;
    const char* language;
    // The cases build it from two counts and two names; the first count, the second count and the
    // first name fill the position text.
    RebaseState state;
    int conflicts;
    bool withContinue;
    bool withAbort;
    const char* position;
    const char* hint;
};

void PrintTo(const RebaseCase& c, std::ostream* os) { *os << c.name; }

class RebaseBannerCases : public ::testing::TestWithParam<RebaseCase> {};

TEST_P(RebaseBannerCases, ShowWhereTheRebaseStands) {
    const RebaseCase& c = GetParam();
    UiWindow ui({}, c.language);
    int continues = 0;
    int aborts = 0;
    std::function<void()> onContinue;
    std::function<void()> onAbort;
    if (c.withContinue) onContinue = [&] { ++continues; };
    if (c.withAbort) onAbort = [&] { ++aborts; };
    // An empty onContinue or onAbort is expected to disable that button.
    RebaseBanner* banner = place(ui, new RebaseBanner(c.state, c.conflicts, onContinue, onAbort));
    EXPECT_EQ(banner->position(), s(c.position));
    EXPECT_EQ(banner->hint(), s(c.hint));
    // The position holds branch names, so it must be plain text.
    EXPECT_EQ(banner->findChild<QLabel*>(s("rebaseBannerPosition"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->continueButton()->isEnabled(), c.withContinue);
    EXPECT_EQ(banner->abortButton()->isEnabled(), c.withAbort);
    EXPECT_EQ(banner->background(), expectedBackground(banner, c.conflicts > 0));
    EXPECT_EQ(banner->findChild<MaterialIconLabel*>()->iconName(), c.conflicts > 0 ? s("warning") : s("low_priority"));
    // Both buttons are clicked every time; only the enabled ones may count.
    QTest::mouseClick(banner->continueButton(), Qt::LeftButton);
    QTest::mouseClick(banner->abortButton(), Qt::LeftButton);
    EXPECT_EQ(continues, c.withContinue ? 1 : 0);
    EXPECT_EQ(aborts, c.withAbort ? 1 : 0);
}

// Zero counts give the generic "in progress" position, even without names; without conflicts the
// hint is the "everything resolved" one, whether or not continuing is offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebaseBannerCases,
    ::testing::Values(
        RebaseCase{"stopped with one conflict", "en", {2, 5, s("main"), s("topic")}, 1, false, true,
                   "Commit 2 of 5 onto “main”",
                   "There is one file with a conflict. Please resolve and stage it, then continue."},
        RebaseCase{"three conflicts", "en", {1, 3, s("main"), s("topic")}, 3, false, true, "Commit 1 of 3 onto “main”",
                   "There are 3 files with conflicts. Please resolve and stage them, then continue."},
        RebaseCase{"resolved", "en", {4, 5, s("origin/main"), s("topic")}, 0, true, true,
                   "Commit 4 of 5 onto “origin/main”", "Everything resolved? Then you can go on with the next commit."},
        RebaseCase{"no step counts, busy", "en", {0, 0, s("main"), s("topic")}, 0, false, false,
                   "A rebase is in progress.", "Everything resolved? Then you can go on with the next commit."},
        RebaseCase{"German one conflict", "de", {2, 5, s("main"), s("topic")}, 1, false, true,
                   "Commit 2 von 5 auf „main“", "Es gibt eine Datei mit Konflikt. Bitte lösen und vormerken, dann fortsetzen."},
        RebaseCase{"German two conflicts", "de", {2, 5, s("main"), s("topic")}, 2, false, true,
                   "Commit 2 von 5 auf „main“",
                   "Es gibt 2 Dateien mit Konflikten. Bitte lösen und vormerken, dann fortsetzen."},
        RebaseCase{"Italian one conflict", "it", {2, 5, s("main"), s("topic")}, 1, false, true,
                   "Commit 2 di 5 su «main»", "C’è un file con conflitto. Risolvilo e mettilo in staging, poi continua."},
        RebaseCase{"Italian two conflicts", "it", {3, 5, s("main"), s("topic")}, 2, false, true,
                   "Commit 3 di 5 su «main»",
                   "Ci sono 2 file con conflitti. Risolvili e mettili in staging, poi continua."},
        RebaseCase{"Italian unknown", "it", {0, 0, QString(), QString()}, 0, true, true, "Un rebase è in corso.",
                   "Tutto risolto? Allora puoi passare al commit successivo."}));

}  // namespace
}  // namespace zorvik
