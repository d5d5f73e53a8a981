// The change lists, the diff column and the stash row on a real workspace page over
// repositories made with the git program; every action is followed by git's own
// porcelain status.

#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/storage/local_settings.h"
#include "core/ui/adaptive_actions.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/painted_button_key.h"
#include "features/auth/auth_providers.h"
#include "features/messages/message_log.h"
#include "features/diff/diff_page.h"
#include "features/diff/diff_view.h"
#include "features/diff/stage_chip.h"
#include "features/repositories/repo_entry.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/diff_pane.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

// Drives a real repository-detail page through its change lists, diff column and stash action.
// Each test builds a fresh repository with the git program, acts on the page, and then checks
// git's own status. ChangesPage connects the page to a signed-in cloud fixture, a temporary
// settings folder and a recording git service, and pushes it onto the navigator. It clicks rows
// and header buttons at the rectangles that the view and its delegate report. gitStatus turns
// porcelain v2 output into sorted "XY path" rows, while caughtUp waits until the page holds as
// many rows as git reports. Pages 1000 wide or more use the wide list in commit mode; narrower
// pages use the narrow list, where a tap opens a diff page.
QString s(const char* text) { return QString::fromUtf8(text); }

// git's status of the repository, read while the page may be writing its index. A
// plain `git status` takes index.lock for a moment to store what it refreshed, and
// a stage or unstage of the page that meets that lock fails as git's own would:
// polling like that would make the page's operations fail now and then. The read
// here takes no lock.
QString porcelainV2(const GitRepo& repo) {
    // With --no-renames git emits no "2" rename lines, whose field layout differs from the
    // ordinary "1" lines that statusLines and gitStatus parse.
    return repo.git({s("--no-optional-locks"), s("status"), s("--porcelain=v2"), s("--no-renames")});
}

// The page on a repository, wide, in commit mode.
struct ChangesPage {
    SignedInCloud cloud;
    TempDir settingsFolder;
    // The settings folder resolves at once to the temporary folder. settingsFolder must stay
    // declared above this member, because members are initialised in declaration order and the
    // lambda reads its path.
    std::shared_ptr<LocalSettings> settings =
        std::make_shared<LocalSettings>([folder = settingsFolder.path()] { return readyFuture(folder); });
    // Shared with the git service provider, so tests can count the calls the page made, as the
    // double-click test does for "discard".
    std::shared_ptr<RecordingGitService> git = std::make_shared<RecordingGitService>();
    std::unique_ptr<UiWindow> ui;
    RepoDetailPage* page = nullptr;

