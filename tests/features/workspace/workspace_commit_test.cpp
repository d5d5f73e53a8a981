// The workspace page's commit form (wide), its floating commit button and dialog
// (narrow), and what follows a commit, on repositories made with the git program;
// a fetch that stalls on a silent loopback server keeps the page busy.

#include "core/async/guarded.h"
#include "core/ui/app_bar.h"
#include "features/auth/auth_providers.h"
#include "features/workspace/commit_form.h"
#include "support/silent_server.h"
#include "core/ui/transfer_status.h"
#include "features/workspace/credentials_tile.h"
#include "workspace_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

class WorkspaceCommitTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo repo;

    void SetUp() override { repo.commitFile("a.txt", "a\n", "First"); }

    RepoDetailPageState& st() { return h.state(); }
    RepoDetailPage* open(int width, const QString& url = s("https://example.com/team/app.git")) {
        return h.open(WorkspaceHarness::entryFor(url), repo.path(), width);
    }
    // Waits for one more entry in the message log than `before`.
    bool waitForEntry(qsizetype before) { return h.waitForLog(int(before) + 1); }
    // The page's status after the next computation.
    void reload() {
        const int before = h.git->calls(s("status"));
        st()._reloadFromDisk(true);
        ASSERT_TRUE(waitUntil([&] { return h.git->calls(s("status")) > before && st().status() && !st().statusValue.isLoading(); }));
        pump(20);
    }
    CommitForm* form() { return h.page->findChild<CommitForm*>(); }
    QPushButton* formButton() { return form()->findChild<QPushButton*>(s("commitFormButton")); }
    QCheckBox* amendBox() { return form()->findChild<QCheckBox*>(s("commitFormAmend")); }
    QPushButton* fab() { return h.page->findChild<QPushButton*>(s("repoDetailCommitFab")); }
    bool fabShown() { return fab() && fab()->isVisibleTo(h.page); }
    void ctrlEnter(QWidget* field) {
        QApplication::setActiveWindow(field->window());
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    }
    // The newest entry of the message log.
    QString lastLog() { return h.log().isEmpty() ? QString() : h.log().first().text; }
    QString shortHead() { return repo.git({"rev-parse", "--short=7", "HEAD"}); }
    void stage(const QString& file) {
        repo.write(file, "changed " + file.toUtf8() + "\n");
        repo.git({"add", file});
    }
};

// Wide: the form heads the changes column; a commit and an amend end in their notice,
// the history a revision on and the lists showing the new state.
TEST_F(WorkspaceCommitTest, WideFormCommitsAndAmendsWithTheirNotices) {
    repo.git({"config", "user.name", "Repo Person"});
    repo.git({"config", "user.email", "repo@example.com"});
    stage(s("b.txt"));
    open(1280);
    st()._switchMode(WorkMode::commit);
    ASSERT_TRUE(waitUntil([&] { return form() && form()->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return form()->nameField()->text() == s("Repo Person"); }));
    EXPECT_EQ(fab(), nullptr) << "the wide layout has no floating button";
    EXPECT_TRUE(formButton()->isEnabled());
    EXPECT_EQ(formButton()->text(), s("Commit"));

    const int revision = st().historyRevision;
    QTest::keyClicks(form()->messageField(), s("Add b"));
    qsizetype logged = h.log().size();
    ctrlEnter(form()->messageField());
    ASSERT_TRUE(waitForEntry(logged));
    EXPECT_EQ(lastLog(), "Commit " + shortHead() + " created");
    // The file watcher may reload once more on its own; a commit reloads at least once.
    EXPECT_GE(st().historyRevision, revision + 1);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s %an"}), s("Add b Repo Person"));
    // The lists follow: nothing staged any more, so only an amend may start.
    ASSERT_TRUE(waitUntil([&] { return st().status() && st().status()->changes.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !formButton()->isEnabled(); }));

    const int beforeAmend = st().historyRevision;
    amendBox()->click();
    ASSERT_TRUE(waitUntil([&] { return form()->messageField()->toPlainText() == s("Add b"); }));
    form()->messageField()->setPlainText(s("Add b, reworded"));
    logged = h.log().size();
    formButton()->click();
    ASSERT_TRUE(waitForEntry(logged));
    EXPECT_EQ(lastLog(), "Commit amended (" + shortHead() + ")");
    EXPECT_GT(st().historyRevision, beforeAmend);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), s("Add b, reworded"));
    EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), s("2"));
}

