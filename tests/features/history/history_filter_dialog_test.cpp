// The filter dialog and the inline filter panel of the history, driven like a user
// in an English window; the refs come from repositories made with the git program.

#include "core/git/libgit2_git_service.h"
#include "features/history/history_filter_dialog.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

// Blocks on the libgit2 service's future for the repository's refs, so the dialog gets the same
// ref list a real load would hand it.
QList<CommitRef> refsOf(const GitRepo& repo) {
    return await(Libgit2GitService().refs(repo.path()));
}

// A repository with two local branches, one remote branch and, when asked, a tag.
GitRepo repositoryWithRefs(bool withTag) {
    // The default branch this fixture creates is expected by the tests as refs/heads/main.
    GitRepo repo;
    // One commit comes first, because branches, the remote ref and the tag below all need a commit
    // to point at.
    repo.commitFile(QStringLiteral("a.txt"), "a\n", QStringLiteral("first"));
    // A second local branch at the same commit, so the "Branches" group holds two rows.
    repo.git({QStringLiteral("branch"), QStringLiteral("feature/long-name")});
    // update-ref writes a remote-tracking ref straight at HEAD without configuring any remote,
    // which gives the "Branches on the server" group its one row.
    repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/main"), QStringLiteral("HEAD")});
    // The tag is optional so that one test can check that the "Tags" heading disappears when there
    // are no tags.
    if (withTag) repo.git({QStringLiteral("tag"), QStringLiteral("v1.0")});
    return repo;
}

// Every field is set so that each test can tell which parts survive Apply, Reset and Cancel. The
// author is padded with blanks to show that the dialog displays it untrimmed and Apply trims it.
// "deleted-since" is a ref that no repository here has; it checks that unknown refs are kept and
// counted.
HistoryFilter sampleFilter() {
    HistoryFilter filter;
    filter.text = QStringLiteral("fix bug");
    filter.author = QStringLiteral("  ada ");
    filter.since = QDate(2024, 1, 2);
    filter.until = QDate(2024, 5, 6);
    filter.hideMerges = true;
    filter.refs = {QStringLiteral("refs/heads/main"), QStringLiteral("refs/heads/deleted-since")};
    return filter;
}

