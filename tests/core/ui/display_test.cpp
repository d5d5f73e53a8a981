// Placeholders, file badges, paths and transfer status.
#include "core/ui/empty_state.h"
#include "core/ui/file_kind_badge.h"
#include "core/ui/material_icons.h"
#include "core/ui/path_text.h"
#include "core/ui/transfer_status.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace zorvik;

namespace {

// Localization tables at namespace scope, built once and shared by every test in this file; the
// label and status functions take one of them to choose the language.
const AppLocalizationsDe de;
const AppLocalizationsEn en;
const AppLocalizationsIt it;

}  // namespace

// The badge letter comes from the kind alone and is the same in every language, while the label
// comes from the localization passed in, so each row checks one letter and three labels.
TEST(FileKindBadge, LettersAndLabelsPerLanguage) {
    struct Case {
        FileChangeKind kind;
        const char *letter, *english, *german, *italian;
    };
    // The strings are UTF-8 literals and are converted with fromUtf8, so labels with umlauts such
    // as "geändert" compare correctly; the conflicted kind uses "!" instead of a letter.
    const Case cases[] = {
        {FileChangeKind::added, "A", "new", "neu", "nuovo"},
        {FileChangeKind::modified, "M", "modified", "geändert", "modificato"},
        {FileChangeKind::deleted, "D", "deleted", "gelöscht", "eliminato"},
        {FileChangeKind::renamed, "R", "renamed", "umbenannt", "rinominato"},
        {FileChangeKind::conflicted, "!", "Conflict", "Konflikt", "Conflitto"},
        {FileChangeKind::untracked, "U", "not tracked yet", "noch nicht verfolgt", "non ancora tracciato"},
    };
    // Every row checks all four results, so a kind missing from one language's table fails on that
    // row.
    for (const Case& c : cases) {
        EXPECT_EQ(FileKindBadge::letter(c.kind), QString::fromUtf8(c.letter));
        EXPECT_EQ(fileKindLabel(en, c.kind), QString::fromUtf8(c.english));
        EXPECT_EQ(fileKindLabel(de, c.kind), QString::fromUtf8(c.german));
        EXPECT_EQ(fileKindLabel(it, c.kind), QString::fromUtf8(c.italian));
    }
}

// The two palettes differ only in Window and Highlight, so the badge tells light from dark through
// one or both of these.
TEST(FileKindBadge, ColoursFollowTheTheme) {
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::Highlight, QColor(0x2F, 0x6F, 0xED));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x12, 0x13, 0x16));
    dark.setColor(QPalette::Highlight, QColor(0xB0, 0xC6, 0xFF));
    // Added uses a fixed green pair that does not depend on the Highlight colour, unlike modified.
    EXPECT_EQ(FileKindBadge::color(FileChangeKind::added, light), QColor(0x2E, 0x7D, 0x32));
    EXPECT_EQ(FileKindBadge::color(FileChangeKind::added, dark), QColor(0x66, 0xBB, 0x6A));
    // Modified returns exactly the palette's Highlight colour in both themes.
    EXPECT_EQ(FileKindBadge::color(FileChangeKind::modified, light), QColor(0x2F, 0x6F, 0xED));
    EXPECT_EQ(FileKindBadge::color(FileChangeKind::modified, dark), QColor(0xB0, 0xC6, 0xFF));
    // In the light theme, deleted and conflicted share one colour.
    EXPECT_EQ(FileKindBadge::color(FileChangeKind::deleted, light),
              FileKindBadge::color(FileChangeKind::conflicted, light));
    // Deleted does not keep a single colour across the two themes.
    EXPECT_NE(FileKindBadge::color(FileChangeKind::deleted, light), FileKindBadge::color(FileChangeKind::deleted, dark));
}

