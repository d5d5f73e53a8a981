#pragma once

#include "core/git/cancel_token.h"
#include "core/git/git_credentials.h"
#include "core/git/git_models.h"
#include "core/git/git_progress.h"
#include "core/git/history_filter.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zorvik {

using ProgressCallback = std::function<void(const GitProgress&)>;
using CancelTokenPtr = std::shared_ptr<CancelToken>;

// Every repository operation of the system. Each is asynchronous, names the
// repository by its working-tree path first (clone: credentials, target folder,
// URL), runs on a background worker of its own and keeps nothing between calls.
// Failures arrive as GitOperationException, GitCancelledException,
// HostKeyException or LibGit2Exception through the future.
class GitService {
public:
    virtual ~GitService() = default;

    // ---- filter drivers
    // Ends the filter drivers (clean, smudge, process commands) of every operation
    // running in the repository at `path`, with the processes they started; those
    // operations fail with GitCancelledException and leave no lock behind. A
    // transfer's CancelToken does the same for the transfer's own.
    virtual void cancelFilterDrivers(const QString& path) const = 0;
    // The drivers that failed without being required in the repository at `path`
    // since the last call, whichever operation ran them; taken away. Immediate.
    virtual QList<FilterWarning> takeFilterWarnings(const QString& path) const = 0;
    // The rename limit (merge.renameLimit) that merges in the repository at `path`
    // would have needed to look for every rename since the last call, or 0: git's
    // warning after a merge, pull, cherry-pick, revert or rebase. Taken away. Immediate.
    virtual int takeNeededRenameLimit(const QString& path) const = 0;

    // ---- frame
    virtual QFuture<CloneHealth> health(const QString& path) const = 0;
    virtual QFuture<SyncSummary> summary(const QString& path) const = 0;

    // ---- status, diffs, changed files
    virtual QFuture<RepoStatus> status(const QString& path) const = 0;
    virtual QFuture<QList<FileDiff>> diff(const QString& path, const std::optional<QString>& pathFilter,
                                          bool staged) const = 0;
    virtual QFuture<QList<FileDiff>> commitDiff(const QString& path, const QString& commitId,
                                                const std::optional<QString>& pathFilter) const = 0;
    virtual QFuture<QList<FileDiff>> compareDiff(const QString& path, const QString& baseRevision,
                                                 const QString& targetRevision,
                                                 const std::optional<QString>& pathFilter) const = 0;
    virtual QFuture<QList<CommitFile>> commitFiles(const QString& path, const QString& commitId) const = 0;
    virtual QFuture<QList<CommitFile>> compareFiles(const QString& path, const QString& baseRevision,
                                                    const QString& targetRevision) const = 0;

    // ---- staging
    virtual QFuture<void> stage(const QString& path, const QStringList& files) const = 0;
    virtual QFuture<void> unstage(const QString& path, const QStringList& files) const = 0;
    virtual QFuture<void> discard(const QString& path, const QStringList& files) const = 0;
    // The hunk at `hunkIndex` of the file's diff, which must still have `hunkIdentity`
    // (`DiffHunk::identity`); otherwise `hunkGone` and the index is left as it was.
    virtual QFuture<void> stageHunk(const QString& path, const QString& file, int hunkIndex,
                                    const QByteArray& hunkIdentity) const = 0;
    virtual QFuture<void> unstageHunk(const QString& path, const QString& file, int hunkIndex,
                                      const QByteArray& hunkIdentity) const = 0;
    virtual QFuture<QString> readGitignore(const QString& path) const = 0;
    virtual QFuture<void> writeGitignore(const QString& path, const QString& text) const = 0;

    // ---- commit and identity
    virtual QFuture<QString> commit(const QString& path, const QString& email, const QString& name,
                                    const QString& message) const = 0;
    virtual QFuture<QString> amend(const QString& path, const QString& email, const QString& name,
                                   const QString& message) const = 0;
    virtual QFuture<std::optional<RepoIdentity>> localIdentity(const QString& path) const = 0;
    virtual QFuture<void> setLocalIdentity(const QString& path,
                                           const std::optional<RepoIdentity>& identity) const = 0;

    // ---- branches and tags
    virtual QFuture<BranchList> branches(const QString& path) const = 0;
    virtual QFuture<void> createBranch(const QString& path, const QString& name) const = 0;
    virtual QFuture<void> createBranchAt(const QString& path, const QString& name,
                                         const QString& commitId) const = 0;
    virtual QFuture<void> switchBranch(const QString& path, const QString& name) const = 0;
    virtual QFuture<void> renameBranch(const QString& path, const QString& oldName,
                                       const QString& newName) const = 0;
    virtual QFuture<void> deleteBranch(const QString& path, const QString& name) const = 0;
    virtual QFuture<void> createTag(const QString& path, const QString& tagName, const QString& email,
                                    const QString& name, const QString& message,
                                    const std::optional<QString>& targetCommitId) const = 0;
    virtual QFuture<void> deleteTag(const QString& path, const QString& tagName) const = 0;

