#pragma once

// Shared machinery of the libgit2 engine: library initialisation, RAII handles for
// every libgit2 object, error translation and the ways an operation runs (on a
// worker with an open repository, on its own worker, or as a transfer with
// progress and cancellation). Only the engine's own source files include this.

#include "core/async/worker.h"
#include "core/git/git_errors.h"
#include "core/git/git_service.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/worktree/filter_command.h"
#include "core/git/worktree/filter_drivers.h"
#include "platform/async/then_on.h"

#include <git2.h>

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <type_traits>

namespace zorvik::git {

// Initialises libgit2 once per process (thread-safe).
void ensureLibgit2();

// ---- RAII handles ----------------------------------------------------------

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};

template <typename T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Index = Handle<git_index, git_index_free>;
using Object = Handle<git_object, git_object_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Tag = Handle<git_tag, git_tag_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using RevWalk = Handle<git_revwalk, git_revwalk_free>;
using Remote = Handle<git_remote, git_remote_free>;
using Config = Handle<git_config, git_config_free>;
using ConfigIterator = Handle<git_config_iterator, git_config_iterator_free>;
using BranchIterator = Handle<git_branch_iterator, git_branch_iterator_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;
using Rebase = Handle<git_rebase, git_rebase_free>;
using AnnotatedCommit = Handle<git_annotated_commit, git_annotated_commit_free>;
using Blame = Handle<git_blame, git_blame_free>;
using Submodule = Handle<git_submodule, git_submodule_free>;
using IndexConflictIterator = Handle<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using Odb = Handle<git_odb, git_odb_free>;

inline void freeStrarray(git_strarray* a) { git_strarray_dispose(a); delete a; }
inline void freeBuf(git_buf* b) { git_buf_dispose(b); delete b; }

// ---- Configuration -----------------------------------------------------------

// Calls `visit` with every entry of `config` (all levels, in libgit2's order) whose
// name `wanted` accepts; names are as libgit2 gives them, section and key in lower
// case. libgit2 1.5.1 on PCRE2 loses the match block (about 20 KB) of every name its
// regular expression does not match (git_regexp_match returns before freeing it):
// git_config_foreach_match, git_config_iterator_glob_new and the calls built on them
// (git_remote_list) leak with each entry they pass over. The engine picks names here.
void forEachConfigEntry(git_config* config, const std::function<bool(const QByteArray& name)>& wanted,
                        const std::function<void(const git_config_entry&)>& visit);

// A remote's addresses as git reads them: `url` its first "url" after the
// "insteadOf" rewrites (empty when it has none), `pushUrl` its first own push
// address ("pushurl" after "insteadOf", else "url" after a "pushInsteadOf" that
// matches; empty when neither), `pushUrls` every address a push goes to, in
// order (the own push addresses, else every "url" after "insteadOf").
struct RemoteAddresses {
    QByteArray name;
    QString url;
    QString pushUrl;
    QStringList pushUrls;
};

// Every remote that has an address ("remote.<name>.url" or ".pushurl"), sorted
// bytewise by name as git_remote_list sorts them, read in one pass over the
// configuration: git_remote_lookup makes two passes of its own per remote for the
// rewrites, each leaking with every entry (above). Where only the addresses are
// needed, the engine reads them here. A name libgit2 refuses fails as it fails there.
QList<RemoteAddresses> remoteAddresses(git_repository* repo);
// The addresses of the remote `name`; none when it has no address.
std::optional<RemoteAddresses> remoteAddressesOf(git_repository* repo, const QByteArray& name);

// ---- Errors ----------------------------------------------------------------

// libgit2's last error message for this thread ("" when none).
QString lastErrorMessage();

// `text` with every quoted name longer than a reader can take in ('...' or "...",
// as libgit2 and servers quote ref names and paths) cut to its start and end: a
// hostile server's 5,000-character ref name would otherwise fill the message.
QString withLongNamesCut(const QString& text);

// Throws LibGit2Exception with libgit2's message when `rc` is negative; answers rc.
// A failure that is a filter driver's (see throwDriverFailure) is reported as such.
int check(int rc);

