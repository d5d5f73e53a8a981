// Merge and rebase on the workspace page: the banners and the operations behind them
// and behind the sidebar's "Merge" and "Rebase".

#include "core/async/guarded.h"
#include "core/state/provider_container.h"
#include "core/ui/confirm_dialog.h"
#include "core/ui/navigator.h"
#include "features/workspace/conflict_page.h"
#include "features/repositories/global_author.h"
#include "features/workspace/merge_banner.h"
#include "features/workspace/rebase_banner.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "l10n/app_languages.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>

namespace zorvik {

namespace {

// The texts of an operation's outcome, in the page's language when it started; they
// outlive the page.
std::shared_ptr<const AppLocalizations> textsOf(const RepoDetailPageState& state) {
    // The shared_ptr takes ownership of the returned pointer, so each copy held by a body keeps
    // the texts alive until the last one ends.
    return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(QLocale(state.language())));
}

}  // namespace

// Nullopt when no status is known yet, when the repository is unborn, or when the status names no
// branch. Merge and rebase stop before asking anything in these cases.
std::optional<QString> RepoDetailPageState::_currentBranch() const {
    const RepoStatus* known = status();
    if (!known || known->unborn || !known->branch) return std::nullopt;
    return known->branch;
}

QWidget* RepoDetailPageState::_banners(const RepoStatus& status) {
    // The shape string holds every value the banner is built from. For a rebase at step 3 of 7
    // with 1 conflict, it begins "rebase 3 7 1" and goes on with busy and the onto name. An equal
    // shape on the next rebuild returns the existing widget instead of building a new one.
    const int conflicts = int(status.conflicts().size());
    // A banner is built from its fields alone: the same fields keep the same one.
    QString shape;
    if (status.rebase) {
        shape = QStringLiteral("rebase %1 %2 %3 %4 %5")
                    .arg(status.rebase->step)
                    .arg(status.rebase->total)
                    .arg(conflicts)
                    .arg(busy)
                    .arg(status.rebase->onto);
    } else if (status.merging) {
        shape = QStringLiteral("merge %1 %2").arg(conflicts).arg(busy);
    } else {
        // Without a merge or rebase, the cached banner and its shape are dropped, so the next
        // merge or rebase builds a new one.
        banner_.clear();
        bannerShape_.clear();
        return nullptr;
    }
    if (banner_ && bannerShape_ == shape) return banner_;
    QPointer<RepoDetailPageState> self(this);
    if (status.rebase) {
        std::function<void()> onContinue;
        std::function<void()> onAbort;
        // Continue is offered only when not busy and with no conflict left; otherwise its callback
        // stays empty.
        if (!busy && conflicts == 0) {
            onContinue = [self] {
                // `busy` is checked again at click time, since the banner may have been built
                // before an operation started.
                if (self && !self->busy) runDetached(self->_continueRebase(), "continuing a rebase");
            };
        }
        if (!busy) {
            onAbort = [self] {
                if (self && !self->busy) runDetached(self->_abortRebase(), "aborting a rebase");
            };
        }
        // `busy` is part of the shape, so when it flips the banner is rebuilt and its callbacks
        // are set or cleared to match.
        banner_ = new RebaseBanner(*status.rebase, conflicts, onContinue, onAbort);
    } else {
        std::function<void()> onAbort;
        if (!busy) {
            onAbort = [self] {
                if (self && !self->busy) runDetached(self->_abortMerge(), "aborting a merge");
            };
        }
        banner_ = new MergeBanner(conflicts, onAbort);
    }
    bannerShape_ = shape;
    return banner_;
}

void RepoDetailPageState::_openConflict(const FileChange& change) {
    // Without a navigator above the page, nothing opens. The conflict page is passed through
    // `_shareHold` before it is pushed.
    if (Navigator* navigator = Navigator::of(&page())) navigator->push(_shareHold(new ConflictPage(key(), change.path)));
}

void RepoDetailPageState::_mergeSidebarActions(RefSidebarActions& actions) {
    QPointer<RepoDetailPageState> self(this);
    // Each sidebar action ignores clicks while busy or after the page is gone.
    actions.onMerge = [self](const CommitRef& ref) {
        if (self && !self->busy) runDetached(self->_mergeBranch(ref), "merging a branch");
    };
    actions.onRebase = [self](const CommitRef& ref) {
        if (self && !self->busy) runDetached(self->_rebaseOnto(ref), "rebasing onto a branch");
    };
}