// The badge reads its language from the LocalizationScope on its window and keeps following it
// when the scope's locale changes later.
TEST(FileKindBadge, TooltipInTheLanguageOfTheWindow) {
    QWidget window;
    // The scope is parented to the window, so it is owned and deleted with it; it starts in
    // Italian.
    auto* scope = new LocalizationScope(&window, QLocale(QStringLiteral("it")));
    auto* badge = new FileKindBadge(FileChangeKind::untracked, &window);
    badge->setObjectName(QStringLiteral("badge"));
    window.show();
    // The badge has a fixed 22 by 22 size once shown, whatever its kind.
    EXPECT_EQ(badge->size(), QSize(22, 22));
    // Sends a real ToolTip help event before reading toolTip(), so the tooltip is checked as it is
    // after the badge handles a hover.
    const auto tooltip = [&] {
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), badge->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(badge, &help);
        return badge->toolTip();
    };
    EXPECT_EQ(tooltip(), QStringLiteral("non ancora tracciato"));
    // Both the locale and the kind change before the next tooltip, so the answer must use the new
    // language and the new kind's label.
    scope->setLocale(QLocale(QStringLiteral("en")));
    badge->setKind(FileChangeKind::conflicted);
    EXPECT_EQ(tooltip(), QStringLiteral("Conflict"));

    // The badge is painted in the kind's colour.
    const QImage image = badge->grab().toImage();
    // The expected colour is taken from the badge's own palette, so the theme applied to the
    // window decides it.
    const QColor letterColour = FileKindBadge::color(FileChangeKind::conflicted, badge->palette());
    bool letterFound = false;
    // The scan stops at the first pixel whose rgb() matches exactly, ignoring alpha; anti-aliased
    // edges do not match, but the solid body of the letter does.
    for (int y = 0; y < image.height() && !letterFound; ++y)
        for (int x = 0; x < image.width() && !letterFound; ++x)
            letterFound = image.pixelColor(x, y).rgb() == letterColour.rgb();
    EXPECT_TRUE(letterFound);
}

TEST(TransferStatus, FormatSizeTable) {
    struct Case {
        qint64 bytes;
        const char *english, *german, *italian;
    };
    // 5368709120 bytes is 5 × 1024³, which is 5120 MB, written with no group separator in every
    // language.
    const Case cases[] = {
        {0, "0 KB", "0 KB", "0 KB"},
        {1, "0 KB", "0 KB", "0 KB"},
        {512, "0.5 KB", "0,5 KB", "0,5 KB"},
        {1024, "1 KB", "1 KB", "1 KB"},
        {1536, "1.5 KB", "1,5 KB", "1,5 KB"},
        {1048575, "1024 KB", "1024 KB", "1024 KB"},
        {1048576, "1 MB", "1 MB", "1 MB"},
        {1572864, "1.5 MB", "1,5 MB", "1,5 MB"},
        {5368709120, "5120 MB", "5120 MB", "5120 MB"},  // no thousands separator
    };
    for (const Case& c : cases) {
        // Streaming the byte count names the failing row in the test output.
        EXPECT_EQ(TransferStatus::formatSize(c.bytes, QStringLiteral("en")), QString::fromUtf8(c.english)) << c.bytes;
        EXPECT_EQ(TransferStatus::formatSize(c.bytes, QStringLiteral("de")), QString::fromUtf8(c.german)) << c.bytes;
        EXPECT_EQ(TransferStatus::formatSize(c.bytes, QStringLiteral("it")), QString::fromUtf8(c.italian)) << c.bytes;
    }
}

// statusText shows the received count, the total and the formatted size in the chosen language;
// the fields of GitProgress are, in order, received, total and bytes, as the first case shows.
TEST(TransferStatus, StatusTexts) {
    // 12 received of 340, with 1536 bytes formatted as 1.5 KB.
    const GitProgress receiving{12, 340, 1536};
    EXPECT_EQ(TransferStatus::statusText(en, receiving), QStringLiteral("Receiving objects 12 of 340 (1.5 KB)"));
    EXPECT_EQ(TransferStatus::statusText(de, receiving), QStringLiteral("Empfange Objekte 12 von 340 (1,5 KB)"));
    EXPECT_EQ(TransferStatus::statusText(it, receiving), QStringLiteral("Ricezione oggetti 12 di 340 (1,5 KB)"));
    // A total of 0 counts as unknown: the connecting text appears even though 4096 bytes have
    // arrived, the same as with no progress at all.
    const GitProgress unknownTotal{0, 0, 4096};
    EXPECT_EQ(TransferStatus::statusText(en, unknownTotal), QStringLiteral("Connecting \u2026"));
    EXPECT_EQ(TransferStatus::statusText(de, std::nullopt), QStringLiteral("Verbinde \u2026"));
    EXPECT_EQ(TransferStatus::statusText(it, std::nullopt), QStringLiteral("Connessione \u2026"));
}

