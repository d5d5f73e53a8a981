// The toolbar's "Pull/merge requests" entry and its opener.

#include "core/async/guarded.h"
#include "core/git/git_errors.h"
#include "core/ui/navigator.h"
#include "features/change_requests/change_requests_page.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "l10n/localization_scope.h"

#include <QCoroFuture>

namespace zorvik {

// While busy, the row is appended with an empty action; otherwise pressing it starts
// _openChangeRequests detached.
void RepoDetailPageState::_changeRequestRows(ToolbarRows& rows) {
    const AppLocalizations& texts = l10n(page_);
    std::function<void()> open;
    if (!busy) open = guarded("change requests", [this] { runDetached(_openChangeRequests(), "change requests"); });
    rows.append({9, {QStringLiteral("call_merge"), texts.workspaceRowChangeRequests(), open, 30, false}});
}

QCoro::Task<> RepoDetailPageState::_openChangeRequests() {
    // The key, the registry URL and the container are captured before any await, so they stay
    // usable after suspension. The QPointers show whether the state or the container is gone.
    QPointer<RepoDetailPageState> self(this);
    const QString storedKey = key();
    const QString storedUrl = page_->entry().remoteUrl();
    QPointer<ProviderContainer> containerRef(&container());
    std::optional<QString> origin;
    try {
        QCoro::Task<std::optional<QString>> finding = _originUrl();
        std::optional<QString> found = co_await finding;
        origin = std::move(found);
    } catch (...) {
        // Without a readable origin the registry's address stands in.
    }
    // Both the state and the container are needed to read the branch list.
    if (!self || !containerRef) co_return;
    BranchList branches;
    try {
        QFuture<BranchList> reading = containerRef->future(branchListProvider(storedKey));
        BranchList read = co_await reading;
        branches = std::move(read);
    } catch (...) {
        // A branch list that cannot be read opens nothing.
        co_return;
    }
    if (!self) co_return;
    // The branch list is read only after the origin lookup has finished, and the state is checked
    // again after each await.
    Navigator* navigator = Navigator::of(self->page_);
    if (!navigator) co_return;
    QStringList names;
    // Only local branch names are offered to the page.
    for (const BranchInfo& branch : branches.local) names << branch.name;
    navigator->push(self->_shareHold(new ChangeRequestsPage(
        storedKey, origin.value_or(storedUrl), self->_authProfileId,
        [self]() -> QCoro::Task<GitCredentialsPtr> {
            // If the workspace state is gone when the page asks for credentials, the request fails
            // as a cancellation.
            if (!self) throw GitCancelledException();
            return self->_credentials();
        },
        branches.current, names)));
}

}  // namespace zorvik
