// The stash panel and the stashes page on repositories made with the git program,
// driven with QTest in an English window with the real engine (behind a recorder
// that counts and, where a test needs it, holds calls). The cloud is a real one on a
// temporary database with nobody signed in, so only a repository's own identity
// gives an author.

#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/ui/app_bar.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/elided_label.h"
#include "features/refs/stash_panel.h"
#include "features/repositories/repo_providers.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

// Wraps QString::fromUtf8 for the literals in this file.
QString s(const char* text) { return QString::fromUtf8(text); }

// The fixture uses a sandboxed cloud with nobody signed in and a recording git service in place of
// the real one. It also holds a repository with one base commit and a counter of the panel's
// change reports.
class StashPanelTest : public ::testing::Test {
protected:
    CloudSandbox cloud;
    // Members initialize in declaration order, so cloud exists before app and app before ui, which
    // takes app.get(). The wait keeps the cloud's restore from running during a test.
    std::unique_ptr<cloud::CloudApp> app = [this] {
        auto made = cloud.app();
        CloudSandbox::waitUntilRestored(*made);
        return made;
    }();
    std::shared_ptr<RecordingGitService> git = std::make_shared<RecordingGitService>();
    // The overrides make the providers return this app and the recorder.
    UiWindow ui{{cloudAppProvider.overrideWithValue(app.get()), gitServiceProvider.overrideWithValue(git)}};
    GitRepo repo;
    StashPanel* panel = nullptr;
    int changes = 0;

    void SetUp() override {
        // 60000 ms keeps each notice on screen long enough for a test to wait for and read it.
        NoticeOverlay::defaultDurationMs = 60000;
        repo.commitFile(s("a.txt"), "a\n", s("base"));
    }
    // Sets user.name and user.email in the repository. With nobody signed in, this is the panel's
    // only source of an author.
    void withIdentity() {
        repo.git({s("config"), s("user.name"), s("Repo Person")});
        repo.git({s("config"), s("user.email"), s("repo@example.com")});
    }
    // Stashes made by git, the newest last in `messages`.
    void gitStashes(const QStringList& messages) {
        for (const QString& m : messages) {
            repo.write(s("a.txt"), m.toUtf8() + '\n');
            repo.git({s("stash"), s("push"), s("-q"), s("-m"), m});
        }
    }
    // Invalidating first keeps the new panel from reusing a list cached by an earlier panel in the
    // same test. Each call of the callback adds one to changes.
    void open(bool hasChanges) {
        // What git changed since an earlier panel read the list is read afresh.
        ui.container.invalidate(repoStashesProvider);
        panel = new StashPanel(repo.path(), hasChanges, [this] { ++changes; });
        ui.navigator->push(panel);
        waitListed();
    }
    // Waits until the panel shows what git lists.
    void waitListed() {
        ASSERT_TRUE(waitUntil([&] {
            return !panel->isBusy() && panel->findChild<QProgressBar*>(s("stashLoading"))->isHidden() &&
                   panel->entries().size() == stashList().count() &&
                   (panel->entries().isEmpty() || !panel->findChildren<QToolButton*>(s("stashMenu")).isEmpty());
        }));
    }
    // %gs is the reflog subject, for example "On main: older". An empty output gives an empty
    // list, because splitting an empty string would give one empty item.
    QStringList stashList() {
        const QString out = repo.git({s("stash"), s("list"), s("--format=%gs")});
        return out.isEmpty() ? QStringList() : out.split(u'\n');
    }
    // Empty when no notice is shown.
    QString notice() {
        NoticeOverlay* shown = NoticeOverlay::current(ui.window.get());
        return shown ? shown->text() : QString();
    }
    void waitNotice(const QString& text) {
        EXPECT_TRUE(waitUntil([&] { return notice() == text; })) << notice().toStdString();
    }
    // Chooses an entry of a stash row's menu ("Apply", "Apply and delete", "Delete").
    void choose(int row, const QString& label) {
        // Asserting that the menu button is enabled makes a test fail instead of triggering an
        // action the user could not reach.
        const auto menus = panel->findChildren<QToolButton*>(s("stashMenu"));
        ASSERT_LT(row, menus.size());
        ASSERT_TRUE(menus[row]->isEnabled());
        for (QAction* action : menus[row]->menu()->actions()) {
            if (action->text() == label) {
                action->trigger();
                return;
            }
        }
        FAIL() << "no menu entry " << label.toStdString();
    }
    void answerDelete(bool confirm) {
        QDialog* dialog = waitForDialog(s("stashDeleteDialog"));
        ASSERT_NE(dialog, nullptr);
        click(dialog, confirm ? s("stashDeleteDialogConfirm") : s("stashDeleteDialogCancel"));
    }
    QPushButton* createButton() { return panel->findChild<QPushButton*>(s("stashCreate")); }
    QLineEdit* messageField() { return panel->findChild<QLineEdit*>(s("stashMessage")); }
};

