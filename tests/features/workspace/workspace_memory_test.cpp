// The workspace page kept open through many rounds of the same work: a file edited,
// F5, Ctrl+1, Ctrl+2, the edit undone with `git checkout`. Each round builds what it
// shows anew (the status, the history, the change lists, the diff column), and what
// a round built must be gone by the end of the next one: the heap in use after the
// last round stands where it stood after the first twenty, give or take what the
// allocator and the toolkit's own caches wander.

#include "support/heap_in_use.h"
#include "workspace_fixture.h"

#include "features/history/history_view.h"
#include "features/workspace/change_lists.h"

#include <cstdio>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

class WorkspaceMemoryTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo origin;
    TempDir folder;
    std::optional<GitRepo> clone;

    // A clone as users have them: origin with its URL, main following origin/main, and
    // a configuration of a few more entries than git writes itself.
    void SetUp() override {
        origin.commitFile(s("a.txt"), "a\n", s("first"));
        origin.commitFile(s("b.txt"), "b\n", s("second"));
        const QString path = folder.file(s("app"));
        ASSERT_EQ(runGit(folder.path(), {s("clone"), s("-q"), origin.path(), path}).exitCode, 0);
        clone.emplace(path, false);
        clone->git({s("config"), s("user.name"), s("Ada")});
        clone->git({s("config"), s("user.email"), s("ada@example.com")});
        clone->git({s("config"), s("pull.rebase"), s("false")});
    }
    const GitRepo& repo() const { return *clone; }
    _RepoDetailPageState& st() { return h.state(); }
    void key(int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        if (!target || !h.page->isAncestorOf(target)) target = h.page;
        QTest::keyClick(target, Qt::Key(keyCode), modifiers);
    }
    bool statusShows(int changes) {
        const RepoStatus* status = st().status();
        return status && !st().statusValue.isLoading() && !st().statusReloadWaiting() &&
               status->changes.size() == changes;
    }
    bool historyShown() {
        return st().mode == _WorkMode::history && st().historyView && !st().historyView->isLoading() &&
               st().historyView->list() && st().historyView->list()->isVisible();
    }
    bool changesShown(int changes) {
        return st().mode == _WorkMode::commit && st()._wideList && st()._wideList->isVisible() &&
               st()._wideList->state().status.changes.size() == changes;
    }
    // One round as a user does it; every step waits until the page shows its outcome.
    void round(int n) {
        repo().write(s("a.txt"), "a\nedit " + QByteArray::number(n) + "\n");
        key(Qt::Key_F5);
        ASSERT_TRUE(waitUntil([&] { return statusShows(1); }, 30000)) << "round " << n;
        key(Qt::Key_1, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return historyShown(); }, 30000)) << "round " << n;
        key(Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return changesShown(1); }, 30000)) << "round " << n;
        repo().git({s("checkout"), s("--"), s("a.txt")});
        key(Qt::Key_F5);
        ASSERT_TRUE(waitUntil([&] { return statusShows(0) && changesShown(0); }, 30000)) << "round " << n;
        h.git->resetCounts();
        // QTest hands its keys to the application directly, outside the event loop's
        // count of levels: what their handlers handed to deleteLater waits for an
        // explicit turn, which the real loop takes by itself.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The heap once the deferred deletions and queued calls of the round have run.
    std::size_t settledHeap() {
        pump(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return heapInUse().value_or(0);
    }
};

TEST_F(WorkspaceMemoryTest, TheHeapStaysFlatOverRefreshRounds) {
    if (!heapInUse()) GTEST_SKIP() << "this C library does not tell the heap in use";
    h.open(WorkspaceHarness::entryFor(s("https://example.com/ada/app.git")), repo().path(), 1280);
    ASSERT_TRUE(waitUntil([&] { return st().historyView && st().sidebar && st().watcher; }));
    const int rounds = 500;
    std::size_t after20 = 0;
    for (int n = 1; n <= rounds; ++n) {
        round(n);
        if (HasFatalFailure()) return;
        if (n == 20) after20 = settledHeap();
    }
    const std::size_t last = settledHeap();
    const double perRound = (double(last) - double(after20)) / (rounds - 20);
    std::fprintf(stderr, "after 20 rounds %zu bytes, after %d rounds %zu bytes (%+.0f bytes a round)\n", after20,
                 rounds, last, perRound);
    // 2 MB for what the allocator and the toolkit keep without growing with rounds.
    EXPECT_LT(double(last), double(after20) + 2.0 * 1024 * 1024);
}

}  // namespace
}  // namespace zorvik
