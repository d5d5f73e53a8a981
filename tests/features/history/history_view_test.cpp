// The history view on repositories made with the git program, driven with QTest in
// an English window with the real engine behind it.

#include "core/git/git_service_provider.h"
#include "core/theme/app_theme.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/scheme_colors.h"
#include "core/ui/text_styles.h"
#include "features/history/history_filter_dialog.h"
#include "features/history/history_view.h"
#include "support/async_helpers.h"
#include "support/fast_import.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <map>

namespace zorvik {
namespace {

using namespace test;

// A repository whose main line has `count` commits "change 0" ... (the newest last),
// the newest one's message replaced by `newest` when given.
GitRepo linearRepository(int count, const QString& newest = {}) {
    // FastImport collects commits into one stream and writes them all in a single run, which is
    // faster than one git call per commit.
    GitRepo repo;
    FastImport stream;
    // Holds the mark of the previous commit; 0 means there is none yet, so the first commit has no
    // parents.
    int tip = 0;
    for (int i = 0; i < count; ++i) {
        // Only the last, newest commit takes the custom message, and only when one is given.
        const QString message = i == count - 1 && !newest.isEmpty() ? newest : QStringLiteral("change %1").arg(i);
        // Timestamps one minute apart make time order match creation order: commit 0 is the
        // oldest. Each commit's only parent is the previous tip, which keeps the history linear.
        tip = stream.commit(QStringLiteral("refs/heads/main"), message, 1700000000 + i * 60,
                            tip ? QList<int>{tip} : QList<int>{},
                            {{QStringLiteral("f.txt"), QByteArray::number(i) + '\n'}});
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(stream.run(repo.path()));
    return repo;
}

// Repositories shared by the tests of this file (building them takes the time).
const GitRepo& sharedRepository(int count, const QString& newest = {}) {
    // A static map keyed by count and newest message: each repository is built once per test
    // process and then shared. Tests must not change these repositories; the one that deletes its
    // folder works on a copy.
    static std::map<std::pair<int, QString>, GitRepo> made;
    auto it = made.find({count, newest});
    // On a miss the repository is built and stored, and the iterator to the new entry is used.
    if (it == made.end()) it = made.emplace(std::pair{count, newest}, linearRepository(count, newest)).first;
    return it->second;
}

class HistoryViewTest : public ::testing::Test {
protected:
    UiWindow ui{{}};
    HistoryView* view = nullptr;
    // Records every commit handed to the selection callback of configs that set one.
    QList<CommitNode> selected;

    // Pushing onto the navigator shows the view, and open then waits for the first load before
    // returning.
    HistoryView* open(HistoryViewConfig config) {
        view = new HistoryView(std::move(config));
        ui.navigator->push(view);
        waitLoaded();
        return view;
    }
    HistoryView* open(const QString& path) {
        HistoryViewConfig config;
        // Only the clone path is set; every other config field keeps its default.
        config.storedClonePath = path;
        return open(config);
    }
    void waitLoaded() {
        ASSERT_TRUE(waitUntil([&] { return !view->isLoading(); })) << "the history loads";
    }
    // Types into the search field and waits for the load that the pause starts.
    void search(const QString& text) {
        // The counter is read before typing, because isLoading is still false until the pause
        // starts the load; waiting on isLoading alone could finish before the search had begun.
        const int before = view->loadsStarted();
        auto* field = view->findChild<QLineEdit*>(QStringLiteral("historySearch"));
        // Selecting all first makes the typed text replace whatever the field already held.
        field->selectAll();
        QTest::keyClicks(field, text);
        ASSERT_TRUE(waitUntil([&] { return view->loadsStarted() > before && !view->isLoading(); }));
    }
    QString header() {
        auto* label = view->list() ? view->list()->header() : nullptr;
        // An empty string when the view has no list or no header label to read.
        return label ? label->text() : QString();
    }
    QStringList chipLabels() {
        QStringList labels;
        // Reads the view's active filters directly instead of searching the chip widgets.
        for (const HistoryView::ActiveFilter& entry : view->_activeFilters()) labels << entry.label;
        return labels;
    }
    void clickRemove(const QString& kind) {
        // Each chip's remove button is named by its filter kind, such as author or since.
        auto* button = view->findChild<QToolButton*>(QStringLiteral("historyChipRemove_") + kind);
        ASSERT_NE(button, nullptr) << kind.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // An image of the rows as painted, so that pixel colours can be checked.
    QImage rows() { return view->list()->view()->viewport()->grab().toImage(); }
};

// ---- the count line -----------------------------------------------------------------

struct HeaderCase {
    const char* name;
    int commits;
    // Empty means every commit keeps the "change N" message.
    QString newest;  // message of the newest commit
    QSet<QString> refs;
    QString search;
    QString header;
};

// gtest prints the parameter by this name in test output instead of dumping its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HistoryHeader : public HistoryViewTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HistoryHeader, CountLineSaysWhatIsShown) {
    const HeaderCase& c = GetParam();
    HistoryViewConfig config;
    // Cases with the same commit count and newest message share one repository.
    config.storedClonePath = sharedRepository(c.commits, c.newest).path();
    config.refs = c.refs;
    open(config);
    // Cases without a search check the header of the plain load.
    if (!c.search.isEmpty()) search(c.search);
    EXPECT_EQ(header(), c.header);
}

const QString kTruncated = QStringLiteral(" matches (the search only checks the latest 5000 commits)");

// 301 commits already give "The latest 300", so a page holds 300 commits. In the 5100 case only
// the newest commit holds "needle", and the header adds the truncation note to its single hit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryHeader,
    ::testing::Values(
        HeaderCase{"all of 300", 300, {}, {}, {}, "300 commits of all branches and tags"},
        HeaderCase{"300 of 301", 301, {}, {}, {}, "The latest 300 commits of all branches and tags"},
        HeaderCase{"one commit in the singular", 1, {}, {}, {}, "1 commit of all branches and tags"},
        HeaderCase{"selected refs, all", 5, {}, {"refs/heads/main"}, {}, "5 commits of the selected branches and tags"},
        HeaderCase{"selected refs, more", 301, {}, {"refs/heads/main"}, {},
                   "The latest 300 commits of the selected branches and tags"},
        HeaderCase{"one hit", 5, "needle in here", {}, "needle", "1 match"},
        HeaderCase{"several hits", 5, {}, {}, "change", "5 matches"},
        HeaderCase{"more than 300 hits", 301, {}, {}, "change", "The latest 300" + kTruncated},
        HeaderCase{"a search over more than 5000 commits", 5100, "needle", {}, "needle", "The latest 1" + kTruncated}));

TEST_F(HistoryViewTest, EmptyRepositoryAndSearchWithoutHitsSayNoCommits) {
    GitRepo empty;
    // A freshly made repository with no commits at all.
    open(empty.path());
    ASSERT_NE(view->list(), nullptr);
    EXPECT_EQ(view->list()->header()->text(), QStringLiteral("No commits yet."));

    // The fixture is reused: the second open points view at the new view.
    open(sharedRepository(5).path());
    search(QStringLiteral("nothing-like-this"));
    EXPECT_EQ(header(), QStringLiteral("No commits found."));
}

// ---- rows ---------------------------------------------------------------------------

TEST_F(HistoryViewTest, RowsAreFixedHighAndTheGraphColumnFollowsTheLanes) {
    // Fifteen branches that fork from one base: the newest rows span up to 15 lanes.
    GitRepo repo;
    FastImport stream;
    // Every topic branch forks from this one base commit.
    const int base = stream.commit(QStringLiteral("refs/heads/main"), QStringLiteral("base"), 1700000000, {},
                                   {{QStringLiteral("f.txt"), "0\n"}});
    for (int i = 0; i < 15; ++i) {
        // Two-digit numbers give names such as topic-03; each branch gets a later timestamp and a
        // file of its own.
        stream.commit(QStringLiteral("refs/heads/topic-%1").arg(i, 2, 10, QLatin1Char('0')),
                      QStringLiteral("topic %1").arg(i), 1700000000 + 60 * (i + 1), {base},
                      {{QStringLiteral("t%1.txt").arg(i), "x\n"}});
    }
    ASSERT_TRUE(stream.run(repo.path()));
    open(repo.path());
    HistoryList* list = view->list();
    ASSERT_NE(list, nullptr);
    // 16 rows: the base plus the 15 topic commits.
    ASSERT_EQ(list->graphRows().size(), 16);
    // 200 is the same width GraphPainter::columnWidth(15) gives.
    EXPECT_EQ(list->graphColumnWidth(), 200) << "16 x 12 lanes + 8";
    // Each row is 56 pixels high, so row 3 starts at 3 × 56 = 168.
    EXPECT_EQ(list->view()->visualRect(list->view()->model()->index(0, 0)).height(), 56);
    EXPECT_EQ(list->view()->visualRect(list->view()->model()->index(3, 0)).top(), 3 * 56);

    // A search shows dots in a column of one lane.
    search(QStringLiteral("topic"));
    list = view->list();
    // Search results carry no graph rows, and the column narrows to the 24 pixels of one lane.
    EXPECT_TRUE(list->graphRows().isEmpty());
    EXPECT_EQ(list->graphColumnWidth(), 24);
    const QImage image = rows();
    // The expected dot colour is the theme's outline, picked for a dark or light palette.
    const QColor outline = AppTheme::cached(SchemeColors::isDark(view->palette())).scheme.outline;
    // x 12 is the middle of the 24-pixel column and row × 56 + 28 the middle of a row; only the
    // first three matches are checked.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(image.pixelColor(12, row * 56 + 28), outline) << "dot of row " << row;
}

TEST_F(HistoryViewTest, FiveRefsShowThreeChipsAndTheOthersInTheOverflowTooltip) {
    GitRepo repo;
    // The summary holds markup-like text, an ampersand and a body, to test how the tooltip escapes
    // them.
    repo.commitFile(QStringLiteral("a.txt"), "a\n", QStringLiteral("Fix <b>bold</b> & more\n\nThe body."));
    // Two branches and two tags are all made at the one commit, which then carries five refs:
    // main, b1, b2, t1 and t2.
    for (const char* branch : {"b1", "b2"}) repo.git({QStringLiteral("branch"), QString::fromLatin1(branch)});
    for (const char* tag : {"t1", "t2"}) repo.git({QStringLiteral("tag"), QString::fromLatin1(tag)});
    open(repo.path());
    HistoryList* list = view->list();
    ASSERT_NE(list, nullptr);
    QListView* rowsView = list->view();
    const QRect rect = rowsView->visualRect(rowsView->model()->index(0, 0));
    // layoutRow computes the chip and summary rectangles the painter would use for the first row.
    const CommitRow::Layout layout = list->rowPainter()->layoutRow(rect, list->commits()[0], rowsView->font());
    // Three refs fit as chips; the other two are folded into the "+2" marker.
    ASSERT_EQ(layout.chips.size(), 3);
    EXPECT_EQ(layout.chips[0].second.name, QStringLiteral("main")) << "HEAD first, in the engine's order";
    EXPECT_EQ(layout.overflowText, QStringLiteral("+2"));
    for (const auto& [chipRect, ref] : layout.chips) {
        EXPECT_LE(chipRect.width(), RefChip::maximumWidth);
        // Short names have room: they show whole, without an ellipsis.
        const QFontMetricsF metrics(TextStyles::font(rowsView->font(), RefChip::fontSize, ref.isHead ? QFont::Bold : QFont::Medium));
        // The name elided to the chip's inner width must come back unchanged, which means it shows
        // whole.
        EXPECT_EQ(metrics.elidedText(ref.name, Qt::ElideRight, chipRect.width() - 14), ref.name) << ref.name.toStdString();
    }
    // The last chip ends before 55 percent of the row width past the graph column.
    EXPECT_LT(layout.chips.last().first.right(), rect.left() + list->graphColumnWidth() + rect.width() * 0.55);

    const auto tooltipAt = [&](const QRect& area) {
        // The previous tooltip is hidden first, so that text() reflects only the event sent next.
        QToolTip::hideText();
        // The help event carries both the local centre and its global position, as a real hover
        // would.
        QHelpEvent event(QEvent::ToolTip, area.center(), rowsView->viewport()->mapToGlobal(area.center()));
        QApplication::sendEvent(rowsView->viewport(), &event);
        return QToolTip::text();
    };
    // Converts plain text into the rich text Qt would show for it, escaping markup, so the
    // expected strings match what the view shows.
    const auto plain = [](const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); };
    // The overflow tooltip lists the hidden refs one per line.
    EXPECT_EQ(tooltipAt(layout.overflow), plain(QStringLiteral("t1\nt2")));
    EXPECT_EQ(tooltipAt(layout.chips[1].first), plain(QStringLiteral("b1")));
    // The message is outside text: the tooltip shows it, tags and all, as plain text.
    const QString summaryTip = tooltipAt(layout.summary);
    EXPECT_EQ(summaryTip, plain(QStringLiteral("Fix <b>bold</b> & more\n\nThe body.")));
    // The escaped tag proves the message was never read as markup.
    EXPECT_TRUE(summaryTip.contains(QStringLiteral("&lt;b&gt;")));
}

// ---- loading and filters ------------------------------------------------------------

TEST(HistoryViewLoads, FastTypingAsksTheEngineOnce) {
    // Counts the calls made to the engine, so the test can see how many loads were asked for.
    auto engine = std::make_shared<RecordingGitService>();
    // The provider override makes the view use the recording engine instead of the real one.
    UiWindow ui{{gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(engine))}};
    HistoryViewConfig config;
    config.storedClonePath = sharedRepository(5, QStringLiteral("needle in here")).path();
    auto* view = new HistoryView(config);
    ui.navigator->push(view);
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading(); }));
    // The first load made exactly one history call.
    ASSERT_EQ(engine->calls(QStringLiteral("history")), 1);
    QTest::keyClicks(view->findChild<QLineEdit*>(QStringLiteral("historySearch")), QStringLiteral("needle"));
    // keyClicks returns before the pause ends, so no new call has been made yet.
    EXPECT_EQ(engine->calls(QStringLiteral("history")), 1) << "nothing before the pause";
    ASSERT_TRUE(waitUntil([&] { return engine->calls(QStringLiteral("history")) > 1 && !view->isLoading(); }));
    // All six keys fall within one pause and start one load.
    EXPECT_EQ(engine->calls(QStringLiteral("history")), 2) << "one load for the whole word";
    EXPECT_EQ(view->filter().text, QStringLiteral("needle"));
    EXPECT_EQ(view->list()->header()->text(), QStringLiteral("1 match"));
}

