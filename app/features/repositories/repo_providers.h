#pragma once

// The values of one repository on this device, as every screen reads them: one
// future family per kind, keyed by the stored clone path exactly as the clone
// document holds it ("Zorvik/app" or an absolute path), never by the resolved
// folder, so that all screens of one repository share one cached value per kind.
// Every member resolves its stored path itself and asks the git engine once; it
// lives while something watches it and is disposed one turn after the last watcher
// left. Screens that change a repository invalidate the affected families whole:
//
//     Watcher: w.watch(repoStatusProvider(storedPath))
//     Watcher: w.watch(fileDiffsProvider({storedPath, file, /*staged*/ true}))
//     after an operation: container.invalidate(fileDiffsProvider);
//
// Failures of the resolution or of the engine are the member's error state, except
// for repoOriginUrlProvider, which answers none instead.

#include "core/git/git_enums.h"
#include "core/git/git_models.h"
#include "core/state/provider_container.h"

#include <QList>
#include <QString>

#include <optional>

namespace zorvik {

// ---- keys of the families with more than the stored path ----------------------------
// Compared field by field; the text form lists the fields in order, the flag by name.

struct CommitFilesKey {
    QString path;  // stored clone path
    QString commitId;
    friend bool operator==(const CommitFilesKey&, const CommitFilesKey&) = default;
};

struct CompareFilesKey {
    QString path;
    QString base;    // revision
    QString target;  // revision
    friend bool operator==(const CompareFilesKey&, const CompareFilesKey&) = default;
};

struct CommitFileDiffsKey {
    QString path;
    QString commitId;
    QString file;
    friend bool operator==(const CommitFileDiffsKey&, const CommitFileDiffsKey&) = default;
};

struct CompareFileDiffsKey {
    QString path;
    QString base;
    QString target;
    QString file;
    friend bool operator==(const CompareFileDiffsKey&, const CompareFileDiffsKey&) = default;
};

struct FileDiffsKey {
    QString path;
    QString file;
    bool staged = false;
    friend bool operator==(const FileDiffsKey&, const FileDiffsKey&) = default;
};

struct ConflictFileKey {
    QString path;
    QString file;
    friend bool operator==(const ConflictFileKey&, const ConflictFileKey&) = default;
};

size_t qHash(const CommitFilesKey& key, size_t seed = 0);
size_t qHash(const CompareFilesKey& key, size_t seed = 0);
size_t qHash(const CommitFileDiffsKey& key, size_t seed = 0);
size_t qHash(const CompareFileDiffsKey& key, size_t seed = 0);
size_t qHash(const FileDiffsKey& key, size_t seed = 0);
size_t qHash(const ConflictFileKey& key, size_t seed = 0);

// "Zorvik/app, 1a2b3c", "Zorvik/app, src/a.txt, staged: true", ...
QString providerArgText(const CommitFilesKey& key);
QString providerArgText(const CompareFilesKey& key);
QString providerArgText(const CommitFileDiffsKey& key);
QString providerArgText(const CompareFileDiffsKey& key);
QString providerArgText(const FileDiffsKey& key);
QString providerArgText(const ConflictFileKey& key);

// A future family keyed by a stored clone path or by one of the records above.
template <typename T, typename Key = QString>
using RepoFamily = Family<typename FutureProvider<T>::Kind, Key>;

// ---- the families -------------------------------------------------------------------

extern const RepoFamily<CloneHealth> cloneHealthProvider;
extern const RepoFamily<SyncSummary> repoSummaryProvider;
extern const RepoFamily<RepoStatus> repoStatusProvider;
extern const RepoFamily<BranchList> branchListProvider;
extern const RepoFamily<QList<CommitRef>> repoRefsProvider;
extern const RepoFamily<QList<StashEntry>> repoStashesProvider;
extern const RepoFamily<QList<SubmoduleInfo>> repoSubmodulesProvider;
// Large-file objects whose working files are still pointers.
extern const RepoFamily<int> repoLfsPendingProvider;
// The fetch URL of the remote "origin"; none without one and on any failure.
extern const RepoFamily<std::optional<QString>> repoOriginUrlProvider;
// The absolute working-tree folder; never opens the repository, so it answers for a
// folder that no longer exists as well.
extern const RepoFamily<QString> resolvedClonePathProvider;

extern const RepoFamily<QList<CommitFile>, CommitFilesKey> commitFilesProvider;
extern const RepoFamily<QList<CommitFile>, CompareFilesKey> compareFilesProvider;
extern const RepoFamily<QList<FileDiff>, CommitFileDiffsKey> commitFileDiffsProvider;
extern const RepoFamily<QList<FileDiff>, CompareFileDiffsKey> compareFileDiffsProvider;
extern const RepoFamily<QList<FileDiff>, FileDiffsKey> fileDiffsProvider;
extern const RepoFamily<ConflictDetails, ConflictFileKey> conflictFileProvider;

}  // namespace zorvik