// Ticks a check box where a user would: on its box.
void tick(QCheckBox* box) {
    // The click lands 8 pixels from the left edge at half height, where the indicator is, rather
    // than somewhere on the label text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// The default template argument lets callers that only need geometry or visibility write
// child(parent, name) without naming a widget type.
template <typename W = QWidget>
W* child(QWidget* parent, const QString& name) {
    // findChild searches recursively, so the widget may sit at any depth below parent.
    auto* w = parent->findChild<W*>(name);
    // Throwing here lets the helper return a value. A gtest ASSERT cannot be used in a non-void
    // function, and returning null would crash the test on the next dereference instead of naming
    // the missing widget.
    if (!w) throw std::runtime_error(("missing " + name).toStdString());
    return w;
}

// Answers the open date picker with `day`, or cancels it.
void answerDatePicker(const std::optional<QDate>& day) {
    // The picker is found by class name among open dialogs. The ASSERT below returns only from
    // this helper, not from the calling test.
    auto* picker = qobject_cast<HistoryDatePicker*>(waitForDialog(QStringLiteral("HistoryDatePicker")));
    ASSERT_NE(picker, nullptr);
    if (!day) {
        // Cancel is pressed by object name, which leaves the dialog's stored day untouched.
        click(picker, QStringLiteral("historyDateCancel"));
        return;
    }
    // The day is written into the calendar before Confirm is pressed, because Confirm reads the
    // calendar's selection.
    picker->calendar()->setSelectedDate(*day);
    click(picker, QStringLiteral("historyDateConfirm"));
}

// HistoryFilterDialog::ask returns a future at once. The fixture keeps that future and the dialog
// it opened, so that a test can edit widgets and then resolve the future with one button.
class FilterDialogTest : public ::testing::Test {
protected:
    // A window built with an empty list of provider overrides, so the real services stay in place.
    UiWindow ui{{}};
    // Resolves to the edited filter on Apply and to nullopt on Cancel or dismissal; open()
    // replaces it each time it is called.
    QFuture<std::optional<HistoryFilter>> answer;
    HistoryFilterDialog* dialog = nullptr;

    // Calling open twice in one test is allowed: both answer and dialog are reassigned to the
    // newest dialog.
    void open(const HistoryFilter& filter, const QList<CommitRef>& knownRefs) {
        answer = HistoryFilterDialog::ask(ui.window.get(), filter, knownRefs);
        dialog = qobject_cast<HistoryFilterDialog*>(waitForDialog(QStringLiteral("HistoryFilterDialog")));
        ASSERT_NE(dialog, nullptr);
    }
    // Clicks the named button and then waits for the future, which settles only once the dialog
    // has answered.
    std::optional<HistoryFilter> finish(const QString& button) {
        click(dialog, button);
        return await(answer);
    }
    QString buttonText(const QString& name) { return child<QPushButton>(dialog, name)->text(); }
    // The groups are probed by kind 0 to 3 and only existing labels are collected. An absent group
    // simply drops out, and the headings stay in kind order.
    QStringList groupHeadings() {
        QStringList headings;
        for (int kind = 0; kind < 4; ++kind) {
            if (auto* l = dialog->findChild<QLabel*>(QStringLiteral("historyFilterGroup_%1").arg(kind))) headings << l->text();
        }
        return headings;
    }
};

TEST_F(FilterDialogTest, ShowsTheFilterAndApplyHandsBackTheEditedCopy) {
    const GitRepo repo = repositoryWithRefs(true);
    open(sampleFilter(), refsOf(repo));
    // The field shows the stored author exactly, blanks included; trimming happens only when Apply
    // builds the result.
    EXPECT_EQ(child<QLineEdit>(dialog, "historyFilterAuthor")->text(), QStringLiteral("  ada ")) << "untrimmed";
    // The English window formats days month first, so 2 January 2024 reads 01/02/2024.
    EXPECT_EQ(buttonText("historyFilterSince"), QStringLiteral("From 01/02/2024"));
    EXPECT_EQ(buttonText("historyFilterUntil"), QStringLiteral("Until 05/06/2024"));
    EXPECT_TRUE(child<QToolButton>(dialog, "historyFilterSinceClear")->isVisible());
    EXPECT_EQ(child<QToolButton>(dialog, "historyFilterSinceClear")->toolTip(), QStringLiteral("Remove from date"));
    EXPECT_TRUE(child<QCheckBox>(dialog, "historyFilterHideMerges")->isChecked());
    // The repository has local branches, a remote branch and a tag, so all three group headings
    // appear in that order.
    EXPECT_EQ(groupHeadings(), (QStringList{"Branches", "Branches on the server", "Tags"}));
    EXPECT_TRUE(child<QCheckBox>(dialog, "historyFilterRef:refs/heads/main")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(dialog, "historyFilterRef:refs/tags/v1.0")->isChecked());
    EXPECT_EQ(dialog->findChild<QCheckBox*>("historyFilterRef:refs/heads/deleted-since"), nullptr)
        << "a ref that is not known has no row";
    // The unknown ref is counted all the same.
    EXPECT_EQ(labelText(dialog, "historyFilterRefSummary"), QStringLiteral("Only the commits of 2 selected branches and tags"));

    // Ticking origin/main and unticking main moves the selected count from 2 to 3 and back to 2,
    // so the summary reads the same as before.
    tick(child<QCheckBox>(dialog, "historyFilterRef:refs/remotes/origin/main"));
    tick(child<QCheckBox>(dialog, "historyFilterRef:refs/heads/main"));
    EXPECT_EQ(labelText(dialog, "historyFilterRefSummary"), QStringLiteral("Only the commits of 2 selected branches and tags"));
    tick(child<QCheckBox>(dialog, "historyFilterHideMerges"));

    const std::optional<HistoryFilter> result = finish("historyFilterApply");
    ASSERT_TRUE(result);
    // main is gone and origin/main is added, while deleted-since survives even though it never had
    // a row to untick.
    EXPECT_EQ(result->refs, (QSet<QString>{"refs/remotes/origin/main", "refs/heads/deleted-since"}));
    EXPECT_EQ(result->text, QStringLiteral("fix bug")) << "the search text passes through";
    // Apply trims "  ada " to "ada".
    EXPECT_EQ(result->author, QStringLiteral("ada"));
    EXPECT_EQ(result->since, QDate(2024, 1, 2));
    EXPECT_EQ(result->until, QDate(2024, 5, 6));
    // The tick toggled the preset hideMerges off.
    EXPECT_FALSE(result->hideMerges);
}

TEST_F(FilterDialogTest, ResetClearsEverythingButTheSearchText) {
    const GitRepo repo = repositoryWithRefs(true);
    open(sampleFilter(), refsOf(repo));
    // Reset only rewrites the widgets; the future stays pending until Apply.
    click(dialog, "historyFilterReset");
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
    EXPECT_EQ(buttonText("historyFilterSince"), QStringLiteral("From date"));
    EXPECT_FALSE(child<QToolButton>(dialog, "historyFilterSinceClear")->isVisible());
    EXPECT_EQ(labelText(dialog, "historyFilterRefSummary"),
              QStringLiteral("Branches and tags: all (a selection limits to their commits)"));
    EXPECT_FALSE(child<QCheckBox>(dialog, "historyFilterRef:refs/heads/main")->isChecked());

    const std::optional<HistoryFilter> result = finish("historyFilterApply");
    ASSERT_TRUE(result);
    HistoryFilter expected;
    expected.text = QStringLiteral("fix bug");
    // A default filter plus the text, so Reset also dropped the unknown ref that had no row to
    // untick.
    EXPECT_EQ(*result, expected);
}

TEST_F(FilterDialogTest, CancelAndDismissChangeNothing) {
    open(sampleFilter(), {});
    // The edit is made only to show that Cancel discards it.
    child<QLineEdit>(dialog, "historyFilterAuthor")->setText(QStringLiteral("someone else"));
    EXPECT_EQ(finish("historyFilterCancel"), std::nullopt);

    // The fixture is reused: the second open replaces answer and dialog.
    open(sampleFilter(), {});
    // Closing the window counts as a dismissal and resolves the future like Cancel.
    dialog->close();
    EXPECT_EQ(await(answer), std::nullopt);
}

TEST_F(FilterDialogTest, AuthorOfOnlyBlanksIsReturnedEmpty) {
    open(HistoryFilter{}, {});
    child<QLineEdit>(dialog, "historyFilterAuthor")->setText(QStringLiteral("   "));
    const std::optional<HistoryFilter> result = finish("historyFilterApply");
    ASSERT_TRUE(result);
    // A field of only blanks trims down to an empty author, not to a blank one.
    EXPECT_EQ(result->author, QString());
}

TEST_F(FilterDialogTest, WithoutKnownRefsThereIsNoSummaryAndNoGroup) {
    // As when the dialog opens before the first load has finished.
    open(sampleFilter(), {});
    // With no known refs there is nothing to tick, so neither the summary label nor any group
    // heading is built.
    EXPECT_EQ(dialog->findChild<QLabel*>("historyFilterRefSummary"), nullptr);
    EXPECT_TRUE(groupHeadings().isEmpty());
    const std::optional<HistoryFilter> result = finish("historyFilterApply");
    ASSERT_TRUE(result);
    // The refs from the filter pass through unchanged, because no widget could have edited them.
    EXPECT_EQ(result->refs, sampleFilter().refs) << "the filter's refs stay";
}

TEST_F(FilterDialogTest, RepositoryWithoutTagsHasNoTagsHeading) {
    const GitRepo repo = repositoryWithRefs(false);
    open(HistoryFilter{}, refsOf(repo));
    // Without a tag the "Tags" group is left out entirely rather than shown empty.
    EXPECT_EQ(groupHeadings(), (QStringList{"Branches", "Branches on the server"}));
    EXPECT_EQ(labelText(dialog, "historyFilterRefSummary"),
              QStringLiteral("Branches and tags: all (a selection limits to their commits)"));
}

TEST_F(FilterDialogTest, DatesArePickedAsDaysAndCleared) {
    open(HistoryFilter{}, {});
    click(dialog, "historyFilterSince");
    auto* picker = qobject_cast<HistoryDatePicker*>(waitForDialog(QStringLiteral("HistoryDatePicker")));
    ASSERT_NE(picker, nullptr);
    // With no date set, the picker opens on today.
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate::currentDate()) << "an unset date starts today";
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(1990, 1, 1));
    // The maximum must be tomorrow: it is compared against tomorrow read from the clock here and
    // read once more just below.
    const QDate tomorrowBefore = QDateTime::currentDateTime().addSecs(86400).date();
    EXPECT_GE(picker->calendar()->maximumDate(), tomorrowBefore);
    EXPECT_LE(picker->calendar()->maximumDate(), QDateTime::currentDateTime().addSecs(86400).date());
    answerDatePicker(QDate(2024, 3, 3));
    // The button text changes only after the picker has answered, so the test polls instead of
    // checking at once.
    EXPECT_TRUE(waitUntil([&] { return buttonText("historyFilterSince") == QStringLiteral("From 03/03/2024"); }));
    EXPECT_EQ(buttonText("historyFilterUntil"), QStringLiteral("Until date"));

    // Cancelling the picker keeps the day; the picker opens at it.
    click(dialog, "historyFilterSince");
    picker = qobject_cast<HistoryDatePicker*>(waitForDialog(QStringLiteral("HistoryDatePicker")));
    ASSERT_NE(picker, nullptr);
    // Reopening the picker after a day is set starts the calendar on that day.
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate(2024, 3, 3));
    answerDatePicker(std::nullopt);
    // Waiting for the picker to close ensures the cancel has been handled before the button is
    // read.
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(QStringLiteral("HistoryDatePicker")); }));
    EXPECT_EQ(buttonText("historyFilterSince"), QStringLiteral("From 03/03/2024"));

    // The clear button drops the since date on its own, without opening a picker.
    QTest::mouseClick(child<QToolButton>(dialog, "historyFilterSinceClear"), Qt::LeftButton);
    EXPECT_EQ(buttonText("historyFilterSince"), QStringLiteral("From date"));

    click(dialog, "historyFilterUntil");
    answerDatePicker(QDate(2024, 4, 30));
    EXPECT_TRUE(waitUntil([&] { return buttonText("historyFilterUntil") == QStringLiteral("Until 04/30/2024"); }));
    const std::optional<HistoryFilter> result = finish("historyFilterApply");
    ASSERT_TRUE(result);
    // The cleared since date comes back as nullopt; only until carries a day.
    EXPECT_EQ(result->since, std::nullopt);
    EXPECT_EQ(result->until, QDate(2024, 4, 30));
}