TEST_F(HistoryViewTest, ActiveFiltersBecomeChipsThatRemoveOnlyTheirPart) {
    open(sharedRepository(5).path());
    // A search text is set first, to check that removing chips leaves it alone.
    search(QStringLiteral("change"));
    HistoryFilter filter = view->filter();
    filter.author = QStringLiteral(" Ada ");
    filter.since = QDate(2023, 11, 1);
    filter.until = QDate(2030, 1, 31);
    filter.hideMerges = true;
    filter.refs = {QStringLiteral("refs/remotes/origin/feature/x")};
    // _apply sets the whole filter at once, as the dialog's Apply would.
    view->_apply(filter);
    waitLoaded();
    // Chips come in the order refs, author, since, until, merges; the author chip shows the
    // trimmed name.
    EXPECT_EQ(chipLabels(), (QStringList{"Only origin/feature/x", "Author: Ada", "From 11/01/2023", "Until 01/31/2030",
                                         "No merges"}));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("historyFilterChips"))->isVisible());

    filter.refs = {QStringLiteral("refs/heads/main"), QStringLiteral("refs/tags/v1")};
    view->_apply(filter);
    waitLoaded();
    // With more than one ref the first chip shows their count instead of a name.
    EXPECT_EQ(chipLabels().first(), QStringLiteral("2 branches/tags"));

    const int before = view->loadsStarted();
    clickRemove(QStringLiteral("author"));
    waitLoaded();
    // Removing one chip starts exactly one load.
    EXPECT_EQ(view->loadsStarted(), before + 1);
    EXPECT_EQ(view->filter().author, QString());
    EXPECT_EQ(view->filter().text, QStringLiteral("change")) << "the search text stays";
    EXPECT_EQ(view->findChild<QLineEdit*>(QStringLiteral("historySearch"))->text(), QStringLiteral("change"));
    EXPECT_EQ(view->filter().refs.size(), 2);
    // The remaining chips are removed one after another and the test waits once at the end.
    for (const char* kind : {"refs", "since", "until", "merges"}) clickRemove(QString::fromLatin1(kind));
    waitLoaded();
    EXPECT_TRUE(chipLabels().isEmpty());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("historyFilterChips"))->isVisible());
    // Only the search text is left, so the header counts matches.
    EXPECT_EQ(header(), QStringLiteral("5 matches"));
}