// ---- narrow: the floating button ----------------------------------------------------

struct FabCase {
    const char* name;
    std::function<void(GitRepo&)> prepare;
    bool present;
    bool enabled;
    QString label;
};

void PrintTo(const FabCase& c, std::ostream* os) { *os << c.name; }

class FloatingButton : public WorkspaceCommitTest, public ::testing::WithParamInterface<FabCase> {};

void branchesThatMerge(GitRepo& r, bool conflict) {
    r.git({"checkout", "-q", "-b", "topic"});
    r.commitFile(conflict ? "a.txt" : "t.txt", "topic\n", "On topic");
    r.git({"checkout", "-q", "main"});
    r.commitFile(conflict ? "a.txt" : "m.txt", "main\n", "On main");
    r.tryGit({"merge", "--no-ff", "--no-commit", "topic"});
}

TEST_P(FloatingButton, ShowsReadsAndEnablesByTheStatus) {
    const FabCase& c = GetParam();
    c.prepare(repo);
    open(640);
    ASSERT_FALSE(st().wide);
    EXPECT_EQ(fabShown(), c.present);
    if (!c.present) return;
    EXPECT_EQ(fab()->text(), c.label);
    EXPECT_EQ(fab()->isEnabled(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatingButton,
    ::testing::Values(FabCase{"clean", [](GitRepo&) {}, false, false, {}},
                      FabCase{"only unstaged", [](GitRepo& r) { r.write("a.txt", "edited\n"); }, false, false, {}},
                      FabCase{"staged", [](GitRepo& r) { r.write("b.txt", "b\n"); r.git({"add", "b.txt"}); }, true,
                              true, s("Commit")},
                      FabCase{"merge", [](GitRepo& r) { branchesThatMerge(r, false); }, true, true, s("Finish merge")},
                      FabCase{"merge with a conflict", [](GitRepo& r) { branchesThatMerge(r, true); }, true, false,
                              s("Finish merge")}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The button opens the dialog; in a merge it is titled "Finish merge" and still
// commits with "Commit"; the commit closes it and its notice enters the log.
TEST_F(WorkspaceCommitTest, NarrowDialogFinishesAMergeAndPostsTheNotice) {
    repo.git({"config", "user.name", "Repo Person"});
    repo.git({"config", "user.email", "repo@example.com"});
    branchesThatMerge(repo, false);
    open(640);
    ASSERT_TRUE(fabShown());
    const int revision = st().historyRevision;
    QTest::mouseClick(fab(), Qt::LeftButton);
    QDialog* dialog = waitForDialog(s("CommitDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), s("Finish merge"));
    auto* commit = dialog->findChild<QPushButton*>(s("commitFormButton"));
    EXPECT_EQ(commit->text(), s("Commit"));
    auto* message = dialog->findChild<QPlainTextEdit*>(s("commitFormMessage"));
    EXPECT_EQ(message->toPlainText(), s("Merge branch 'topic'"));
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLineEdit*>(s("commitFormName"))->text() == s("Repo Person"); }));
    QPointer<QDialog> alive(dialog);
    const qsizetype logged = h.log().size();
    QTest::mouseClick(commit, Qt::LeftButton);
    ASSERT_TRUE(waitForEntry(logged));
    EXPECT_EQ(lastLog(), "Commit " + shortHead() + " created");
    EXPECT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }));
    EXPECT_EQ(st().historyRevision, revision + 1);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%P"}).split(u' ').size(), 2);
    EXPECT_EQ(repo.tryGit({"rev-parse", "-q", "--verify", "MERGE_HEAD"}).exitCode, 1);
    EXPECT_TRUE(waitUntil([&] { return !fabShown(); })) << "nothing left to commit";
}

// ---- busy both ways -----------------------------------------------------------------