struct CreateCase {
    const char* name;
    QString typed;
    bool byEnter;
    // HEAD7 is replaced by the first seven characters of HEAD's hash before the comparison.
    QString listed;  // git's subject of the new stash
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class StashCreate : public StashPanelTest, public ::testing::WithParamInterface<CreateCase> {};

// The change covers a tracked file and an untracked one. The empty porcelain status afterwards
// shows that both went into the stash.
TEST_P(StashCreate, StashesTheChangesWithTheTypedMessage) {
    const CreateCase& c = GetParam();
    withIdentity();
    repo.write(s("a.txt"), "changed\n");
    repo.write(s("new.txt"), "untracked\n");
    open(true);
    QTest::keyClicks(messageField(), c.typed);
    if (c.byEnter) {
        QTest::keyClick(messageField(), Qt::Key_Return);
    } else {
        QTest::mouseClick(createButton(), Qt::LeftButton);
    }
    waitNotice(s("Stash created"));
    waitListed();
    const QString head = repo.head().left(7);
    EXPECT_EQ(stashList(), QStringList{QString(c.listed).replace(s("HEAD7"), head)});
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
    EXPECT_EQ(messageField()->text(), QString());
    EXPECT_EQ(changes, 1);
    // The label breaks its text to the width it has; what it holds is the whole message.
    EXPECT_EQ(panel->findChildren<ElidedLabel*>(s("stashTitle")).value(0)->fullText(),
              QString(c.listed).replace(s("HEAD7"), head));
}

// A message becomes "On main: message" after trimming. A blank message or none lets git write its
// default subject with the short hash and the subject of the last commit, "base".
INSTANTIATE_TEST_SUITE_P(
    Cases, StashCreate,
    ::testing::Values(CreateCase{"a message", s("work in progress"), false, s("On main: work in progress")},
                      CreateCase{"a message trimmed, by Enter", s("  spaced  "), true, s("On main: spaced")},
                      CreateCase{"a blank message", s("   "), false, s("WIP on main: HEAD7 base")},
                      CreateCase{"no message", QString(), true, s("WIP on main: HEAD7 base")}));

// Without an identity the panel asks for it once, pushes no stash and shows no notice. It keeps
// the typed text and leaves the button enabled.
TEST_F(StashPanelTest, WithoutAuthorCreatingDoesNothing) {
    repo.write(s("a.txt"), "changed\n");
    open(true);
    QTest::keyClicks(messageField(), s("kept"));
    QTest::mouseClick(createButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return git->calls(s("localIdentity")) == 1 && !panel->isBusy(); }));
    // Pumps after the wait so that a push arriving late would still be counted.
    pump(50);
    EXPECT_EQ(git->calls(s("stashPush")), 0);
    EXPECT_EQ(stashList(), QStringList());
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(messageField()->text(), s("kept"));
    EXPECT_TRUE(createButton()->isEnabled());
}