// The status widget finds its language through the scope on its ancestor window and its children
// by object name, so these names must stay stable for the lookups below.
TEST(TransferStatus, BarTextAndCancel) {
    QWidget window;
    new LocalizationScope(&window, QLocale(QStringLiteral("de")));
    auto* layout = new QVBoxLayout(&window);
    // Created without a parent and reparented by the layout; it only gets its German locale once
    // it is inside the window.
    auto* status = new TransferStatus;
    layout->addWidget(status);
    window.resize(400, 60);
    window.show();
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("transferProgress"));
    auto* text = window.findChild<QWidget*>(QStringLiteral("transferText"));
    auto* cancel = window.findChild<QToolButton*>(QStringLiteral("transferCancel"));
    // Stops the test if any of the three children is missing, since every check below dereferences
    // them.
    ASSERT_TRUE(bar && text && cancel);

    // No progress yet, and a total of 0: indeterminate.
    EXPECT_EQ(bar->maximum(), 0);
    // The status text is exposed as the accessible name of the text widget.
    EXPECT_EQ(text->accessibleName(), QStringLiteral("Verbinde \u2026"));
    // 5 objects received of an unknown total (0) keeps the bar indeterminate (maximum 0) and the
    // connecting text.
    status->setProgress(GitProgress{5, 0, 100});
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(text->accessibleName(), QStringLiteral("Verbinde \u2026"));

    // 25 of 100 must fill a quarter of the bar, whatever scale the bar's maximum uses; 2 × 1048576
    // bytes is shown as "2 MB".
    status->setProgress(GitProgress{25, 100, 2 * 1048576});
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(double(bar->value()) / bar->maximum(), 0.25);
    EXPECT_EQ(text->accessibleName(), QStringLiteral("Empfange Objekte 25 von 100 (2 MB)"));

    // The cancel button stays hidden until a callback is set, and an empty function hides it
    // again.
    EXPECT_FALSE(cancel->isVisible());
    int cancels = 0;
    status->setOnCancel([&] { ++cancels; });
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Übertragung abbrechen"));
    // A single click calls the callback exactly once.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    status->setOnCancel({});
    EXPECT_FALSE(cancel->isVisible());
}

// folderPart keeps everything up to and including the last slash, and namePart keeps what follows
// it. A path with no slash has an empty folder, and a trailing slash leaves an empty name, so the
// two parts always join back into the path.
TEST(PathText, FolderAndName) {
    EXPECT_EQ(PathText::folderPart(QStringLiteral("docs/guide/intro.md")), QStringLiteral("docs/guide/"));
    EXPECT_EQ(PathText::namePart(QStringLiteral("docs/guide/intro.md")), QStringLiteral("intro.md"));
    EXPECT_EQ(PathText::folderPart(QStringLiteral("README")), QString());
    EXPECT_EQ(PathText::namePart(QStringLiteral("README")), QStringLiteral("README"));
    EXPECT_EQ(PathText::folderPart(QStringLiteral("vendor/lib/")), QStringLiteral("vendor/lib/"));
    EXPECT_EQ(PathText::namePart(QStringLiteral("vendor/lib/")), QString());
}

// shownText reflects the widget's current width, so each resize below changes what is shown.
TEST(PathText, CutWithAnEllipsisWhenNarrow) {
    PathText path(QStringLiteral("docs/guide/intro.md"));
    // At its size hint, the whole path fits uncut.
    path.resize(path.sizeHint());
    EXPECT_EQ(path.shownText(), QStringLiteral("docs/guide/intro.md"));

    // Room for the folders and part of the name: the name is cut.
    const int folderWidth = path.fontMetrics().horizontalAdvance(QStringLiteral("docs/guide/"));
    // 8 pixels short of the hint: the folders still fit and only the name is cut, ending in an
    // ellipsis. The 21 bound allows the 19 characters of the path plus the ellipsis at most.
    path.resize(path.sizeHint().width() - 8, path.height());
    QString shown = path.shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("docs/guide/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
    EXPECT_LT(shown.size(), 21);

    // Not even the folders fit: they are cut and the name is gone.
    path.resize(folderWidth / 2, path.height());
    // At half the folders' width, the text without its ellipsis must be a prefix of the folder
    // part, so no character of the name remains.
    shown = path.shownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(QStringLiteral("docs/guide/").startsWith(shown.chopped(1))) << shown.toStdString();

    // At width 0, only the ellipsis is left.
    path.resize(0, path.height());
    EXPECT_EQ(path.shownText(), QStringLiteral("\u2026"));
}

TEST(PathText, PaintsFoldersSubduedAndTheNameBold) {
    PathText path(QStringLiteral("docs/guide/intro.md"));
    path.resize(path.sizeHint());
    const QImage image = path.grab().toImage();
    const int folderWidth = path.fontMetrics().horizontalAdvance(QStringLiteral("docs/guide/"));
    // Returns the smallest grey value (0 is black) over columns from `from` up to but not
    // including `to`, across every row; it starts at 255, which is white.
    const auto darkest = [&](int from, int to) {
        int best = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = from; x < to; ++x) best = qMin(best, qGray(image.pixel(x, y)));
        return best;
    };
    // The default palette has black window text on a light window: the name is darker.
    EXPECT_LT(darkest(folderWidth + 1, image.width()), darkest(0, folderWidth - 1));
}