    explicit ChangesPage(const GitRepo& repo, int width = 1280) {
        // A process-wide static: notices on this page and on every later page in the same run last
        // 60000 ms.
        NoticeOverlay::defaultDurationMs = 60000;
        ui = std::make_unique<UiWindow>(std::vector<Override>{
            cloudAppProvider.overrideWithValue(cloud.app.get()),
            gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git)),
            localSettingsProvider.overrideWithValue(settings)});
        ui->container.watch(authStateProvider, ui->window.get(), [](const auto&) {});
        // Window and navigator get the same size. The width decides which list the tests meet:
        // 1280 gives the wide list, while 640 and 700 give the narrow one.
        ui->window->resize(width, 760);
        ui->navigator->resize(width, 760);
        const QString url = s("https://example.com/team/app.git");
        // The entry's id and provider are both derived from the URL.
        page = new RepoDetailPage(RepoEntry(RepoEntry::idFor(url), s("app"), url, RepoEntry::providerOf(url),
                                            std::nullopt, std::nullopt),
                                  repo.path());
        ui->navigator->push(page);
        // Waits for the page state and its first loaded status; a timeout is recorded as a
        // failure, but construction goes on.
        EXPECT_TRUE(waitUntil([&] { return page->state() && page->state()->status(); }));
        // Only wide pages are switched to commit mode; narrow ones keep the mode they open in.
        if (width >= 1000) state()._switchMode(WorkMode::commit);
        settle();
    }
    RepoDetailPageState& state() const { return *page->state(); }
    void settle() {
        // The result of waitUntil is ignored, so settle returns after 60000 ms even if the page is
        // still busy.
        waitUntil([&] { return !state().busy; }, 60000);
        pump(30);
    }
    // Waits until the page shows the status that git reports now.
    bool caughtUp(const GitRepo& repo) {
        // Git is read once, before the wait, so changes made to the repository afterwards are not
        // part of the target.
        const QString expected = porcelainV2(repo);
        return waitUntil([&] {
            const RepoStatus* status = state().status();
            if (!status || state().busy) return false;
            // Only the number of rows is compared, not paths or states. For example, kBefore's six
            // status lines give 7 rows, because MM both.txt shows once staged and once not.
            return int(status->changes.size()) == statusLines(expected);
        }, 30000);
    }
    static int statusLines(const QString& porcelain) {
        int n = 0;
        for (const QString& line : porcelain.split(u'\n', Qt::SkipEmptyParts)) {
            // An ordinary porcelain v2 line reads "1 XY ...", with X at index 2 and Y at index 3.
            // When neither is '.', the file has both staged and unstaged changes and gets two
            // rows; "?" and "u" lines count once.
            const bool both = line.startsWith(u'1') && line[2] != u'.' && line[3] != u'.';
            n += both ? 2 : 1;
        }
        return n;
    }
    // Uses the wide list when it exists, otherwise the narrow one.
    ChangeLists* lists() const { return state()._wideList ? state()._wideList.data() : state()._narrowList.data(); }
    ChangeListView* view() const { return lists()->view(); }
    QRect rowRect(const QString& path, bool staged) const {
        // The lookup key always carries kind modified, whatever the file's real change. A path
        // with no row yields an empty QRect.
        const int row = lists()->model()->rowOf(FileChange{path, FileChangeKind::modified, staged});
        return row < 0 ? QRect() : view()->visualRect(lists()->model()->index(row));
    }
    const ChangeListDelegate* delegate() const { return static_cast<const ChangeListDelegate*>(view()->itemDelegate()); }
    void clickAt(const QPoint& at) { QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at); }
    void clickHeader(bool staged, int which) {
        // The first row of a section is its header; zoneRows gives -1 once the section is gone.
        // Index `which` follows the header's action order: in the unstaged section 0 is "Stage
        // all" and 1 is "Discard all".
        const int row = lists()->model()->zoneRows(staged).first;
        QStringList labels;
        for (const auto& a : view()->headerActions(row)) labels << a.label;
        clickAt(delegate()
                    ->headerActionRects(view()->visualRect(lists()->model()->index(row)), labels, view()->headerKeepFree(row))[which]
                    .center());
    }
    void key(int k) {
        // Focus is set first so the key reaches the keyboard list even after a mouse click landed
        // on the viewport.
        lists()->keyboardList()->setFocus();
        QTest::keyClick(lists()->keyboardList(), Qt::Key(k));
    }
    void select(const QString& path, bool staged) {
        const QRect r = rowRect(path, staged);
        // A real mouse click on the row's centre; on the narrow list the same tap also opens the
        // diff page.
        clickAt(r.center());
        pump(20);
    }
};

// Modified (staged, unstaged, both), new, deleted and untracked.
void makeChanges(const GitRepo& repo) {
    // Each file is committed first, so the edits below show up as changes against HEAD.
    repo.commitFile(s("both.txt"), "1\n2\n");
    repo.commitFile(s("gone.txt"), "g\n");
    repo.commitFile(s("mod.txt"), "m\n");
    repo.commitFile(s("staged.txt"), "s\n");
    // both.txt is staged at "one\n2\n" and then edited again, giving both a staged and an unstaged
    // change (MM).
    repo.write(s("both.txt"), "one\n2\n");
    repo.git({s("add"), s("both.txt")});
    repo.write(s("both.txt"), "one\ntwo\n");
    repo.write(s("staged.txt"), "S\n");
    repo.write(s("added.txt"), "a\n");
    repo.git({s("add"), s("staged.txt"), s("added.txt")});
    repo.write(s("mod.txt"), "M\n");
    repo.remove(s("gone.txt"));
    repo.write(s("new.txt"), "n\n");
}