TEST_F(HistoryViewTest, NewRefSetReplacesTheRefsAndNewRevisionReloadsTheSameFilter) {
    const GitRepo& repo = sharedRepository(301);
    HistoryViewConfig config;
    config.storedClonePath = repo.path();
    open(config);
    search(QStringLiteral("change 1"));
    const HistoryFilter searched = view->filter();

    // A new ref set replaces the filter's refs and keeps the rest of the filter.
    config.refs = {QStringLiteral("refs/heads/main")};
    int before = view->loadsStarted();
    view->setConfig(config);
    waitLoaded();
    EXPECT_EQ(view->loadsStarted(), before + 1);
    HistoryFilter expected = searched;
    expected.refs = config.refs;
    EXPECT_EQ(view->filter(), expected);

    // A new revision reloads with the filter unchanged.
    config.revision = 1;
    before = view->loadsStarted();
    view->setConfig(config);
    waitLoaded();
    EXPECT_EQ(view->loadsStarted(), before + 1);
    EXPECT_EQ(view->filter(), expected) << "a reload keeps the filter";

    // The same refs in another set, the same revision: only a redraw.
    config.refs = QSet<QString>{QStringLiteral("refs/heads/main")};
    // The host marks row 1 as selected, and the list follows without reloading.
    config.selectedCommitId = view->list()->commits()[1].id;
    before = view->loadsStarted();
    view->setConfig(config);
    EXPECT_EQ(view->loadsStarted(), before);
    EXPECT_EQ(view->list()->selectedIndex(), 1);
}