// The message label exists only when a message is given, and the button only when both a label and
// a callback are given. Absent parts are not created at all, which is why the test checks
// findChild and not visibility.
TEST(EmptyState, Parts) {
    struct Case {
        const char* what;
        std::optional<QString> message;
        std::optional<QString> actionLabel;
        bool withCallback;
        bool messageShown, buttonShown;
    };
    const Case cases[] = {
        {"title only", std::nullopt, std::nullopt, false, false, false},
        {"message", QStringLiteral("Nothing here"), std::nullopt, false, true, false},
        {"label without callback", std::nullopt, QStringLiteral("Retry"), false, false, false},
        {"callback without label", std::nullopt, std::nullopt, true, false, false},
        {"action", QStringLiteral("Try again"), QStringLiteral("Retry"), true, true, true},
    };
    for (const Case& c : cases) {
        int actions = 0;
        std::function<void()> onAction;
        // An empty std::function stands for "no callback".
        if (c.withCallback) onAction = [&] { ++actions; };
        // The title is passed as markup on purpose: it must appear literally, not rendered as
        // bold.
        EmptyState state(QStringLiteral("inbox"), QStringLiteral("<b>No changes</b>"), c.message, c.actionLabel, onAction);
        state.resize(600, 400);
        state.show();
        auto* title = state.findChild<QLabel*>(QStringLiteral("emptyStateTitle"));
        ASSERT_NE(title, nullptr) << c.what;
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text(), QStringLiteral("<b>No changes</b>"));
        auto* message = state.findChild<QLabel*>(QStringLiteral("emptyStateMessage"));
        EXPECT_EQ(message != nullptr, c.messageShown) << c.what;
        auto* button = state.findChild<QPushButton*>(QStringLiteral("emptyStateAction"));
        EXPECT_EQ(button != nullptr, c.buttonShown) << c.what;
        // The button's text is the given label, and one click runs the callback once.
        if (button) {
            EXPECT_EQ(button->text(), *c.actionLabel);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(actions, 1);
        }
    }
}

// The sixth argument marks the failed variant, which colours the icon differently from the plain
// empty state; the icon is 44 pixels in size.
TEST(EmptyState, IconColourAndWidth) {
    EmptyState failed(QStringLiteral("error_outline"), QStringLiteral("Failed"), std::nullopt, std::nullopt, {}, true);
    EmptyState empty(QStringLiteral("inbox"), QStringLiteral("Empty"));
    auto* failedIcon = failed.findChild<MaterialIconLabel*>(QStringLiteral("emptyStateIcon"));
    auto* emptyIcon = empty.findChild<MaterialIconLabel*>(QStringLiteral("emptyStateIcon"));
    ASSERT_TRUE(failedIcon && emptyIcon);
    EXPECT_EQ(failedIcon->iconSize(), 44);
    EXPECT_NE(failedIcon->color(), emptyIcon->color());

    // A long title wraps inside 420 pixels even in a wide window.
    EmptyState wide(QStringLiteral("inbox"), QString(300, u'x').replace(QStringLiteral("xxxxx"), QStringLiteral("xxxx ")));
    // The title is 300 characters; replacing every "xxxxx" with "xxxx " turns it into 60
    // four-letter words. In a 1200-pixel window, the label must stay at most 420 pixels wide and
    // grow taller than one line.
    wide.resize(1200, 600);
    wide.show();
    // Lets the layout settle before the title's geometry is read.
    QApplication::processEvents();
    auto* title = wide.findChild<QLabel*>(QStringLiteral("emptyStateTitle"));
    EXPECT_LE(title->width(), 420);
    EXPECT_GT(title->height(), title->fontMetrics().height());
}