// "XY path" for every entry, as the expectations below write them.
QStringList gitStatus(const GitRepo& repo) {
    QStringList rows;
    for (const QString& line : porcelainV2(repo).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u' ');
        if (f[0] == s("?")) {
            rows << s("?? ") + line.mid(2);
        } else {
            // In a "1" line, field 1 is XY and the path starts at field 8 (after sub, three modes
            // and two hashes). Rejoining keeps paths that contain spaces whole.
            rows << f[1] + u' ' + f.mid(8).join(u' ');
        }
    }
    // Sorting makes the result independent of git's output order.
    rows.sort();
    return rows;
}

// Written already sorted ('.' before '?' before capitals), because the tests compare gitStatus
// against it directly, without sorted().
const QStringList kBefore{s(".D gone.txt"), s(".M mod.txt"), s("?? new.txt"), s("A. added.txt"), s("M. staged.txt"),
                          s("MM both.txt")};

// Takes a copy, since the expected lists in the cases are written in any order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

TEST(WorkspaceChanges, EveryActionAgreesWithGitStatus) {
    // An empty `dialog` means no discard dialog may appear at all.
    struct Case {
        const char* name;
        std::function<void(ChangesPage&)> act;
        std::function<void(QDialog*)> dialog;  // the discard dialog's answer, when one opens
        QStringList after;
    };
    // The action rect is the row's stage or unstage button; discardButton below only targets
    // unstaged rows.
    const auto rowButton = [](const char* path, bool staged) {
        return [path, staged](ChangesPage& p) { p.clickAt(p.delegate()->actionRect(p.rowRect(s(path), staged)).center()); };
    };
    const auto discardButton = [](const char* path) {
        return [path](ChangesPage& p) { p.clickAt(p.delegate()->discardRect(p.rowRect(s(path), false)).center()); };
    };
    const auto confirm = [](QDialog* d) { click(d, s("discardConfirm")); };
    // Worked expectations: "unstage all" leaves added.txt untracked because it exists only in the
    // index. "discard all" resets the working tree to the index, so both.txt becomes M., gone.txt
    // returns, and new.txt is deleted.
    const std::vector<Case> cases = {
        {"row stage", rowButton("mod.txt", false), {},
         {s("?? new.txt"), s("A. added.txt"), s("M. mod.txt"), s("M. staged.txt"), s("MM both.txt"), s(".D gone.txt")}},
        {"row unstage", rowButton("staged.txt", true), {},
         {s("?? new.txt"), s("A. added.txt"), s("MM both.txt"), s(".D gone.txt"), s(".M mod.txt"), s(".M staged.txt")}},
        {"stage all", [](ChangesPage& p) { p.clickHeader(false, 0); }, {},
         {s("A. added.txt"), s("A. new.txt"), s("D. gone.txt"), s("M. both.txt"), s("M. mod.txt"), s("M. staged.txt")}},
        {"unstage all", [](ChangesPage& p) { p.clickHeader(true, 0); }, {},
         {s("?? added.txt"), s("?? new.txt"), s(".D gone.txt"), s(".M both.txt"), s(".M mod.txt"), s(".M staged.txt")}},
        {"discard one", discardButton("mod.txt"), confirm,
         {s("?? new.txt"), s("A. added.txt"), s("M. staged.txt"), s("MM both.txt"), s(".D gone.txt")}},
        {"discard cancelled", discardButton("mod.txt"), [](QDialog* d) { click(d, s("discardCancel")); }, kBefore},
        {"discard all", [](ChangesPage& p) { p.clickHeader(false, 1); }, confirm,
         {s("A. added.txt"), s("M. both.txt"), s("M. staged.txt")}},
        {"space on an unstaged row",
         [](ChangesPage& p) {
             p.select(s("mod.txt"), false);
             p.key(Qt::Key_Space);
         },
         {}, {s("?? new.txt"), s("A. added.txt"), s("M. mod.txt"), s("M. staged.txt"), s("MM both.txt"), s(".D gone.txt")}},
        {"space on a staged row",
         [](ChangesPage& p) {
             // both.txt has rows in both sections; space on its staged row unstages it, so the
             // index change folds into .M.
             p.select(s("both.txt"), true);
             p.key(Qt::Key_Space);
         },
         {}, {s("?? new.txt"), s("A. added.txt"), s("M. staged.txt"), s(".D gone.txt"), s(".M both.txt"), s(".M mod.txt")}},
        {"delete on an unstaged row",
         [](ChangesPage& p) {
             p.select(s("gone.txt"), false);
             p.key(Qt::Key_Delete);
         },
         confirm, {s("?? new.txt"), s("A. added.txt"), s("M. staged.txt"), s("MM both.txt"), s(".M mod.txt")}},
        {"delete on a staged row does nothing",
         [](ChangesPage& p) {
             // Delete on a staged row opens no dialog and leaves kBefore unchanged.
             p.select(s("staged.txt"), true);
             p.key(Qt::Key_Delete);
         },
         {}, kBefore},
    };
    // Every case gets a fresh repository and a fresh page, so no case sees another's changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        makeChanges(repo);
        // Guards the setup: if makeChanges no longer yields kBefore, every expectation below would
        // be meaningless.
        ASSERT_EQ(gitStatus(repo), kBefore);
        ChangesPage p(repo);
        c.act(p);
        if (c.dialog) {
            QDialog* dialog = waitForDialog(s("discardDialog"));
            ASSERT_NE(dialog, nullptr);
            c.dialog(dialog);
        } else {
            // Without an expected dialog, events run for a while first, so a dialog that opens
            // late is still caught.
            pump(50);
            EXPECT_EQ(visibleDialog(s("discardDialog")), nullptr);
        }
        p.settle();
        EXPECT_TRUE(waitUntil([&] { return gitStatus(repo) == sorted(c.after); }, 20000));
        // Repeated after the wait so that a mismatch prints both lists, not just a false.
        EXPECT_EQ(gitStatus(repo), sorted(c.after));
        EXPECT_TRUE(p.caughtUp(repo)) << "the lists show the new status";
    }
}