// A fetch that stalls on a silent server keeps the page busy: the form starts
// nothing, not even an amend.
TEST_F(WorkspaceCommitTest, StalledFetchDisablesAmendAndTheButton) {
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    const QString url = QStringLiteral("git://127.0.0.1:%1/app.git").arg(silent.port());
    repo.git({"remote", "add", "origin", url});
    stage(s("b.txt"));
    open(1280, url);
    st()._switchMode(WorkMode::commit);
    ASSERT_TRUE(waitUntil([&] { return form() && form()->isVisible(); }));
    EXPECT_TRUE(formButton()->isEnabled());
    EXPECT_TRUE(amendBox()->isEnabled());

    // The runner builds credentials from the signed-in user, once the account is known.
    QObject watching;
    h.ui->container.watch(authStateProvider, &watching, [](const auto&) {});
    ASSERT_TRUE(waitUntil([&] {
        const AsyncValue<std::optional<cloud::CloudUser>> auth = h.ui->container.read(authStateProvider);
        return auth.valueOrNull() && auth.valueOrNull()->has_value();
    }));
    runDetached(st()._fetch(), "fetch");
    ASSERT_TRUE(waitUntil([&] { return silent.connections > 0; }, 60000)) << lastLog().toStdString();
    ASSERT_TRUE(st().busy);
    pump(20);
    EXPECT_FALSE(formButton()->isEnabled());
    EXPECT_FALSE(amendBox()->isEnabled());
    ctrlEnter(form()->messageField());
    pump(30);
    EXPECT_EQ(h.git->calls(s("commit")) + h.git->calls(s("amend")), 0);

    st().cancelToken->cancel();
    ASSERT_TRUE(h.waitIdle());
    pump(20);
    EXPECT_TRUE(formButton()->isEnabled());
    EXPECT_TRUE(amendBox()->isEnabled());
}

// While the form commits the page is busy: the toolbar's operations are off until
// the engine has answered.
TEST_F(WorkspaceCommitTest, CommitInProgressDisablesTheToolbar) {
    stage(s("b.txt"));
    open(1280);
    st()._switchMode(WorkMode::commit);
    ASSERT_TRUE(waitUntil([&] { return form() && form()->isVisible(); }));
    form()->nameField()->setText(s("Grace"));
    form()->emailField()->setText(s("grace@example.com"));
    QTest::keyClicks(form()->messageField(), s("Add b"));
    auto enabled = [&](const QString& label) {
        for (const ToolbarAction& action : st()._toolbarActions()) {
            if (action.label == label) return bool(action.onPressed);
        }
        ADD_FAILURE() << "no toolbar entry " << label.toStdString();
        return false;
    };
    EXPECT_TRUE(enabled(s("Fetch")));
    h.git->hold(s("commit"));
    formButton()->click();
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("commit")) == 1; }));
    pump(20);
    EXPECT_TRUE(st().busy);
    for (const char* label : {"Fetch", "Push"}) EXPECT_FALSE(enabled(s(label))) << label;
    EXPECT_TRUE(enabled(s("Refresh")));
    const qsizetype logged = h.log().size();
    h.git->release(s("commit"));
    ASSERT_TRUE(waitForEntry(logged));
    ASSERT_TRUE(h.waitIdle());
    pump(20);
    EXPECT_TRUE(enabled(s("Fetch")));
}

// ---- what stays in its place ---------------------------------------------------------