// The first click makes the panel busy and disables the button before the click returns. The
// second click and the Enter arrive while it is busy, so stashPush runs once.
TEST_F(StashPanelTest, TwoQuickPressesMakeOneStash) {
    withIdentity();
    repo.write(s("a.txt"), "changed\n");
    open(true);
    QTest::mouseClick(createButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->isBusy());
    EXPECT_FALSE(createButton()->isEnabled());
    QTest::mouseClick(createButton(), Qt::LeftButton);
    QTest::keyClick(messageField(), Qt::Key_Return);
    waitNotice(s("Stash created"));
    waitListed();
    EXPECT_EQ(git->calls(s("stashPush")), 1);
    EXPECT_EQ(stashList().size(), 1);
}

// Without changes, creating is off, Enter does nothing and no identity is asked for. The stash
// menus still work and the subtitle shows the ref name. setHasChanges turns creating on without
// reopening the panel.
TEST_F(StashPanelTest, WithoutChangesOnlyCreatingIsOff) {
    withIdentity();
    gitStashes({s("one")});
    open(false);
    EXPECT_FALSE(createButton()->isEnabled());
    QTest::keyClicks(messageField(), s("x"));
    QTest::keyClick(messageField(), Qt::Key_Return);
    pump(50);
    EXPECT_EQ(git->calls(s("stashPush")), 0);
    EXPECT_EQ(git->calls(s("localIdentity")), 0);
    EXPECT_TRUE(panel->findChildren<QToolButton*>(s("stashMenu")).value(0)->isEnabled());
    EXPECT_EQ(panel->findChild<QLabel*>(s("stashSubtitle"))->text(), s("stash@{0}"));
    panel->setHasChanges(true);
    EXPECT_TRUE(createButton()->isEnabled());
}

TEST_F(StashPanelTest, NoStashesSaysSo) {
    open(true);
    auto* state = panel->findChild<QLabel*>(s("stashState"));
    EXPECT_TRUE(state->isVisible());
    EXPECT_EQ(state->text(), s("No stashes"));
}

// This panel is built without a change callback. The failed list read shows as "Error: …" while
// creating stays enabled.
TEST_F(StashPanelTest, UnreadableListSaysWhyAndCreatingStaysPossible) {
    TempDir notARepository;
    panel = new StashPanel(notARepository.path(), true);
    ui.navigator->push(panel);
    auto* state = panel->findChild<QLabel*>(s("stashState"));
    ASSERT_TRUE(waitUntil([&] { return state->isVisible(); }));
    EXPECT_TRUE(state->text().startsWith(s("Error: "))) << state->text().toStdString();
    EXPECT_TRUE(createButton()->isEnabled());
}