TEST_F(HistoryViewTest, FolderThatIsGoneShowsTheErrorAndTryAgainLoadsOnceItIsBack) {
    // A copy, so that deleting its folder leaves the shared repository intact.
    GitRepo repo = sharedRepository(5).copy();
    open(repo.path());
    search(QStringLiteral("change"));
    ASSERT_TRUE(QDir(repo.path()).removeRecursively());
    // The reload runs against the deleted folder and fails.
    view->_reload();
    waitLoaded();
    auto* error = view->findChild<QLabel*>(QStringLiteral("historyErrorText"));
    ASSERT_TRUE(error && error->isVisible());
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The history cannot be read: "))) << error->text().toStdString();
    EXPECT_GT(error->text().size(), QStringLiteral("The history cannot be read: ").size());
    // Plain text, so that a path or message in the error is never read as markup.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("historyRetry"));
    ASSERT_TRUE(retry && retry->isVisible());
    EXPECT_EQ(retry->text(), QStringLiteral("Try again"));
    EXPECT_EQ(view->filter().text, QStringLiteral("change")) << "the filter stays";

    // A repository is made at the same path and gets one new commit, so the search for "change"
    // finds exactly one match.
    GitRepo again(repo.path());
    again.commitFile(QStringLiteral("n.txt"), "n\n", QStringLiteral("change anew"));
    const int before = view->loadsStarted();
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->loadsStarted() > before && !view->isLoading(); }));
    ASSERT_NE(view->list(), nullptr);
    EXPECT_TRUE(view->list()->isVisible());
    EXPECT_EQ(header(), QStringLiteral("1 match"));
}

