// What the workspace page reloads when: each trigger recomputes exactly the values of
// its row, counted by a recorder around the real engine on a repository made with
// the git program. The triggers are the real ones (the file watcher on the folder,
// the keys, the toolbar button, a run of the runner, the problem view's retry); only
// the application's resume is handed to the page's lifecycle seam, since the
// offscreen platform has no other application to switch to.

#include "core/ui/app_bar.h"
#include "features/clone/clone_problem.h"
#include "features/history/history_view.h"
#include "core/git/index/own_index_writes.h"
#include "workspace_fixture.h"

#include <QDateTime>
#include <QFile>

#include <QPushButton>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// The calls of the recorder, by operation, that the table looks at.
struct Counts {
    int status = 0, refs = 0, branches = 0, stashes = 0, lfs = 0, history = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "status " << c.status << ", refs " << c.refs << ", branches " << c.branches << ", stashes "
               << c.stashes << ", lfs " << c.lfs << ", history " << c.history;
}

class WorkspaceReloadTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo repo;

    void SetUp() override {
        repo.commitFile(s("a.txt"), "a\n", s("first"));
        repo.commitFile(s("b.txt"), "b\n", s("second"));
    }
    RepoDetailPageState& st() { return h.state(); }
    Counts counts() const {
        const RecordingGitService& g = *h.git;
        return {g.calls(s("status")),  g.calls(s("refs")),       g.calls(s("branches")),
                g.calls(s("stashes")), g.calls(s("lfsPending")), g.calls(s("history"))};
    }
    // Waits until the engine was not called for a while (the watcher's 400 ms pass).
    void settle() {
        int last = -1;
        for (int round = 0; round < 200; ++round) {
            const int now = h.git->totalCalls();
            if (now == last && !st().statusValue.isLoading() && !(st().historyView && st().historyView->isLoading())) {
                return;
            }
            last = now;
            pump(700);
        }
        ADD_FAILURE() << "the page never settled";
    }
    void openWide() {
        h.open(WorkspaceHarness::entryFor(s("https://example.com/ada/app.git")), repo.path(), 1280);
        ASSERT_TRUE(waitUntil([&] { return st().historyView && st().sidebar && st().watcher; }));
        settle();
    }
    void key(int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        if (!target || !h.page->isAncestorOf(target)) target = h.page;
        QTest::keyClick(target, Qt::Key(keyCode), modifiers);
    }
    bool showsRow(const FileChange& row) const {
        const RepoStatus* status = h.state().status();
        return status && !h.state().statusValue.isLoading() && status->changes.contains(row);
    }
    // Content unchanged, the modification time `hours` back: only its stat data
    // differs from what the index holds, and the next status refreshes it.
    void touchBack(const QString& file, int hours = 1) {
        QFile f(repo.file(file));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * hours), QFileDevice::FileModificationTime));
    }
    QToolButton* toolbarButton(const QString& label) {
        for (QToolButton* b : st().toolbar->findChildren<QToolButton*>()) {
            if (b->toolTip() == label && b->isVisible()) return b;
        }
        return nullptr;
    }
};

TEST_F(WorkspaceReloadTest, EachTriggerRecomputesExactlyItsRow) {
    openWide();
    const Counts working{1, 0, 0, 0, 0, 0};
    const Counts metadata{1, 1, 1, 1, 0, 1};
    const Counts refreshOnly{1, 0, 0, 0, 0, 0};
    const Counts runEnd{1, 1, 1, 0, 1, 1};
    struct Case {
        const char* what;
        std::function<void()> trigger;
        Counts expected;
        int revisionStep;
    };
    int written = 0;
    const QList<Case> cases{
        {"the watcher sees working files", [&] { repo.write(s("new.txt"), QByteArray::number(++written)); }, working, 0},
        {"the watcher sees git metadata", [&] { repo.git({s("tag"), s("v") + QString::number(++written)}); }, metadata, 1},
        {"the application is resumed", [&] { st().didChangeAppLifecycleState(Qt::ApplicationActive); }, metadata, 1},
        {"F5", [&] { key(Qt::Key_F5); }, metadata, 1},
        {"Ctrl+R", [&] { key(Qt::Key_R, Qt::ControlModifier); }, metadata, 1},
        {"Refresh in the toolbar", [&] { QTest::mouseClick(toolbarButton(s("Refresh")), Qt::LeftButton); }, refreshOnly, 0},
        {"the end of a run",
         [&] {
             st()._start(s("noop"), [](std::shared_ptr<GitService>, QString) -> QCoro::Task<std::optional<QString>> {
                 co_return std::nullopt;
             });
         },
         runEnd, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.git->resetCounts();
        const int revision = st().historyRevision;
        const int logged = h.log().size();
        c.trigger();
        ASSERT_TRUE(waitUntil([&] { return counts().status >= 1; }, 30000));
        settle();
        EXPECT_EQ(counts(), c.expected);
        EXPECT_EQ(st().historyRevision, revision + c.revisionStep);
        EXPECT_EQ(h.log().size(), logged) << "a run without a text posts nothing";
    }
}

TEST_F(WorkspaceReloadTest, TheProblemViewShowsAFailedStatusAndItsRetryReadsItAgain) {
    TempDir folder;
    const QString path = folder.file(s("later"));
    h.open(WorkspaceHarness::entryFor(s("https://example.com/ada/app.git")), path, 1280);
    ASSERT_TRUE(waitUntil([&] { return st().bodyStack->currentWidget() == st().problemSlot; }));
    EXPECT_FALSE(st().appBar->isHidden()) << "the app bar stays";
    EXPECT_FALSE(st().toolbar->isHidden());
    settle();
    h.git->resetCounts();
    // The clone appears (cloned again), then the retry reads the status afresh.
    ASSERT_EQ(runGit(folder.path(), {s("clone"), s("-q"), repo.path(), path}).exitCode, 0);
    ASSERT_TRUE(st().problemSlot->findChild<CloneProblemView*>());
    auto* retry = st().problemSlot->findChild<QPushButton*>(s("cloneProblemCheckAgain"));
    ASSERT_TRUE(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return st().bodyStack->currentWidget() == st().wideRow; }));
    settle();
    EXPECT_EQ(h.git->calls(s("status")), 1);
    EXPECT_EQ(h.git->calls(s("refs")) + h.git->calls(s("branches")) > 0, true) << "the sidebar came up";
}

