/*
 * Turns failures into the sentence users read, in the language of the given localizations.
 * describeError tests the exception's concrete type in a fixed order and hands git failures to
 * describeGitError. describeGitError maps each GitErrorKind to a localized sentence, filling in up
 * to two arguments, and adds a technical line for a few network kinds. The exception_ptr overload
 * rethrows its exception to reach the std::exception overload. describeFilterWarnings stands apart
 * and builds one paragraph per filter warning.
 */
#include "features/error_text/describe_error.h"

#include "core/git/git_errors.h"
#include "core/git/git_models.h"
#include "core/platform/system_credentials.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "features/ssh_keys/ssh_key_errors.h"
#include "l10n/app_localizations.h"

namespace zorvik {

namespace {

// The action of a failed stash operation in the interface's language; an action
// the interface does not know stays as the engine wrote it.
QString stashActionText(const AppLocalizations& l, const QString& action) {
    // The action is compared with the engine's fixed action words. A match is replaced by the
    // interface's word, and anything else passes through unchanged.
    if (action == StashActionText::push()) return l.gitErrorStashActionPush();
    if (action == StashActionText::apply()) return l.gitErrorStashActionApply();
    if (action == StashActionText::drop()) return l.gitErrorStashActionDrop();
    return action;
}

QString gitErrorText(const AppLocalizations& l, const GitOperationException& error) {
    // A missing argument reads as empty text.
    const QString first = error.args().value(0);
    const QString second = error.args().value(1);
    // The kind other shows the exception's own message unchanged. Every other case picks the
    // sentence of its kind and passes it the first argument, the second, both or neither.
    switch (error.kind()) {
    case GitErrorKind::other: return error.message();
    case GitErrorKind::noCommits: return l.gitErrorNoCommits();
    case GitErrorKind::mergeRunning: return l.gitErrorMergeRunning();
    case GitErrorKind::rebaseRunning: return l.gitErrorRebaseRunning();
    case GitErrorKind::noRebaseRunning: return l.gitErrorNoRebaseRunning();
    case GitErrorKind::branchMissing: return l.gitErrorBranchMissing(first);
    case GitErrorKind::localBranchExists: return l.gitErrorLocalBranchExists(first);
    case GitErrorKind::checkoutBlocked: return l.gitErrorCheckoutBlocked(first, second);
    case GitErrorKind::invalidBranchName: return l.gitErrorInvalidBranchName(first);
    case GitErrorKind::invalidTagName: return l.gitErrorInvalidTagName(first);
    case GitErrorKind::tagExists: return l.gitErrorTagExists(first);
    case GitErrorKind::tagMissing: return l.gitErrorTagMissing(first);
    case GitErrorKind::branchExists: return l.gitErrorBranchExists(first);
    case GitErrorKind::branchCheckedOut: return l.gitErrorBranchCheckedOut(first);
    case GitErrorKind::branchUnmerged: return l.gitErrorBranchUnmerged(first);
    case GitErrorKind::detachedHead: return l.gitErrorDetachedHead();
    case GitErrorKind::noUpstream: return l.gitErrorNoUpstream(first);
    case GitErrorKind::invalidPath: return l.gitErrorInvalidPath(first);
    case GitErrorKind::hasConflict: return l.gitErrorHasConflict(first);
    case GitErrorKind::nestedRepo: return l.gitErrorNestedRepo(first);
    case GitErrorKind::deleteFailed: return l.gitErrorDeleteFailed(first, second);
    case GitErrorKind::emptyMessage: return l.gitErrorEmptyMessage();
    case GitErrorKind::invalidAuthor: return l.gitErrorInvalidAuthor();
    case GitErrorKind::trackedChanges: return l.gitErrorTrackedChanges();
    case GitErrorKind::mergeCommitNotSupported: return l.gitErrorMergeCommitNotSupported();
    case GitErrorKind::invalidRebasePlan: return l.gitErrorInvalidRebasePlan();
    case GitErrorKind::pullDiverged: return l.gitErrorPullDiverged();
    case GitErrorKind::applyConflict: return l.gitErrorApplyConflict(first);
    case GitErrorKind::nothingToApply: return l.gitErrorNothingToApply();
    case GitErrorKind::leaseFailed: return l.gitErrorLeaseFailed(first);
    case GitErrorKind::unresolvedConflicts: return l.gitErrorUnresolvedConflicts();
    case GitErrorKind::nothingStaged: return l.gitErrorNothingStaged();
    case GitErrorKind::hunkOnlyModified: return l.gitErrorHunkOnlyModified();
    case GitErrorKind::hunkGone: return l.gitErrorHunkGone();
    case GitErrorKind::noChange: return l.gitErrorNoChange();
    case GitErrorKind::statusUnreadable: return l.gitErrorStatusUnreadable(first, second);
    case GitErrorKind::dirtyTree: return l.gitErrorDirtyTree();
    case GitErrorKind::noMergeRunning: return l.gitErrorNoMergeRunning();
    case GitErrorKind::conflictMarkers: return l.gitErrorConflictMarkers(first);
    case GitErrorKind::noConflict: return l.gitErrorNoConflict(first);
    case GitErrorKind::stashGone: return l.gitErrorStashGone();
    case GitErrorKind::nothingToStash: return l.gitErrorNothingToStash();
    // Only the action argument is translated before it goes into the sentence; the second argument
    // passes through as the engine wrote it.
    case GitErrorKind::stashFailed: return l.gitErrorStashFailed(stashActionText(l, first), second);
    case GitErrorKind::pushRejected: return l.gitErrorPushRejected(first);
    case GitErrorKind::nonFastForward: return l.gitErrorNonFastForward();
    case GitErrorKind::authFailed: return l.gitErrorAuthFailed();
    case GitErrorKind::sshKeyRejected: return l.gitErrorSshKeyRejected();
    case GitErrorKind::sshAgentFailed: return l.gitErrorSshAgentFailed();
    case GitErrorKind::unreachable: return l.gitErrorUnreachable();
    case GitErrorKind::timedOut: return l.gitErrorTimedOut();
    case GitErrorKind::repoNotFound: return l.gitErrorRepoNotFound();
    case GitErrorKind::tlsProblem: return l.gitErrorTlsProblem();
    case GitErrorKind::networkOther: return l.gitErrorNetworkOther(first);
    case GitErrorKind::foreignRebase: return l.gitErrorForeignRebase();
    case GitErrorKind::headMissing: return l.gitErrorHeadMissing(first, second);
    case GitErrorKind::headNotCommit: return l.gitErrorHeadNotCommit(first, second);
    case GitErrorKind::folderTooDeep: return l.gitErrorFolderTooDeep(first, second);
    case GitErrorKind::brokenIndexEntry: return l.gitErrorBrokenIndexEntry(first, second);
    case GitErrorKind::unreadableFile: return l.gitErrorUnreadableFile(first);
    case GitErrorKind::filterFailed: return l.gitErrorFilterFailed(first, second);
    case GitErrorKind::repoNotOwned: return l.gitErrorRepoNotOwned(first, second);
    case GitErrorKind::undecodablePath: return l.gitErrorUndecodablePath(first);
    case GitErrorKind::outsideSparseCheckout: return l.gitErrorOutsideSparseCheckout(first);
    case GitErrorKind::linkedPath: return l.gitErrorLinkedPath(first);
    case GitErrorKind::beyondLink: return l.gitErrorBeyondLink(first);
    case GitErrorKind::lfsObjectMissing: return l.gitErrorLfsObjectMissing(first);
    case GitErrorKind::untrackedInTheWay: return l.gitErrorUntrackedInTheWay(first);
    }
    // Reached only by a kind value that matches none of the cases above, since each case returns.
    // Such a value reads as a generic network failure with the first argument.
    return l.gitErrorNetworkOther(first);
}

// These kinds get their first argument shown by describeGitError as a separate technical line.
// Every other kind gets no such line, including networkOther, which puts its argument inside its
// own sentence.
bool carriesTechnicalDetail(GitErrorKind kind) {
    switch (kind) {
    case GitErrorKind::authFailed:
    case GitErrorKind::sshKeyRejected:
    case GitErrorKind::sshAgentFailed:
    case GitErrorKind::unreachable:
    case GitErrorKind::timedOut:
    case GitErrorKind::repoNotFound:
    case GitErrorKind::tlsProblem:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString describeGitError(const AppLocalizations& l, const GitOperationException& error) {
    const QString text = gitErrorText(l, error);
    // Kinds without a technical detail, and detailed kinds that came without arguments, get the
    // sentence alone.
    if (!carriesTechnicalDetail(error.kind()) || error.args().isEmpty()) return text;
    const QString detail = error.args().first().trimmed();
    // An argument that is empty or only whitespace adds no line. For example, args {"  timed out
    // "} give the sentence, a newline, and then the technical line with "timed out".
    if (detail.isEmpty()) return text;
    return text + u'\n' + l.gitErrorTechnicalMessage(detail);
}

QString describeError(const AppLocalizations& l, const std::exception& error) {
    // The type tests run in order and the first match wins, so a type derived from another tested
    // type must be tested before it.
    try {
        if (auto* e = dynamic_cast<const SshPassphraseRequiredException*>(&error)) {
            // The wrong flag chooses between the wrong-passphrase and the passphrase-needed
            // sentence; both name the key.
            return e->wrong() ? l.errorSshPassphraseWrong(e->keyName()) : l.errorSshPassphraseNeeded(e->keyName());
        }
        if (auto* e = dynamic_cast<const SshKeyFormatException*>(&error)) {
            return e->encrypted() ? l.errorSshKeyEncrypted() : l.errorSshKeyInvalid();
        }
        if (auto* e = dynamic_cast<const MissingTokenException*>(&error)) {
            return l.errorMissingToken(e->profile().displayName());
        }
        if (auto* e = dynamic_cast<const PlainHttpException*>(&error)) {
            // A system profile is named by the fixed system label instead of its display name.
            return l.errorTokenOverPlainHttp(e->profile().isSystem() ? l.profileSystemLabel()
                                                                     : e->profile().displayName());
        }
        // This exception type builds its own text from the localizations.
        if (auto* e = dynamic_cast<const AiUnavailableException*>(&error)) return e->describe(l);
        if (auto* e = dynamic_cast<const SystemCredentialsException*>(&error)) {
            // The unavailable flag gives a fixed sentence; any other credentials failure includes
            // its detail text.
            return e->unavailable() ? l.errorSystemCredentialsUnavailable() : l.errorSystemCredentialsFailed(e->detail());
        }
        if (auto* e = dynamic_cast<const GitOperationException*>(&error)) return describeGitError(l, *e);
        if (auto* e = dynamic_cast<const HostKeyException*>(&error)) {
            return e->changed() ? l.errorHostKeyChanged(e->host(), e->fingerprint())
                                : l.errorHostKeyUnknown(e->host(), e->fingerprint());
        }
        // Cancellation reads as a fixed sentence rather than as the exception's what() text.
        if (dynamic_cast<const GitCancelledException*>(&error)) return l.errorCancelled();
        // An exception of any other type shows its what() text, read as UTF-8.
        return QString::fromUtf8(error.what());
    } catch (...) {
        // Building a text must never turn into a failure of its own.
        return l.errorUnknown();
    }
}

QString describeError(const AppLocalizations& l, const std::exception_ptr& error) {
    // A null pointer holds no exception to rethrow, so it reads as unknown.
    if (!error) return l.errorUnknown();
    try {
        // Rethrowing is the way to reach the stored exception's type. Exceptions not derived from
        // std::exception land in the second handler.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(l, e);
    } catch (...) {
        return l.errorUnknown();
    }
}

QString describeFilterWarnings(const AppLocalizations& l, const QList<FilterWarning>& warnings) {
    QStringList paragraphs;
    for (const FilterWarning& warning : warnings) {
        QString files = warning.files.join(QStringLiteral(", "));
        // A count above the number of listed files means more files failed than are named. For
        // example, count 5 with files a and b gives "a, b, …".
        if (warning.count > warning.files.size()) files += QStringLiteral(", …");
        paragraphs << l.workspaceFilterSkipped(warning.driver, warning.count, files);
    }
    // Paragraphs are joined by single newlines; an empty list of warnings yields an empty string.
    return paragraphs.join(QStringLiteral("\n"));
}

}  // namespace zorvik
