#pragma once

// The workspace page kept open through rounds of the same work, as a user does it:
// a file edited, F5, Ctrl+1, Ctrl+2, the edit undone with `git checkout`, F5. Each
// step waits until the page shows its outcome. Shared by the memory test and its
// benchmark.

#include "features/history/history_view.h"
#include "features/workspace/change_lists.h"
#include "support/heap_in_use.h"
#include "workspace_fixture.h"

#include <optional>

namespace zorvik::test {

class RefreshRounds {
public:
    // A clone as users have them: origin with its URL, main following origin/main,
    // and a configuration of a few more entries than git writes itself.
    RefreshRounds() {
        origin.commitFile(QStringLiteral("a.txt"), "a\n", QStringLiteral("first"));
        origin.commitFile(QStringLiteral("b.txt"), "b\n", QStringLiteral("second"));
        const QString path = folder.file(QStringLiteral("app"));
        runGit(folder.path(), {QStringLiteral("clone"), QStringLiteral("-q"), origin.path(), path});
        clone.emplace(path, false);
        clone->git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Ada")});
        clone->git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("ada@example.com")});
        clone->git({QStringLiteral("config"), QStringLiteral("pull.rebase"), QStringLiteral("false")});
    }

    WorkspaceHarness h;
    GitRepo origin;
    TempDir folder;
    std::optional<GitRepo> clone;

    const GitRepo& repo() const { return *clone; }
    RepoDetailPageState& st() { return h.state(); }

    // Opens the page wide; false when its history, sidebar and watcher never came.
    bool open() {
        h.open(WorkspaceHarness::entryFor(QStringLiteral("https://example.com/ada/app.git")), repo().path(), 1280);
        return waitUntil([&] { return st().historyView && st().sidebar && st().watcher; });
    }

    // One round; empty when it went through, else the step whose outcome never showed.
    QString round(int n) {
        const QString file = QStringLiteral("a.txt");
        repo().write(file, "a\nedit " + QByteArray::number(n) + "\n");
        key(Qt::Key_F5);
        if (!waitUntil([&] { return statusShows(1); }, 30000)) return QStringLiteral("the edit after F5");
        key(Qt::Key_1, Qt::ControlModifier);
        if (!waitUntil([&] { return historyShown(); }, 30000)) return QStringLiteral("the history after Ctrl+1");
        key(Qt::Key_2, Qt::ControlModifier);
        if (!waitUntil([&] { return changesShown(1); }, 30000)) return QStringLiteral("the changes after Ctrl+2");
        repo().git({QStringLiteral("checkout"), QStringLiteral("--"), file});
        key(Qt::Key_F5);
        if (!waitUntil([&] { return statusShows(0) && changesShown(0); }, 30000)) {
            return QStringLiteral("no changes after the checkout and F5");
        }
        h.git->resetCounts();
        // QTest hands its keys to the application directly, outside the event loop's
        // count of levels: what their handlers handed to deleteLater waits for an
        // explicit turn, which the real loop takes by itself.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return {};
    }

    // The heap in use once the deferred deletions and queued calls of the round ran.
    std::size_t settledHeap() {
        pump(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return heapInUse().value_or(0);
    }

private:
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
        return st().mode == WorkMode::history && st().historyView && !st().historyView->isLoading() &&
               st().historyView->list() && st().historyView->list()->isVisible();
    }
    bool changesShown(int changes) {
        return st().mode == WorkMode::commit && st()._wideList && st()._wideList->isVisible() &&
               st()._wideList->state().status.changes.size() == changes;
    }
};

}  // namespace zorvik::test
