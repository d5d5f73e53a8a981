// The commit form of the wide layout, the floating commit button of the narrow one,
// the commit dialog behind that button, and what follows a commit or an amend.

#include "features/workspace/repo_detail_page_state.h"

#include "core/async/guarded.h"
#include "core/state/provider_container.h"
#include "core/telemetry/analytics_service.h"
#include "core/theme/app_theme.h"
#include "core/ui/material_icons.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/commit_dialog.h"
#include "features/workspace/commit_form.h"
#include "features/workspace/repo_detail_page.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>
#include <QPushButton>

#include <algorithm>

namespace zorvik {

namespace {

// True when at least one change in the status is staged; an empty change list gives false, so a
// status with no staged files and no merge offers no commit.
bool hasStagedChange(const RepoStatus& status) {
    return std::any_of(status.changes.cbegin(), status.changes.cend(),
                       [](const FileChange& change) { return change.staged; });
}

// The message a finished merge starts with: the status's own, else "Merge".
std::optional<QString> mergeMessageOf(const RepoStatus& status) {
    // Outside a merge nothing is prefilled, and the nullopt also marks the commit as not a merge,
    // because `_commit` passes `has_value()` on as its merging flag.
    if (!status.merging) return std::nullopt;
    return status.mergeMessage.value_or(QStringLiteral("Merge"));
}

}  // namespace

// Rebuilt from the current status on every call. The first call creates the form; later calls hand
// it a fresh config through `setConfig`, so one widget stays in place across rebuilds.
QWidget* RepoDetailPageState::_commitForm(const RepoStatus& status) {
    CommitFormConfig config;
    config.storedPath = key();
    // A merge may be finished with nothing staged, so merging stands in for a staged change. For
    // example, merging with zero staged files and no conflicts, while not busy and not rebasing,
    // gives true.
    config.canCommit = !busy && !status.rebase && status.conflicts().isEmpty() &&
                       (status.merging || hasStagedChange(status));
    config.mergeMessage = mergeMessageOf(status);
    // An unborn repository has no commit to amend, and a merge in progress is finished by a
    // commit, not by an amend.
    config.canAmend = !status.unborn && !status.merging;
    // True only with an upstream and nothing ahead of it. Ahead 0 without an upstream gives false,
    // because the ahead count says nothing about the server then.
    config.lastCommitPushed = status.upstream.has_value() && status.ahead == 0;
    config.isInline = true;
    config.merging = status.merging;
    config.ownerBusy = busy;
    config.holdBusy = _busyGate();
    // The callbacks may run after the page is gone; the QPointer turns them into no-ops then.
    // `merging` is copied at build time, so the event logged follows the status the form was built
    // from.
    QPointer<RepoDetailPageState> self(this);
    const bool merging = status.merging;
    config.onCommitted = [self, merging](const QString& id) {
        if (self) self->_afterCommit(id, merging);
    };
    config.onAmended = [self](const QString& id) {
        if (self) self->_afterAmend(id);
    };
    if (commitFormWidget) {
        commitFormWidget->setConfig(std::move(config));
    } else {
        commitFormWidget = new CommitForm(std::move(config));
    }
    return commitFormWidget;
}

QWidget* RepoDetailPageState::_floatingCommitButton(const RepoStatus& status) {
    // Returns nullptr, so no button is shown, when there is neither a staged change nor a merge to
    // finish.
    if (!hasStagedChange(status) && !status.merging) return nullptr;
    // The button and its single connection are made once; later calls only refresh its text,
    // message and enabled state.
    if (!floatingCommit) {
        floatingCommit = new QPushButton;
        floatingCommit->setObjectName(QStringLiteral("repoDetailCommitFab"));
        floatingCommit->setProperty("variant", QStringLiteral("fab"));
        floatingCommit->setIcon(MaterialIcons::icon(QStringLiteral("check"), IconRole::onPrimaryContainer));
        floatingCommit->setIconSize(QSize(22, 22));
        connect(floatingCommit, &QPushButton::clicked, this, [this] {
            if (floatingCommit && floatingCommit->isEnabled()) {
                // Reads `floatingMergeMessage` at click time, so the dialog gets the message from
                // the latest status, which every call of this method stores.
                runDetached(_commit(floatingMergeMessage), "commit dialog");
            }
        });
    }
    const AppLocalizations& texts = l10n(&page());
    floatingMergeMessage = mergeMessageOf(status);
    floatingCommit->setText(status.merging ? texts.workspaceFinishMerge() : texts.workspaceCommitButton());
    // Conflicts don't hide the button, they disable it, as does a running operation.
    floatingCommit->setEnabled(!busy && status.conflicts().isEmpty());
    return floatingCommit;
}

QCoro::Task<> RepoDetailPageState::_commit(std::optional<QString> mergeMessage) {
    // The dialog commits on its own: the page runs nothing else while it is open.
    BusyHold hold = _holdBusy();
    // When no hold is granted, no dialog opens.
    if (!hold) co_return;
    QPointer<RepoDetailPageState> self(this);
    QFuture<std::optional<QString>> asking = showCommitDialog(&page(), key(), mergeMessage);
    const std::optional<QString> id = co_await asking;
    // A cancelled dialog answers nullopt; returning drops the hold through its destructor.
    if (!id || !self) co_return;
    // The hold is released before the follow-up, so the refresh that follow-up triggers runs with
    // the hold already gone.
    hold.reset();
    self->_afterCommit(*id, mergeMessage.has_value());
}

// Shared by commit and amend: status, refs and branch list are invalidated so their providers read
// them again, the event is logged, the history revision is bumped and the notice is shown.
void RepoDetailPageState::_afterCommitted(const QString& notice, const QString& event) {
    ProviderContainer& values = container();
    _invalidateStatus();
    values.invalidate(repoRefsProvider(key()));
    values.invalidate(branchListProvider(key()));
    // Telemetry is told and not waited for.
    QFuture<void> logging = values.read(analyticsProvider)->logEvent(event);
    Q_UNUSED(logging);
    // Bumped inside `setState` so the change goes through the page's state update.
    setState([this] { historyRevision += 1; });
    _showMessage(notice);
}

void RepoDetailPageState::_afterCommit(const QString& shortId, bool merging) {
    // A finished merge is logged as "merge_finished" rather than "commit_created", but with the
    // same notice text.
    _afterCommitted(l10n(&page()).commitCreated(shortId),
                        merging ? QStringLiteral("merge_finished") : QStringLiteral("commit_created"));
}

void RepoDetailPageState::_afterAmend(const QString& shortId) {
    _afterCommitted(l10n(&page()).commitAmended(shortId), QStringLiteral("commit_amended"));
}

}  // namespace zorvik