// ---- selection, keyboard and pointer ------------------------------------------------

struct SelectCase {
    const char* name;
    // The scroll bar value before selecting is this many rows × 56.
    int startRowsDown;  // the list's offset before, in rows
    enum { fromFirstVisible, fromLastFullyVisible } anchor;
    // Added to the anchor row to give the row that is selected.
    int delta;  // the selected row, counted from the anchor
    enum { stays, lastVisible, firstVisible } outcome;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class HistorySelect : public HistoryViewTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(HistorySelect, ScrollsOnlyToBringTheRowIntoView) {
    const SelectCase& c = GetParam();
    HistoryViewConfig config;
    config.storedClonePath = sharedRepository(300).path();
    config.selection = [this](const CommitNode& commit) { selected.append(commit); };
    open(config);
    HistoryList* list = view->list();
    QScrollBar* bar = list->view()->verticalScrollBar();
    const int viewport = list->view()->viewport()->height();
    // The viewport must show more than three rows for the cases to mean anything.
    ASSERT_GT(viewport, 3 * 56);
    bar->setValue(c.startRowsDown * 56);
    ASSERT_EQ(bar->value(), c.startRowsDown * 56);
    // Rows fully shown end where the viewport ends. With 4 rows down and a 400-pixel viewport:
    // (224 + 400) / 56 − 1 = 10, and row 10 spans 560 to 616, inside 224 to 624.
    const int lastFullyVisible = (c.startRowsDown * 56 + viewport) / 56 - 1;
    const int row = (c.anchor == SelectCase::fromFirstVisible ? c.startRowsDown : lastFullyVisible) + c.delta;

