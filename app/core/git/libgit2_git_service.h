/*
 * Declares the libgit2 implementation of GitService, with each override under a comment naming the
 * source file that defines it. Every call answers a QFuture except cancelFilterDrivers,
 * takeFilterWarnings and takeNeededRenameLimit, which return directly on the caller's thread. The
 * definitions shown pick their thread through helpers: health uses onOwnWorker and opens exactly
 * the given folder without searching upward, summary goes through onRepo, and lfsPull through
 * runOnCaller. clone, fetch, pull, updateBranches, updateSubmodules and lfsPull take credentials,
 * a CancelTokenPtr and a ProgressCallback, while the push calls take credentials alone.
 */
#pragma once

#include "core/git/git_service.h"

namespace zorvik {

// The one implementation of GitService, over libgit2. It has no fields: every
// call opens the repository on its own worker, works, and frees everything.
// The operations are spread over one source file per area (status, diff,
// staging, commit, branches, history, merge, rebase, apply, remote, transfer,
// push, submodules, large files).
class Libgit2GitService final : public GitService {
public:
    // libgit2_git_service.cpp
    QFuture<CloneHealth> health(const QString& path) const override;
    // Calls requireHeadObject first. An unborn head answers a summary with only unborn set, and a
    // detached head answers an empty one. Otherwise the branch is the head's short name, and
    // upstream, ahead and behind are filled only when tracking() finds an upstream for the head.
    QFuture<SyncSummary> summary(const QString& path) const override;
    // git_status.cpp
    void cancelFilterDrivers(const QString& path) const override;
    // Returns its list directly rather than through a future, so it runs on the caller's thread
    // for the repository at path.
    QList<FilterWarning> takeFilterWarnings(const QString& path) const override;
    // Its definition lives in git_merge.cpp even though it stands among the git_status.cpp calls;
    // like takeFilterWarnings, it answers at once with a plain int.
    int takeNeededRenameLimit(const QString& path) const override;  // git_merge.cpp
    QFuture<RepoStatus> status(const QString& path) const override;
    // git_diff.cpp
    QFuture<QList<FileDiff>> diff(const QString& path, const std::optional<QString>& pathFilter, bool staged) const override;
    QFuture<QList<FileDiff>> commitDiff(const QString& path, const QString& commitId, const std::optional<QString>& pathFilter) const override;
    QFuture<QList<FileDiff>> compareDiff(const QString& path, const QString& baseRevision, const QString& targetRevision, const std::optional<QString>& pathFilter) const override;
    QFuture<QList<CommitFile>> commitFiles(const QString& path, const QString& commitId) const override;
    QFuture<QList<CommitFile>> compareFiles(const QString& path, const QString& baseRevision, const QString& targetRevision) const override;
    // git_staging.cpp
    QFuture<void> stage(const QString& path, const QStringList& files) const override;
    QFuture<void> unstage(const QString& path, const QStringList& files) const override;
    QFuture<void> discard(const QString& path, const QStringList& files) const override;
    // hunkIndex picks the hunk and hunkIdentity travels with it. The support code's hunkIdentity()
    // builds such a value as a SHA-256 over the hunk header and, for each line, its origin byte,
    // its content and a zero byte.
    QFuture<void> stageHunk(const QString& path, const QString& file, int hunkIndex,
                            const QByteArray& hunkIdentity) const override;
    // Takes the same index and identity pair as stageHunk.
    QFuture<void> unstageHunk(const QString& path, const QString& file, int hunkIndex,
                              const QByteArray& hunkIdentity) const override;
    QFuture<QString> readGitignore(const QString& path) const override;
    QFuture<void> writeGitignore(const QString& path, const QString& text) const override;
    // git_commit.cpp
    QFuture<QString> commit(const QString& path, const QString& email, const QString& name, const QString& message) const override;
    QFuture<QString> amend(const QString& path, const QString& email, const QString& name, const QString& message) const override;
    QFuture<std::optional<RepoIdentity>> localIdentity(const QString& path) const override;
    QFuture<void> setLocalIdentity(const QString& path, const std::optional<RepoIdentity>& identity) const override;
    // git_branches.cpp
    QFuture<BranchList> branches(const QString& path) const override;
    QFuture<void> createBranch(const QString& path, const QString& name) const override;
    QFuture<void> createBranchAt(const QString& path, const QString& name, const QString& commitId) const override;
    QFuture<void> switchBranch(const QString& path, const QString& name) const override;
    QFuture<void> renameBranch(const QString& path, const QString& oldName, const QString& newName) const override;
    QFuture<void> deleteBranch(const QString& path, const QString& name) const override;
    QFuture<void> createTag(const QString& path, const QString& tagName, const QString& email, const QString& name, const QString& message, const std::optional<QString>& targetCommitId) const override;
    QFuture<void> deleteTag(const QString& path, const QString& tagName) const override;
    // git_history.cpp
    QFuture<QList<CommitRef>> refs(const QString& path) const override;
    QFuture<CommitHistory> history(const QString& path, const HistoryFilter& filter, int limit) const override;
    QFuture<QList<CommitNode>> fileHistory(const QString& path, const QString& file, const QString& startCommitId) const override;
    QFuture<QList<BlameLine>> blame(const QString& path, const QString& file, const QString& commitId) const override;
    // git_merge.cpp
    QFuture<PullOutcome> mergeBranch(const QString& path, const QString& fullRefName) const override;
    QFuture<void> abortMerge(const QString& path) const override;
    QFuture<ConflictDetails> conflictDetails(const QString& path, const QString& file) const override;
    QFuture<void> markConflictResolved(const QString& path, const QString& file) const override;
    QFuture<void> resolveConflict(const QString& path, const QString& file, ConflictSide side) const override;
    // git_rebase.cpp
    QFuture<RebaseResult> rebase(const QString& path, const QString& ontoFullRefName, const QString& email, const QString& name) const override;
    QFuture<RebaseResult> rebaseContinue(const QString& path, const QString& email, const QString& name) const override;
    QFuture<void> rebaseAbort(const QString& path) const override;
    QFuture<QList<CommitNode>> rebaseRange(const QString& path, const QString& baseCommitId) const override;
    QFuture<QString> rebaseInteractive(const QString& path, const QString& baseCommitId, const QList<RebaseStep>& plan, const QString& email, const QString& name) const override;
    // git_apply.cpp
    QFuture<QString> cherryPick(const QString& path, const QString& commitId, const QString& email, const QString& name) const override;
    QFuture<QString> revertCommit(const QString& path, const QString& commitId, const QString& email, const QString& name) const override;
    QFuture<void> resetTo(const QString& path, const QString& commitId, ResetMode mode) const override;
    QFuture<QList<StashEntry>> stashes(const QString& path) const override;
    QFuture<void> stashPush(const QString& path, const QString& email, const QString& name, const std::optional<QString>& message) const override;
    // Takes the entry's position and its id together, as stashDrop does; drop is a separate flag
    // on this call.
    QFuture<void> stashApply(const QString& path, int index, const QString& id, bool drop) const override;
    QFuture<void> stashDrop(const QString& path, int index, const QString& id) const override;
    // git_remote.cpp
    QFuture<QList<RemoteInfo>> remotes(const QString& path) const override;
    QFuture<std::optional<QString>> remoteUrl(const QString& path) const override;
    // git_transfer.cpp
    QFuture<void> clone(GitCredentialsPtr credentials, const QString& targetPath, const QString& url, CancelTokenPtr cancel, ProgressCallback progress) const override;
    QFuture<void> fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel, ProgressCallback progress) const override;
    // email and name are optional here, while commit, amend, rebase, cherryPick and revertCommit
    // require them.
    QFuture<PullOutcome> pull(const QString& path, GitCredentialsPtr credentials, PullMode mode, const std::optional<QString>& email, const std::optional<QString>& name, CancelTokenPtr cancel, ProgressCallback progress) const override;
    // branchNames is optional, like submodulePaths in updateSubmodules.
    QFuture<BranchUpdateResult> updateBranches(const QString& path, GitCredentialsPtr credentials, const std::optional<QStringList>& branchNames, CancelTokenPtr cancel, ProgressCallback progress) const override;
    // git_push.cpp
    QFuture<void> push(const QString& path, GitCredentialsPtr credentials) const override;
    // The push calls, including the remote deletions, take credentials but, unlike fetch and pull,
    // no cancel token or progress callback.
    QFuture<void> pushBranch(const QString& path, const QString& branch, GitCredentialsPtr credentials) const override;
    // Only the branch is named; no expected remote commit is passed in.
    QFuture<void> pushForceWithLease(const QString& path, const QString& branch,
                                     GitCredentialsPtr credentials) const override;
    QFuture<void> pushTag(const QString& path, const QString& tagName, GitCredentialsPtr credentials) const override;
    QFuture<void> deleteRemoteBranch(const QString& path, const QString& branch, GitCredentialsPtr credentials) const override;
    QFuture<void> deleteRemoteTag(const QString& path, const QString& tagName, GitCredentialsPtr credentials) const override;
    // git_submodules.cpp
    QFuture<QList<SubmoduleInfo>> submodules(const QString& path) const override;
    // Answers an int, like lfsPending and lfsPull, and takes an optional list of submodule paths.
    QFuture<int> updateSubmodules(const QString& path, GitCredentialsPtr credentials, const std::optional<QStringList>& submodulePaths, CancelTokenPtr cancel, ProgressCallback progress) const override;
    // lfs_files.cpp
    QFuture<int> lfsPending(const QString& path) const override;
    // lfs_transfer.cpp
    QFuture<int> lfsPull(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel, ProgressCallback progress) const override;
};

}  // namespace zorvik
