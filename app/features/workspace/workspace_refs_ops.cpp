// The workspace's operations on branches and tags, and the actions of the commit menu:
// each asks what it needs (a name, a confirmation, a plan), then runs through _run.

#include "core/async/guarded.h"
#include "core/git/git_service.h"
#include "core/state/provider_container.h"
#include "core/storage/clone_locations.h"
#include "core/ui/navigator.h"
#include "features/error_text/describe_error.h"
#include "features/history/commit_actions_ui.h"
#include "features/refs/branch_name_dialog.h"
#include "features/repositories/global_author.h"
#include "features/workspace/interactive_rebase_page.h"
#include "features/workspace/ref_op_rules.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "features/workspace/tag_dialog.h"
#include "l10n/app_languages.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QCoroTask>

namespace zorvik {

namespace {

using Texts = std::shared_ptr<const AppLocalizations>;
using State = RepoDetailPageState;

// The texts of the language in force now, owned by the run: a body that finishes
// after the page was closed still has them.
Texts textsNow(const QWidget* page) {
    const LocalizationScope* scope = LocalizationScope::of(page);
    // Falls back to "de" when no localization scope is found above the page.
    return Texts(lookupAppLocalizations(QLocale(scope ? scope->languageCode() : QStringLiteral("de"))));
}

// Bodies are coroutines of their own with every input copied into their frame.

QCoro::Task<std::optional<QString>> checkoutBody(std::shared_ptr<GitService> git, QString path, QString name,
                                                 Texts texts, QPointer<State> self) {
    // A failed switch propagates out of the body, so `_run` reports it as the operation's failure.
    QFuture<void> switching = git->switchBranch(path, name);
    co_await switching;
    const QString base = texts->refOpSwitched(name);
    // The switch is done: whatever happens to its large files, it stays a success.
    std::exception_ptr failure;
    int loaded = 0;
    try {
        // If the page is gone after the switch, the large-file step is skipped, since the
        // credentials come from the page.
        if (!self) co_return base;
        QCoro::Task<GitCredentialsPtr> building = self->_credentials();
        GitCredentialsPtr credentials = co_await std::move(building);
        QFuture<int> pulling = git->lfsPull(path, credentials);
        const int pulled = co_await pulling;
        loaded = pulled;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure appears as an error line under the switch notice. Three loaded files give the
    // notice plus a line from `refOpLfsLoaded(3)`; zero or fewer give the notice alone.
    if (failure) co_return base + u'\n' + texts->workspaceError(describeError(*texts, failure));
    if (loaded <= 0) co_return base;
    co_return base + u'\n' + texts->refOpLfsLoaded(loaded);
}

QCoro::Task<std::optional<QString>> createBranchBody(std::shared_ptr<GitService> git, QString path, QString name,
                                                     std::optional<QString> at, QString notice) {
    // With a commit id, the branch starts at that commit; without one, the plain `createBranch`
    // call is used.
    QFuture<void> creating = at ? git->createBranchAt(path, name, *at) : git->createBranch(path, name);
    co_await creating;
    co_return notice;
}

// A body that builds the credentials and hands them to one network call.
using NetworkCall = std::function<QFuture<void>(GitService&, const QString& path, GitCredentialsPtr)>;
QCoro::Task<std::optional<QString>> networkBody(std::shared_ptr<GitService> git, QString path, NetworkCall call,
                                                QString notice, QPointer<State> self) {
    if (!self) co_return std::nullopt;  // the page is gone: nobody to report to
    // Credentials are built on each run, just before the one call that needs them.
    QCoro::Task<GitCredentialsPtr> building = self->_credentials();
    GitCredentialsPtr credentials = co_await std::move(building);
    QFuture<void> sending = call(*git, path, credentials);
    co_await sending;
    co_return notice;
}

// Runs `opName` with a body that builds the credentials and makes one network call.
QCoro::Task<> runNetwork(State& state, QString opName, NetworkCall call, QString notice, BusyHold hold = {}) {
    // The body gets a QPointer, not the state, so it can tell whether the page still exists when
    // it starts.
    QPointer<State> self(&state);
    QCoro::Task<> running = state._run(
        std::move(opName),
        [call, notice, self](std::shared_ptr<GitService> git, QString path) {
            return networkBody(std::move(git), std::move(path), call, notice, self);
        },
        false, std::move(hold));
    co_await std::move(running);
}

// The git call has already started when its future is passed in; this body only waits for it and
// answers the notice.
QCoro::Task<std::optional<QString>> voidBody(QFuture<void> work, QString notice) {
    co_await work;
    co_return notice;
}

// Runs `opName` with a body that makes one local engine call and answers `notice`.
using LocalCall = std::function<QFuture<void>(GitService&, const QString& path)>;
QCoro::Task<> runLocal(State& state, QString opName, LocalCall call, QString notice, BusyHold hold = {}) {
    QCoro::Task<> running = state._run(
        std::move(opName),
        [call, notice](std::shared_ptr<GitService> git, QString path) { return voidBody(call(*git, path), notice); },
        false, std::move(hold));
    co_await std::move(running);
}

// Asks `confirmation` and, once confirmed with the page still there, awaits what
// `then` starts on it (the notice texts are read then, in the language in force).
// Nothing else starts from the question on, and the page shows itself busy from the
// answer on; `hold` is the hold of a caller that waited before.
struct Confirmation {
    QString confirmLabel;
    QString message;
    QString title;
    bool destructive = false;
};
using HeldOperation = std::function<QCoro::Task<>(State&, BusyHold)>;
// A caller that already holds the page passes its hold on. Otherwise a question hold is taken
// here, and when none is granted nothing is asked.
QCoro::Task<> confirmThenRun(State& state, Confirmation confirmation, HeldOperation then, BusyHold hold = {}) {
    if (!hold) hold = state._holdForQuestion();
    if (!hold) co_return;
    QPointer<State> self(&state);
    QCoro::Task<bool> confirming = state._confirm(confirmation.confirmLabel, confirmation.message, confirmation.title,
                                                  confirmation.destructive);
    const bool confirmed = co_await std::move(confirming);
    if (!confirmed || !self) co_return;
    // `then` receives the hold, so it covers the question and the run that follows.
    QCoro::Task<> running = then(*self, std::move(hold));
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> tagBody(std::shared_ptr<GitService> git, QString path, TagRequest request,
                                            GitAuthor author, std::optional<QString> target, Texts texts,
                                            QPointer<State> self) {
    // A nullopt target is passed on as is to `createTag`. The tag is created before any push, so a
    // failed push leaves it in place.
    QFuture<void> creating = git->createTag(path, request.name, author.email, author.name, request.message, target);
    co_await creating;
    if (!request.push) co_return texts->refOpTagCreated(request.name);
    // A failed push reports its error; the tag stays.
    if (!self) co_return std::nullopt;
    QCoro::Task<GitCredentialsPtr> building = self->_credentials();
    GitCredentialsPtr credentials = co_await std::move(building);
    QFuture<void> pushing = git->pushTag(path, request.name, credentials);
    co_await pushing;
    co_return texts->refOpTagCreatedPushed(request.name);
}

// A body whose git call answers the new commit's id, named by `notice`.
QCoro::Task<std::optional<QString>> newCommitBody(QFuture<QString> work, std::function<QString(QString)> notice) {
    // The engine answers the full id; the notice names its short form.
    const QString id = co_await work;
    co_return notice(shortCommitId(id));
}

}  // namespace

// ---- toolbar and sidebar ------------------------------------------------------------

void State::_refRows(ToolbarRows& rows) {
    const AppLocalizations& texts = l10n(&page());
    // Rows built while busy get an empty action. The returned closure checks the page and `busy`
    // again at click time, since the rows may be older than the current state.
    const auto start = [this](std::function<QCoro::Task<>()> operation) -> std::function<void()> {
        if (busy) return {};
        QPointer<State> self(this);
        return [self, operation] {
            if (self && !self->busy) runDetached(operation(), "a branch or tag operation");
        };
    };
    rows.append({7, {QStringLiteral("call_split"), texts.workspaceRowNewBranch(),
                     start([this] { return _createBranch(); }), 41, false}});
    rows.append({8, {QStringLiteral("sell"), texts.workspaceRowCreateTag(),
                     start([this] { return _createTag(); }), 40, false}});
}

void State::_refSidebarActions(RefSidebarActions& actions) {
    QPointer<State> self(this);
    using Operation = QCoro::Task<> (State::*)(CommitRef);
    // Turns a member coroutine that takes a ref into a sidebar callback with the same page and
    // busy checks. It calls through `self.data()` because the QPointer cannot take a member
    // pointer itself.
    const auto bind = [self](Operation operation) {
        return [self, operation](const CommitRef& ref) {
            if (self && !self->busy) runDetached((self.data()->*operation)(ref), "a sidebar operation");
        };
    };
    actions.onCheckout = bind(&State::_checkout);
    // New branch takes no ref, so it is bound on its own.
    actions.onNewBranch = [self] {
        if (self && !self->busy) runDetached(self->_createBranch(), "a sidebar operation");
    };
    actions.onRename = bind(&State::_renameBranch);
    actions.onDelete = bind(&State::_deleteBranch);
    actions.onDeleteTag = bind(&State::_deleteTag);
    actions.onPush = bind(&State::_pushOtherBranch);
    actions.onDeleteRemote = bind(&State::_deleteRemoteBranch);
    actions.onPushTag = bind(&State::_pushTag);
}

// ---- branches -----------------------------------------------------------------------

QCoro::Task<> State::_checkout(CommitRef ref) {
    // Checkout runs at once, with neither a question nor a prior hold; the texts are fixed now, in
    // the current language.
    QPointer<State> self(this);
    const Texts texts = textsNow(&page());
    const QString name = ref.name;
    QCoro::Task<> running = _run(QStringLiteral("checkout"), [name, texts, self](std::shared_ptr<GitService> git, QString path) {
        return checkoutBody(std::move(git), std::move(path), name, texts, self);
    });
    co_await std::move(running);
}

QCoro::Task<> State::_createBranch(std::optional<CommitNode> at) {
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<State> self(this);
    std::optional<QString> title;
    std::optional<QString> from;
    // From the menu, the dialog is titled with the commit's short id, while the branch is created
    // at its full id.
    if (at) {
        from = at->shortId();
        title = l10n(&page()).refOpNewBranchFrom(*from);
    }
    QFuture<std::optional<QString>> asking = showNewBranchDialog(&page(), title, from);
    const std::optional<QString> name = co_await asking;
    if (!name || !self) co_return;
    // The notice is read after the dialog, in the language in force then.
    const QString notice = l10n(&self->page()).refOpBranchCreated(*name);
    std::optional<QString> commitId;
    if (at) commitId = at->id;
    QCoro::Task<> running = self->_run(QStringLiteral("create_branch"),
                                       [name = *name, commitId, notice](std::shared_ptr<GitService> git, QString path) {
                                           return createBranchBody(std::move(git), std::move(path), name, commitId, notice);
                                       },
                                       false, std::move(hold));
    co_await std::move(running);
}

QCoro::Task<> State::_renameBranch(CommitRef ref) {
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<State> self(this);
    QFuture<std::optional<QString>> asking = showRenameBranchDialog(&page(), ref.name);
    const std::optional<QString> name = co_await asking;
    if (!name || !self) co_return;
    // The old name is copied from `ref` before the run, so the body does not depend on the
    // parameter's lifetime.
    const QString notice = l10n(&self->page()).refOpBranchRenamed(ref.name, *name);
    QCoro::Task<> running = self->_run(QStringLiteral("rename_branch"),
                                       [old = ref.name, name = *name, notice](std::shared_ptr<GitService> git, QString path) {
                                           return voidBody(git->renameBranch(path, old, name), notice);
                                       },
                                       false, std::move(hold));
    co_await std::move(running);
}

QCoro::Task<> State::_deleteBranch(CommitRef ref) {
    const AppLocalizations& texts = l10n(&page());
    // The question texts are built now, before the task is returned; the notice is read only once
    // the deletion is confirmed.
    return confirmThenRun(*this,
                          {texts.refOpDelete(), texts.refOpDeleteBranchMessage(), texts.refOpDeleteBranchTitle(ref.name), true},
                          [name = ref.name](State& self, BusyHold hold) {
                              return runLocal(self, QStringLiteral("delete_branch"),
                                              [name](GitService& git, const QString& path) { return git.deleteBranch(path, name); },
                                              l10n(&self.page()).refOpBranchDeleted(name), std::move(hold));
                          });
}

QCoro::Task<> State::_pushOtherBranch(CommitRef ref) {
    // Pushing runs directly, with no confirmation and no hold taken beforehand.
    const QString notice = l10n(&page()).refOpBranchPushed(ref.name);
    const NetworkCall call = [name = ref.name](GitService& git, const QString& path, GitCredentialsPtr credentials) {
        return git.pushBranch(path, name, std::move(credentials));
    };
    QCoro::Task<> running = runNetwork(*this, QStringLiteral("push_branch"), call, notice);
    co_await std::move(running);
}

QCoro::Task<> State::_deleteRemoteBranch(CommitRef ref) {
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<State> self(this);
    // Tags skip the remote lookup and keep their own name with no foreign remote.
    const bool tag = ref.kind == RefKind::tag;
    ServerRefTarget target{ref.name, std::nullopt};
    if (!tag) {
        // Which remote the branch belongs to decides before anything is asked: the
        // engine deletes on "origin" only.
        std::exception_ptr failure;
        // For a branch, the remotes are read first: `serverRefTarget` gives the name to delete and
        // any foreign remote it belongs to.
        try {
            std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
            std::shared_ptr<GitService> git = _git();
            QFuture<QString> resolving = locations->resolve(key());
            const QString path = co_await resolving;
            QFuture<QList<RemoteInfo>> listing = git->remotes(path);
            const QList<RemoteInfo> remotes = co_await listing;
            target = serverRefTarget(ref, remotes);
        } catch (...) {
            failure = std::current_exception();
        }
        // The awaits may outlive the page, so nothing touches it before this check.
        if (!self) co_return;
        const AppLocalizations& texts = l10n(&page());
        if (failure) {
            // A failed lookup is shown as an error and ends the action before any question.
            _showMessage(texts.workspaceError(describeError(texts, failure)), true);
            co_return;
        }
        if (target.foreignRemote) {
            _showMessage(texts.refOpForeignRemote(ref.name, *target.foreignRemote), true);
            co_return;
        }
    }
    // The texts are read again after the awaits, in the language in force now.
    const AppLocalizations& texts = l10n(&page());
    QCoro::Task<> deleting = confirmThenRun(
        *this,
        {texts.refOpDeleteOnServer(), tag ? texts.refOpDeleteRemoteTagMessage() : texts.refOpDeleteRemoteBranchMessage(),
         texts.refOpDeleteRemoteTitle(target.name), true},
        [tag, name = target.name](State& self, BusyHold held) {
            const QString notice = l10n(&self.page()).refOpDeletedOnServer(name);
            const NetworkCall call = [tag, name](GitService& git, const QString& path, GitCredentialsPtr credentials) {
                return tag ? git.deleteRemoteTag(path, name, std::move(credentials))
                           : git.deleteRemoteBranch(path, name, std::move(credentials));
            };
            return runNetwork(self, QStringLiteral("remote_branch_delete"), call, notice, std::move(held));
        },
        std::move(hold));
    co_await std::move(deleting);
}

// ---- tags ---------------------------------------------------------------------------

QCoro::Task<> State::_createTag(std::optional<CommitNode> commit) {
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<State> self(this);
    // Without a commit: the one selected in the wide history, else HEAD.
    const std::optional<CommitNode> target = commit ? commit : (wide ? selectedCommit : std::nullopt);
    QFuture<std::optional<TagRequest>> asking = showTagDialog(&page(), target);
    const std::optional<TagRequest> request = co_await asking;
    if (!request || !self) co_return;
    // Answered: from here on the operation runs, and the page shows it.
    setState([this] { busy = true; });
    QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(container(), key());
    const std::optional<GitAuthor> author = co_await std::move(resolving);
    // Without an author the tag is not created.
    if (!author || !self) co_return;
    const Texts texts = textsNow(&self->page());
    std::optional<QString> targetId;
    // The body gets only the target's id; nullopt is passed on to `createTag`.
    if (target) targetId = target->id;
    QCoro::Task<> running =
        self->_run(QStringLiteral("tag"), [request = *request, author = *author, targetId, texts, self](std::shared_ptr<GitService> git,
                                                                                                       QString path) {
            return tagBody(std::move(git), std::move(path), request, author, targetId, texts, self);
        }, false, std::move(hold));
    co_await std::move(running);
}

QCoro::Task<> State::_pushTag(CommitRef ref) {
    const QString notice = l10n(&page()).refOpTagPushed(ref.name);
    const NetworkCall call = [name = ref.name](GitService& git, const QString& path, GitCredentialsPtr credentials) {
        return git.pushTag(path, name, std::move(credentials));
    };
    QCoro::Task<> running = runNetwork(*this, QStringLiteral("tag_push"), call, notice);
    co_await std::move(running);
}

QCoro::Task<> State::_deleteTag(CommitRef ref) {
    const AppLocalizations& texts = l10n(&page());
    // Not destructive in colour: the tag may still be on the server.
    return confirmThenRun(*this,
                          {texts.refOpDeleteTagConfirm(), texts.refOpDeleteTagMessage(), texts.refOpDeleteTagTitle(ref.name), false},
                          [name = ref.name](State& self, BusyHold hold) {
                              // The notice text is read when the run starts, after confirmation,
                              // through the page it is given.
                              return runLocal(self, QStringLiteral("tag_delete"),
                                              [name](GitService& git, const QString& path) { return git.deleteTag(path, name); },
                                              l10n(&self.page()).refOpTagDeleted(name), std::move(hold));
                          });
}

// ---- the commit menu and its actions --------------------------------------------------

void State::_showCommitMenu(const CommitNode& commit, const QPoint& globalPosition) {
    // The right-clicked commit becomes the selected one before the menu opens.
    setState([&] { selectedCommit = commit; });
    const RepoStatus* current = status();
    // Without a status or branch, nullopt is passed to `commitActionEntries`.
    const std::optional<QString> branch = current ? current->branch : std::nullopt;
    QPointer<State> self(this);
    QFuture<std::optional<CommitAction>> choosing =
        showCommitActionMenu(&page(), commitActionEntries(l10n(&page()), commit, branch), globalPosition);
    runDetached(
        [](QFuture<std::optional<CommitAction>> choosing, QPointer<State> self, CommitNode commit) -> QCoro::Task<> {
            const std::optional<CommitAction> action = co_await choosing;
            if (!action || !self) co_return;
            QCoro::Task<> acting = self->_commitAction(commit, *action);
            co_await std::move(acting);
        }(choosing, self, commit),
        "the commit menu");
}

QCoro::Task<> State::_commitAction(CommitNode commit, CommitAction action) {
    // One operation at a time: the menus stay open while one runs, but start nothing,
    // and say why as the toolbar does.
    if (busy || holds_ > 0) {
        _tellBusy();
        co_return;
    }
    QPointer<State> self(this);
    const RepoStatus* current = status();
    const std::optional<QString> branch = current ? current->branch : std::nullopt;
    const AppLocalizations& texts = l10n(&page());
    const QString shortId = commit.shortId();
    switch (action) {
    case CommitAction::tag: {
        QCoro::Task<> tagging = _createTag(commit);
        co_await std::move(tagging);
        co_return;
    }
    case CommitAction::branch: {
        QCoro::Task<> branching = _createBranch(commit);
        co_await std::move(branching);
        co_return;
    }
    case CommitAction::cherryPick:
    case CommitAction::revert: {
        const bool pick = action == CommitAction::cherryPick;
        // Cherry-pick needs a branch, whose name the question shows; revert does not.
        if (pick && !branch) co_return;
        BusyHold hold = _holdForQuestion();
        if (!hold) co_return;
        QCoro::Task<bool> confirming =
            pick ? _confirm(texts.commitOpApply(), texts.commitOpCherryPickMessage(), texts.commitOpCherryPickTitle(shortId, *branch))
                 : _confirm(texts.commitOpRevert(), texts.commitOpRevertMessage(), texts.commitOpRevertTitle(shortId));
        const bool confirmed = co_await std::move(confirming);
        if (!confirmed || !self) co_return;
        // Answered: from here on the operation runs, and the page shows it.
        setState([this] { busy = true; });
        // The author is resolved only after confirmation. If it cannot be resolved, the operation
        // stops there.
        QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(container(), key());
        const std::optional<GitAuthor> author = co_await std::move(resolving);
        if (!author || !self) co_return;
        const Texts runTexts = textsNow(&self->page());
        QCoro::Task<> running = self->_run(
            pick ? QStringLiteral("cherry_pick") : QStringLiteral("revert"),
            [pick, id = commit.id, author = *author, runTexts](std::shared_ptr<GitService> git, QString path) {
                // Both calls answer the id of the commit they create, and `newCommitBody` turns it
                // into the notice.
                QFuture<QString> work = pick ? git->cherryPick(path, id, author.email, author.name)
                                             : git->revertCommit(path, id, author.email, author.name);
                return newCommitBody(work, [pick, runTexts](const QString& newId) {
                    return pick ? runTexts->commitOpApplied(newId) : runTexts->commitOpReverted(newId);
                });
            },
            false, std::move(hold));
        co_await std::move(running);
        co_return;
    }
    case CommitAction::reset: {
        // Reset needs a branch, which the dialog and the notice name; the dialog answers the mode,
        // or nullopt when cancelled.
        if (!branch) co_return;
        BusyHold hold = _holdForQuestion();
        if (!hold) co_return;
        QFuture<std::optional<ResetMode>> asking = showResetDialog(&page(), *branch, commit);
        const std::optional<ResetMode> mode = co_await asking;
        if (!mode || !self) co_return;
        const QString notice = l10n(&self->page()).commitOpResetDone(*branch, shortId);
        QCoro::Task<> running = self->_run(QStringLiteral("reset"),
                                           [id = commit.id, mode = *mode, notice](std::shared_ptr<GitService> git, QString path) {
                                               return voidBody(git->resetTo(path, id, mode), notice);
                                           },
                                           false, std::move(hold));
        co_await std::move(running);
        co_return;
    }
    case CommitAction::rebaseFrom: {
        // Only a commit with exactly one parent can be rebased from, and there must be a branch.
        // Root and merge commits start nothing.
        if (!branch || commit.parents.size() != 1) co_return;
        // Takes the plain busy hold while the plan page is open; cancelling the plan returns
        // nullopt and drops it.
        BusyHold hold = _holdBusy();
        if (!hold) co_return;
        // The replay starts at the single parent, so the chosen commit is the first step of the
        // plan.
        const QString parent = commit.parents.first();
        QCoro::Task<std::optional<QList<RebaseStep>>> planning =
            InteractiveRebasePage::open(Navigator::of(&page()), key(), parent, *branch);
        const std::optional<QList<RebaseStep>> steps = co_await std::move(planning);
        if (!steps || !self) co_return;
        QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(self->container(), self->key());
        const std::optional<GitAuthor> author = co_await std::move(resolving);
        if (!author || !self) co_return;
        const Texts runTexts = textsNow(&self->page());
        QCoro::Task<> running = self->_run(
            QStringLiteral("rebase_interactive"),
            [parent, steps = *steps, author = *author, branch = *branch, runTexts](std::shared_ptr<GitService> git, QString path) {
                return newCommitBody(git->rebaseInteractive(path, parent, steps, author.email, author.name),
                                     [branch, runTexts](const QString& tip) { return runTexts->commitOpRebaseFinished(branch, tip); });
            },
            false, std::move(hold));
        co_await std::move(running);
        co_return;
    }
    case CommitAction::reword: {
        // Reword needs a branch and a single parent, like rebasing from a commit.
        if (!branch || commit.parents.size() != 1) co_return;
        QCoro::Task<> rewording = _rewordCommit(commit);
        co_await std::move(rewording);
        co_return;
    }
    }
}

QCoro::Task<> State::_rewordCommit(CommitNode commit) {
    QPointer<State> self(this);
    // A root commit has no parent to replay from, so nothing happens.
    if (commit.parents.isEmpty()) co_return;
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    const QString parent = commit.parents.first();
    // 1. Only with an upstream does the ahead count say what is on the server.
    const RepoStatus* current = status();
    std::optional<int> ahead;
    // Without an upstream, `ahead` stays nullopt and `canRewordCommit` gets no count.
    if (current && current->upstream) ahead = current->ahead;
    // 2. The commits the reword replays.
    QList<CommitNode> range;
    std::exception_ptr failure;
    try {
        std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
        std::shared_ptr<GitService> git = _git();
        QFuture<QString> resolving = locations->resolve(key());
        const QString path = co_await resolving;
        // Reads the commits after `parent` that the reword would replay. A failure to resolve the
        // path or read the range is caught below and shown as an error.
        QFuture<QList<CommitNode>> reading = git->rebaseRange(path, parent);
        QList<CommitNode> read = co_await reading;
        range = std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        const AppLocalizations& texts = l10n(&page());
        _showMessage(texts.workspaceError(describeError(texts, failure)), true);
        co_return;
    }
    // 3.
    if (!canRewordCommit(commit, range, ahead)) {
        _showMessage(l10n(&page()).commitOpAlreadyPushed(), true);
        co_return;
    }
    // 4.
    QFuture<std::optional<QString>> asking = showRewordDialog(&page(), commit);
    const std::optional<QString> message = co_await asking;
    // An unchanged message starts nothing, as does cancelling.
    if (!message || *message == commit.fullMessage() || !self) co_return;
    // 5.
    // Answered: from here on the operation runs, and the page shows it.
    setState([this] { busy = true; });
    QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(container(), key());
    const std::optional<GitAuthor> author = co_await std::move(resolving);
    if (!author || !self) co_return;
    // 6.
    const Texts texts = textsNow(&self->page());
    // The plan replays the read range from the parent, carrying the new message for the chosen
    // commit. It runs through the same interactive rebase as rebasing from a commit, and its
    // notice names the new tip.
    const QList<RebaseStep> plan = rewordPlan(range, commit.id, *message);
    QCoro::Task<> running = self->_run(
        QStringLiteral("reword"), [parent, plan, author = *author, texts](std::shared_ptr<GitService> git, QString path) {
            return newCommitBody(git->rebaseInteractive(path, parent, plan, author.email, author.name),
                                 [texts](const QString& tip) { return texts->commitOpReworded(tip); });
        },
        false, std::move(hold));
    co_await std::move(running);
}

}  // namespace zorvik