TEST_F(FilterDialogTest, DayChosenAfterTheDialogClosedIsDropped) {
    open(HistoryFilter{}, {});
    click(dialog, "historyFilterSince");
    auto* picker = qobject_cast<HistoryDatePicker*>(waitForDialog(QStringLiteral("HistoryDatePicker")));
    ASSERT_NE(picker, nullptr);
    // QPointer turns null once the dialog object is deleted, which is how the wait below detects
    // that the dialog has closed.
    QPointer<HistoryFilterDialog> gone(dialog);
    // The dialog is rejected while its picker is still open.
    dialog->reject();
    EXPECT_EQ(await(answer), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); })) << "the dialog and its picker close";
    // The picker closes together with its dialog, so no day can be picked for a dialog that no
    // longer exists.
    EXPECT_FALSE(visibleDialog(QStringLiteral("HistoryDatePicker")));
}

// ---- panel ------------------------------------------------------------------------------

struct PanelUnderTest {
    // Collects every filter the panel hands to its callback, in order.
    QList<HistoryFilter> changes;
    // A QPointer, so the destructor's delete does nothing when a test has already deleted the
    // panel, since the pointer is then null.
    QPointer<HistoryFilterPanel> panel;

    // The callback captures this, so the struct must stay where it was built for as long as the
    // panel lives.
    PanelUnderTest(UiWindow& ui, const HistoryFilter& filter) {
        panel = new HistoryFilterPanel(
            filter, [this](const HistoryFilter& f) { changes.append(f); }, ui.window.get());
        panel->show();
    }
    ~PanelUnderTest() { delete panel.data(); }
};