// A mouse click on "Unstage all" empties the staged section, and the not-staged header
// moves up into its place: what then lies under the pointer is no "Discard all" (nor
// a row's discard button), so a second click there discards nothing. Wide and narrow.
TEST(WorkspaceChanges, AfterUnstageAllNothingDestructiveLiesUnderThePointer) {
    for (const int width : {1280, 640}) {
        SCOPED_TRACE(width);
        GitRepo repo;
        makeChanges(repo);
        ChangesPage p(repo, width);
        ASSERT_TRUE(p.caughtUp(repo));
        // The staged section's header row, read before it disappears.
        const int header = p.lists()->model()->zoneRows(true).first;
        ASSERT_GE(header, 0);
        QStringList labels;
        for (const auto& a : p.view()->headerActions(header)) labels << a.label;
        // The staged header carries only "Unstage all", so the index of 0 picks it.
        ASSERT_EQ(labels, QStringList{s("Unstage all")});
        const QRect unstageAll = p.delegate()->headerActionRects(p.view()->visualRect(p.lists()->model()->index(header)),
                                                                 labels, p.view()->headerKeepFree(header))[0];
        // The centre and both ends of the button, where a hurried second click may land.
        const QList<QPoint> spots{unstageAll.center(), QPoint(unstageAll.left() + 2, unstageAll.center().y()),
                                  QPoint(unstageAll.right() - 2, unstageAll.center().y())};
        p.clickAt(spots.first());
        // Every name in makeChanges contains a dot, so a cached name list with no '.' means
        // nothing is staged.
        ASSERT_TRUE(waitUntil([&] { return !repo.git({s("diff"), s("--cached"), s("--name-only")}).contains(u'.'); }));
        ASSERT_TRUE(p.caughtUp(repo));
        pump(30);
        ASSERT_LT(p.lists()->model()->zoneRows(true).first, 0) << "the staged section went";
        // After the lists are rebuilt, none of the three spots may hit a row's discard button or
        // the "Discard all" header action.
        for (const QPoint& at : spots) {
            const ChangeListView::Hit hit = p.view()->hitAt(at);
            const std::string where = QStringLiteral("%1,%2").arg(at.x()).arg(at.y()).toStdString();
            EXPECT_NE(hit.part, RowPart::discard) << where;
            if (hit.part == RowPart::headerAction) {
                const QList<ChangeListView::HeaderAction> actions = p.view()->headerActions(hit.row);
                ASSERT_LT(hit.which, actions.size());
                EXPECT_NE(actions[hit.which].label, s("Discard all")) << where;
            }
            // The keyboard's stand-in for "Discard all" lies over its painted button.
            const QPushButton* discardKey = p.view()->headerKey(false, 1);
            // headerKey(false, 1) is the unstaged header's second key, which sits where "Discard
            // all" is painted.
            ASSERT_TRUE(discardKey);
            EXPECT_FALSE(discardKey->isVisible() && discardKey->geometry().contains(at)) << where;
        }
        // The second click of a double-click asks nothing and discards nothing.
        const QStringList before = gitStatus(repo);
        // The second click of the hurried double-click, sent after the first has finished.
        p.clickAt(spots.first());
        pump(100);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(qobject_cast<QDialog*>(w) && w->isVisible()) << w->objectName().toStdString();
        }
        // The recording service proves no discard reached git, beyond what the status shows.
        EXPECT_EQ(p.git->calls(s("discard")), 0);
        ASSERT_TRUE(p.caughtUp(repo));
        for (const QString& line : before) {
            // Whatever the second click did, every change is still in the working tree.
            EXPECT_TRUE(gitStatus(repo).join(u' ').contains(line.mid(3))) << line.toStdString();
        }
    }
}