    // ---- history
    virtual QFuture<QList<CommitRef>> refs(const QString& path) const = 0;
    virtual QFuture<CommitHistory> history(const QString& path, const HistoryFilter& filter = {},
                                           int limit = 300) const = 0;
    virtual QFuture<QList<CommitNode>> fileHistory(const QString& path, const QString& file,
                                                   const QString& startCommitId) const = 0;
    virtual QFuture<QList<BlameLine>> blame(const QString& path, const QString& file,
                                            const QString& commitId) const = 0;

    // ---- merge and conflicts
    virtual QFuture<PullOutcome> mergeBranch(const QString& path, const QString& fullRefName) const = 0;
    virtual QFuture<void> abortMerge(const QString& path) const = 0;
    virtual QFuture<ConflictDetails> conflictDetails(const QString& path, const QString& file) const = 0;
    virtual QFuture<void> markConflictResolved(const QString& path, const QString& file) const = 0;
    virtual QFuture<void> resolveConflict(const QString& path, const QString& file,
                                          ConflictSide side) const = 0;

    // ---- rebase
    virtual QFuture<RebaseResult> rebase(const QString& path, const QString& ontoFullRefName,
                                         const QString& email, const QString& name) const = 0;
    virtual QFuture<RebaseResult> rebaseContinue(const QString& path, const QString& email,
                                                 const QString& name) const = 0;
    virtual QFuture<void> rebaseAbort(const QString& path) const = 0;
    virtual QFuture<QList<CommitNode>> rebaseRange(const QString& path, const QString& baseCommitId) const = 0;
    virtual QFuture<QString> rebaseInteractive(const QString& path, const QString& baseCommitId,
                                               const QList<RebaseStep>& plan, const QString& email,
                                               const QString& name) const = 0;

    // ---- cherry-pick, revert, reset, stashes
    virtual QFuture<QString> cherryPick(const QString& path, const QString& commitId, const QString& email,
                                        const QString& name) const = 0;
    virtual QFuture<QString> revertCommit(const QString& path, const QString& commitId,
                                          const QString& email, const QString& name) const = 0;
    virtual QFuture<void> resetTo(const QString& path, const QString& commitId, ResetMode mode) const = 0;
    virtual QFuture<QList<StashEntry>> stashes(const QString& path) const = 0;
    virtual QFuture<void> stashPush(const QString& path, const QString& email, const QString& name,
                                    const std::optional<QString>& message) const = 0;
    // Apply and drop act only on the stash the caller chose: `id` is its commit id
    // (StashEntry::id); another stash at `index` fails with stashGone.
    virtual QFuture<void> stashApply(const QString& path, int index, const QString& id,
                                     bool drop = false) const = 0;
    virtual QFuture<void> stashDrop(const QString& path, int index, const QString& id) const = 0;

    // ---- remotes and transfers
    virtual QFuture<QList<RemoteInfo>> remotes(const QString& path) const = 0;
    virtual QFuture<std::optional<QString>> remoteUrl(const QString& path) const = 0;
    virtual QFuture<void> clone(GitCredentialsPtr credentials, const QString& targetPath, const QString& url,
                                CancelTokenPtr cancel = {}, ProgressCallback progress = {}) const = 0;
    virtual QFuture<void> fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel = {},
                                ProgressCallback progress = {}) const = 0;
    virtual QFuture<PullOutcome> pull(const QString& path, GitCredentialsPtr credentials, PullMode mode,
                                      const std::optional<QString>& email, const std::optional<QString>& name,
                                      CancelTokenPtr cancel = {}, ProgressCallback progress = {}) const = 0;
    virtual QFuture<BranchUpdateResult> updateBranches(const QString& path, GitCredentialsPtr credentials,
                                                       const std::optional<QStringList>& branchNames,
                                                       CancelTokenPtr cancel = {},
                                                       ProgressCallback progress = {}) const = 0;

    // ---- push
    virtual QFuture<void> push(const QString& path, GitCredentialsPtr credentials) const = 0;
    virtual QFuture<void> pushBranch(const QString& path, const QString& branch,
                                     GitCredentialsPtr credentials) const = 0;
    // Force-pushes the local branch `branch` (not HEAD's) if "origin/" + it still
    // matches the server; leaseFailed otherwise, branchMissing when it is gone.
    virtual QFuture<void> pushForceWithLease(const QString& path, const QString& branch,
                                             GitCredentialsPtr credentials) const = 0;
    virtual QFuture<void> pushTag(const QString& path, const QString& tagName,
                                  GitCredentialsPtr credentials) const = 0;
    virtual QFuture<void> deleteRemoteBranch(const QString& path, const QString& branch,
                                             GitCredentialsPtr credentials) const = 0;
    virtual QFuture<void> deleteRemoteTag(const QString& path, const QString& tagName,
                                          GitCredentialsPtr credentials) const = 0;

    // ---- submodules
    virtual QFuture<QList<SubmoduleInfo>> submodules(const QString& path) const = 0;
    virtual QFuture<int> updateSubmodules(const QString& path, GitCredentialsPtr credentials,
                                          const std::optional<QStringList>& submodulePaths,
                                          CancelTokenPtr cancel = {}, ProgressCallback progress = {}) const = 0;

    // ---- large files
    virtual QFuture<int> lfsPending(const QString& path) const = 0;
    virtual QFuture<int> lfsPull(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel = {},
                                 ProgressCallback progress = {}) const = 0;
};

}  // namespace zorvik