TEST(FilterPanel, EachChangeCallsBackOnceWithACopyOfTheFilter) {
    UiWindow ui{{}};
    HistoryFilter filter = sampleFilter();
    // The since date is removed so that the since button starts in its empty state.
    filter.since.reset();
    PanelUnderTest p(ui, filter);
    HistoryFilterPanel* panel = p.panel;
    EXPECT_EQ(child<QLineEdit>(panel, "historyPanelAuthor")->text(), QStringLiteral("  ada "));
    // The author field has the fixed width the panel declares.
    EXPECT_EQ(child<QLineEdit>(panel, "historyPanelAuthor")->width(), HistoryFilterPanel::authorWidth);
    EXPECT_EQ(child<QPushButton>(panel, "historyPanelSince")->text(), QStringLiteral("From date"));
    EXPECT_FALSE(child<QToolButton>(panel, "historyPanelSinceClear")->isVisible());
    EXPECT_EQ(child<QPushButton>(panel, "historyPanelUntil")->text(), QStringLiteral("Until 05/06/2024"));
    EXPECT_TRUE(child<QPushButton>(panel, "historyPanelNoMerges")->isChecked());

    QTest::mouseClick(child<QPushButton>(panel, "historyPanelNoMerges"), Qt::LeftButton);
    // A single toggle gives exactly one callback.
    ASSERT_EQ(p.changes.size(), 1);
    HistoryFilter expected = filter;
    expected.hideMerges = false;
    EXPECT_EQ(p.changes.last(), expected);

    // The expected filter is rebuilt from the original, not from the previous change: the panel
    // does not keep its own edits until setFilter is called.
    QTest::mouseClick(child<QToolButton>(panel, "historyPanelUntilClear"), Qt::LeftButton);
    ASSERT_EQ(p.changes.size(), 2);
    expected = filter;
    expected.until.reset();
    EXPECT_EQ(p.changes.last(), expected) << "each change starts from the filter the view passed in";

    click(panel, "historyPanelSince");
    answerDatePicker(QDate(2023, 12, 24));
    // The picker answers asynchronously, so the test waits for the third callback.
    ASSERT_TRUE(waitUntil([&] { return p.changes.size() == 3; }));
    EXPECT_EQ(p.changes.last().since, QDate(2023, 12, 24));

    // The view passes the applied filter back; the buttons follow it.
    panel->setFilter(p.changes.last());
    EXPECT_EQ(child<QPushButton>(panel, "historyPanelSince")->text(), QStringLiteral("From 12/24/2023"));
    EXPECT_TRUE(child<QToolButton>(panel, "historyPanelSinceClear")->isVisible());
}