// The second half of a double-click (the toolkit's double-click press and the
// release), as it arrives after the first click's operation has already ended.
void finishDoubleClick(QWidget* target, const QPoint& at) {
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    // Qt delivers a double-click's second press as MouseButtonDblClick, with the left button held.
    QMouseEvent second(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &second);
    // The release carries no buttons left down. sendEvent delivers both events at once, after the
    // first click's operation has already finished.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// A stage or unstage ends before a double-click's second press arrives; by then the
// rows were rebuilt and another row or header button lies under the pointer. That
// second press acts on nothing: the double-click does what one click does, in the
// wide and the narrow lists.
TEST(WorkspaceChanges, ADoubleClickActsOnceOnWhatItPressed) {
    struct Case {
        const char* name;
        std::function<QPoint(ChangesPage&)> spot;
        QStringList after;  // git's status after one click
    };
    const auto headerSpot = [](bool staged, int which) {
        return [staged, which](ChangesPage& p) {
            const int row = p.lists()->model()->zoneRows(staged).first;
            QStringList labels;
            for (const auto& a : p.view()->headerActions(row)) labels << a.label;
            return p.delegate()
                ->headerActionRects(p.view()->visualRect(p.lists()->model()->index(row)), labels,
                                    p.view()->headerKeepFree(row))[which]
                .center();
        };
    };
    const std::vector<Case> cases = {
        {"− of a staged row",
         [](ChangesPage& p) { return p.delegate()->actionRect(p.rowRect(s("staged.txt"), true)).center(); },
         {s("?? new.txt"), s("A. added.txt"), s("MM both.txt"), s(".D gone.txt"), s(".M mod.txt"), s(".M staged.txt")}},
        {"+ of a row",
         [](ChangesPage& p) { return p.delegate()->actionRect(p.rowRect(s("mod.txt"), false)).center(); },
         {s("?? new.txt"), s("A. added.txt"), s("M. mod.txt"), s("M. staged.txt"), s("MM both.txt"), s(".D gone.txt")}},
        {"Stage all", headerSpot(false, 0),
         {s("A. added.txt"), s("A. new.txt"), s("D. gone.txt"), s("M. both.txt"), s("M. mod.txt"), s("M. staged.txt")}},
        {"Unstage all", headerSpot(true, 0),
         {s("?? added.txt"), s("?? new.txt"), s(".D gone.txt"), s(".M both.txt"), s(".M mod.txt"), s(".M staged.txt")}},
    };
    for (const int width : {1280, 640}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(s(c.name)).arg(width).toStdString());
            GitRepo repo;
            makeChanges(repo);
            ChangesPage p(repo, width);
            ASSERT_TRUE(p.caughtUp(repo));
            // Recorded so the test can tell whether the second press pushed a page, as a
            // narrow-list tap does.
            QWidget* top = p.ui->navigator->top();
            const QPoint at = c.spot(p);
            QTest::mouseClick(p.view()->viewport(), Qt::LeftButton, {}, at);
            // The first click alone must produce the single-click result before the double-click's
            // tail is sent.
            ASSERT_TRUE(waitUntil([&] { return gitStatus(repo) == sorted(c.after); }, 20000));
            ASSERT_TRUE(p.caughtUp(repo));
            pump(20);
            // Sent at the same point, where the rebuilt rows now put a different row or button.
            finishDoubleClick(p.view()->viewport(), at);
            pump(50);
            p.settle();
            EXPECT_EQ(gitStatus(repo), sorted(c.after));
            EXPECT_EQ(visibleDialog(s("discardDialog")), nullptr);
            // On the narrow list a press on a row would push a diff page; the top must not change.
            EXPECT_EQ(p.ui->navigator->top(), top) << "nothing opened by the second press";
        }
    }
}