    // _select is the path that keys and clicks also take, so it fires the selection callback.
    list->_select(row);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.last().id, list->commits()[row].id);
    switch (c.outcome) {
    case SelectCase::stays: EXPECT_EQ(bar->value(), c.startRowsDown * 56); break;
    // Scrolls just far enough that the row's bottom meets the viewport's bottom.
    case SelectCase::lastVisible: EXPECT_EQ(bar->value(), (row + 1) * 56 - viewport); break;
    // Scrolls so that the row's top meets the viewport's top.
    case SelectCase::firstVisible: EXPECT_EQ(bar->value(), row * 56); break;
    }
}

// Start offsets and deltas stay inside the 300 rows of the shared repository.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistorySelect,
    ::testing::Values(
        SelectCase{"a row inside the viewport", 0, SelectCase::fromFirstVisible, 1, SelectCase::stays},
        SelectCase{"the first visible row", 7, SelectCase::fromFirstVisible, 0, SelectCase::stays},
        SelectCase{"the last fully visible row", 4, SelectCase::fromLastFullyVisible, 0, SelectCase::stays},
        SelectCase{"one past the bottom", 0, SelectCase::fromLastFullyVisible, 1, SelectCase::lastVisible},
        SelectCase{"far below", 10, SelectCase::fromLastFullyVisible, 25, SelectCase::lastVisible},
        SelectCase{"one above the top", 20, SelectCase::fromFirstVisible, -1, SelectCase::firstVisible},
        SelectCase{"far above", 40, SelectCase::fromFirstVisible, -30, SelectCase::firstVisible}));

TEST_F(HistoryViewTest, KeyboardAndPointerReachTheHost) {
    QList<std::pair<QString, QPoint>> menus;
    int fileListFocus = 0;
    HistoryViewConfig config;
    config.storedClonePath = sharedRepository(300).path();
    config.selection = [this](const CommitNode& commit) { selected.append(commit); };
    config.commitMenu = [&](const CommitNode& commit, const QPoint& at) { menus.append({commit.id, at}); };
    config.fileListFocus = [&] { ++fileListFocus; };
    open(config);
    HistoryList* list = view->list();
    QListView* rowsView = list->view();

    // A click selects without scrolling.
    QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, {}, QPoint(200, 56 + 2));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.last().id, list->commits()[1].id);
    EXPECT_EQ(rowsView->verticalScrollBar()->value(), 0);
    // A click hands keyboard focus to the keyboard list, so that arrow keys work next.
    EXPECT_TRUE(list->keyboardList()->hasListFocus()) << "the keyboard list takes the focus";

    // The host marks the selection; the keys select through _select.
    config.selectedCommitId = selected.last().id;
    view->setConfig(config);
    QTest::keyClick(list->keyboardList(), Qt::Key_Down);
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected.last().id, list->commits()[2].id);
    EXPECT_EQ(rowsView->verticalScrollBar()->value(), 0);
    QTest::keyClick(list->keyboardList(), Qt::Key_End);
    ASSERT_EQ(selected.size(), 3);
    EXPECT_EQ(selected.last().id, list->commits().last().id);
    EXPECT_EQ(rowsView->verticalScrollBar()->value(), rowsView->verticalScrollBar()->maximum());
    // End scrolls to the bottom: 300 rows × 56 minus the viewport height.
    EXPECT_EQ(rowsView->verticalScrollBar()->value(), 300 * 56 - rowsView->viewport()->height());
    // Scrolling back to the top leaves the selection as it was.
    rowsView->verticalScrollBar()->setValue(0);

    QTest::keyClick(list->keyboardList(), Qt::Key_Return);
    QTest::keyClick(list->keyboardList(), Qt::Key_Right);
    EXPECT_EQ(fileListFocus, 2) << "Enter and arrow right move to the file list";

    const QPoint at(100, 56 + 10);
    // A separate press and release, as a real secondary click sends them.
    QTest::mousePress(rowsView->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(rowsView->viewport(), Qt::RightButton, {}, at);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0].first, list->commits()[1].id);
    // The menu callback gets the click point in global coordinates.
    EXPECT_EQ(menus[0].second, rowsView->viewport()->mapToGlobal(at));
    EXPECT_EQ(selected.size(), 3) << "a secondary click selects nothing";

    // Ctrl+F anywhere in the view goes to the search field.
    QTest::keyClick(list->keyboardList(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view->findChild<QLineEdit*>(QStringLiteral("historySearch"))->hasFocus());
}

