/*
 * Gives each multi-field key a hash and a text form, and builds every repository family from one
 * template. repoFamily wraps an engine call in askEngine, which watches the clone locations and
 * the git service, resolves the key's stored path to a folder, then awaits the engine's future.
 * The whole key goes to the engine call, which picks the fields it needs; storedPathOf lets a
 * plain path string and a record key share that body. Two families are built directly instead: the
 * origin URL, which catches every failure and answers none, and the resolved path, which only
 * resolves and never asks the engine.
 */
#include "features/repositories/repo_providers.h"

#include "core/git/git_service_provider.h"
#include "core/storage/clone_locations.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <type_traits>

namespace zorvik {

// Each hash mixes exactly the fields that the defaulted operator== compares, in the same order, so
// equal keys always hash equally.
size_t qHash(const CommitFilesKey& key, size_t seed) {
    return qHashMulti(seed, key.path, key.commitId);
}
size_t qHash(const CompareFilesKey& key, size_t seed) {
    return qHashMulti(seed, key.path, key.base, key.target);
}
size_t qHash(const CommitFileDiffsKey& key, size_t seed) {
    return qHashMulti(seed, key.path, key.commitId, key.file);
}
size_t qHash(const CompareFileDiffsKey& key, size_t seed) {
    return qHashMulti(seed, key.path, key.base, key.target, key.file);
}
// The staged flag is part of both hash and equality, so the staged and unstaged diffs of one file
// are separate members with separate cached values.
size_t qHash(const FileDiffsKey& key, size_t seed) {
    return qHashMulti(seed, key.path, key.file, key.staged);
}
size_t qHash(const ConflictFileKey& key, size_t seed) {
    return qHashMulti(seed, key.path, key.file);
}

namespace {

// Fields are joined in order with ", ", e.g. {"Zorvik/app", "main", "dev"} gives "Zorvik/app,
// main, dev".
QString joined(const QStringList& fields) {
    return fields.join(QStringLiteral(", "));
}

}  // namespace

QString providerArgText(const CommitFilesKey& key) {
    return joined({key.path, key.commitId});
}
QString providerArgText(const CompareFilesKey& key) {
    return joined({key.path, key.base, key.target});
}
QString providerArgText(const CommitFileDiffsKey& key) {
    return joined({key.path, key.commitId, key.file});
}
QString providerArgText(const CompareFileDiffsKey& key) {
    return joined({key.path, key.base, key.target, key.file});
}
QString providerArgText(const FileDiffsKey& key) {
    return joined({key.path, key.file, key.staged ? QStringLiteral("staged: true") : QStringLiteral("staged: false")});
}
QString providerArgText(const ConflictFileKey& key) {
    return joined({key.path, key.file});
}

namespace {

// For a plain stored path this non-template overload wins over the template, since both match
// exactly; record keys fall to the template and give their path field.
const QString& storedPathOf(const QString& key) {
    return key;
}
template <typename Key>
const QString& storedPathOf(const Key& key) {
    return key.path;
}

// One engine operation, called with the resolved folder and the key's further
// fields in order.
template <typename T, typename Key>
using Ask = QFuture<T> (*)(const GitService& git, const QString& folder, const Key& key);

// The body of every family member. A free coroutine whose parameters live in its
// frame: the element that started it may be disposed while it waits.
template <typename T, typename Key>
QCoro::Task<T> askEngine(Ref ref, Key key, Ask<T, Key> ask) {
    // Holding the services as shared_ptr keeps both objects alive across the two suspensions
    // below.
    const std::shared_ptr<CloneLocations> locations = ref.watch(cloneLocationsProvider);
    const std::shared_ptr<GitService> git = ref.watch(gitServiceProvider);
    QFuture<QString> resolving = locations->resolve(storedPathOf(key));
    // A failed resolution rethrows here, so the engine is never asked and the task ends in that
    // error.
    const QString folder = co_await resolving;
    // The key goes in whole; path-keyed asks ignore it because the folder is already resolved.
    QFuture<T> asking = ask(*git, folder, key);
    T value = co_await asking;
    co_return value;
}

// std::type_identity_t stops deduction from the ask argument, so the captureless lambdas at the
// call sites convert to the Ask function pointer once T and Key are given explicitly (Key defaults
// to QString).
template <typename T, typename Key = QString>
RepoFamily<T, Key> repoFamily(const char* name, std::type_identity_t<Ask<T, Key>> ask) {
    // Only the function pointer is captured; ref and key are moved into the coroutine's frame, so
    // they outlive this call.
    return FutureProvider<T>::template family<Key>(QString::fromLatin1(name), [ask](Ref ref, Key key) {
        return askEngine<T, Key>(std::move(ref), std::move(key), ask);
    });
}

// Unlike askEngine, every failure of resolving, listing or reading is swallowed, and the task then
// answers none.
QCoro::Task<std::optional<QString>> originUrl(Ref ref, QString storedPath) {
    try {
        const std::shared_ptr<CloneLocations> locations = ref.watch(cloneLocationsProvider);
        const std::shared_ptr<GitService> git = ref.watch(gitServiceProvider);
        QFuture<QString> resolving = locations->resolve(storedPath);
        const QString folder = co_await resolving;
        QFuture<QList<RemoteInfo>> listing = git->remotes(folder);
        const QList<RemoteInfo> remotes = co_await listing;
        // The first remote named exactly "origin" (case-sensitive) supplies the answer; with none
        // of that name the loop ends and none is returned.
        for (const RemoteInfo& remote : remotes) {
            if (remote.name == QStringLiteral("origin")) co_return remote.url;
        }
    } catch (...) {
        // A clone that can no longer be read simply has no known origin.
    }
    co_return std::nullopt;
}

}  // namespace

const RepoFamily<CloneHealth> cloneHealthProvider = repoFamily<CloneHealth>(
    "cloneHealthProvider", [](const GitService& git, const QString& folder, const QString&) { return git.health(folder); });

const RepoFamily<SyncSummary> repoSummaryProvider = repoFamily<SyncSummary>(
    "repoSummaryProvider", [](const GitService& git, const QString& folder, const QString&) { return git.summary(folder); });

const RepoFamily<RepoStatus> repoStatusProvider = repoFamily<RepoStatus>(
    "repoStatusProvider", [](const GitService& git, const QString& folder, const QString&) { return git.status(folder); });

const RepoFamily<BranchList> branchListProvider = repoFamily<BranchList>(
    "branchListProvider", [](const GitService& git, const QString& folder, const QString&) { return git.branches(folder); });

const RepoFamily<QList<CommitRef>> repoRefsProvider = repoFamily<QList<CommitRef>>(
    "repoRefsProvider", [](const GitService& git, const QString& folder, const QString&) { return git.refs(folder); });

const RepoFamily<QList<StashEntry>> repoStashesProvider = repoFamily<QList<StashEntry>>(
    "repoStashesProvider", [](const GitService& git, const QString& folder, const QString&) { return git.stashes(folder); });

const RepoFamily<QList<SubmoduleInfo>> repoSubmodulesProvider = repoFamily<QList<SubmoduleInfo>>(
    "repoSubmodulesProvider",
    [](const GitService& git, const QString& folder, const QString&) { return git.submodules(folder); });

const RepoFamily<int> repoLfsPendingProvider = repoFamily<int>(
    "repoLfsPendingProvider", [](const GitService& git, const QString& folder, const QString&) { return git.lfsPending(folder); });

// originUrl already has the family's signature, so it is registered as it stands, without
// repoFamily.
const RepoFamily<std::optional<QString>> repoOriginUrlProvider =
    FutureProvider<std::optional<QString>>::family<QString>(QStringLiteral("repoOriginUrlProvider"), &originUrl);

// No coroutine is needed: the resolution future itself is the member's value.
const RepoFamily<QString> resolvedClonePathProvider = FutureProvider<QString>::family<QString>(
    QStringLiteral("resolvedClonePathProvider"),
    [](Ref ref, const QString& storedPath) { return ref.watch(cloneLocationsProvider)->resolve(storedPath); });

const RepoFamily<QList<CommitFile>, CommitFilesKey> commitFilesProvider =
    repoFamily<QList<CommitFile>, CommitFilesKey>(
        "commitFilesProvider", [](const GitService& git, const QString& folder, const CommitFilesKey& key) {
            return git.commitFiles(folder, key.commitId);
        });

const RepoFamily<QList<CommitFile>, CompareFilesKey> compareFilesProvider =
    repoFamily<QList<CommitFile>, CompareFilesKey>(
        "compareFilesProvider", [](const GitService& git, const QString& folder, const CompareFilesKey& key) {
            // Only the two revisions are passed to the engine; key.path was already used by
            // askEngine to find the folder.
            return git.compareFiles(folder, key.base, key.target);
        });

const RepoFamily<QList<FileDiff>, CommitFileDiffsKey> commitFileDiffsProvider =
    repoFamily<QList<FileDiff>, CommitFileDiffsKey>(
        "commitFileDiffsProvider", [](const GitService& git, const QString& folder, const CommitFileDiffsKey& key) {
            return git.commitDiff(folder, key.commitId, key.file);
        });

const RepoFamily<QList<FileDiff>, CompareFileDiffsKey> compareFileDiffsProvider =
    repoFamily<QList<FileDiff>, CompareFileDiffsKey>(
        "compareFileDiffsProvider", [](const GitService& git, const QString& folder, const CompareFileDiffsKey& key) {
            return git.compareDiff(folder, key.base, key.target, key.file);
        });

const RepoFamily<QList<FileDiff>, FileDiffsKey> fileDiffsProvider = repoFamily<QList<FileDiff>, FileDiffsKey>(
    "fileDiffsProvider", [](const GitService& git, const QString& folder, const FileDiffsKey& key) {
        return git.diff(folder, key.file, key.staged);
    });

const RepoFamily<ConflictDetails, ConflictFileKey> conflictFileProvider =
    repoFamily<ConflictDetails, ConflictFileKey>(
        "conflictFileProvider", [](const GitService& git, const QString& folder, const ConflictFileKey& key) {
            return git.conflictDetails(folder, key.file);
        });

}  // namespace zorvik
