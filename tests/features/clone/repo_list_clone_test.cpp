// The repository list's ways into cloning: "Clone on this device" on a row without
// a clone, and "Clone again" on a row whose clone is gone, over git daemon and the
// embedded cloud, driven with QTest.
#include "clone_fixture.h"

#include "core/ui/notice_overlay.h"
#include "features/repo_list/repositories_page.h"
#include "support/loopback_servers.h"

#include <QToolButton>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Holds what both tests share: a clone harness, a served folder holding a bare copy of a
// one-commit seed repository, a git daemon serving that folder, the seed's commit id, and the page
// once `open` has made it.
struct ListHarness {
    CloneHarness h;
    TempDir served;
    std::unique_ptr<GitDaemon> daemon;
    QString head;
    RepositoriesPage* page = nullptr;

    ListHarness() {
        GitRepo seed;
        head = seed.commitFile("a.txt", "one\n");
        // The bare repository is named app.git inside the served folder, and the tests build the
        // row's address from that same name with `daemon->url("app.git")`.
        runGit(served.path(), {"clone", "-q", "--bare", seed.path(), served.file("app.git")});
        daemon = std::make_unique<GitDaemon>(served.path());
    }
    // Each call makes a new page and sets it as the navigator's root, then polls the page's tiles
    // until one has the given entry name. If the wait runs out it returns null, so callers assert
    // on the result.
    RepoTile* open(const QString& name) {
        page = new RepositoriesPage(h.container());
        h.ui->navigator->setRoot(page);
        RepoTile* found = nullptr;
        waitUntil([&] {
            for (RepoTile* t : page->list()->tiles()) {
                if (t->entry().name() == name) found = t;
            }
            return found != nullptr;
        });
        return found;
    }
};

// The state shown by a row is read through the accessible name of its "repoStateText" child. It is
// either a state such as "Not on this device" or, once a clone exists, the clone's folder path.
QString stateOf(RepoTile* tile) {
    return tile->findChild<QWidget*>(QStringLiteral("repoStateText"))->accessibleName();
}

}  // namespace

TEST(RepoListClone, CloneOnThisDeviceTurnsTheRowIntoAFolderRowWithoutARecheck) {
    ListHarness l;
    ASSERT_TRUE(l.daemon->isRunning());
    const RepoEntry entry = l.h.add(l.daemon->url("app.git"));
    RepoTile* tile = l.open("app");
    ASSERT_TRUE(tile);
    ASSERT_TRUE(waitUntil([&] { return stateOf(tile) == QStringLiteral("Not on this device"); }));
    auto* button = tile->findChild<QToolButton*>(QStringLiteral("repoClone"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Clone on this device"));
    // The health-check count is taken just before the click, so the final check measures only what
    // the clone itself triggered.
    const int healthChecks = l.h.git->calls(QStringLiteral("health"));
    QTest::mouseClick(button, Qt::LeftButton);
    QDialog* dialog = waitForDialog(QStringLiteral("CloneDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, QStringLiteral("cloneSubmit"));
    // Cloning over the daemon can outlast the default wait, so this wait is given 60000 ms.
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(QStringLiteral("CloneDialog")); }, 60000));
    // The state text changes to the clone's folder path, which matches the folder that
    // `expectWholeClone` inspects below.
    ASSERT_TRUE(waitUntil([&] { return stateOf(tile) == QStringLiteral("Zorvik/app"); }));
    EXPECT_FALSE(button->isVisible());
    expectWholeClone(l.h.cloneFolder("app"), l.head);
    // Exactly one more health check means the new clone alone is checked, not every row on the
    // page.
    EXPECT_EQ(l.h.git->calls(QStringLiteral("health")), healthChecks + 1) << "only the new clone is checked";
}

// A failing "Remove assignment" is shown as a notice, and the rows are checked again
// all the same.
TEST(RepoListClone, CloneAgainOpensTheProblemDialogAndAFailingRemovalIsANotice) {
    ListHarness l;
    const RepoEntry entry = l.h.add(l.daemon->url("app.git"));
    // A clone record is written straight into the store for a path where this test never cloned
    // anything, so the row settles in a problem state and its button reads "Clone again".
    l.h.admin().setDocument(l.h.cloneDoc(entry.id()), {{fields::path, QStringLiteral("Zorvik/app")}});
    RepoTile* tile = l.open("app");
    ASSERT_TRUE(tile);
    ASSERT_TRUE(waitUntil([&] { return tile->state().problem(); }));
    auto* button = tile->findChild<QToolButton*>(QStringLiteral("repoClone"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Clone again"));
    // The removal of that clone record is made to fail, with a code and a message. The second
    // attempt at the end of the test expects the removal to go through.
    l.h.admin().injectFailure(QStringLiteral("delete"), l.h.cloneDoc(entry.id()), QStringLiteral("unavailable"),
                              QStringLiteral("the store is away"), 1);
    const int healthChecks = l.h.git->calls(QStringLiteral("health"));
    QTest::mouseClick(button, Qt::LeftButton);
    QDialog* dialog = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, QStringLiteral("cloneProblemForget"));
    ASSERT_TRUE(waitUntil([&] { return NoticeOverlay::current(l.h.window()) != nullptr; }));
    EXPECT_TRUE(NoticeOverlay::current(l.h.window())->text().startsWith(QStringLiteral("Error: ")));
    EXPECT_TRUE(waitUntil([&] { return l.h.git->calls(QStringLiteral("health")) > healthChecks; }))
        << "the rows are checked again";
    // The clone record is still stored because its removal failed.
    EXPECT_TRUE(l.h.storedClone(entry.id()));

    // Again, now without a failure: the assignment goes and the row offers a clone.
    QTest::mouseClick(tile, Qt::LeftButton);
    // Clicking the row itself, not its button, opens the same problem dialog again.
    dialog = waitForDialog(QStringLiteral("cloneProblemDialog"));
    ASSERT_TRUE(dialog);
    click(dialog, QStringLiteral("cloneProblemForget"));
    // With the record gone, the row falls back to offering a fresh clone.
    ASSERT_TRUE(waitUntil([&] { return stateOf(tile) == QStringLiteral("Not on this device"); }));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Clone on this device"));
}