TEST_F(StashPanelTest, LongMessagesShowTwoLines) {
    // The repeated text ends in a space. The stash is made with the trimmed text, so the title is
    // compared against the trimmed message.
    const QString message = s("On main: ") + QString(s("a long stash message ")).repeated(12);
    gitStashes({QString(s("a long stash message ")).repeated(12).trimmed()});
    // At a width of 420 the title needs more than two lines. It is cut to two, the second ending
    // in the ellipsis character, and the full text stays in fullText and the tooltip.
    ui.window->resize(420, 600);
    open(false);
    auto* title = panel->findChild<ElidedLabel*>(s("stashTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->fullText(), message.trimmed());
    EXPECT_TRUE(title->isElided());
    EXPECT_EQ(title->text().count(u'\n'), 1);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    EXPECT_LE(title->width(), panel->width());
    EXPECT_TRUE(title->toolTip().contains(s("a long stash message")));
}

// Row 1 is the older stash, because git lists the newest first.
struct ActionCase {
    const char* name;
    QString entry;      // menu entry on the second row (stash@{1}, "older")
    int answer;         // delete dialog: -1 none, 0 cancel, 1 delete
    QString notice;     // empty: none
    QStringList left;   // git's stash list afterwards
    QByteArray file;    // a.txt afterwards
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class StashActionTest : public StashPanelTest, public ::testing::WithParamInterface<ActionCase> {};

// After stashing, the worktree is clean, so the panel opens without changes. A case without a
// notice pumps and then checks that nothing was reported.
TEST_P(StashActionTest, ActsOnTheChosenStash) {
    const ActionCase& c = GetParam();
    gitStashes({s("older"), s("newer")});
    open(false);
    choose(1, c.entry);
    if (c.answer >= 0) answerDelete(c.answer == 1);
    if (c.notice.isEmpty()) {
        pump(100);
        EXPECT_EQ(notice(), QString());
        EXPECT_EQ(changes, 0);
    } else {
        waitNotice(c.notice);
        EXPECT_EQ(changes, 1);
    }
    waitListed();
    EXPECT_EQ(stashList(), c.left);
    EXPECT_EQ(repo.read(s("a.txt")), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StashActionTest,
    ::testing::Values(
        ActionCase{"apply", s("Apply"), -1, s("Stash applied"), {s("On main: newer"), s("On main: older")}, "older\n"},
        ActionCase{"apply and delete", s("Apply and delete"), -1, s("Stash applied and deleted"), {s("On main: newer")},
                   "older\n"},
        ActionCase{"delete, cancelled", s("Delete"), 0, QString(), {s("On main: newer"), s("On main: older")}, "a\n"},
        ActionCase{"delete", s("Delete"), 1, s("Stash deleted"), {s("On main: newer")}, "a\n"}));

// A stash whose changes conflict with a later commit: git's own pop leaves the
// conflicts and keeps the stash, and the panel says that it was kept.
TEST_F(StashPanelTest, ApplyAndDeleteWithConflictsKeepsTheStashAndSaysSo) {
    gitStashes({s("stashed")});
    repo.commitFile(s("a.txt"), "committed\n", s("conflicting"));
    // A copy of the repository runs git's own stash pop. This proves the pop fails here and gives
    // the state the panel must match.
    const GitRepo oracle = repo.copy();
    EXPECT_NE(oracle.tryGit({s("stash"), s("pop")}).exitCode, 0);
    open(false);
    choose(0, s("Apply and delete"));
    waitNotice(s("Stash applied with conflicts and kept"));
    waitListed();
    EXPECT_EQ(stashList(), QStringList{s("On main: stashed")});
    EXPECT_EQ(panel->entries().size(), 1);
    // The worktree status and the stash list must match the copy after its failed pop.
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), oracle.git({s("status"), s("--porcelain")}));
    EXPECT_EQ(repo.git({s("stash"), s("list")}), oracle.git({s("stash"), s("list")}));
    EXPECT_EQ(changes, 1);
}

// Another program changes the stashes while the panel shows them: the action is
// refused with the missing-stash text, nothing else changes, and the list reloads.
TEST_F(StashPanelTest, StashChangedMeanwhileIsRefused) {
    struct Case {
        const char* name;
        QString entry;
        bool confirm;
        std::function<void()> meanwhile;
        QStringList left;
    };
    // In the second case a stash pushed between choosing and confirming makes stash@{1} name
    // "newer" instead of "older". Refusing leaves all three stashes.
    const std::vector<Case> cases{
        {"git dropped it before apply and delete", s("Apply and delete"), false,
         [&] { repo.git({s("stash"), s("drop"), s("-q"), s("stash@{1}")}); }, {s("On main: newer")}},
        {"git pushed another before delete", s("Delete"), true, [&] { gitStashes({s("third")}); },
         {s("On main: third"), s("On main: newer"), s("On main: older")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stashes at the start of each round so every case starts from older and newer
        // alone. Each round pops its panel at the end.
        repo.git({s("stash"), s("clear")});
        gitStashes({s("older"), s("newer")});
        changes = 0;
        open(false);
        if (c.confirm) {
            choose(1, c.entry);
            ASSERT_NE(waitForDialog(s("stashDeleteDialog")), nullptr);
            c.meanwhile();
            answerDelete(true);
        } else {
            c.meanwhile();
            choose(1, c.entry);
        }
        waitNotice(s("Error: This stash no longer exists."));
        waitListed();
        EXPECT_EQ(stashList(), c.left);
        EXPECT_EQ(panel->entries().size(), c.left.size());
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a\n"));
        EXPECT_EQ(changes, 1);
        ui.navigator->pop();
    }
}

// hold parks the stashApply call in the recorder. Every control stays off while the call is
// parked, and release lets it finish.
TEST_F(StashPanelTest, BusyDisablesEveryControlUntilTheOperationEnds) {
    gitStashes({s("one")});
    open(true);
    git->hold(s("stashApply"));
    choose(0, s("Apply"));
    ASSERT_TRUE(waitUntil([&] { return git->parked(s("stashApply")) == 1; }));
    EXPECT_TRUE(panel->isBusy());
    EXPECT_FALSE(messageField()->isEnabled());
    EXPECT_FALSE(createButton()->isEnabled());
    EXPECT_FALSE(panel->findChild<QToolButton*>(s("stashMenu"))->isEnabled());
    git->release(s("stashApply"));
    waitNotice(s("Stash applied"));
    ASSERT_TRUE(waitUntil([&] { return !panel->isBusy(); }));
    EXPECT_TRUE(messageField()->isEnabled());
    EXPECT_TRUE(createButton()->isEnabled());
}

// The panel leaves the navigator while the apply is parked. After release the notice still
// appears, the callback still runs and a.txt holds the stashed text.
TEST_F(StashPanelTest, OperationEndingAfterThePanelWentStillReports) {
    gitStashes({s("one")});
    open(false);
    git->hold(s("stashApply"));
    choose(0, s("Apply"));
    ASSERT_TRUE(waitUntil([&] { return git->parked(s("stashApply")) == 1; }));
    ui.navigator->pop();
    git->release(s("stashApply"));
    waitNotice(s("Stash applied"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("one\n"));
}

// ---- the page ---------------------------------------------------------------------

class StashesPageTest : public StashPanelTest {
protected:
    // The page builds its own panel; openPage reads it back, so the StashPanelTest helpers work on
    // the page.
    StashesPage* page = nullptr;
    void openPage() {
        page = new StashesPage(repo.path());
        ui.navigator->push(page);
        panel = page->panel();
    }
};

// The page allows creating only when the status shows changes, untracked files included. Each
// round resets the call counts and invalidates the status, so the status is read afresh.
// Afterwards clean -fdq and checkout -- . restore the worktree.
TEST_F(StashesPageTest, ChangesFollowTheStatus) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> prepare;
        bool canCreate;
    };
    const std::vector<Case> cases{
        {"clean", [](const GitRepo&) {}, false},
        {"only untracked files", [](const GitRepo& r) { r.write(s("new.txt"), "n\n"); }, true},
        {"a modified file", [](const GitRepo& r) { r.write(s("a.txt"), "m\n"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        git->resetCounts();
        c.prepare(repo);
        ui.container.invalidate(repoStatusProvider);
        openPage();
        ASSERT_TRUE(waitUntil([&] { return git->calls(s("status")) >= 1; }));
        pump(50);
        ASSERT_TRUE(waitUntil([&] { return createButton()->isEnabled() == c.canCreate; }));
        EXPECT_EQ(page->findChild<AppBar*>()->title(), s("Stashes"));
        ui.navigator->pop();
        repo.git({s("clean"), s("-fdq")});
        repo.git({s("checkout"), s("-q"), s("--"), s(".")});
    }
}

// While the status call is parked, creating stays off. The untracked file turns it on once the
// status arrives.
TEST_F(StashesPageTest, CreatingWaitsForTheStatus) {
    repo.write(s("new.txt"), "n\n");
    git->hold(s("status"));
    openPage();
    ASSERT_TRUE(waitUntil([&] { return git->parked(s("status")) == 1; }));
    EXPECT_FALSE(createButton()->isEnabled());
    git->release(s("status"));
    EXPECT_TRUE(waitUntil([&] { return createButton()->isEnabled(); }));
}

}  // namespace
}  // namespace zorvik
