/*
 * Declares the recorder, whose call records and holds all sit in one private Shared object behind
 * a single mutex. A test holds an operation by name, makes calls, watches parked() rise as the
 * engine finishes, then calls release() and watches delivered(). hold must come before the calls
 * it should catch, since each call takes its unit from the hold only at the moment it is made.
 * Held calls run as pool tasks that own Shared along with the recorder, and the destructor opens
 * whatever latches are left so those tasks can run to their end.
 */
#pragma once

// The real engine behind a recorder: every call goes to the wrapped GitService (the
// libgit2 one unless a test passes another) and is counted per operation with the
// path it named. An operation can be held: its calls still run in the real engine,
// but their results reach the caller only when the test releases them, so a test
// decides what arrives in which order.

#include "core/git/git_service.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace zorvik::test {

class RecordingGitService : public GitService {
public:
    // Shares ownership of inner, which stays alive as long as the recorder does.
    explicit RecordingGitService(std::shared_ptr<GitService> inner = {});
    // Opens every latch ever made, so calls still held at teardown are handed over then instead of
    // waiting on.
    ~RecordingGitService() override;

    // Calls of `operation` (the GitService member's name) so far.
    int calls(const QString& operation) const;
    // Paths named by the calls of `operation`, in call order.
    QStringList paths(const QString& operation) const;
    // All calls so far, of every operation.
    int totalCalls() const;
    // Empties only the records behind calls, paths and totalCalls; holds and the parked and
    // delivered counts remain.
    void resetCounts();

    // The results of the next `count` calls of `operation` wait until
    // release(operation); later calls pass as usual.
    void hold(const QString& operation, int count = 1);
    // Opens the operation's latch for all calls it caught, parked or not yet parked, and drops any
    // count still unused; a name that is not held is ignored.
    void release(const QString& operation);
    // Held calls whose engine work is done and that wait for their release.
    int parked(const QString& operation) const;
    // Held calls whose result has been handed over after their release.
    int delivered(const QString& operation) const;

