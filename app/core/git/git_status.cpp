#include "core/git/libgit2_git_service.h"

#include "core/git/index_refresh.h"
#include "core/git/lfs_files.h"
#include "core/git/libgit2_support.h"
#include "core/git/repo_state.h"
#include "core/git/status_scanner.h"

#include <git2/sys/repository.h>

#include <array>
#include <utility>

namespace zorvik::git {

void StatusMap::insert(const QString& key, unsigned bits) {
    const auto found = _position.constFind(key);
    if (found != _position.cend()) {
        _entries[*found].bits = bits;
        return;
    }
    _position.insert(key, _entries.size());
    _entries.push_back({key, bits});
}

void StatusMap::setBits(const QString& key, unsigned bits) {
    const auto found = _position.constFind(key);
    if (found != _position.cend()) _entries[*found].bits = bits;
}

unsigned StatusMap::bits(const QString& key) const {
    const auto found = _position.constFind(key);
    return found == _position.cend() ? 0 : _entries[*found].bits;
}

void StatusMap::remove(const QString& key) {
    const auto found = _position.constFind(key);
    if (found == _position.cend()) return;
    _entries.erase(_entries.begin() + qsizetype(*found));
    _position.clear();
    for (size_t i = 0; i < _entries.size(); ++i) _position.insert(_entries[i].key, i);
}

bool mayHoldSkipWorktree(git_index* index) {
    // Only index version 3 and later has room for the flag.
    return git_index_version(index) >= 3;
}

bool isSkipWorktree(git_index* index, const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

namespace {

constexpr unsigned kWorkdirChangeFlags = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE;

int checkScan(int rc) {
    if (rc < 0) {
        throw GitOperationException(
            QStringLiteral("libgit2 konnte den Status nicht lesen (Code %1).").arg(rc),
            GitErrorKind::statusUnreadable, {QString::number(rc)});
    }
    return rc;
}

StatusMap scan(git_repository* repo, bool updateIndex, bool indexMatchesHead) {
    git_status_options options;
    checkScan(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    if (updateIndex) options.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
    if (indexMatchesHead) options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;

    git_status_list* rawList = nullptr;
    checkScan(git_status_list_new(&rawList, repo, &options));
    StatusList list(rawList);

    // libgit2 knows nothing of sparse checkouts: an entry marked skip-worktree is
    // not in the working tree on purpose, and git takes it as unchanged there.
    git_index* rawIndex = nullptr;
    checkScan(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    const bool sparse = mayHoldSkipWorktree(index.get());

    StatusMap map;
    const size_t count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (!entry) continue;
        const char* key = entry->head_to_index ? entry->head_to_index->old_file.path
                          : entry->index_to_workdir ? entry->index_to_workdir->old_file.path
                                                    : nullptr;
        if (!key) continue;
        unsigned bits = unsigned(entry->status);
        if (sparse && (bits & kWorkdirChangeFlags) && isSkipWorktree(index.get(), key)) {
            bits &= ~kWorkdirChangeFlags;
            if (bits == 0) continue;
        }
        map.insert(QString::fromUtf8(key), bits);
    }
    return map;
}

}  // namespace

StatusMap scanStatus(git_repository* repo, bool updateIndex, bool indexMatchesHead) {
    const StatusMap map = scan(repo, updateIndex, indexMatchesHead);
    // The same handle for the correction: its index is loaded already, and the
    // attribute lookups fall back to it.
    return withoutLfsContentChanges(repo, map);
}

StatusMap scanStatus(const QString& workdir) {
    git_repository* rawRepo = nullptr;
    checkScan(git_repository_open(&rawRepo, workdir.toUtf8().constData()));
    Repository repo(rawRepo);
    return scanStatus(repo.get(), false);
}

StatusMap scanStatusRefreshing(git_repository* repo) {
    auto refresh = IndexRefresh::attach(repo);
    if (!refresh) return scanStatus(repo, false);
    StatusMap map;
    try {
        map = scanStatus(repo, true, refresh->matchesHead());
    } catch (const GitOperationException&) {
        // Writing the private copy failed (a full disk, say): the status itself
        // does not depend on it.
        refresh.reset();
        git_repository_set_index(repo, nullptr);
        return scanStatus(repo, false);
    }
    refresh->publish();
    return map;
}

}  // namespace zorvik::git

namespace zorvik {

using namespace zorvik::git;

namespace {

std::optional<std::pair<FileChangeKind, bool>> mapFlag(unsigned flag) {
    switch (flag) {
    case GIT_STATUS_INDEX_NEW: return std::pair{FileChangeKind::added, true};
    case GIT_STATUS_INDEX_MODIFIED: return std::pair{FileChangeKind::modified, true};
    case GIT_STATUS_INDEX_DELETED: return std::pair{FileChangeKind::deleted, true};
    case GIT_STATUS_INDEX_RENAMED: return std::pair{FileChangeKind::renamed, true};
    case GIT_STATUS_WT_NEW: return std::pair{FileChangeKind::untracked, false};
    case GIT_STATUS_WT_MODIFIED: return std::pair{FileChangeKind::modified, false};
    case GIT_STATUS_WT_DELETED: return std::pair{FileChangeKind::deleted, false};
    case GIT_STATUS_WT_RENAMED: return std::pair{FileChangeKind::renamed, false};
    case GIT_STATUS_CONFLICTED: return std::pair{FileChangeKind::conflicted, false};
    default: return std::nullopt;  // type changes, unreadable, ignored
    }
}

// Staged rows first, then unstaged ones, then the conflict.
QList<FileChange> toChanges(const QString& key, unsigned bits) {
    static constexpr std::array<unsigned, 13> order = {
        GIT_STATUS_INDEX_NEW,      GIT_STATUS_INDEX_MODIFIED, GIT_STATUS_INDEX_DELETED,
        GIT_STATUS_INDEX_RENAMED,  GIT_STATUS_INDEX_TYPECHANGE, GIT_STATUS_WT_NEW,
        GIT_STATUS_WT_MODIFIED,    GIT_STATUS_WT_DELETED,     GIT_STATUS_WT_TYPECHANGE,
        GIT_STATUS_WT_RENAMED,     GIT_STATUS_WT_UNREADABLE,  GIT_STATUS_IGNORED,
        GIT_STATUS_CONFLICTED,
    };
    QList<FileChange> rows;
    for (const unsigned flag : order) {
        if (!(bits & flag)) continue;
        if (const auto mapped = mapFlag(flag)) rows.append(FileChange{key, mapped->first, mapped->second});
    }
    return rows;
}

}  // namespace

QFuture<RepoStatus> Libgit2GitService::status(const QString& path) const {
    return onOwnWorker([path]() -> RepoStatus {
        Repository repo = openRepository(path);
        // libgit2 takes a HEAD whose commit is missing for no HEAD at all and would
        // list every file as added.
        requireHeadObject(repo.get());
        const StatusMap map = scanStatusRefreshing(repo.get());

        RepoStatus result;
        for (const auto& entry : map.entries()) result.changes.append(toChanges(entry.key, entry.bits));
        const auto rebase = readRebaseState(repo.get());

        if (git_repository_head_unborn(repo.get()) == 1) {
            result.unborn = true;
            return result;
        }
        result.rebase = rebase;
        if (git_repository_head_detached(repo.get()) == 1) return result;

        git_reference* rawHead = nullptr;
        check(git_repository_head(&rawHead, repo.get()));
        Reference head(rawHead);
        result.branch = fromUtf8(git_reference_shorthand(head.get()));
        if (const auto t = tracking(repo.get(), head.get())) {
            result.upstream = t->upstream;
            result.ahead = t->ahead;
            result.behind = t->behind;
        }
        result.merging = isMergeInProgress(repo.get());
        if (result.merging) result.mergeMessage = readMergeMessage(repo.get());
        return result;
    });
}

}  // namespace zorvik