TEST(FilterPanel, AuthorIsAppliedOncePerPauseAndKeepsItsOwnText) {
    UiWindow ui{{}};
    PanelUnderTest p(ui, HistoryFilter{});
    auto* author = child<QLineEdit>(p.panel, "historyPanelAuthor");
    author->setFocus();
    // The keys arrive faster than the pause, so no callback may happen between them.
    QTest::keyClicks(author, QStringLiteral(" grace"));
    ASSERT_TRUE(waitUntil([&] { return !p.changes.isEmpty(); }));
    ASSERT_EQ(p.changes.size(), 1) << "one change after the pause, not one per key";
    // The author comes back untrimmed, with its leading blank kept.
    EXPECT_EQ(p.changes.last().author, QStringLiteral(" grace")) << "untrimmed; the filter trims when used";

    // The view removes the author (its chip); the field keeps what the user typed.
    p.panel->setFilter(HistoryFilter{});
    // setFilter updates the dates and the toggle but leaves the author field showing what the user
    // typed.
    EXPECT_EQ(author->text(), QStringLiteral(" grace"));
}

TEST(FilterPanel, HidingThePanelWithinThePauseAppliesNothing) {
    UiWindow ui{{}};
    // Two panels get the same typing, so the shown one marks when the pause would have ended for
    // both.
    PanelUnderTest hidden(ui, HistoryFilter{});
    PanelUnderTest shown(ui, HistoryFilter{});
    QTest::keyClicks(child<QLineEdit>(hidden.panel, "historyPanelAuthor"), QStringLiteral("ada"));
    QTest::keyClicks(child<QLineEdit>(shown.panel, "historyPanelAuthor"), QStringLiteral("ada"));
    // Deleting through the QPointer also nulls hidden.panel, so its destructor later deletes
    // nothing.
    delete hidden.panel.data();
    // The panel still shown was typed into at the same moment: once it applied, the
    // hidden one would have as well.
    ASSERT_TRUE(waitUntil([&] { return !shown.changes.isEmpty(); }));
    // The deleted panel's pending pause never fired its callback.
    EXPECT_TRUE(hidden.changes.isEmpty());
}