// Where each shown control under the app bar lies, in window coordinates.
QMap<QWidget*, QRect> placesUnder(QWidget* body, QWidget* window) {
    QMap<QWidget*, QRect> places;
    places.insert(body, QRect(body->mapTo(window, QPoint(0, 0)), body->size()));
    for (QWidget* w : body->findChildren<QWidget*>()) {
        if (w->isVisible()) places.insert(w, QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
    }
    return places;
}

// A stage (no cancelling: the 4-pixel bar) and a fetch (the transfer's area) run in the
// wide and in the narrow window: every control under the app bar stays where it was.
TEST_F(WorkspaceCommitTest, NothingUnderTheAppBarMovesWhileAnOperationRuns) {
    repo.git({"config", "user.name", "Repo Person"});
    repo.git({"config", "user.email", "repo@example.com"});
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    const QString url = QStringLiteral("git://127.0.0.1:%1/app.git").arg(silent.port());
    repo.git({"remote", "add", "origin", url});
    stage(s("b.txt"));
    repo.write("a.txt", "edited\n");
    QObject watching;
    h.ui->container.watch(authStateProvider, &watching, [](const auto&) {});
    ASSERT_TRUE(waitUntil([&] {
        const AsyncValue<std::optional<cloud::CloudUser>> auth = h.ui->container.read(authStateProvider);
        return auth.valueOrNull() && auth.valueOrNull()->has_value();
    }));
    for (const QSize size : {QSize(1280, 760), QSize(640, 480)}) {
        SCOPED_TRACE(size.width());
        open(size.width(), url);
        h.resize(size.width(), size.height());
        if (st().wide) st()._switchMode(WorkMode::commit);
        ASSERT_TRUE(waitUntil([&] { return st().status() && st().status()->changes.size() == 2; }));
        // The form fills in its author on its own time: the page has settled first.
        if (st().wide) ASSERT_TRUE(waitUntil([&] { return form() && form()->nameField()->text() == s("Repo Person"); }));
        QWidget* window = h.ui->window.get();
        const QRect appBar(st().appBar->mapTo(window, QPoint(0, 0)), st().appBar->size());
        QMap<QWidget*, QRect> before;
        ASSERT_TRUE(waitUntil([&] {
            const QMap<QWidget*, QRect> first = placesUnder(st().bodyHost, window);
            pump(100);
            before = placesUnder(st().bodyHost, window);
            return first == before;
        }));
        const auto unmoved = [&](const char* during) {
            const QMap<QWidget*, QRect> now = placesUnder(st().bodyHost, window);
            int compared = 0;
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!now.contains(it.key())) continue;
                ++compared;
                EXPECT_EQ(now.value(it.key()), it.value()) << during << ": " << it.key()->metaObject()->className() << " "
                                                           << it.key()->objectName().toStdString() << " moved";
            }
            EXPECT_GT(compared, 1) << during;
        };

        FileChange unstaged;
        for (const FileChange& change : st().status()->changes) {
            if (!change.staged) unstaged = change;
        }
        h.git->hold(s("stage"));
        runDetached(st()._stage(unstaged), "stage");
        ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("stage")) == 1; }));
        pump(20);
        ASSERT_TRUE(st().indeterminateBar->isVisible());
        const QRect bar(st().indeterminateBar->mapTo(window, QPoint(0, 0)), st().indeterminateBar->size());
        EXPECT_EQ(bar.height(), 4);
        EXPECT_TRUE(appBar.contains(bar)) << bar << " lies on the app bar " << appBar;
        unmoved("staging");
        h.git->release(s("stage"));
        ASSERT_TRUE(h.waitIdle());
        pump(20);

        const int connections = silent.connections;
        runDetached(st()._fetch(), "fetch");
        ASSERT_TRUE(waitUntil([&] { return silent.connections > connections; }, 60000)) << lastLog().toStdString();
        pump(20);
        if (st().wide) {
            ASSERT_TRUE(st().transferArea->isVisible());
            const QRect area(st().transferArea->mapTo(window, QPoint(0, 0)), st().transferArea->size());
            EXPECT_EQ(area.height(), 44);
            // The wide bar has room beside its title block: the area lies inside the bar
            // and covers none of its controls.
            EXPECT_TRUE(appBar.contains(area)) << area << " lies in the app bar " << appBar;
            for (QWidget* control : st().appBar->findChildren<QWidget*>()) {
                if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus) continue;
                const QRect place(control->mapTo(window, QPoint(0, 0)), control->size());
                EXPECT_FALSE(place.intersects(area)) << control->objectName().toStdString() << " is covered";
            }
        } else {
            // The narrow bar has no room: the progress takes the branch card's
            // credentials tile, which keeps its height.
            EXPECT_FALSE(st().progressLine->isVisible());
            ASSERT_TRUE(st().branchCardTile);
            EXPECT_TRUE(st().branchCardTile->showsTransfer());
            EXPECT_TRUE(st().branchCardTile->transferStatus()->isVisible());
        }
        unmoved("fetching");
        st().cancelToken->cancel();
        ASSERT_TRUE(h.waitIdle());
        pump(20);
        EXPECT_FALSE(st().progressLine->isVisible());
        ASSERT_TRUE(h.close());
        // The stage went through; the next round stages the file again.
        repo.git({"reset", "-q", "a.txt"});
    }
}

