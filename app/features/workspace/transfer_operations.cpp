/*
 * Runs the workspace's network transfers as coroutines and turns their results into localized
 * notices. Each operation first awaits the CredentialsSource for fresh credentials, then awaits
 * one GitService future. pullWithLargeFiles chains a pull with a large-file load. The load is
 * wrapped in StepRetry when one is given, and its failure is folded into the returned text rather
 * than thrown. The text helpers are plain functions that map outcomes and counts onto
 * AppLocalizations strings.
 */
#include "features/workspace/transfer_operations.h"

#include "core/async/task_future.h"
#include "core/git/git_errors.h"
#include "features/error_text/describe_error.h"
#include "l10n/app_localizations.h"

#include <QCoroFuture>

#include <exception>

namespace zorvik {

QString pullOutcomeText(const AppLocalizations& texts, PullOutcome outcome) {
    switch (outcome) {
        case PullOutcome::upToDate: return texts.pullUpToDate();
        case PullOutcome::fastForwarded: return texts.pullFastForwarded();
        case PullOutcome::mergeStarted: return texts.pullMergeStarted();
        case PullOutcome::mergeConflicts: return texts.pullMergeConflicts();
        case PullOutcome::rebased: return texts.pullRebased();
        case PullOutcome::rebaseConflicts: return texts.pullRebaseConflicts();
    }
    // Reached only for a value outside the listed enumerators, and falls back to the up-to-date
    // text.
    return texts.pullUpToDate();
}

QString lfsLoadedText(const AppLocalizations& texts, int count) {
    return texts.transferLfsLoaded(count);
}

QString branchUpdateText(const AppLocalizations& texts, const BranchUpdateResult& result,
                         const std::optional<QStringList>& only) {
    // Divergence is checked before updating, so a named branch that is both diverged and updated
    // reports as diverged.
    if (only && only->size() == 1) {
        const QString& branch = only->first();
        if (!result.diverged.isEmpty()) return texts.transferBranchDiverged(branch);
        if (!result.updated.isEmpty()) return texts.transferBranchBroughtUp(branch);
        return texts.transferBranchUpToDate(branch);
    }
    // Example: no single branch named, three updated, and diverged {"a","b"} gives the count line,
    // then a new line with the many-diverged text built from "a, b".
    QString text = texts.transferBranchesUpdated(result.updated.size());
    if (result.diverged.size() == 1) {
        text += u'\n' + texts.transferDivergedOne(result.diverged.first());
    } else if (!result.diverged.isEmpty()) {
        text += u'\n' + texts.transferDivergedMany(result.diverged.size(), result.diverged.join(QStringLiteral(", ")));
    }
    return text;
}

namespace {

// The large files of the pulled state, with credentials built for this call.
QCoro::Task<int> loadPendingFiles(const GitService& git, QString path, CredentialsSource credentials,
                                  CancelTokenPtr cancel) {
    // Each call builds its own credentials, so a retried step gets fresh ones.
    QCoro::Task<GitCredentialsPtr> building = credentials();
    const GitCredentialsPtr built = co_await building;
    QFuture<int> loading = git.lfsPull(path, built, cancel);
    const int written = co_await loading;
    co_return written;
}

}  // namespace

QCoro::Task<QString> pullWithLargeFiles(const GitService& git, QString path, PullMode mode,
                                        std::optional<GitAuthor> author, CredentialsSource credentials,
                                        CancelTokenPtr cancel, ProgressCallback progress,
                                        const AppLocalizations& texts, StepRetry retryStep) {
    QCoro::Task<GitCredentialsPtr> building = credentials();
    const GitCredentialsPtr pullCredentials = co_await building;
    std::optional<QString> email;
    std::optional<QString> name;
    if (author) {
        email = author->email;
        name = author->name;
    }
    // The author's email and name are passed only when an author was given; otherwise both stay
    // empty optionals.
    QFuture<PullOutcome> pulling = git.pull(path, pullCredentials, mode, email, name, cancel, std::move(progress));
    const PullOutcome outcome = co_await pulling;
    QString text = pullOutcomeText(texts, outcome);
    // On conflicts the large-file step is skipped, and only the outcome text is answered.
    if (outcome == PullOutcome::mergeConflicts || outcome == PullOutcome::rebaseConflicts) co_return text;

    // The large files step reports no progress: the bar keeps the figures of the pull.
    std::exception_ptr failure;
    int written = 0;
    // A question of this step (a server key, a passphrase) repeats this step only: a
    // second pull would find the integration under way and fail.
    try {
        if (retryStep) {
            // Each invocation starts a new loadPendingFiles coroutine, so every retry repeats the
            // credential build and the lfsPull. path, credentials and cancel are copied into the
            // lambda.
            std::function<QFuture<int>()> step = [&git, path, credentials, cancel] {
                return toFuture(loadPendingFiles(git, path, credentials, cancel));
            };
            QCoro::Task<int> retrying = retryStep(std::move(step));
            const int retried = co_await retrying;
            written = retried;
        } else {
            QCoro::Task<int> loading = loadPendingFiles(git, path, credentials, cancel);
            const int loaded = co_await loading;
            written = loaded;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool cancelled = false;
        try {
            // Rethrowing the stored exception lets a cancellation be told apart from any other
            // failure.
            std::rethrow_exception(failure);
        } catch (const GitCancelledException&) {
            cancelled = true;
        } catch (...) {
        }
        // The failure is appended after the pull's outcome text instead of propagating.
        text += u'\n' + (cancelled ? texts.errorCancelled() : texts.errorWithMessage(describeError(texts, failure)));
    } else if (written > 0) {
        text += u'\n' + lfsLoadedText(texts, written);
    }
    co_return text;
}

QCoro::Task<QString> forcePushBranch(const GitService& git, QString path, QString branch,
                                     CredentialsSource credentials, const AppLocalizations& texts) {
    QCoro::Task<GitCredentialsPtr> building = credentials();
    const GitCredentialsPtr built = co_await building;
    // The force push is given no cancel token and no progress callback, unlike the other
    // transfers.
    QFuture<void> pushing = git.pushForceWithLease(path, branch, built);
    co_await pushing;
    co_return texts.transferForcePushed(branch);
}

QCoro::Task<BranchUpdateResult> updateLocalBranches(const GitService& git, QString path,
                                                    CredentialsSource credentials,
                                                    std::optional<QStringList> only, CancelTokenPtr cancel,
                                                    ProgressCallback progress) {
    QCoro::Task<GitCredentialsPtr> building = credentials();
    const GitCredentialsPtr built = co_await building;
    QFuture<BranchUpdateResult> updating = git.updateBranches(path, built, only, cancel, std::move(progress));
    const BranchUpdateResult result = co_await updating;
    co_return result;
}

QCoro::Task<QString> loadLargeFiles(const GitService& git, QString path, CredentialsSource credentials,
                                    CancelTokenPtr cancel, ProgressCallback progress,
                                    const AppLocalizations& texts) {
    QCoro::Task<GitCredentialsPtr> building = credentials();
    const GitCredentialsPtr built = co_await building;
    // Unlike the load inside pullWithLargeFiles, this standalone load forwards the progress
    // callback.
    QFuture<int> loading = git.lfsPull(path, built, cancel, std::move(progress));
    const int written = co_await loading;
    co_return lfsLoadedText(texts, written);
}

}  // namespace zorvik