TEST_F(WorkspaceReloadTest, InvalidationsDuringOneStatusComputationStartOneMoreAfterIt) {
    openWide();
    h.git->resetCounts();
    h.git->hold(s("status"));
    st()._invalidateStatus();
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("status")) == 1 && st().statusValue.isLoading(); }));
    for (int i = 0; i < 10; ++i) {
        st()._invalidateStatus();
        pump(5);
    }
    EXPECT_EQ(h.git->calls(s("status")), 1);
    EXPECT_TRUE(st().status()) << "the previous status stays on screen while it reloads";
    EXPECT_EQ(st().bodyStack->currentWidget(), st().wideRow);
    h.git->release(s("status"));
    ASSERT_TRUE(waitUntil([&] { return h.git->calls(s("status")) == 2; }));
    settle();
    EXPECT_EQ(h.git->calls(s("status")), 2);
}

// Index writes while the page is open, each followed by a save of a new file: the
// kernel delivers the watcher's events in order, so once that file's row shows,
// every event of the row was looked at. Only a write by the git program counts as
// a change of git metadata; the index that the page's own status wrote to refresh
// stat data sets off nothing.
TEST_F(WorkspaceReloadTest, OnlyIndexWritesOfOtherProgramsReloadTheMetadata) {
    repo.write(s("untracked.txt"), "u\n");
    openWide();
    struct Case {
        const char* what;
        std::function<void()> act;
        Counts expected;  // with the status for the saved file
        std::optional<FileChange> row;
    };
    const QList<Case> cases{
        {"the page's status refreshes stat data",
         [&] {
             const auto before = git::readIndexIdentity(repo.file(s(".git/index")));
             touchBack(s("a.txt"));
             // Called is not yet done: the page shows the status as loading only once
             // it rebuilds, a moment after the engine was called.
             ASSERT_TRUE(waitUntil([&] { return h.git->calls(s("status")) >= 1; }, 30000));
             EXPECT_TRUE(waitUntil([&] { return git::readIndexIdentity(repo.file(s(".git/index"))) != before; }, 30000))
                 << "the status wrote no index";
         },
         {2, 0, 0, 0, 0, 0},
         std::nullopt},
        {"git add", [&] { repo.git({s("add"), s("untracked.txt")}); }, {2, 1, 1, 1, 0, 1},
         FileChange{s("untracked.txt"), FileChangeKind::added, true}},
        {"git rm --cached", [&] { repo.git({s("rm"), s("-q"), s("--cached"), s("untracked.txt")}); },
         {2, 1, 1, 1, 0, 1}, FileChange{s("untracked.txt"), FileChangeKind::untracked, false}},
    };
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.git->resetCounts();
        c.act();
        ASSERT_TRUE(waitUntil([&] { return counts().status >= 1; }, 30000));
        settle();
        const QString file = s("saved%1.txt").arg(++saved);
        repo.write(file, "saved\n");
        ASSERT_TRUE(waitUntil([&] { return showsRow({file, FileChangeKind::untracked, false}); }, 30000));
        settle();
        EXPECT_EQ(counts(), c.expected);
        if (c.row) {
            EXPECT_TRUE(showsRow(*c.row));
        }
    }
}

// The status that a stat-only change sets off is held after the engine wrote its
// refreshed index; a file saved meanwhile gives one more status when it ends, and
// its row.
TEST_F(WorkspaceReloadTest, ASaveDuringARunningStatusGivesOneMoreStatusAndItsRow) {
    openWide();
    const auto before = git::readIndexIdentity(repo.file(s(".git/index")));
    h.git->resetCounts();
    h.git->hold(s("status"));
    touchBack(s("a.txt"));
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("status")) == 1; }, 30000));
    ASSERT_NE(git::readIndexIdentity(repo.file(s(".git/index"))), before) << "the held status wrote no index";

    repo.write(s("b.txt"), "b saved\n");
    ASSERT_TRUE(waitUntil([&] { return st().statusReloadWaiting(); }, 30000));
    h.git->release(s("status"));
    ASSERT_TRUE(waitUntil([&] { return showsRow({s("b.txt"), FileChangeKind::modified, false}); }, 30000));
    settle();
    EXPECT_EQ(counts(), (Counts{2, 0, 0, 0, 0, 0}));
}

TEST_F(WorkspaceReloadTest, AClosedPageStopsItsWatcherAndChangesNothing) {
    openWide();
    ASSERT_TRUE(h.close());
    h.git->resetCounts();
    repo.write(s("after.txt"), "x\n");
    repo.git({s("tag"), s("after")});
    pump(1200);
    EXPECT_EQ(h.git->totalCalls(), 0);
}

}  // namespace
}  // namespace zorvik