TEST_F(HistoryViewTest, WithoutSelectionCallbackATapOpensTheCommit) {
    open(sharedRepository(5).path());
    QList<QString> opened;
    QObject::connect(view, &HistoryView::commitOpened, view, [&](const CommitNode& commit) { opened.append(commit.id); });
    QListView* rowsView = view->list()->view();
    // Without a selection callback no keyboard list is built.
    EXPECT_EQ(view->list()->keyboardList(), nullptr);
    // y 132 lies inside row 2 (112 to 168).
    QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, {}, QPoint(100, 2 * 56 + 20));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], view->list()->commits()[2].id);
    // Opening a commit selects nothing.
    EXPECT_EQ(view->list()->selectedIndex(), -1) << "nothing is selected";
    QTest::keyClick(rowsView, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], view->list()->commits()[2].id) << "Enter opens the current row";
}

TEST_F(HistoryViewTest, FilterButtonShowsThePanelOrOpensTheDialog) {
    HistoryViewConfig config;
    config.storedClonePath = sharedRepository(5).path();
    // Inline filters make the button toggle an inline panel instead of opening a dialog.
    config.inlineFilters = true;
    open(config);
    auto* button = view->findChild<QToolButton*>(QStringLiteral("historyFilterButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    auto* panel = view->findChild<HistoryFilterPanel*>();
    ASSERT_NE(panel, nullptr);
    // The panel's toggle starts a reload with merges hidden.
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("historyPanelNoMerges")), Qt::LeftButton);
    waitLoaded();
    EXPECT_TRUE(view->filter().hideMerges);
    EXPECT_EQ(chipLabels(), QStringList{"No merges"});
    QTest::mouseClick(button, Qt::LeftButton);
    // The second click removes the panel, so findChild no longer finds it.
    EXPECT_EQ(view->findChild<HistoryFilterPanel*>(), nullptr) << "hidden again";

    // The narrow page's view opens the dialog with the refs of the last load.
    config.inlineFilters = false;
    view->setConfig(config);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* dialog = waitForDialog(QStringLiteral("HistoryFilterDialog"));
    ASSERT_NE(dialog, nullptr);
    // The dialog lists the refs from the view's last load.
    EXPECT_NE(dialog->findChild<QWidget*>(QStringLiteral("historyFilterRef:refs/heads/main")), nullptr);
    // Reset clears every field of the filter except the search text.
    click(dialog, QStringLiteral("historyFilterReset"));
    const int before = view->loadsStarted();
    click(dialog, QStringLiteral("historyFilterApply"));
    ASSERT_TRUE(waitUntil([&] { return view->loadsStarted() > before && !view->isLoading(); }));
    // The search text was empty, so the result equals a default filter.
    EXPECT_EQ(view->filter(), HistoryFilter{});
    EXPECT_EQ(header(), QStringLiteral("5 commits of all branches and tags"));
}

}  // namespace
}  // namespace zorvik