TEST(WorkspaceChanges, DiscardingThreeRowsWithOneUntrackedSaysSo) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.commitFile(s("b.txt"), "b\n");
    repo.write(s("a.txt"), "A\n");
    repo.remove(s("b.txt"));
    repo.write(s("c.txt"), "c\n");
    ChangesPage p(repo);
    // Index 1 of the unstaged header is "Discard all".
    p.clickHeader(false, 1);
    QDialog* dialog = waitForDialog(s("discardDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, s("discardTitle")), s("Discard 3 entries?"));
    EXPECT_EQ(labelText(dialog, s("discardText0")), s("2 files are reset to the staged state, the changes are lost."));
    EXPECT_EQ(labelText(dialog, s("discardText1")), s("1 new file or directory is deleted."));
    EXPECT_EQ(labelText(dialog, s("discardText2")), s("This cannot be undone."));
    click(dialog, s("discardConfirm"));
    p.settle();
    EXPECT_TRUE(waitUntil([&] { return gitStatus(repo).isEmpty(); }));
    // The untracked file is removed from disk, not only from the status.
    EXPECT_FALSE(QFile::exists(repo.file(s("c.txt"))));
    EXPECT_TRUE(waitUntil([&] {
        const QList<LogEntry> log = p.ui->container.read(messageLogProvider);
        // Reads the message log's first entry for the notice.
        return !log.isEmpty() && log.first().text == s("Changes discarded");
    })) << "the runner's notice";
}

TEST(WorkspaceChanges, DiffColumnFollowsTheFileAndItsToggle) {
    GitRepo repo;
    QByteArray text;
    // Forty numbered lines, so the two edits below lie far apart.
    for (int i = 1; i <= 40; ++i) text += "line " + QByteArray::number(i) + '\n';
    repo.commitFile(s("f.txt"), text);
    repo.write(s("f.txt"), QByteArray(text).replace("line 3\n", "three\n").replace("line 30\n", "thirty\n"));
    repo.write(s("added.txt"), "a\n");
    repo.git({s("add"), s("added.txt")});
    ChangesPage p(repo);
    // Before any selection the diff column shows the choose-a-file placeholder.
    EXPECT_NE(p.page->findChild<QWidget*>(s("workspaceChooseFile")), nullptr);

    // Down from nothing: the first staged row and its diff, without hunk buttons.
    p.key(Qt::Key_Down);
    // Down with nothing selected picks the first staged row; added.txt is the only staged file.
    ASSERT_TRUE(waitUntil([&] { return p.state()._diffPane && !p.state()._diffPane->view()->isLoading(); }));
    EXPECT_EQ(p.state()._diffPane->change().path, s("added.txt"));
    EXPECT_TRUE(p.state()._diffPane->view()->visibleHunkButtons().isEmpty()) << "an added file";
    EXPECT_EQ(p.state()._diffPane->findChild<StageChip*>()->text(), s("Staged"));

    // Up from nothing: the last unstaged row, with a button per hunk.
    p.state().setState([&] { p.state().selectedChange.reset(); });
    p.settle();
    // With the selection cleared, Up picks the last unstaged row; f.txt is the only one, and it
    // has two hunks.
    p.key(Qt::Key_Up);
    ASSERT_TRUE(waitUntil([&] {
        return p.state()._diffPane && p.state()._diffPane->change().path == s("f.txt") &&
               p.state()._diffPane->view()->visibleHunkButtons().size() == 2;
    }));
    DiffPane* pane = p.state()._diffPane;
    EXPECT_EQ(pane->wholeFileButton()->text(), s("Stage whole file"));
    EXPECT_EQ(pane->closeButton()->toolTip(), s("Close diff"));

    // A hunk staged from the pane: git's cached diff holds exactly it.
    QTest::mouseClick(pane->view()->visibleHunkButtons()[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !repo.git({s("diff"), s("--cached"), s("f.txt")}).isEmpty(); }));
    p.settle();
    EXPECT_TRUE(repo.git({s("diff"), s("--cached"), s("f.txt")}).contains(s("+thirty")));
    EXPECT_FALSE(repo.git({s("diff"), s("--cached"), s("f.txt")}).contains(s("+three")));

    // The whole file moves to the staged list and the pane follows it.
    QTest::mouseClick(p.state()._diffPane->wholeFileButton(), Qt::LeftButton);
    // Staging the whole file moves the selection to the staged row, and the pane follows it.
    ASSERT_TRUE(waitUntil([&] {
        return p.state().selectedChange && p.state().selectedChange->staged && p.state()._diffPane &&
               p.state()._diffPane->change().staged;
    }));
    p.settle();
    EXPECT_EQ(repo.git({s("diff"), s("f.txt")}), QString());
    EXPECT_EQ(p.state()._diffPane->wholeFileButton()->text(), s("Unstage whole file"));

    // Close: the placeholder again.
    QTest::mouseClick(p.state()._diffPane->closeButton(), Qt::LeftButton);
    // Closing the pane clears the selection, which brings the placeholder back.
    EXPECT_TRUE(waitUntil([&] { return !p.state().selectedChange; }));
}

