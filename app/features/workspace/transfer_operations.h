#pragma once

// The bodies of the workspace's transfers with "origin" (pull, force push, updating
// branches, loading large files) and the texts they end with. The page's runner
// calls them with the engine, the working-tree path and its credentials source;
// they know nothing of the page, so they run the same against any repository.

#include "core/git/git_enums.h"
#include "core/git/git_models.h"
#include "core/git/git_service.h"
#include "features/repositories/git_author.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorvik {

class AppLocalizations;

// Builds the credentials for one network call; called afresh before every call.
using CredentialsSource = std::function<QCoro::Task<GitCredentialsPtr>()>;
// Runs `step` and, when it fails with a question only the user can answer (a server
// key to trust, a key's passphrase), asks it and runs the step again.
using StepRetry = std::function<QCoro::Task<int>(std::function<QFuture<int>()> step)>;

QString pullOutcomeText(const AppLocalizations& texts, PullOutcome outcome);
QString lfsLoadedText(const AppLocalizations& texts, int count);
// The notice after updating branches: the single-branch sentence when `only` names
// exactly one branch, else the count line and, when some diverged, their line.
QString branchUpdateText(const AppLocalizations& texts, const BranchUpdateResult& result,
                         const std::optional<QStringList>& only);

// Pulls in `mode` (the author only matters for a rebase), then, unless the pull
// stopped on conflicts, loads the large files of the new state with fresh
// credentials and the same token. Answers the outcome text, followed on a new line
// by the count text when files were written. The integration is done once the pull
// returns, so a failure or cancellation of the large-file step does not turn it
// into a failed pull: its text ("Error: …" or "Cancelled.") follows the outcome on
// a new line instead. Failures of the pull itself propagate. The large-file step
// alone runs inside `retryStep` when one is given: a question it raises repeats
// that step, never the pull.
QCoro::Task<QString> pullWithLargeFiles(const GitService& git, QString path, PullMode mode,
                                        std::optional<GitAuthor> author, CredentialsSource credentials,
                                        CancelTokenPtr cancel, ProgressCallback progress,
                                        const AppLocalizations& texts, StepRetry retryStep = {});

// Force-pushes `branch`, the one the user confirmed; answers the success notice.
QCoro::Task<QString> forcePushBranch(const GitService& git, QString path, QString branch,
                                     CredentialsSource credentials, const AppLocalizations& texts);

// Fast-forwards the local branches (those of `only`, or all) to their upstreams.
QCoro::Task<BranchUpdateResult> updateLocalBranches(const GitService& git, QString path,
                                                    CredentialsSource credentials,
                                                    std::optional<QStringList> only, CancelTokenPtr cancel,
                                                    ProgressCallback progress);

// Writes the pending large files; answers the count text.
QCoro::Task<QString> loadLargeFiles(const GitService& git, QString path, CredentialsSource credentials,
                                    CancelTokenPtr cancel, ProgressCallback progress,
                                    const AppLocalizations& texts);

}  // namespace zorvik
