/*
 * Forwards every GitService call to the wrapped engine and, for calls caught by a hold, puts a
 * promise between the engine's future and the caller. pass carries every call that returns a
 * future. Under the shared mutex it records the path and takes one unit from the operation's hold.
 * It then either returns the engine's future untouched or starts a pool task. That task waits for
 * the engine, counts itself parked, blocks on the hold's Latch, forwards the value or exception,
 * and counts itself delivered. All state lives in one Shared object that those tasks also own, so
 * they may finish after the recorder is gone.
 */
#include "support/recording_git_service.h"

#include "core/git/libgit2_git_service.h"

#include <QMutexLocker>
#include <QWaitCondition>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <type_traits>

namespace zorvik::test {

// A one-shot gate: once released it stays open, so a call that reaches wait() after release()
// passes at once, and wakeAll frees every call already waiting. The loop on open covers spurious
// wake-ups.
struct RecordingGitService::Latch {
    QMutex mutex;
    QWaitCondition opened;
    bool open = false;

    void wait() {
        QMutexLocker lock(&mutex);
        while (!open) opened.wait(&mutex);
    }
    void release() {
        QMutexLocker lock(&mutex);
        open = true;
        opened.wakeAll();
    }
};

// An empty pointer gets a fresh libgit2 engine, so _inner is never null afterwards.
RecordingGitService::RecordingGitService(std::shared_ptr<GitService> inner)
    : _inner(inner ? std::move(inner) : std::make_shared<Libgit2GitService>()) {}

RecordingGitService::~RecordingGitService() {
    // Nothing may stay blocked on a latch of a recorder that is gone.
    QMutexLocker lock(&_shared->mutex);
    // Every latch ever made is opened, including ones already released; that is harmless, since
    // release only sets open again. Tasks woken here take the shared mutex next, so they resume
    // once the destructor lets it go, keeping the Shared state alive through their own pointer.
    for (const auto& latch : _shared->latches) latch->release();
}

// Counts the recorded paths, so two calls naming the same path count twice; an operation never
// called gives 0.
int RecordingGitService::calls(const QString& operation) const {
    return int(paths(operation).size());
}

// Returns a copy taken under the mutex, so the list stays fixed while other calls keep recording;
// an unknown name gives an empty list.
QStringList RecordingGitService::paths(const QString& operation) const {
    QMutexLocker lock(&_shared->mutex);
    const auto it = _shared->calls.find(operation);
    return it == _shared->calls.end() ? QStringList() : it->second;
}

// Sums the path lists of all operations. A held call counts here as soon as it is made, whether or
// not its result has arrived.
int RecordingGitService::totalCalls() const {
    QMutexLocker lock(&_shared->mutex);
    int total = 0;
    for (const auto& [operation, paths] : _shared->calls) total += int(paths.size());
    return total;
}

// Clears only the call records; holds and the parked and delivered counts stay as they are.
void RecordingGitService::resetCounts() {
    QMutexLocker lock(&_shared->mutex);
    _shared->calls.clear();
}

// Holds on one operation add up and share one latch until it is released: hold("status", 2) then
// hold("status") leaves remaining at 3 under a single latch. A total of 0 or less holds no call,
// since pass takes a call only while remaining is above 0.
void RecordingGitService::hold(const QString& operation, int count) {
    QMutexLocker lock(&_shared->mutex);
    Hold& hold = _shared->held[operation];
    // The latch is also kept in latches, so the destructor can open it even after release has
    // dropped this entry.
    if (!hold.latch) {
        hold.latch = std::make_shared<Latch>();
        _shared->latches.push_back(hold.latch);
    }
    hold.remaining += count;
}

// Dropping the entry means later calls pass straight through, and any unused count is lost: after
// hold(op, 3), one call and release(op), the next call of op is not held. Releasing an operation
// that is not held does nothing.
void RecordingGitService::release(const QString& operation) {
    std::shared_ptr<Latch> latch;
    {
        QMutexLocker lock(&_shared->mutex);
        const auto it = _shared->held.find(operation);
        if (it == _shared->held.end()) return;
        latch = it->second.latch;
        _shared->held.erase(it);
    }
    // The latch opens outside the shared mutex. Every parked call of this hold, and any held call
    // still waiting on its engine, then goes on, each taking the mutex to count its delivery.
    latch->release();
}

// Both counts are 0 for an operation never held. parked falls again when a call is delivered,
// while delivered only grows.
int RecordingGitService::parked(const QString& operation) const {
    QMutexLocker lock(&_shared->mutex);
    const auto it = _shared->parked.find(operation);
    return it == _shared->parked.end() ? 0 : it->second;
}

int RecordingGitService::delivered(const QString& operation) const {
    QMutexLocker lock(&_shared->mutex);
    const auto it = _shared->delivered.find(operation);
    return it == _shared->delivered.end() ? 0 : it->second;
}

template <typename T>
QFuture<T> RecordingGitService::pass(const char* operation, const QString& path, QFuture<T> result) const {
    const QString name = QString::fromLatin1(operation);
    std::shared_ptr<Latch> latch;
    {
        QMutexLocker lock(&_shared->mutex);
        // Every call is recorded before the hold check, held or not, so calls() counts a held call
        // at once.
        _shared->calls[name].append(path);
        const auto it = _shared->held.find(name);
        // Each call takes one unit while any remain. Once remaining is 0, the entry stays until
        // release, but later calls pass through.
        if (it != _shared->held.end() && it->second.remaining > 0) {
            --it->second.remaining;
            latch = it->second.latch;
        }
    }
    // An unheld call gets the engine's own future back, with nothing added.
    if (!latch) return result;
    // The engine works at once; only the hand-over of its answer (or failure) waits.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> handedOver = promise->future();
    // The promise is started at once, so the caller's future reads as running until the task
    // finishes it.
    promise->start();
    // The task captures the Shared pointer rather than this, so it keeps the counters alive past
    // the recorder's destruction. It also occupies a global pool thread for the whole wait, one
    // thread per held call.
    QThreadPool::globalInstance()->start([shared = _shared, name, latch, promise, result]() mutable {
        // A failure of the engine is caught here only so that a failing call still parks; it is
        // raised again after the release.
        try {
            result.waitForFinished();
        } catch (...) {
        }
        {
            QMutexLocker lock(&shared->mutex);
            // parked rises only after the engine has finished, so a test that sees parked at 1
            // knows the engine's answer exists and only its hand-over waits.
            ++shared->parked[name];
        }
        latch->wait();
        try {
            // A void future has no result to copy, so it is waited on again only to rethrow a
            // failure into the catch below; otherwise result() rethrows it.
            if constexpr (std::is_void_v<T>) {
                result.waitForFinished();
            } else {
                promise->addResult(result.result());
            }
        } catch (...) {
            // The caller's future then finishes with the engine's exception instead of a value.
            promise->setException(std::current_exception());
        }
        // parked falls, the promise finishes and delivered rises under one lock, so a reader of
        // the two counts never sees the call in neither.
        QMutexLocker lock(&shared->mutex);
        --shared->parked[name];
        // Finishing queues the delivery to waiting watchers before the count says so.
        promise->finish();
        ++shared->delivered[name];
    });
    // Returned started and unfinished; it finishes only once release or the recorder's destruction
    // opens the latch.
    return handedOver;
}

// Each forwarder calls the engine before pass, so the engine's work starts at once whether or not
// the operation is held.
QFuture<CloneHealth> RecordingGitService::health(const QString& path) const {
    return pass("health", path, _inner->health(path));
}

QFuture<SyncSummary> RecordingGitService::summary(const QString& path) const {
    return pass("summary", path, _inner->summary(path));
}

// The three calls that return no future go straight to the engine and are neither recorded nor
// held.
void RecordingGitService::cancelFilterDrivers(const QString& path) const { _inner->cancelFilterDrivers(path); }

int RecordingGitService::takeNeededRenameLimit(const QString& path) const {
    return _inner->takeNeededRenameLimit(path);
}

QList<FilterWarning> RecordingGitService::takeFilterWarnings(const QString& path) const {
    return _inner->takeFilterWarnings(path);
}

QFuture<RepoStatus> RecordingGitService::status(const QString& path) const {
    return pass("status", path, _inner->status(path));
}

// Only the repository path is recorded; the filter and staged flag reach the engine but leave no
// trace in paths().
QFuture<QList<FileDiff>> RecordingGitService::diff(const QString& path, const std::optional<QString>& pathFilter, bool staged) const {
    return pass("diff", path, _inner->diff(path, pathFilter, staged));
}

QFuture<QList<FileDiff>> RecordingGitService::commitDiff(const QString& path, const QString& commitId, const std::optional<QString>& pathFilter) const {
    return pass("commitDiff", path, _inner->commitDiff(path, commitId, pathFilter));
}

QFuture<QList<FileDiff>> RecordingGitService::compareDiff(const QString& path, const QString& baseRevision, const QString& targetRevision, const std::optional<QString>& pathFilter) const {
    return pass("compareDiff", path, _inner->compareDiff(path, baseRevision, targetRevision, pathFilter));
}

QFuture<QList<CommitFile>> RecordingGitService::commitFiles(const QString& path, const QString& commitId) const {
    return pass("commitFiles", path, _inner->commitFiles(path, commitId));
}

QFuture<QList<CommitFile>> RecordingGitService::compareFiles(const QString& path, const QString& baseRevision, const QString& targetRevision) const {
    return pass("compareFiles", path, _inner->compareFiles(path, baseRevision, targetRevision));
}

// Void results such as this one take the waitForFinished branch of pass, so a held stage hands
// over only completion or failure.
QFuture<void> RecordingGitService::stage(const QString& path, const QStringList& files) const {
    return pass("stage", path, _inner->stage(path, files));
}

QFuture<void> RecordingGitService::unstage(const QString& path, const QStringList& files) const {
    return pass("unstage", path, _inner->unstage(path, files));
}

QFuture<void> RecordingGitService::discard(const QString& path, const QStringList& files) const {
    return pass("discard", path, _inner->discard(path, files));
}

QFuture<void> RecordingGitService::stageHunk(const QString& path, const QString& file, int hunkIndex,
                                             const QByteArray& hunkIdentity) const {
    return pass("stageHunk", path, _inner->stageHunk(path, file, hunkIndex, hunkIdentity));
}

QFuture<void> RecordingGitService::unstageHunk(const QString& path, const QString& file, int hunkIndex,
                                               const QByteArray& hunkIdentity) const {
    return pass("unstageHunk", path, _inner->unstageHunk(path, file, hunkIndex, hunkIdentity));
}

QFuture<QString> RecordingGitService::readGitignore(const QString& path) const {
    return pass("readGitignore", path, _inner->readGitignore(path));
}

QFuture<void> RecordingGitService::writeGitignore(const QString& path, const QString& text) const {
    return pass("writeGitignore", path, _inner->writeGitignore(path, text));
}

// A held commit hands over the engine's returned string only after release, though the engine has
// already run.
QFuture<QString> RecordingGitService::commit(const QString& path, const QString& email, const QString& name, const QString& message) const {
    return pass("commit", path, _inner->commit(path, email, name, message));
}

QFuture<QString> RecordingGitService::amend(const QString& path, const QString& email, const QString& name, const QString& message) const {
    return pass("amend", path, _inner->amend(path, email, name, message));
}

QFuture<std::optional<RepoIdentity>> RecordingGitService::localIdentity(const QString& path) const {
    return pass("localIdentity", path, _inner->localIdentity(path));
}

QFuture<void> RecordingGitService::setLocalIdentity(const QString& path, const std::optional<RepoIdentity>& identity) const {
    return pass("setLocalIdentity", path, _inner->setLocalIdentity(path, identity));
}

QFuture<BranchList> RecordingGitService::branches(const QString& path) const {
    return pass("branches", path, _inner->branches(path));
}

QFuture<void> RecordingGitService::createBranch(const QString& path, const QString& name) const {
    return pass("createBranch", path, _inner->createBranch(path, name));
}

QFuture<void> RecordingGitService::createBranchAt(const QString& path, const QString& name, const QString& commitId) const {
    return pass("createBranchAt", path, _inner->createBranchAt(path, name, commitId));
}

QFuture<void> RecordingGitService::switchBranch(const QString& path, const QString& name) const {
    return pass("switchBranch", path, _inner->switchBranch(path, name));
}

QFuture<void> RecordingGitService::renameBranch(const QString& path, const QString& oldName, const QString& newName) const {
    return pass("renameBranch", path, _inner->renameBranch(path, oldName, newName));
}

QFuture<void> RecordingGitService::deleteBranch(const QString& path, const QString& name) const {
    return pass("deleteBranch", path, _inner->deleteBranch(path, name));
}

QFuture<void> RecordingGitService::createTag(const QString& path, const QString& tagName, const QString& email, const QString& name, const QString& message, const std::optional<QString>& targetCommitId) const {
    return pass("createTag", path, _inner->createTag(path, tagName, email, name, message, targetCommitId));
}

QFuture<void> RecordingGitService::deleteTag(const QString& path, const QString& tagName) const {
    return pass("deleteTag", path, _inner->deleteTag(path, tagName));
}

QFuture<QList<CommitRef>> RecordingGitService::refs(const QString& path) const {
    return pass("refs", path, _inner->refs(path));
}

QFuture<CommitHistory> RecordingGitService::history(const QString& path, const HistoryFilter& filter, int limit) const {
    return pass("history", path, _inner->history(path, filter, limit));
}

QFuture<QList<CommitNode>> RecordingGitService::fileHistory(const QString& path, const QString& file, const QString& startCommitId) const {
    return pass("fileHistory", path, _inner->fileHistory(path, file, startCommitId));
}

QFuture<QList<BlameLine>> RecordingGitService::blame(const QString& path, const QString& file, const QString& commitId) const {
    return pass("blame", path, _inner->blame(path, file, commitId));
}

QFuture<PullOutcome> RecordingGitService::mergeBranch(const QString& path, const QString& fullRefName) const {
    return pass("mergeBranch", path, _inner->mergeBranch(path, fullRefName));
}

QFuture<void> RecordingGitService::abortMerge(const QString& path) const {
    return pass("abortMerge", path, _inner->abortMerge(path));
}

QFuture<ConflictDetails> RecordingGitService::conflictDetails(const QString& path, const QString& file) const {
    return pass("conflictDetails", path, _inner->conflictDetails(path, file));
}

QFuture<void> RecordingGitService::markConflictResolved(const QString& path, const QString& file) const {
    return pass("markConflictResolved", path, _inner->markConflictResolved(path, file));
}

QFuture<void> RecordingGitService::resolveConflict(const QString& path, const QString& file, ConflictSide side) const {
    return pass("resolveConflict", path, _inner->resolveConflict(path, file, side));
}

QFuture<RebaseResult> RecordingGitService::rebase(const QString& path, const QString& ontoFullRefName, const QString& email, const QString& name) const {
    return pass("rebase", path, _inner->rebase(path, ontoFullRefName, email, name));
}

QFuture<RebaseResult> RecordingGitService::rebaseContinue(const QString& path, const QString& email, const QString& name) const {
    return pass("rebaseContinue", path, _inner->rebaseContinue(path, email, name));
}

QFuture<void> RecordingGitService::rebaseAbort(const QString& path) const {
    return pass("rebaseAbort", path, _inner->rebaseAbort(path));
}

QFuture<QList<CommitNode>> RecordingGitService::rebaseRange(const QString& path, const QString& baseCommitId) const {
    return pass("rebaseRange", path, _inner->rebaseRange(path, baseCommitId));
}

QFuture<QString> RecordingGitService::rebaseInteractive(const QString& path, const QString& baseCommitId, const QList<RebaseStep>& plan, const QString& email, const QString& name) const {
    return pass("rebaseInteractive", path, _inner->rebaseInteractive(path, baseCommitId, plan, email, name));
}

QFuture<QString> RecordingGitService::cherryPick(const QString& path, const QString& commitId, const QString& email, const QString& name) const {
    return pass("cherryPick", path, _inner->cherryPick(path, commitId, email, name));
}

QFuture<QString> RecordingGitService::revertCommit(const QString& path, const QString& commitId, const QString& email, const QString& name) const {
    return pass("revertCommit", path, _inner->revertCommit(path, commitId, email, name));
}

QFuture<void> RecordingGitService::resetTo(const QString& path, const QString& commitId, ResetMode mode) const {
    return pass("resetTo", path, _inner->resetTo(path, commitId, mode));
}

QFuture<QList<StashEntry>> RecordingGitService::stashes(const QString& path) const {
    return pass("stashes", path, _inner->stashes(path));
}

QFuture<void> RecordingGitService::stashPush(const QString& path, const QString& email, const QString& name, const std::optional<QString>& message) const {
    return pass("stashPush", path, _inner->stashPush(path, email, name, message));
}

QFuture<void> RecordingGitService::stashApply(const QString& path, int index, const QString& id, bool drop) const {
    return pass("stashApply", path, _inner->stashApply(path, index, id, drop));
}

QFuture<void> RecordingGitService::stashDrop(const QString& path, int index, const QString& id) const {
    return pass("stashDrop", path, _inner->stashDrop(path, index, id));
}

QFuture<QList<RemoteInfo>> RecordingGitService::remotes(const QString& path) const {
    return pass("remotes", path, _inner->remotes(path));
}

QFuture<std::optional<QString>> RecordingGitService::remoteUrl(const QString& path) const {
    return pass("remoteUrl", path, _inner->remoteUrl(path));
}

// clone is recorded under targetPath, its only path argument; the credentials, cancel token and
// progress callback are moved on to the engine.
QFuture<void> RecordingGitService::clone(GitCredentialsPtr credentials, const QString& targetPath, const QString& url, CancelTokenPtr cancel, ProgressCallback progress) const {
    return pass("clone", targetPath, _inner->clone(std::move(credentials), targetPath, url, std::move(cancel), std::move(progress)));
}

QFuture<void> RecordingGitService::fetch(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel, ProgressCallback progress) const {
    return pass("fetch", path, _inner->fetch(path, std::move(credentials), std::move(cancel), std::move(progress)));
}

// The cancel token and progress callback go to the engine directly; a hold delays only the
// returned future, not them.
QFuture<PullOutcome> RecordingGitService::pull(const QString& path, GitCredentialsPtr credentials, PullMode mode, const std::optional<QString>& email, const std::optional<QString>& name, CancelTokenPtr cancel, ProgressCallback progress) const {
    return pass("pull", path, _inner->pull(path, std::move(credentials), mode, email, name, std::move(cancel), std::move(progress)));
}

QFuture<BranchUpdateResult> RecordingGitService::updateBranches(const QString& path, GitCredentialsPtr credentials, const std::optional<QStringList>& branchNames, CancelTokenPtr cancel, ProgressCallback progress) const {
    return pass("updateBranches", path, _inner->updateBranches(path, std::move(credentials), branchNames, std::move(cancel), std::move(progress)));
}

QFuture<void> RecordingGitService::push(const QString& path, GitCredentialsPtr credentials) const {
    return pass("push", path, _inner->push(path, std::move(credentials)));
}

QFuture<void> RecordingGitService::pushBranch(const QString& path, const QString& branch, GitCredentialsPtr credentials) const {
    return pass("pushBranch", path, _inner->pushBranch(path, branch, std::move(credentials)));
}

QFuture<void> RecordingGitService::pushForceWithLease(const QString& path, const QString& branch,
                                                      GitCredentialsPtr credentials) const {
    return pass("pushForceWithLease", path, _inner->pushForceWithLease(path, branch, std::move(credentials)));
}

QFuture<void> RecordingGitService::pushTag(const QString& path, const QString& tagName, GitCredentialsPtr credentials) const {
    return pass("pushTag", path, _inner->pushTag(path, tagName, std::move(credentials)));
}

QFuture<void> RecordingGitService::deleteRemoteBranch(const QString& path, const QString& branch, GitCredentialsPtr credentials) const {
    return pass("deleteRemoteBranch", path, _inner->deleteRemoteBranch(path, branch, std::move(credentials)));
}

QFuture<void> RecordingGitService::deleteRemoteTag(const QString& path, const QString& tagName, GitCredentialsPtr credentials) const {
    return pass("deleteRemoteTag", path, _inner->deleteRemoteTag(path, tagName, std::move(credentials)));
}

QFuture<QList<SubmoduleInfo>> RecordingGitService::submodules(const QString& path) const {
    return pass("submodules", path, _inner->submodules(path));
}

QFuture<int> RecordingGitService::updateSubmodules(const QString& path, GitCredentialsPtr credentials, const std::optional<QStringList>& submodulePaths, CancelTokenPtr cancel, ProgressCallback progress) const {
    return pass("updateSubmodules", path, _inner->updateSubmodules(path, std::move(credentials), submodulePaths, std::move(cancel), std::move(progress)));
}

QFuture<int> RecordingGitService::lfsPending(const QString& path) const {
    return pass("lfsPending", path, _inner->lfsPending(path));
}

// Like every forwarder, lfsPull is recorded under the name "lfsPull", the string a test passes to
// hold, release or calls.
QFuture<int> RecordingGitService::lfsPull(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel, ProgressCallback progress) const {
    return pass("lfsPull", path, _inner->lfsPull(path, std::move(credentials), std::move(cancel), std::move(progress)));
}

}  // namespace zorvik::test