// A shown file that a merge leaves in conflict: the pane gives way to the placeholder
// instead of an empty diff whose whole-file button would stage the markers.
TEST(WorkspaceChanges, AFileThatFallsIntoConflictLeavesTheDiffColumn) {
    GitRepo repo;
    repo.commitFile(s("f.txt"), "base\n");
    // Branch "other" changes f.txt to "theirs", and the checkout returns to the first branch.
    repo.git({s("checkout"), s("-q"), s("-b"), s("other")});
    repo.commitFile(s("f.txt"), "theirs\n");
    repo.git({s("checkout"), s("-q"), s("-")});
    // An uncommitted edit on our side, so f.txt is selectable before the merge.
    repo.write(s("f.txt"), "ours\n");
    ChangesPage p(repo);
    p.select(s("f.txt"), false);
    ASSERT_TRUE(waitUntil([&] { return p.state()._diffPane && !p.state()._diffPane->view()->isLoading(); }));

    repo.git({s("commit"), s("-q"), s("-am"), s("ours")});
    // The merge stops on the conflict; the next check requires git's UU state for f.txt.
    repo.tryGit({s("merge"), s("-q"), s("other")});
    ASSERT_TRUE(repo.git({s("status"), s("--porcelain")}).startsWith(s("UU f.txt")));
    // Asks the page to reread the status at once, rather than waiting for it to notice the merge.
    p.state()._invalidateStatus();
    // caughtUp counts the unmerged "u" line as one row.
    ASSERT_TRUE(p.caughtUp(repo));
    EXPECT_TRUE(waitUntil([&] { return p.page->findChild<QWidget*>(s("workspaceChooseFile")) != nullptr; }));
    EXPECT_TRUE(p.state().selectedChange) << "the choice stays for when the file changes again";
}