// The tree of `commit`.
Tree treeOf(const git_commit* commit);

// When libgit2's failure (`errorClass`, `message`) is a filter driver's of this
// thread (lastDriverFailure): GitCancelledException when a cancel stopped it,
// filterFailed naming the file and the driver otherwise. Nothing for any other.
void throwDriverFailure(int errorClass, const QString& message);

// ---- Diffs -------------------------------------------------------------------

// `DiffHunk::identity` of hunk `hunk` of `patch`: SHA-256 over its header and every
// line's origin and content.
QByteArray hunkIdentity(git_patch* patch, size_t hunk);

// ---- Small conversions ------------------------------------------------------

inline QString fromUtf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }
inline QByteArray toUtf8(const QString& s) { return s.toUtf8(); }
QString oidToString(const git_oid* oid);
git_oid oidFromString(const QString& hex);  // throws LibGit2Exception when malformed

// Local date-time of a signature's time.
QDateTime toLocalDateTime(const git_time& time);

// ---- Ways of running ---------------------------------------------------------

// Opens the repository at `path` (libgit2's error travels unchanged on failure,
// except for a folder that belongs to another user: repoNotOwned). The filter
// drivers of the operation on this thread (DriverStop) are then the repository's,
// which cancelDriversIn ends.
Repository openRepository(const QString& path);

// Every repository the engine opens, inits or reaches as a submodule goes through
// here first. With core.ignorecase=true on a file system that keeps case, git still
// compares the index's names byte for byte ("Case.txt" and "case.txt" stay two
// files); libgit2 would fold them into one in its index, iterators, diffs and
// checkout. The repository then reads core.ignorecase=false, from a read-only layer
// above its configuration, for libgit2 and the engine alike; writes still go to the
// repository's own file.
void matchNamesByteForByte(git_repository* repo);

// git still folds case in matching the patterns of .gitignore files under the
// setting: a second handle on the repository of `repo`, unlayered, for asking
// whether a path is ignored; none when `repo` reads the setting as its files do.
Repository ignoreRulesView(git_repository* repo);

// git_repository__cleanup, after which the repository reads its configuration
// again through matchNamesByteForByte.
void releaseRepositoryState(git_repository* repo);

// Ends the filter drivers of every operation running in the repository at `path`
// and fails the operations (GitCancelledException). Any thread.
void cancelDriversIn(const QString& path);

// A stop for the drivers of an operation on the repository at `path`, listed
// for cancelDriversIn from now on: a cancel that comes before the operation has
// begun is not lost.
std::shared_ptr<DriverStop> listedDriverStop(const QString& path);

// Runs `work(repo)` on a fresh worker with the repository at `path` opened for the
// call and freed on every path. An operation cancelled (cancelDriversIn) before it
// began fails without doing anything.
template <typename Work>
auto onRepo(const QString& path, Work&& work) {
    return runOnWorker([path, stop = listedDriverStop(path), work = std::forward<Work>(work)]() mutable {
        ensureLibgit2();
        if (stop->stopped()) throw GitCancelledException();
        const DriverStop::Scope stopDrivers(stop);
        const FilterProcessScope filterProcesses;
        Repository repo = openRepository(path);
        return work(repo.get());
    });
}

// Runs `work()` on a fresh worker of its own.
template <typename Work>
auto onOwnWorker(Work&& work) {
    return runOnWorker([work = std::forward<Work>(work)]() mutable {
        ensureLibgit2();
        const DriverStop::Scope stopDrivers(std::make_shared<DriverStop>());
        const FilterProcessScope filterProcesses;
        return work();
    });
}

// onOwnWorker for work that opens the repository at `path` itself: the operation
// is listed for cancelDriversIn from this call on, as onRepo lists it.
template <typename Work>
auto onOwnWorkerFor(const QString& path, Work&& work) {
    return runOnWorker([stop = listedDriverStop(path), work = std::forward<Work>(work)]() mutable {
        ensureLibgit2();
        if (stop->stopped()) throw GitCancelledException();
        const DriverStop::Scope stopDrivers(stop);
        const FilterProcessScope filterProcesses;
        return work();
    });
}