// At 640 x 480 the narrow list ends above the floating button: no row, header action
// ("Stage all", "Discard all") or scrolled content lies under it.
TEST_F(WorkspaceCommitTest, NarrowContentKeepsClearOfTheFloatingButton) {
    for (int i = 0; i < 8; ++i) repo.write(QStringLiteral("new%1.txt").arg(i), "new\n");
    stage(s("b.txt"));
    repo.write("a.txt", "edited\n");
    open(640);
    h.resize(640, 480);
    ASSERT_TRUE(waitUntil([&] { return fabShown(); }));
    pump(30);
    QWidget* window = h.ui->window.get();
    auto* list = h.page->findChild<QAbstractScrollArea*>(s("changeListNarrow"));
    ASSERT_TRUE(list);
    for (const bool scrolledDown : {false, true}) {
        list->verticalScrollBar()->setValue(scrolledDown ? list->verticalScrollBar()->maximum() : 0);
        pump(10);
        const QRect button(fab()->mapTo(window, QPoint(0, 0)), fab()->size());
        const QRect content(list->viewport()->mapTo(window, QPoint(0, 0)), list->viewport()->size());
        EXPECT_FALSE(content.intersects(button)) << content << " under the button " << button;
        EXPECT_GT(content.height(), 200) << "the list keeps most of the window";
    }
    // A notice that comes without a control in use (the commit was made in the dialog)
    // leaves the button free.
    st()._afterCommit(s("1a2b3c4"), false);
    NoticeOverlay* notice = NoticeOverlay::current(window);
    ASSERT_TRUE(notice);
    const QRect button(fab()->mapTo(window, QPoint(0, 0)), fab()->size());
    EXPECT_FALSE(notice->geometry().intersects(button)) << notice->geometry() << " over " << button;
    notice->dismiss();
    // Without the button the list takes the whole height again.
    repo.git({"reset", "-q"});
    reload();
    ASSERT_TRUE(waitUntil([&] { return !fabShown(); }));
    pump(10);
    const QRect content(list->viewport()->mapTo(window, QPoint(0, 0)), list->viewport()->size());
    EXPECT_GE(content.bottom(), window->height() - 2);
}

// After a commit from the wide form (the form's button pressed, the list focused
// meanwhile) the notice covers none of the form's controls, with a margin.
TEST_F(WorkspaceCommitTest, TheCommitNoticeCoversNotTheFormsButtons) {
    repo.git({"config", "user.name", "Repo Person"});
    repo.git({"config", "user.email", "repo@example.com"});
    stage(s("b.txt"));
    repo.write("a.txt", "edited\n");
    // The narrowest wide window: the changes list spans the foot under the form.
    for (const QSize size : {QSize(1000, 600)}) {
        SCOPED_TRACE(size.width());
        open(size.width());
        h.resize(size.width(), size.height());
        st()._switchMode(WorkMode::commit);
        ASSERT_TRUE(waitUntil([&] { return form() && form()->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return form()->nameField()->text() == s("Repo Person"); }));
        QTest::keyClicks(form()->messageField(), s("Add b"));
        const qsizetype logged = h.log().size();
        QApplication::setActiveWindow(h.ui->window.get());
        // The form scrolls inside its 360 pixels: the user brings the button into view.
        st().commitFormArea->ensureWidgetVisible(formButton());
        clickLaidOut(formButton());
        ASSERT_TRUE(waitForEntry(logged));
        NoticeOverlay* notice = NoticeOverlay::current(h.ui->window.get());
        ASSERT_TRUE(notice);
        pump(10);
        QWidget* window = h.ui->window.get();
        const QRect placed = notice->geometry();
        for (QWidget* control : QList<QWidget*>{formButton(), amendBox(), form()->messageField()}) {
            const QRect r = QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-8, -8, 8, 8);
            EXPECT_FALSE(placed.intersects(r)) << control->objectName().toStdString() << " " << r << " under " << placed;
        }
        EXPECT_TRUE(window->rect().adjusted(16, 16, -16, -16).contains(placed)) << placed;
        notice->dismiss();
    }
}

}  // namespace
}  // namespace zorvik