TEST(WorkspaceChanges, BusyPageDisablesButtonsButNotTheDiff) {
    GitRepo repo;
    repo.commitFile(s("f.txt"), "a\n");
    repo.write(s("f.txt"), "b\n");
    ChangesPage p(repo);
    p.select(s("f.txt"), false);
    ASSERT_TRUE(waitUntil([&] { return p.state()._diffPane && !p.state()._diffPane->view()->isLoading(); }));
    // While the hold lives, the page counts as busy; resetting it ends the busy state.
    BusyHold hold = p.state()._holdBusy();
    ASSERT_TRUE(hold);
    pump(50);
    EXPECT_FALSE(p.state()._diffPane->wholeFileButton()->isEnabled());
    for (QPushButton* b : p.state()._diffPane->view()->visibleHunkButtons()) EXPECT_FALSE(b->isEnabled());
    // The row's stage button is disabled as well.
    EXPECT_FALSE(p.view()->partEnabled(p.lists()->model()->rowOf({s("f.txt"), FileChangeKind::modified, false}),
                                       RowPart::action));
    // The drop of the page's own drag is refused while busy.
    std::unique_ptr<QMimeData> data(p.view()->beginDrag(p.lists()->model()->notStagedList().first()));
    pump(20);
    // Dropping onto the staged section's centre is refused while the page is busy.
    EXPECT_FALSE(p.view()->acceptingZone(data.get(), p.view()->zoneRect(true).center()));
    p.view()->endDrag();
    hold.reset();
    pump(50);
    EXPECT_TRUE(p.state()._diffPane->wholeFileButton()->isEnabled());
    // After the hold is released, the index is still empty, so the refused drag staged nothing.
    EXPECT_EQ(repo.git({s("diff"), s("--cached")}), QString());
}

TEST(WorkspaceChanges, StashRowAsksForAMessageAndStashes) {
    GitRepo repo;
    repo.commitFile(s("f.txt"), "a\n");
    // A repository-local identity, which the stash commit must carry as its author.
    repo.git({s("config"), s("user.name"), s("Repo Person")});
    repo.git({s("config"), s("user.email"), s("repo@example.com")});
    repo.write(s("f.txt"), "b\n");
    ChangesPage p(repo);
    // Returns a default ToolbarAction when no "Stash changes" entry exists; its empty onPressed
    // fails the check below.
    const auto stashAction = [&] {
        for (const ToolbarAction& a : p.state()._toolbarActions()) {
            if (a.label == s("Stash changes")) return a;
        }
        return ToolbarAction{};
    };
    ASSERT_TRUE(stashAction().onPressed);
    stashAction().onPressed();
    QDialog* dialog = waitForDialog(s("stashDialog"));
    ASSERT_NE(dialog, nullptr);
    // The surrounding spaces are typed on purpose; the stash list must show the message trimmed.
    QTest::keyClicks(dialog->findChild<QLineEdit*>(s("stashMessage")), s("  halfway  "));
    click(dialog, s("stashCreate"));
    p.settle();
    EXPECT_TRUE(waitUntil([&] { return !repo.git({s("stash"), s("list")}).isEmpty(); }));
    EXPECT_TRUE(repo.git({s("stash"), s("list")}).endsWith(s(": halfway")));
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%an <%ae>"), s("stash@{0}")}), s("Repo Person <repo@example.com>"));
    EXPECT_TRUE(p.caughtUp(repo));
    // On a clean tree the action stays listed, with its label, but has no press handler.
    EXPECT_FALSE(stashAction().onPressed) << "a clean tree has nothing to stash";
    EXPECT_FALSE(stashAction().label.isEmpty());
}

TEST(WorkspaceChanges, NarrowTapOpensTheDiffPage) {
    GitRepo repo;
    repo.commitFile(s("f.txt"), "a\n");
    repo.write(s("f.txt"), "b\n");
    // 700 is below 1000, so the page keeps the narrow list and is not switched to commit mode.
    ChangesPage p(repo, 700);
    ASSERT_TRUE(p.state()._narrowList);
    // The narrow list's first item is a card, not a row.
    EXPECT_EQ(p.lists()->model()->item(0).kind, ChangeListModel::Kind::card);
    const int before = p.ui->navigator->count();
    // On the narrow list the tap pushes a diff page onto the navigator instead of filling a diff
    // column.
    p.select(s("f.txt"), false);
    ASSERT_TRUE(waitUntil([&] { return p.ui->navigator->count() == before + 1; }));
    auto* diffPage = qobject_cast<DiffPage*>(p.ui->navigator->currentWidget());
    ASSERT_NE(diffPage, nullptr);
    EXPECT_EQ(diffPage->chip()->text(), s("Not staged"));
    ASSERT_TRUE(waitUntil([&] { return !diffPage->view()->isLoading(); }));
    // A one-line file with one changed line gives exactly one hunk.
    EXPECT_EQ(diffPage->view()->visibleHunkButtons().size(), 1);
}

}  // namespace
}  // namespace zorvik