    // Each override that returns a future runs through pass, so it can be held; the engine call is
    // made before any hold is checked.
    QFuture<CloneHealth> health(const QString& path) const override;
    QFuture<SyncSummary> summary(const QString& path) const override;
    // Not recorded and never held: their results are plain values, not futures.
    void cancelFilterDrivers(const QString& path) const override;
    QList<FilterWarning> takeFilterWarnings(const QString& path) const override;
    int takeNeededRenameLimit(const QString& path) const override;
    QFuture<RepoStatus> status(const QString& path) const override;
    QFuture<QList<FileDiff>> diff(const QString& path, const std::optional<QString>& pathFilter, bool staged) const override;
    QFuture<QList<FileDiff>> commitDiff(const QString& path, const QString& commitId, const std::optional<QString>& pathFilter) const override;
    QFuture<QList<FileDiff>> compareDiff(const QString& path, const QString& baseRevision, const QString& targetRevision, const std::optional<QString>& pathFilter) const override;
    QFuture<QList<CommitFile>> commitFiles(const QString& path, const QString& commitId) const override;
    QFuture<QList<CommitFile>> compareFiles(const QString& path, const QString& baseRevision, const QString& targetRevision) const override;
    QFuture<void> stage(const QString& path, const QStringList& files) const override;
    QFuture<void> unstage(const QString& path, const QStringList& files) const override;
    QFuture<void> discard(const QString& path, const QStringList& files) const override;
    QFuture<void> stageHunk(const QString& path, const QString& file, int hunkIndex,
                            const QByteArray& hunkIdentity) const override;
    QFuture<void> unstageHunk(const QString& path, const QString& file, int hunkIndex,
                              const QByteArray& hunkIdentity) const override;
    QFuture<QString> readGitignore(const QString& path) const override;
    QFuture<void> writeGitignore(const QString& path, const QString& text) const override;
    QFuture<QString> commit(const QString& path, const QString& email, const QString& name, const QString& message) const override;
    QFuture<QString> amend(const QString& path, const QString& email, const QString& name, const QString& message) const override;
    QFuture<std::optional<RepoIdentity>> localIdentity(const QString& path) const override;
    QFuture<void> setLocalIdentity(const QString& path, const std::optional<RepoIdentity>& identity) const override;
    QFuture<BranchList> branches(const QString& path) const override;
    QFuture<void> createBranch(const QString& path, const QString& name) const override;
    QFuture<void> createBranchAt(const QString& path, const QString& name, const QString& commitId) const override;
    QFuture<void> switchBranch(const QString& path, const QString& name) const override;
    QFuture<void> renameBranch(const QString& path, const QString& oldName, const QString& newName) const override;
    QFuture<void> deleteBranch(const QString& path, const QString& name) const override;
    QFuture<void> createTag(const QString& path, const QString& tagName, const QString& email, const QString& name, const QString& message, const std::optional<QString>& targetCommitId) const override;
    QFuture<void> deleteTag(const QString& path, const QString& tagName) const override;
    QFuture<QList<CommitRef>> refs(const QString& path) const override;
    QFuture<CommitHistory> history(const QString& path, const HistoryFilter& filter, int limit) const override;
    QFuture<QList<CommitNode>> fileHistory(const QString& path, const QString& file, const QString& startCommitId) const override;
    QFuture<QList<BlameLine>> blame(const QString& path, const QString& file, const QString& commitId) const override;
    QFuture<PullOutcome> mergeBranch(const QString& path, const QString& fullRefName) const override;
    QFuture<void> abortMerge(const QString& path) const override;
    QFuture<ConflictDetails> conflictDetails(const QString& path, const QString& file) const override;
    QFuture<void> markConflictResolved(const QString& path, const QString& file) const override;
    QFuture<void> resolveConflict(const QString& path, const QString& file, ConflictSide side) const override;
    QFuture<RebaseResult> rebase(const QString& path, const QString& ontoFullRefName, const QString& email, const QString& name) const override;
    QFuture<RebaseResult> rebaseContinue(const QString& path, const QString& email, const QString& name) const override;
    QFuture<void> rebaseAbort(const QString& path) const override;
    QFuture<QList<CommitNode>> rebaseRange(const QString& path, const QString& baseCommitId) const override;
    QFuture<QString> rebaseInteractive(const QString& path, const QString& baseCommitId, const QList<RebaseStep>& plan, const QString& email, const QString& name) const override;
    QFuture<QString> cherryPick(const QString& path, const QString& commitId, const QString& email, const QString& name) const override;
    QFuture<QString> revertCommit(const QString& path, const QString& commitId, const QString& email, const QString& name) const override;
    QFuture<void> resetTo(const QString& path, const QString& commitId, ResetMode mode) const override;
    QFuture<QList<StashEntry>> stashes(const QString& path) const override;
    QFuture<void> stashPush(const QString& path, const QString& email, const QString& name, const std::optional<QString>& message) const override;
    QFuture<void> stashApply(const QString& path, int index, const QString& id, bool drop) const override;
    QFuture<void> stashDrop(const QString& path, int index, const QString& id) const override;
    QFuture<QList<RemoteInfo>> remotes(const QString& path) const override;
    QFuture<std::optional<QString>> remoteUrl(const QString& path) const override;
    // Recorded under targetPath, its only path argument.
    QFuture<void> clone(GitCredentialsPtr credentials, const QString& targetPath, const QString& url, CancelTokenPtr cancel, ProgressCallback progress) const override;
    QFuture<void> fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel, ProgressCallback progress) const override;
    QFuture<PullOutcome> pull(const QString& path, GitCredentialsPtr credentials, PullMode mode, const std::optional<QString>& email, const std::optional<QString>& name, CancelTokenPtr cancel, ProgressCallback progress) const override;
    QFuture<BranchUpdateResult> updateBranches(const QString& path, GitCredentialsPtr credentials, const std::optional<QStringList>& branchNames, CancelTokenPtr cancel, ProgressCallback progress) const override;
    QFuture<void> push(const QString& path, GitCredentialsPtr credentials) const override;
    QFuture<void> pushBranch(const QString& path, const QString& branch, GitCredentialsPtr credentials) const override;
    QFuture<void> pushForceWithLease(const QString& path, const QString& branch,
                                     GitCredentialsPtr credentials) const override;
    QFuture<void> pushTag(const QString& path, const QString& tagName, GitCredentialsPtr credentials) const override;
    QFuture<void> deleteRemoteBranch(const QString& path, const QString& branch, GitCredentialsPtr credentials) const override;
    QFuture<void> deleteRemoteTag(const QString& path, const QString& tagName, GitCredentialsPtr credentials) const override;
    QFuture<QList<SubmoduleInfo>> submodules(const QString& path) const override;
    QFuture<int> updateSubmodules(const QString& path, GitCredentialsPtr credentials, const std::optional<QStringList>& submodulePaths, CancelTokenPtr cancel, ProgressCallback progress) const override;
    QFuture<int> lfsPending(const QString& path) const override;
    QFuture<int> lfsPull(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel, ProgressCallback progress) const override;

private:
    // A one-shot gate shared by every call that one hold catches.
    struct Latch;
    // Records the call, takes a unit from any hold, and returns either result itself or a future
    // that finishes after release.
    template <typename T>
    QFuture<T> pass(const char* operation, const QString& path, QFuture<T> result) const;

    // One per held operation: latch is shared by all the calls it catches, and remaining counts
    // the calls still to be caught.
    struct Hold {
        std::shared_ptr<Latch> latch;
        int remaining = 0;
    };
    // Shared with the held calls, which may end after the recorder.
    struct Shared {
        // Guards every member of Shared. Latch mutexes are separate, so a call waiting on a latch
        // never holds this one.
        QMutex mutex;
        // Keyed by operation name; an entry appears with the first call of that name.
        std::map<QString, QStringList> calls;
        // An entry lives from the first hold until release, even after remaining has reached 0.
        std::map<QString, Hold> held;
        // A count goes up when a held call's engine work finishes and down when that call is
        // delivered.
        std::map<QString, int> parked;
        // Only grows; resetCounts leaves it alone.
        std::map<QString, int> delivered;
        std::vector<std::shared_ptr<Latch>> latches;  // every latch made, opened at the end
    };

    // Never null after construction.
    std::shared_ptr<GitService> _inner;
    // Made with the recorder and captured by every held call's task, which may keep it after the
    // recorder is destroyed.
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
};

}  // namespace zorvik::test