// The inline row wraps where its column is narrow: no field runs under another, in
// any language, with both dates and their clear buttons shown.
TEST(FilterPanel, WrapsWithoutOverlapsInEveryLanguage) {
    HistoryFilter filter = sampleFilter();
    // Both dates are set so that both clear buttons are visible and take space.
    filter.since = QDate(2023, 12, 24);
    filter.until = QDate(2024, 6, 5);
    // Each language brings its own label lengths, which changes where the row has to wrap.
    for (const char* language : {"en", "de", "it"}) {
        UiWindow ui({}, language);
        PanelUnderTest p(ui, filter);
        HistoryFilterPanel* panel = p.panel;
        for (const int width : {260, 420, 560, 1000}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
            // The height comes from heightForWidth, so a wrapped layout gets all the lines it asks
            // for.
            panel->setGeometry(0, 0, width, panel->heightForWidth(width));
            // Processing events lets the layout place the children before their geometry is read.
            QApplication::processEvents();
            // items are the four top-level pieces of the row; the date buttons live inside the two
            // pair widgets and are added separately below.
            const QList<QWidget*> items{child<QLineEdit>(panel, "historyPanelAuthor"),
                                        child<QWidget>(panel, "historyPanelSincePair"),
                                        child<QWidget>(panel, "historyPanelUntilPair"),
                                        child<QPushButton>(panel, "historyPanelNoMerges")};
            QList<QWidget*> controls = items;
            controls << child<QPushButton>(panel, "historyPanelSince") << child<QToolButton>(panel, "historyPanelSinceClear")
                     << child<QPushButton>(panel, "historyPanelUntil") << child<QToolButton>(panel, "historyPanelUntilClear");
            QList<QRect> rects;
            for (QWidget* control : controls) {
                ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
                // Each control is mapped into panel coordinates so that nested buttons and
                // top-level items can be compared with one another.
                const QRect r(control->mapTo(panel, QPoint(0, 0)), control->size());
                EXPECT_TRUE(panel->rect().contains(r)) << control->objectName().toStdString() << " " << r;
                // A control may be narrower than its size hint only when the whole panel is
                // narrower than that hint.
                EXPECT_GE(control->width(), std::min(control->sizeHint().width(), width))
                    << control->objectName().toStdString() << " is not squeezed";
                rects << r;
            }
            for (int a = 0; a < rects.size(); ++a) {
                for (int b = a + 1; b < rects.size(); ++b) {
                    // A pair holds its own buttons.
                    if (controls[b]->parentWidget() == controls[a] || controls[a]->parentWidget() == controls[b]) continue;
                    EXPECT_FALSE(rects[a].intersects(rects[b]))
                        << controls[a]->objectName().toStdString() << " " << rects[a] << " and "
                        << controls[b]->objectName().toStdString() << " " << rects[b];
                }
            }
            for (QWidget* item : items) {
                const int centre = item->geometry().center().y();
                // At 1000 pixels every item sits on one line, with vertical centres within a pixel
                // of the author field's.
                if (width == 1000) EXPECT_NEAR(centre, items.first()->geometry().center().y(), 1) << "one line, centred";
            }
            // At 260 pixels the last item has wrapped below the first.
            if (width == 260) EXPECT_GT(items.last()->y(), items.first()->y()) << "wrapped";
        }
    }
}

}  // namespace
}  // namespace zorvik
