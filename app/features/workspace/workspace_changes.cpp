// The change lists, staging, discarding, stashing and the wide diff column of the
// workspace page.

#include "core/async/guarded.h"
#include "core/ui/empty_state.h"
#include "core/ui/navigator.h"
#include "features/diff/diff_page.h"
#include "features/diff/diff_view.h"
#include "features/history/history_view.h"
#include "features/refs/branches_page.h"
#include "features/refs/stash_panel.h"
#include "features/repositories/global_author.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/branch_card.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/credentials_tile.h"
#include "features/workspace/diff_pane.h"
#include "features/workspace/discard_dialog.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "features/workspace/stash_dialog.h"
#include "core/state/provider_container.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>

namespace zorvik {

namespace {

// Bodies of the runner's operations: plain functions whose arguments live in the
// coroutine frame (a capturing lambda's captures would not outlive its call).
QCoro::Task<std::optional<QString>> stageBody(std::shared_ptr<GitService> git, QString path, QStringList files) {
    // Answers no text, unlike discardBody and stashBody, which answer the notice passed to them.
    QFuture<void> staging = git->stage(path, files);
    co_await staging;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> unstageBody(std::shared_ptr<GitService> git, QString path, QStringList files) {
    QFuture<void> unstaging = git->unstage(path, files);
    co_await unstaging;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> discardBody(std::shared_ptr<GitService> git, QString path, QStringList files,
                                                QString done) {
    QFuture<void> discarding = git->discard(path, files);
    co_await discarding;
    co_return done;
}

QCoro::Task<std::optional<QString>> stashBody(std::shared_ptr<GitService> git, QString path, GitAuthor author,
                                              std::optional<QString> message, QPointer<ProviderContainer> container,
                                              QString key, QString done) {
    QFuture<void> stashing = git->stashPush(path, author.email, author.name, message);
    co_await stashing;
    // The stash list is marked stale only after the push succeeded, and only while the container
    // still exists.
    if (container) container->invalidate(repoStashesProvider(key));
    co_return done;
}

QStringList pathsOf(const QList<FileChange>& changes) {
    QStringList paths;
    paths.reserve(changes.size());
    for (const FileChange& change : changes) paths.append(change.path);
    return paths;
}

}  // namespace

// Every callback holds a QPointer and does nothing once the state has been destroyed.
ChangeListActions RepoDetailPageState::_changeListActions() {
    ChangeListActions a;
    QPointer<RepoDetailPageState> self(this);
    a.openDiff = [self](const FileChange& c) {
        if (self) self->_openDiff(c);
    };
    a.openConflict = [self](const FileChange& c) {
        if (self) self->_openConflict(c);
    };
    a.stage = [self](const FileChange& c) {
        if (self) runDetached(self->_stage(c), "stage");
    };
    a.unstage = [self](const FileChange& c) {
        if (self) runDetached(self->_unstage(c), "unstage");
    };
    a.stageAll = [self](const QList<FileChange>& list) {
        // The paths are copied into the lambda when the action fires, then copied again into
        // stageBody's frame.
        if (self) self->_start(QStringLiteral("stage"), [files = pathsOf(list)](std::shared_ptr<GitService> git, QString path) {
                        return stageBody(std::move(git), std::move(path), files);
                    });
    };
    a.unstageAll = [self](const QList<FileChange>& list) {
        if (self) self->_start(QStringLiteral("unstage"), [files = pathsOf(list)](std::shared_ptr<GitService> git, QString path) {
                        return unstageBody(std::move(git), std::move(path), files);
                    });
    };
    a.discard = [self](const QList<FileChange>& list) {
        if (self) runDetached(self->_discard(list), "discard");
    };
    a.toggleWholeFile = [self](const FileChange& c) {
        if (self) runDetached(self->_toggleWholeFile(c), "toggle");
    };
    a.setDragging = [self](bool on) {
        // setState runs only on a real change, so repeated drag notifications cause no rebuild.
        if (self && self->dragging != on) self->setState([&] { self->dragging = on; });
    };
    a.refusedWhileBusy = [self] {
        if (self) self->_tellBusy();
    };
    return a;
}

QWidget* RepoDetailPageState::_buildList(const RepoStatus& status, bool wide, const std::optional<FileChange>& selected) {
    // A reference to the member lets a created list be kept, and the wide and narrow layouts each
    // keep their own instance.
    QPointer<ChangeLists>& lists = wide ? _wideList : _narrowList;
    if (!lists) lists = new ChangeLists(wide, _changeListActions());
    ChangeListState state;
    state.status = status;
    state.busy = busy;
    state.dragging = dragging;
    // Only the wide layout shows a selection in the list; the narrow one opens diffs as pages.
    if (wide) state.selected = selected;
    if (!wide) {
        auto* card = qobject_cast<BranchCard*>(lists->card());
        // An existing branch card is reused and only updated.
        if (!card) {
            card = new BranchCard;
            lists->setCard(card);
        }
        QPointer<RepoDetailPageState> self(this);
        BranchCard::Actions actions;
        // Branch actions stay empty while busy, while history and stashes remain available.
        if (!busy) {
            actions.openBranches = [self] {
                if (self) runDetached(self->_openBranches(), "branches");
            };
            actions.createBranch = [self] {
                if (self) runDetached(self->_createBranch(), "new branch");
            };
        }
        actions.openHistory = [self] {
            if (self) Navigator::of(&self->page())->push(new HistoryPage(self->key()));
        };
        actions.openStashes = [self] {
            if (self) Navigator::of(&self->page())->push(self->_shareHold(new StashesPage(self->key())));
        };
        card->update(status, actions);
        card->setCredentialsTile(_credentialsTile(branchCardTile));
    }
    lists->setBanner(_banners(status));
    lists->setState(state);
    return lists;
}

QWidget* RepoDetailPageState::_diffColumn(const RepoStatus& status) {
    const std::optional<FileChange> shown = _shownChange(status);
    const AppLocalizations& texts = l10n(&page());
    if (!shown) {
        QWidget* before = diffSlot_ ? diffSlot_->piece() : nullptr;
        // The slot's current empty state is reused when its stored "title" matches the current
        // text, so switching language builds a new one.
        if (before && before->property("title").toString() == texts.workspaceChooseFile()) return before;
        auto* empty = new EmptyState(QStringLiteral("difference"), texts.workspaceChooseFile(),
                                     texts.workspaceChooseFileMessage());
        empty->setObjectName(QStringLiteral("workspaceChooseFile"));
        empty->setProperty("title", texts.workspaceChooseFile());
        return empty;
    }
    QPointer<RepoDetailPageState> self(this);
    std::function<void()> toggle;
    if (!busy) {
        toggle = [self, change = *shown] {
            if (self) runDetached(self->_toggleWholeFile(change), "toggle");
        };
    }
    // The same file on the same side keeps its pane (and its scroll position).
    if (_diffPane && DiffPane::keyOf(_diffPane->change()) == DiffPane::keyOf(*shown) &&
        _diffPane->change().kind == shown->kind) {
        _diffPane->setToggle(toggle, busy);
        return _diffPane;
    }
    DiffPane::Callbacks callbacks;
    callbacks.close = [self] {
        if (self) self->setState([&] { self->selectedChange.reset(); });
    };
    callbacks.toggle = toggle;
    callbacks.changed = [self] {
        if (self) self->_refreshHistory();
    };
    // Once the state is gone, a null hold is returned instead of a busy hold.
    callbacks.holdBusy = [self]() -> std::shared_ptr<void> { return self ? self->_holdBusy() : nullptr; };
    _diffPane = new DiffPane(key(), *shown, std::move(callbacks));
    _diffPane->view()->setPageBusy(busy);
    return _diffPane;
}

void RepoDetailPageState::_openDiff(const FileChange& change) {
    // In the wide layout, selecting the change is enough, because _diffColumn picks it up on
    // rebuild. The narrow layout pushes a separate DiffPage.
    if (wide) {
        setState([&] { selectedChange = change; });
        return;
    }
    if (Navigator* navigator = Navigator::of(&page())) {
        _narrowDiffPage =
            new DiffPage(key(), change.path, change.staged, change.kind == FileChangeKind::modified, _busyGate());
        _narrowDiffPage->view()->setPageBusy(busy);
        navigator->push(_narrowDiffPage);
    }
}

void RepoDetailPageState::_changesRows(ToolbarRows& rows) {
    const AppLocalizations& texts = l10n(&page());
    const RepoStatus* current = status();
    // Stashing needs an idle page, a known status and at least one change. Otherwise the entry is
    // appended without an action.
    const bool enabled = !busy && current && !current->changes.isEmpty();
    QPointer<RepoDetailPageState> self(this);
    ToolbarAction stash;
    stash.icon = QStringLiteral("inventory_2");
    stash.label = texts.workspaceRowStash();
    stash.priority = 50;
    if (enabled) {
        stash.onPressed = [self] {
            if (self) runDetached(self->_createStash(), "stash");
        };
    }
    rows.append({6, stash});
}

QCoro::Task<> RepoDetailPageState::_stage(FileChange change) {
    // Stages just this file through _run, which awaits the operation, unlike stageAll's _start.
    QCoro::Task<> running = _run(QStringLiteral("stage"), [files = QStringList{change.path}](std::shared_ptr<GitService> git, QString path) {
        return stageBody(std::move(git), std::move(path), files);
    });
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_unstage(FileChange change) {
    QCoro::Task<> running = _run(QStringLiteral("unstage"), [files = QStringList{change.path}](std::shared_ptr<GitService> git, QString path) {
        return unstageBody(std::move(git), std::move(path), files);
    });
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_toggleWholeFile(FileChange change) {
    QPointer<RepoDetailPageState> self(this);
    if (change.staged) {
        QCoro::Task<> running = _unstage(change);
        co_await running;
    } else {
        QCoro::Task<> running = _stage(change);
        co_await running;
    }
    // Whatever the outcome, the selection follows the file into the other list.
    if (!self) co_return;
    // Example: a staged "a.txt" becomes the selection of an unstaged "a.txt" of the same kind.
    self->setState([&] { self->selectedChange = FileChange{change.path, change.kind, !change.staged}; });
}

QCoro::Task<> RepoDetailPageState::_discard(QList<FileChange> changes) {
    // An empty list returns before taking a hold or asking anything.
    if (changes.isEmpty()) co_return;
    BusyHold hold = _holdForQuestion();
    // When no hold can be taken, the question is not shown.
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    QFuture<bool> asking = DiscardDialog::ask(&page(), changes);
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    const QString done = l10n(&self->page()).changesDiscarded();
    QCoro::Task<> running = self->_run(
        QStringLiteral("discard"),
        [files = pathsOf(changes), done](std::shared_ptr<GitService> git, QString path) {
            return discardBody(std::move(git), std::move(path), files, done);
        },
        false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_createStash() {
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    QFuture<std::optional<QString>> asking = showStashDialog(&page());
    const std::optional<QString> message = co_await asking;
    if (!message || !self) co_return;
    QPointer<ProviderContainer> containerRef(&container());
    // Answered: from here on the operation runs, and the page shows it.
    setState([this] { busy = true; });
    QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(*containerRef, key());
    const std::optional<GitAuthor> author = co_await resolving;
    // Without an author, or once the state is gone, no stash is made.
    if (!author || !self) co_return;
    const QString done = l10n(&self->page()).stashCreated();
    // An empty answer means "stash without a message", so the engine gets std::nullopt rather than
    // "".
    const std::optional<QString> text = message->isEmpty() ? std::nullopt : message;
    const QString storedKey = self->key();
    QCoro::Task<> running = self->_run(
        QStringLiteral("stash"), [who = *author, text, containerRef, storedKey, done](std::shared_ptr<GitService> git, QString path) {
            return stashBody(std::move(git), std::move(path), who, text, containerRef, storedKey, done);
        },
        false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_openBranches() {
    QPointer<RepoDetailPageState> self(this);
    Navigator* navigator = Navigator::of(&page());
    if (!navigator) co_return;
    QPointer<ProviderContainer> containerRef(&container());
    const QString storedKey = key();
    // The future completes with the value the branches page was closed with.
    QFuture<QVariant> closing = navigator->push(_shareHold(new BranchesPage(storedKey)));
    const QVariant result = co_await closing;
    // Status is refreshed after the page closes whatever it answered, even if this state is
    // already gone.
    if (containerRef) containerRef->invalidate(repoStatusProvider(storedKey));
    // Only a non-empty string result is shown as a message; any other value is ignored.
    if (self && result.typeId() == QMetaType::QString && !result.toString().isEmpty()) {
        self->_showMessage(result.toString());
    }
}

}  // namespace zorvik