QCoro::Task<> RepoDetailPageState::_mergeBranch(CommitRef ref) {
    const std::optional<QString> current = _currentBranch();
    if (!current) co_return;
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    // These texts are used only before the await; after it, the page may have changed, so the
    // outcome texts are taken from `self` again.
    const AppLocalizations& texts = l10n(&page());
    const QString x = ref.name;
    // The question's hold is taken before the dialog opens, so nothing else can start while the
    // user decides.
    QCoro::Task<bool> asking = _confirm(texts.mergeConfirmLabel(), texts.mergeConfirmText(*current),
                                        texts.mergeConfirmTitle(x, *current));
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    const std::shared_ptr<const AppLocalizations> outcome = textsOf(*self);
    // The body captures copies of the full ref name, the short name and the texts, so it does not
    // depend on `ref` or the page.
    const QString full = ref.fullName();
    OperationBody body = [outcome, full, x](std::shared_ptr<GitService> git,
                                            QString path) -> QCoro::Task<std::optional<QString>> {
        QFuture<PullOutcome> merging = git->mergeBranch(path, full);
        const PullOutcome result = co_await merging;
        switch (result) {
        case PullOutcome::upToDate: co_return outcome->mergeUpToDate(x);
        case PullOutcome::fastForwarded: co_return outcome->mergeFastForwarded(x);
        case PullOutcome::mergeStarted: co_return outcome->mergeStartedText(x);
        case PullOutcome::mergeConflicts: co_return outcome->mergeConflictsText(x);
        // A merge never rebases; should the engine say so, the user still learns it ended.
        case PullOutcome::rebased:
        case PullOutcome::rebaseConflicts: co_return outcome->mergeStartedText(x);
        }
        // Reached only for a value that none of the cases handles; then no notice is given.
        co_return std::nullopt;
    };
    // The hold moves into `_run`, so it spans the question, the answer and the operation without a
    // gap in which another could start.
    QCoro::Task<> running = self->_run(QStringLiteral("merge_branch"), std::move(body), false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_abortMerge() {
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    const AppLocalizations& texts = l10n(&page());
    // Shown with the destructive flag and its own object name. Cancelling returns and releases the
    // hold.
    QCoro::Task<bool> asking = confirmAction(&page(), {.name = QStringLiteral("mergeAbortDialog"),
                                                       .title = texts.mergeAbortTitle(),
                                                       .text = texts.mergeAbortText(),
                                                       .confirmLabel = texts.mergeAbortButton(),
                                                       .cancelLabel = texts.mergeAbortBack(),
                                                       .destructive = true});
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    // The notice is read after the answer, in the language in force then, and copied into the
    // body.
    const QString done = l10n(&self->page()).mergeAborted();
    OperationBody body = [done](std::shared_ptr<GitService> git, QString path) -> QCoro::Task<std::optional<QString>> {
        QFuture<void> aborting = git->abortMerge(path);
        co_await aborting;
        co_return done;
    };
    QCoro::Task<> running = self->_run(QStringLiteral("merge_abort"), std::move(body), false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_rebaseOnto(CommitRef ref) {
    const std::optional<QString> current = _currentBranch();
    if (!current) co_return;
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    const AppLocalizations& texts = l10n(&page());
    const QString x = ref.name;
    QCoro::Task<bool> asking = _confirm(texts.rebaseConfirmLabel(), texts.rebaseConfirmText(*current, x),
                                        texts.rebaseConfirmTitle(*current, x));
    const bool confirmed = co_await asking;
    if (!confirmed || !self) co_return;
    // Answered: from here on the operation runs, and the page shows it.
    setState([this] { busy = true; });
    // The author is resolved after the page is marked busy. Without an author the rebase does not
    // start.
    QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(self->container(), self->key());
    const std::optional<GitAuthor> author = co_await resolving;
    if (!author || !self) co_return;
    const std::shared_ptr<const AppLocalizations> outcome = textsOf(*self);
    const QString full = ref.fullName();
    // The branch names are copied out of the optionals, so the body's frame owns them.
    const QString c = *current;
    const GitAuthor who = *author;
    OperationBody body = [outcome, full, c, x, who](std::shared_ptr<GitService> git,
                                                    QString path) -> QCoro::Task<std::optional<QString>> {
        QFuture<RebaseResult> rebasing = git->rebase(path, full, who.email, who.name);
        const RebaseResult result = co_await rebasing;
        // Passing both names picks the messages that name the branch and its target.
        co_return _rebaseMessage(result, *outcome, c, x);
    };
    QCoro::Task<> running = self->_run(QStringLiteral("rebase"), std::move(body), false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_continueRebase() {
    // Takes the plain busy hold, as nothing is asked first; an empty hold means another operation
    // holds the page.
    BusyHold hold = _holdBusy();
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(container(), key());
    const std::optional<GitAuthor> author = co_await resolving;
    if (!author || !self) co_return;
    const std::shared_ptr<const AppLocalizations> outcome = textsOf(*self);
    const GitAuthor who = *author;
    OperationBody body = [outcome, who](std::shared_ptr<GitService> git,
                                        QString path) -> QCoro::Task<std::optional<QString>> {
        QFuture<RebaseResult> continuing = git->rebaseContinue(path, who.email, who.name);
        const RebaseResult result = co_await continuing;
        // Without branch names, a completed rebase reports only `rebaseFinished`.
        co_return _rebaseMessage(result, *outcome);
    };
    QCoro::Task<> running = self->_run(QStringLiteral("rebase_continue"), std::move(body), false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_abortRebase() {
    // Runs without a question or a hold of its own. The banner only offers Abort when not busy,
    // and rechecks `busy` on click.
    const QString done = l10n(&page()).rebaseAborted();
    OperationBody body = [done](std::shared_ptr<GitService> git, QString path) -> QCoro::Task<std::optional<QString>> {
        QFuture<void> aborting = git->rebaseAbort(path);
        co_await aborting;
        co_return done;
    };
    QCoro::Task<> running = _run(QStringLiteral("rebase_abort"), std::move(body));
    co_await running;
}

QString RepoDetailPageState::_rebaseMessage(const RebaseResult& result, const AppLocalizations& texts,
                                             const std::optional<QString>& current,
                                             const std::optional<QString>& target) {
    // A rebase that stopped reports its position, for example step 2 of 5. A completed one with no
    // current branch gives the plain "finished" text. An up-to-date one says the branch already
    // contains the target; otherwise it says the branch now sits on the target. A missing target
    // becomes an empty string.
    if (!result.completed) return texts.rebaseStopped(result.step, result.total);
    if (!current) return texts.rebaseFinished();
    const QString onto = target.value_or(QString());
    if (result.upToDate) return texts.rebaseAlreadyContains(*current, onto);
    return texts.rebaseNowSitsOn(*current, onto);
}

}  // namespace zorvik
