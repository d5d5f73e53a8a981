// Remote transfers beyond fetch and push (pull, force push, updating branches,
// loading large files), the credentials tile and the terminal and submodule openers.

#include "core/async/guarded.h"
#include "core/git/git_errors.h"
#include "core/platform/desktop_launcher.h"
#include "core/platform/platform_errors.h"
#include "core/state/provider_container.h"
#include "core/storage/app_preferences.h"
#include "core/storage/clone_locations.h"
#include "core/ui/navigator.h"
#include "features/repo_settings/submodules_page.h"
#include "features/repositories/global_author.h"
#include "features/repositories/repo_entry.h"
#include "features/repositories/repo_providers.h"
#include "features/ssh_keys/host_trust.h"
#include "features/workspace/credentials_tile.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "features/workspace/transfer_operations.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>

namespace zorvik {

namespace {

// The texts of one run: those of the language in force when it starts, also when the
// language changes meanwhile (the runner's notice follows the same rule).
std::shared_ptr<const AppLocalizations> textsNow(const QObject* page) {
    // The scope's language is read once, here, so a later language switch leaves this run's texts
    // unchanged; with no scope above the page the German texts are used.
    const LocalizationScope* scope = LocalizationScope::of(page);
    return lookupAppLocalizations(QLocale(scope ? scope->languageCode() : QStringLiteral("de")));
}

// Credentials built by the page for each call; none can be built once it is gone.
CredentialsSource credentialsOf(QPointer<RepoDetailPageState> self) {
    // The page is checked on each call of the source, not when the source is built, so a long
    // operation that asks for credentials after the page closed ends with GitCancelledException.
    return [self]() -> QCoro::Task<GitCredentialsPtr> {
        if (!self) throw GitCancelledException();
        return self->_credentials();
    };
}

// The progress callback of a body: reports reach the page while it exists.
ProgressCallback progressTo(QPointer<RepoDetailPageState> self) {
    // Reports that arrive after the page state is destroyed are dropped without error.
    return [self](const GitProgress& report) {
        if (self) self->_onProgress(report);
    };
}

}  // namespace

void RepoDetailPageState::_transferRows(ToolbarRows& rows) {
    const AppLocalizations& texts = l10n(page_);
    // `busy` is read while the rows are built, so a row shows the state of the last rebuild; while
    // busy each row gets an empty function instead of its guarded action.
    auto unlessBusy = [this](std::function<void()> action) { return busy ? std::function<void()>() : action; };
    rows.append({2, {QStringLiteral("arrow_downward"), texts.workspaceRowPull(),
                     unlessBusy(guarded("pull", [this] { runDetached(_pull(), "pull"); })), 100, false}});
    // Rows 10 and 11 only while their lists are known.
    if (submodulesValue.hasValue() && !submodulesValue.hasError() && !submodulesValue.value().isEmpty()) {
        // A list that is still loading, failed or is empty leaves the submodules row out.
        rows.append({10, {QStringLiteral("folder_special"), texts.workspaceRowSubmodules(),
                          unlessBusy(guarded("submodules", [this] { _openSubmodules(); })), 20, false}});
    }
    // The pending large-file count must be loaded without error and above zero; the same count is
    // passed into the row's label.
    if (lfsPendingValue.hasValue() && !lfsPendingValue.hasError() && lfsPendingValue.value() > 0) {
        rows.append({11, {QStringLiteral("cloud_download"), texts.workspaceRowLoadLfs(lfsPendingValue.value()),
                          unlessBusy(guarded("large files", [this] { runDetached(_loadLfs(), "lfs"); })), 80,
                          false}});
    }
    // `std::nullopt` passes no branch restriction to the update, unlike the sidebar's one-element
    // list.
    rows.append({13, {QStringLiteral("cloud_download"), texts.workspaceRowUpdateBranches(),
                      unlessBusy(guarded("update branches",
                                         [this] { runDetached(_updateBranches(std::nullopt), "update branches"); })),
                      50, true}});
    rows.append({14, {QStringLiteral("terminal"), texts.workspaceRowTerminal(),
                      unlessBusy(guarded("terminal", [this] { runDetached(_openTerminal(), "terminal"); })), 50,
                      true}});
    rows.append({15, {QStringLiteral("warning_amber"), texts.workspaceRowForcePush(),
                      unlessBusy(guarded("force push", [this] { runDetached(_forcePush(), "force push"); })), 50,
                      true}});
}

void RepoDetailPageState::_transferSidebarActions(RefSidebarActions& actions) {
    // Unlike the toolbar rows, this action is not withheld while busy; it updates only the tapped
    // ref's branch.
    actions.onUpdate = guarded("update branch", [this](const CommitRef& ref) { _updateOneBranch(ref); });
}

// The loaded origin URL wins only when it has settled without error and holds a value; while it
// loads, fails or is empty the URL stored in the repository entry is shown. For example, during a
// reload the entry's URL appears even if an earlier value is still held.
QString RepoDetailPageState::_shownRemoteUrl() const {
    if (originUrlValue.hasValue() && !originUrlValue.hasError() && !originUrlValue.isLoading() &&
        originUrlValue.value()) {
        return *originUrlValue.value();
    }
    return page_->entry().remoteUrl();
}

// The slot keeps one tile across rebuilds: the first call creates it, later calls update its
// profile, URL and tap action in place. While busy the tap action is an empty function.
CredentialsTile* RepoDetailPageState::_credentialsTile(QPointer<CredentialsTile>& slot) {
    std::function<void()> tap;
    if (!busy) tap = guarded("credentials", [this] { runDetached(_chooseProfile(), "profile choice"); });
    if (!slot) {
        slot = new CredentialsTile(_authProfileId, _shownRemoteUrl(), tap);
        // A layout shows a new tile only after the rebuild placed the transfer's progress:
        // it is placed again once the tile is on screen (eventFilter).
        slot->installEventFilter(this);
    } else {
        slot->set(_authProfileId, _shownRemoteUrl(), tap);
    }
    return slot;
}

QWidget* RepoDetailPageState::_sidebarFooter() {
    return _credentialsTile(sidebarTile);
}

// The page and state are held as QPointers because the choice dialog can outlive both; an error
// reported by the chooser is shown only while the state exists.
QCoro::Task<> RepoDetailPageState::_chooseProfile() {
    QPointer<RepoDetailPageState> self(this);
    QPointer<QWidget> context(page_);
    QCoro::Task<std::optional<ProfileChange>> choosing =
        chooseRepoProfile(context, page_->entry().id(), profileHostOf(_shownRemoteUrl()), _authProfileId,
                          [self](const QString& error) {
                              if (self) self->_showMessage(error, true);
                          });
    const std::optional<ProfileChange> change = co_await choosing;
    // No change, such as a dismissed choice, leaves the profile as it was.
    if (!self || !change) co_return;
    // The new profile id is assigned inside setState so the tile and rows are rebuilt with it.
    self->setState([&] { self->_authProfileId = change->profileId; });
}

QCoro::Task<> RepoDetailPageState::_pull() {
    // A hold that cannot be taken means the page is already busy; the pull then does nothing.
    BusyHold hold = _holdBusy();
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    // The pull mode is read once from the preferences, so changing it during the pull does not
    // affect this run.
    const PullMode mode = container().read(appPreferencesProvider).pullMode;
    std::optional<GitAuthor> author;
    if (mode == PullMode::rebase) {
        QCoro::Task<std::optional<GitAuthor>> resolving = resolveAuthor(container(), key());
        std::optional<GitAuthor> resolved = co_await resolving;
        author = std::move(resolved);
        // Without an author a rebase cannot record its commits: nothing happens.
        if (!self || !author) co_return;
    }
    std::shared_ptr<const AppLocalizations> texts = textsNow(page_);
    // The large-file step asks its own questions and repeats only itself: the runner's
    // retry would pull a second time.
    QPointer<ProviderContainer> containerRef(&container());
    QPointer<QWidget> screen(page_);
    // The wrapper throws GitCancelledException once the container is gone; otherwise it hands the
    // step to the host-trust retry on the page, which may ask the user before repeating.
    StepRetry retryStep = [containerRef, screen](std::function<QFuture<int>()> step) -> QCoro::Task<int> {
        if (!containerRef) throw GitCancelledException();
        QCoro::Task<int> retrying = retryWithHostTrust<int>(std::move(step), *containerRef, screen);
        const int written = co_await retrying;
        co_return written;
    };
    OperationBody body = [self, mode, author, texts, retryStep](std::shared_ptr<GitService> git,
                                                                QString path) -> QCoro::Task<std::optional<QString>> {
        // The body runs later inside `_run`, so the page may be gone by then; the cancel token is
        // taken from the state at that moment.
        if (!self) throw GitCancelledException();
        CancelTokenPtr token = self->cancelToken;
        QCoro::Task<QString> pulling = pullWithLargeFiles(*git, path, mode, author, credentialsOf(self), token,
                                                          progressTo(self), *texts, retryStep);
        const QString text = co_await pulling;
        co_return text;
    };
    // The hold is moved into the run instead of being released here, so the busy state lasts while
    // the pull runs.
    QCoro::Task<> running = self->_run(QStringLiteral("pull"), std::move(body), true, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_forcePush() {
    const RepoStatus* current = status();
    // No status yet, no commit yet or a detached HEAD: nothing to force-push.
    if (!current || !current->branch) co_return;
    BusyHold hold = _holdForQuestion();
    if (!hold) co_return;
    // The branch name is copied before the confirmation is awaited, so the question and the push
    // name the same branch.
    const QString branch = *current->branch;
    std::shared_ptr<const AppLocalizations> texts = textsNow(page_);
    QPointer<RepoDetailPageState> self(this);
    QCoro::Task<bool> asking = _confirm(texts->transferForcePushConfirm(), texts->transferForcePushMessage(),
                                        texts->transferForcePushTitle(branch), true);
    const bool confirmed = co_await asking;
    if (!self || !confirmed) co_return;
    // The confirmed branch is pushed, even when HEAD moved to another one meanwhile.
    OperationBody body = [self, branch, texts](std::shared_ptr<GitService> git,
                                               QString path) -> QCoro::Task<std::optional<QString>> {
        // This body takes no cancel token and no progress callback; only the credentials source
        // checks whether the page still exists.
        QCoro::Task<QString> pushing = forcePushBranch(*git, path, branch, credentialsOf(self), *texts);
        const QString text = co_await pushing;
        co_return text;
    };
    QCoro::Task<> running = self->_run(QStringLiteral("push_force"), std::move(body), false, std::move(hold));
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_updateBranches(std::optional<QStringList> only) {
    std::shared_ptr<const AppLocalizations> texts = textsNow(page_);
    QPointer<RepoDetailPageState> self(this);
    QPointer<ProviderContainer> containerRef(&container());
    const QString repoKey = key();
    // No busy hold is taken here, so this run can start from the sidebar while the toolbar rows
    // are withheld.
    OperationBody body = [self, containerRef, repoKey, only, texts](
                             std::shared_ptr<GitService> git, QString path) -> QCoro::Task<std::optional<QString>> {
        if (!self) throw GitCancelledException();
        CancelTokenPtr token = self->cancelToken;
        QCoro::Task<BranchUpdateResult> updating =
            updateLocalBranches(*git, path, credentialsOf(self), only, token, progressTo(self));
        const BranchUpdateResult result = co_await updating;
        // The refs and branch list are invalidated so they reload with the moved branches; an
        // exception from the update skips this step.
        if (containerRef) {
            containerRef->invalidate(repoRefsProvider(repoKey));
            containerRef->invalidate(branchListProvider(repoKey));
        }
        // The result text depends on `only`: a single-branch update and a full update are reported
        // differently by branchUpdateText.
        co_return branchUpdateText(*texts, result, only);
    };
    QCoro::Task<> running = _run(QStringLiteral("update_branches"), std::move(body), true);
    co_await running;
}

void RepoDetailPageState::_updateOneBranch(const CommitRef& ref) {
    // A one-element list restricts the shared update routine to the tapped branch.
    runDetached(_updateBranches(QStringList{ref.name}), "update one branch");
}

QCoro::Task<> RepoDetailPageState::_loadLfs() {
    // Large files are loaded without a busy hold, in the same way as the branch update.
    std::shared_ptr<const AppLocalizations> texts = textsNow(page_);
    QPointer<RepoDetailPageState> self(this);
    OperationBody body = [self, texts](std::shared_ptr<GitService> git,
                                       QString path) -> QCoro::Task<std::optional<QString>> {
        if (!self) throw GitCancelledException();
        CancelTokenPtr token = self->cancelToken;
        QCoro::Task<QString> loading = loadLargeFiles(*git, path, credentialsOf(self), token, progressTo(self), *texts);
        const QString text = co_await loading;
        co_return text;
    };
    QCoro::Task<> running = _run(QStringLiteral("lfs"), std::move(body), true);
    co_await running;
}

QCoro::Task<> RepoDetailPageState::_openTerminal() {
    QPointer<RepoDetailPageState> self(this);
    std::shared_ptr<CloneLocations> locations = container().read(cloneLocationsProvider);
    std::shared_ptr<DesktopLauncher> launcher = container().read(desktopLauncherProvider);
    std::optional<QString> problem;
    // Resolving the clone folder and opening the terminal share one handler, so a failure in
    // either step is reported the same way.
    try {
        QFuture<QString> resolving = locations->resolve(key());
        const QString folder = co_await resolving;
        QFuture<void> opening = launcher->openTerminal(folder);
        co_await opening;
    } catch (const ProcessException& e) {
        // The reason alone: the command line is of no use to the reader.
        problem = e.message();
    } catch (const std::exception& e) {
        // Any other standard exception is reported through its what() text, decoded as UTF-8.
        problem = QString::fromUtf8(e.what());
    }
    // A problem is shown only if the state still exists; success shows nothing.
    if (!problem || !self) co_return;
    self->_showMessage(l10n(self->page_).terminalOpenFailed(*problem), true);
}

void RepoDetailPageState::_openSubmodules() {
    Navigator* navigator = Navigator::of(page_);
    // Without a navigator above the page, the submodules page cannot be opened and the tap does
    // nothing.
    if (!navigator) return;
    QPointer<RepoDetailPageState> self(this);
    // The submodules page gets the same credentials source as this page's own operations, so its
    // operations stop with GitCancelledException once this page is gone.
    QFuture<QVariant> closed = navigator->push(_shareHold(new SubmodulesPage(key(), [self]() -> QCoro::Task<GitCredentialsPtr> {
        if (!self) throw GitCancelledException();
        return self->_credentials();
    })));
    runDetached(
        [](QFuture<QVariant> closing, QPointer<RepoDetailPageState> self) -> QCoro::Task<> {
            co_await closing;
            // Updating submodules changes what the status shows.
            if (self) self->_invalidateStatus();
        }(closed, self),
        "returning from the submodules");
}

}  // namespace zorvik