// Handed to the work function of a transfer. `report` posts progress to the
// caller's thread; `cancelled` reads the flag that the caller's CancelToken sets
// (which also shuts the transfer's connections down).
class TransferControl {
public:
    TransferControl(std::shared_ptr<TransferAbort> abort, std::function<void(const GitProgress&)> post)
        : _abort(std::move(abort)), _post(std::move(post)) {}

    void report(qint64 received, qint64 total, qint64 bytes) const {
        if (_post) _post(GitProgress{received, total, bytes});
    }
    bool cancelled() const { return _abort->cancelled(); }
    // The transfer's connections: a cancel shuts them down at once.
    const std::shared_ptr<TransferAbort>& abort() const { return _abort; }

private:
    std::shared_ptr<TransferAbort> _abort;
    std::function<void(const GitProgress&)> _post;
};

// Delivers progress on the caller's thread, coalesced: while one delivery is
// queued, newer reports only replace the value it will deliver. Reports that are
// still queued when the transfer ends are dropped.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
public:
    explicit ProgressRelay(ProgressCallback callback);
    void post(const GitProgress& progress);
    ~ProgressRelay();
    void close();  // caller's thread: drop what is still queued
    // Lives on the caller's thread; deliveries and the transfer's clean-up run there.
    QObject* context() const { return _context; }

private:
    void deliver();

    ProgressCallback _callback;
    QObject* _context;
    std::mutex _mutex;
    std::optional<GitProgress> _pending;
    bool _scheduled = false;
    std::atomic<bool> _closed{false};
};

// Runs a transfer: attaches to the cancel token for the transfer's duration, relays
// progress to the caller's thread, and detaches and closes the relay afterwards,
// whatever the outcome. Must be called on the caller's (UI) thread.
template <typename Work>
auto runWithProgress(ProgressCallback progress, CancelTokenPtr cancel, Work&& work)
    -> QFuture<std::invoke_result_t<std::decay_t<Work>, const TransferControl&>> {
    using Result = std::invoke_result_t<std::decay_t<Work>, const TransferControl&>;
    auto abort = std::make_shared<TransferAbort>();
    // A transfer's checkout runs filter drivers: the cancel ends them too.
    auto drivers = std::make_shared<DriverStop>();
    auto relay = std::make_shared<ProgressRelay>(std::move(progress));
    if (cancel) {
        cancel->listen([abort, drivers] {
            abort->cancel();
            drivers->stop();
        });
    }
    TransferControl control(abort, [relay](const GitProgress& p) { relay->post(p); });
    QFuture<Result> future = runOnWorker([control, drivers, work = std::forward<Work>(work)]() mutable {
        ensureLibgit2();
        const DriverStop::Scope stopDrivers(drivers);
        const FilterProcessScope filterProcesses;
        return work(control);
    });
    // Clean up on the caller's thread once the work has ended, before the caller
    // sees the result.
    QPromise<Result> promise;
    QFuture<Result> outer = promise.future();
    promise.start();
    auto shared = std::make_shared<QPromise<Result>>(std::move(promise));
    // A handler that takes the future runs on failure too.
    thenOn(future, relay->context(), [shared, relay, cancel](QFuture<Result> future) mutable {
        if (cancel) cancel->detach();
        relay->close();
        try {
            if constexpr (std::is_void_v<Result>) {
                future.waitForFinished();
            } else {
                shared->addResult(future.result());
            }
        } catch (...) {
            shared->setException(std::current_exception());
        }
        shared->finish();
    });
    return outer;
}

// Reports libgit2's transfer statistics and answers whether the transfer was
// cancelled. libgit2's C callbacks must not throw: the caller stores a
// GitCancelledException in its payload, returns an error code, and rethrows it
// after libgit2 has returned.
bool reportProgress(const TransferControl& control, const git_indexer_progress* stats);

}  // namespace zorvik::git
