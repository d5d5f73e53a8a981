#include "core/git/libgit2_git_service.h"

#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/index_refresh.h"
#include "core/git/worktree/index_status.h"
#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_support.h"
#include "core/git/commit_facts.h"
#include "core/git/repo_state.h"
#include "core/git/worktree/stat_refresh.h"
#include "core/git/worktree/status_scanner.h"
#include "core/git/worktree/nesting_limit.h"

#include <git2/sys/diff.h>
#include <git2/sys/repository.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>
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
        const QString cause = lastErrorMessage();
        // A filter driver that failed or was stopped broke nothing.
        const git_error* e = git_error_last();
        throwDriverFailure(e ? e->klass : GIT_ERROR_NONE, cause);
        // libgit2's own words say what is broken (the index, an object, packed-refs).
        throw GitOperationException(
            QStringLiteral("libgit2 konnte den Status nicht lesen (Code %1): %2").arg(rc).arg(cause),
            GitErrorKind::statusUnreadable, {QString::number(rc), cause});
    }
    return rc;
}

// One row of a scan before it becomes a key: the path as libgit2 gave it.
struct Found {
    QByteArray path;
    unsigned bits = 0;
};

// The tree of HEAD's commit when libgit2 cannot parse that commit but git can;
// none otherwise.
Tree headTreeAsGitReadsIt(git_repository* repo) {
    const QString cause = lastErrorMessage();
    git_oid head;
    if (git_reference_name_to_id(&head, repo, "HEAD") < 0) {
        git_error_clear();
        return {};
    }
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &head) == 0) {
        git_commit_free(raw);
        git_error_set_str(GIT_ERROR_INVALID, cause.toUtf8().constData());  // the scan's own error stands
        return {};
    }
    try {
        return treeOfCommit(repo, readCommitFacts(repo, head));
    } catch (const LibGit2Exception&) {
        git_error_set_str(GIT_ERROR_INVALID, cause.toUtf8().constData());
        return {};
    }
}

// libgit2 fails its whole pass on one working file it may not read, where git
// lists the file as changed and goes on. The pass runs again on a private copy of
// the index in which each such file's size differs from the file's, so that
// libgit2 takes it as changed without reading it; `unreadable` names them. The
// first failure stands when no file is unreadable.
int listPastUnreadable(git_repository* repo, const git_status_options& options, git_status_list** out,
                       std::vector<QByteArray>& unreadable) {
    const QString cause = lastErrorMessage();
    const auto failed = [&cause] {
        git_error_set_str(GIT_ERROR_OS, cause.toUtf8().constData());
        return -1;
    };
    const char* workdirText = git_repository_workdir(repo);
    git_index* rawIndex = nullptr;
    if (!workdirText || git_repository_index(&rawIndex, repo) < 0) return failed();
    const Index index(rawIndex);
    const QString workdir = fromUtf8(workdirText);
    const size_t count = git_index_entrycount(index.get());
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 ||
            (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) {
            continue;
        }
        if (unreadableFile(workdir + fromUtf8(e->path))) unreadable.emplace_back(e->path);
    }
    const char* indexPath = git_index_path(index.get());
    if (unreadable.empty() || !indexPath) return failed();
    git_index* rawCopy = nullptr;
    if (git_index_open(&rawCopy, indexPath) < 0) return failed();
    const Index copy(rawCopy);
    for (const QByteArray& path : unreadable) {
        const git_index_entry* e = git_index_get_bypath(copy.get(), path.constData(), 0);
        if (!e) return failed();
        git_index_entry changed = *e;
        changed.file_size = uint32_t(QFileInfo(workdir + fromUtf8(path)).size() + 1);
        if (git_index_add(copy.get(), &changed) < 0) return failed();
    }
    git_status_options again = options;
    again.flags &= ~unsigned(GIT_STATUS_OPT_UPDATE_INDEX);
    again.flags |= GIT_STATUS_OPT_NO_REFRESH;
    if (git_repository_set_index(repo, copy.get()) < 0) return failed();
    const int rc = git_status_list_new(out, repo, &again);
    git_repository_set_index(repo, index.get());
    return rc;
}

bool isIntentToAdd(git_index* index, const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD);
}

// libgit2's bits for an entry added with intent, as git lists it: the entry is not
// in the index for HEAD's side (a path HEAD has counts as deleted there), and the
// working file is new, or deleted when it is gone (also when a folder took its
// place); its content is not looked at.
unsigned asIntentToAdd(unsigned bits) {
    constexpr unsigned kIndexSide = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE;
    constexpr unsigned kContent = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_UNREADABLE;
    unsigned result = bits & ~(kIndexSide | kContent);
    if (bits & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE)) result |= GIT_STATUS_INDEX_DELETED;
    if (!(bits & GIT_STATUS_WT_DELETED)) result |= kStatusIntentToAdd;
    return result;
}

bool ignoredBy(git_repository* rules, const QByteArray& path) {
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, rules, path.constData()) < 0) {
        git_error_clear();
        return false;
    }
    return ignored != 0;
}

// Whether git ignores the untracked `path` (a folder ends in "/") and, for a
// folder, every file below it, by the rules `rules` reads.
bool ignoredThroughout(git_repository* rules, const QByteArray& path) {
    if (!path.endsWith('/')) return ignoredBy(rules, path);
    if (ignoredBy(rules, path.chopped(1))) return true;
    const QDir folder(QString::fromUtf8(QByteArray(git_repository_workdir(rules)) + path));
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QByteArray below = path + entry.fileName().toUtf8();
        if (entry.isDir() && !entry.isSymLink() ? !ignoredThroughout(rules, below + '/') : !ignoredBy(rules, below)) {
            return false;
        }
    }
    return true;
}

// libgit2 matches the patterns of .gitignore files case by case in a repository
// that reads core.ignorecase as false only through matchNamesByteForByte, where
// git folds case: the rows of what git ignores are dropped. (A negative pattern
// that git would take as matching in another case cannot bring a row back.)
void dropWhatGitIgnores(git_repository* repo, std::vector<Found>& found) {
    const Repository rules = ignoreRulesView(repo);
    if (!rules) return;
    std::erase_if(found, [&rules](const Found& f) {
        return f.bits == GIT_STATUS_WT_NEW && ignoredThroughout(rules.get(), f.path);
    });
}

// One libgit2 status pass. Non-empty `names` (top-level entries, taken literally)
// restrict it to those entries and everything below them.
std::vector<Found> collect(git_repository* repo, bool updateIndex, bool indexMatchesHead,
                           const std::vector<QByteArray>& names, bool shared = false, size_t* hashed = nullptr) {
    git_status_options options;
    checkScan(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
    if (updateIndex) options.flags |= GIT_STATUS_OPT_UPDATE_INDEX;
    if (indexMatchesHead) options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
    // An index shared between threads is read before they start, never by them.
    if (shared) options.flags |= GIT_STATUS_OPT_NO_REFRESH;
    std::vector<char*> pathlist;
    if (!names.empty()) {
        options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
        for (const QByteArray& name : names) pathlist.push_back(const_cast<char*>(name.constData()));
        options.pathspec = {pathlist.data(), pathlist.size()};
    }

    git_status_list* rawList = nullptr;
    int listed = git_status_list_new(&rawList, repo, &options);
    Tree baseline;
    if (listed < 0 && options.show != GIT_STATUS_SHOW_WORKDIR_ONLY && (baseline = headTreeAsGitReadsIt(repo))) {
        // A HEAD commit whose signature libgit2 cannot parse: git reads it, and
        // its tree is all the scan needs.
        options.baseline = baseline.get();
        listed = git_status_list_new(&rawList, repo, &options);
    }
    if (listed < 0) throwIfNestingLimit(fromUtf8(git_repository_workdir(repo)));
    std::vector<QByteArray> unreadable;
    if (listed < 0) listed = listPastUnreadable(repo, options, &rawList, unreadable);
    checkScan(listed);
    StatusList list(rawList);
    if (hashed) {
        git_diff_perfdata perf = GIT_DIFF_PERFDATA_INIT;
        checkScan(git_status_list_get_perfdata(&perf, list.get()));
        *hashed = perf.oid_calculations;
    }

    // libgit2 knows nothing of sparse checkouts: an entry marked skip-worktree is
    // not in the working tree on purpose, and git takes it as unchanged there.
    git_index* rawIndex = nullptr;
    checkScan(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    const bool sparse = mayHoldSkipWorktree(index.get());

    std::vector<Found> found;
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
        if ((bits & GIT_STATUS_WT_MODIFIED) && std::find(unreadable.begin(), unreadable.end(), key) != unreadable.end()) {
            bits |= GIT_STATUS_WT_UNREADABLE;
        }
        if (sparse && isIntentToAdd(index.get(), key)) bits = asIntentToAdd(bits);
        found.push_back({QByteArray(key), bits});
    }
    dropWhatGitIgnores(repo, found);
    return found;
}

StatusMap toMap(const std::vector<Found>& found) {
    StatusMap map;
    for (const Found& f : found) map.insert(QString::fromUtf8(f.path), f.bits);
    return map;
}

// ---- the scan in parts
//
// libgit2 scans on one thread; git stats on several. A large tree is split by its
// top-level entries into groups, and each group is scanned by a repository handle
// of its own on a thread of its own, with the group's names as a literal path list.
// Below a top-level entry libgit2 then does exactly what one pass does (the same
// ignore files from the root down, the same untracked-folder rows), and one pass
// lists its rows in byte order of their paths, so the rows of all groups sorted
// that way are the rows of one pass. Where that reasoning does not hold, the tree
// is scanned in one pass: names that libgit2 would still read as patterns, and file
// systems that ignore case (entries of one group could match another's names).

constexpr size_t kPartsFromEntries = 20000;
constexpr int kMostParts = 4;

// True when libgit2 takes the name as itself in a literal path list: for folders it
// still parses the list as patterns, where a leading "!" or "#", a backslash, a
// wildcard, and trailing or unusual white space mean something else.
bool literalName(const QByteArray& name) {
    if (name.isEmpty() || name.startsWith('!') || name.startsWith('#') || name.endsWith(' ')) return false;
    for (const char c : name) {
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
            c == '\f') {
            return false;
        }
    }
    return true;
}


// What a top-level name is in the index, HEAD or the working tree: a file (also a
// link or a submodule) or a folder; it can be both at once.
enum NameKind : unsigned { kAsFile = 1, kAsFolder = 2 };

struct TopLevelName {
    size_t entries = 0;
    unsigned kinds = 0;
};

// The path lists of the groups, at most `parts`, about equal in index entries; none
// when the tree is not to be split. A folder is listed as "name/": libgit2 walks a
// path list and the sorted paths side by side and never steps back, so the list has
// to sort as the paths do ("a/" after "a.txt", where "a" would come before it).
std::optional<std::vector<std::vector<QByteArray>>> planParts(git_repository* repo, git_index* index, int parts,
                                                               bool indexMatchesHead) {
    if (parts < 2 || git_repository_is_bare(repo) || !git_repository_workdir(repo)) return std::nullopt;
    if (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) return std::nullopt;

    // Every top-level name that can carry a row: in the index (deleted files too), in
    // the working tree (untracked ones too) and in HEAD (staged deletions).
    std::map<QByteArray, TopLevelName> names;
    const size_t count = git_index_entrycount(index);
    QByteArray last;
    TopLevelName* lastName = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!entry) continue;
        const char* path = entry->path;
        const char* slash = std::strchr(path, '/');
        const size_t length = slash ? size_t(slash - path) : std::strlen(path);
        // The index is sorted: a name's entries mostly follow one another.
        if (!lastName || size_t(last.size()) != length || std::memcmp(last.constData(), path, length) != 0) {
            last = QByteArray(path, qsizetype(length));
            lastName = &names[last];
        }
        ++lastName->entries;
        lastName->kinds |= slash ? kAsFolder : kAsFile;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(toFsPath(fromUtf8(git_repository_workdir(repo))), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::u8string u8 = it->path().filename().u8string();
        const QByteArray name(reinterpret_cast<const char*>(u8.data()), qsizetype(u8.size()));
        if (name == ".git") continue;
        std::error_code typeError;
        const bool folder = !it->is_symlink(typeError) && it->is_directory(typeError);
        names[name].kinds |= folder ? kAsFolder : kAsFile;
    }
    if (ec) return std::nullopt;
    if (!indexMatchesHead) {
        git_object* rawTree = nullptr;
        const int rc = git_revparse_single(&rawTree, repo, "HEAD^{tree}");
        if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) {
            git_error_clear();
        } else if (rc < 0) {
            git_error_clear();
            return std::nullopt;
        } else {
            const Tree tree(reinterpret_cast<git_tree*>(rawTree));
            for (size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
                const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
                names[QByteArray(git_tree_entry_name(entry))].kinds |=
                    git_tree_entry_type(entry) == GIT_OBJECT_TREE ? kAsFolder : kAsFile;
            }
        }
    }

    size_t total = 0;
    for (const auto& [name, info] : names) {
        if (!literalName(name)) return std::nullopt;
        total += std::max<size_t>(info.entries, 1);
    }
    std::vector<std::vector<QByteArray>> groups(1);
    size_t inGroup = 0;
    const size_t share = total / size_t(parts) + 1;
    for (const auto& [name, info] : names) {
        if (inGroup >= share && int(groups.size()) < parts) {
            groups.emplace_back();
            inGroup = 0;
        }
        if (info.kinds & kAsFile) groups.back().push_back(name);
        if (info.kinds & kAsFolder) groups.back().push_back(name + '/');
        inGroup += std::max<size_t>(info.entries, 1);
    }
    if (groups.size() < 2) return std::nullopt;
    for (auto& group : groups) {
        std::sort(group.begin(), group.end(), [](const QByteArray& a, const QByteArray& b) {
            return std::strcmp(a.constData(), b.constData()) < 0;
        });
    }
    return groups;
}

bool sameStat(const git_index_entry& a, const git_index_entry& b) {
    return a.ctime.seconds == b.ctime.seconds && a.ctime.nanoseconds == b.ctime.nanoseconds &&
           a.mtime.seconds == b.mtime.seconds && a.mtime.nanoseconds == b.mtime.nanoseconds && a.dev == b.dev &&
           a.ino == b.ino && a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.file_size == b.file_size &&
           git_oid_equal(&a.id, &b.id);
}

QByteArray topLevelName(const char* path) {
    const char* slash = std::strchr(path, '/');
    return slash ? QByteArray(path, slash - path) : QByteArray(path);
}

// The refreshing scan of the groups `which` (at least two), on as many threads: the
// first on `repo` and its index (the private copy that is published), each other one
// on a handle with a copy of its own under another name, as libgit2 replaces the
// file it writes. What the others refreshed in their groups is then gathered into
// the first one's index. None when a handle or copy cannot be made.
std::optional<std::vector<Found>> refreshInParts(git_repository* repo, git_index* index,
                                                 const std::vector<std::vector<QByteArray>>& groups,
                                                 const std::vector<size_t>& which, bool indexMatchesHead,
                                                 IndexRefresh& refresh) {
    const QByteArray workdir(git_repository_workdir(repo));
    const QByteArray gitDir(git_repository_path(repo));
    const git_oid loaded = *git_index_checksum(index);
    struct Copy {
        QByteArray file;
        Repository repo;
        Index index;
        std::vector<Found> found;
        std::exception_ptr error;
        bool unusable = false;
    };
    std::vector<Copy> copies(which.size());
    for (size_t k = 1; k < which.size(); ++k) {
        copies[k].file = refresh.linkCopy().toUtf8();
        if (copies[k].file.isEmpty()) return std::nullopt;
    }
    // The drivers of every part belong to the operation: its cancel ends them all.
    const std::shared_ptr<DriverStop> stop = DriverStop::current();
    auto scanCopy = [&](size_t k) {
        const DriverStop::Scope stopDrivers(stop);
        Copy& copy = copies[k];
        try {
            git_repository* rawRepo = nullptr;
            git_index* rawIndex = nullptr;
            if (git_repository_open_ext(&rawRepo, workdir.constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
                git_error_clear();
                copy.unusable = true;
                return;
            }
            copy.repo.reset(rawRepo);
            matchNamesByteForByte(rawRepo);
            if (gitDir != git_repository_path(rawRepo) || git_index_open(&rawIndex, copy.file.constData()) < 0) {
                git_error_clear();
                copy.unusable = true;
                return;
            }
            copy.index.reset(rawIndex);
            if (git_repository_set_index(rawRepo, rawIndex) < 0 ||
                git_index_set_caps(rawIndex, GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
                git_error_clear();
                copy.unusable = true;
                return;
            }
            copy.found = collect(rawRepo, true, indexMatchesHead, groups[which[k]]);
        } catch (...) {
            copy.error = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < which.size(); ++k) threads.emplace_back(scanCopy, k);
    try {
        copies[0].found = collect(repo, true, indexMatchesHead, groups[which[0]]);
    } catch (...) {
        copies[0].error = std::current_exception();
    }
    for (auto& thread : threads) thread.join();
    for (const Copy& copy : copies) {
        if (copy.error) std::rethrow_exception(copy.error);
    }
    for (const Copy& copy : copies) {
        if (copy.unusable) return std::nullopt;
    }

    bool gathered = false;
    for (size_t k = 1; k < copies.size(); ++k) {
        git_index* theirs = copies[k].index.get();
        if (git_oid_equal(git_index_checksum(theirs), &loaded)) continue;  // nothing refreshed there
        std::set<QByteArray> names;
        for (QByteArray name : groups[which[k]]) {
            if (name.endsWith('/')) name.chop(1);
            names.insert(name);
        }
        const size_t count = git_index_entrycount(theirs);
        for (size_t i = 0; i < count; ++i) {
            const git_index_entry* entry = git_index_get_byindex(theirs, i);
            if (!entry || !names.count(topLevelName(entry->path))) continue;
            const git_index_entry* mine = git_index_get_bypath(index, entry->path, GIT_INDEX_ENTRY_STAGE(entry));
            if (!mine || sameStat(*mine, *entry)) continue;
            checkScan(git_index_add(index, entry));
            gathered = true;
        }
    }
    if (gathered) checkScan(git_index_write(index));

    std::vector<Found> found;
    for (Copy& copy : copies) {
        found.insert(found.end(), std::make_move_iterator(copy.found.begin()), std::make_move_iterator(copy.found.end()));
    }
    return found;
}

struct Part {
    std::vector<Found> found;
    Repository repo;
    size_t hashed = 0;
    std::exception_ptr error;
    bool unusable = false;
};

// The scan in parts; none when the tree is not to be split or a handle could not be
// made like the first (the caller then scans in one pass).
//
// The handles share the first handle's index, loaded once and only read while they
// run. None of them refreshes: a part in which libgit2 had to read files (whose
// stat data changed, or that were written in the second the index was) is scanned
// once more afterwards, refreshing, and those rows count. That second scan runs in
// parts only with a private index copy to gather into; else on the first handle.
std::optional<std::vector<Found>> collectInParts(git_repository* repo, bool updateIndex, bool indexMatchesHead,
                                                 int parts, IndexRefresh* refresh) {
    git_index* rawIndex = nullptr;
    checkScan(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    // What the status would do first, done before the threads share the index; the
    // lookup leaves its entries sorted, which the threads' iterators would do else.
    if (git_index_read(index.get(), false) < 0) git_error_clear();
    size_t position = 0;
    if (git_index_find(&position, index.get(), "") < 0) git_error_clear();
    const auto groups = planParts(repo, index.get(), parts, indexMatchesHead);
    if (!groups) return std::nullopt;

    const QByteArray workdir(git_repository_workdir(repo));
    const QByteArray gitDir(git_repository_path(repo));
    std::vector<Part> results(groups->size());
    const std::shared_ptr<DriverStop> stop = DriverStop::current();
    auto scanPart = [&](size_t j) {
        const DriverStop::Scope stopDrivers(stop);
        Part& part = results[j];
        try {
            git_repository* rawRepo = nullptr;
            if (git_repository_open_ext(&rawRepo, workdir.constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
                git_error_clear();
                part.unusable = true;
                return;
            }
            part.repo.reset(rawRepo);
            matchNamesByteForByte(rawRepo);
            if (gitDir != git_repository_path(rawRepo) || git_repository_set_index(rawRepo, index.get()) < 0) {
                git_error_clear();
                part.unusable = true;
                return;
            }
            part.found = collect(rawRepo, false, indexMatchesHead, (*groups)[j], true, &part.hashed);
        } catch (...) {
            part.error = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t j = 1; j < groups->size(); ++j) threads.emplace_back(scanPart, j);
    try {
        results[0].found = collect(repo, false, indexMatchesHead, (*groups)[0], true, &results[0].hashed);
    } catch (...) {
        results[0].error = std::current_exception();
    }
    for (auto& thread : threads) thread.join();
    for (const Part& part : results) {
        if (part.error) std::rethrow_exception(part.error);
    }
    for (const Part& part : results) {
        if (part.unusable) return std::nullopt;
    }

    std::vector<Found> found;
    if (updateIndex) {
        std::vector<size_t> again;
        for (size_t j = 0; j < results.size(); ++j) {
            if (results[j].hashed == 0) continue;
            again.push_back(j);
            results[j].found.clear();
        }
        std::optional<std::vector<Found>> refreshed;
        if (again.size() > 1 && refresh) refreshed = refreshInParts(repo, index.get(), *groups, again, indexMatchesHead, *refresh);
        if (refreshed) {
            found = std::move(*refreshed);
        } else if (!again.empty()) {
            std::vector<QByteArray> names;
            for (const size_t j : again) names.insert(names.end(), (*groups)[j].begin(), (*groups)[j].end());
            std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
                return std::strcmp(a.constData(), b.constData()) < 0;
            });
            found = collect(repo, true, indexMatchesHead, names);
        }
    }
    for (Part& part : results) {
        found.insert(found.end(), std::make_move_iterator(part.found.begin()), std::make_move_iterator(part.found.end()));
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::strcmp(a.path.constData(), b.path.constData()) < 0;
    });
    return found;
}

int automaticParts(git_repository* repo) {
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo) < 0) {
        git_error_clear();
        return 1;  // the scan itself reports what is wrong
    }
    const Index index(rawIndex);
    if (git_index_entrycount(index.get()) < kPartsFromEntries) return 1;
    return std::clamp(int(std::thread::hardware_concurrency()), 1, kMostParts);
}

StatusMap scan(git_repository* repo, bool updateIndex, bool indexMatchesHead, int parts, IndexRefresh* refresh) {
    if (parts == 0) parts = automaticParts(repo);
    if (parts > 1) {
        if (auto found = collectInParts(repo, updateIndex, indexMatchesHead, parts, refresh)) return toMap(*found);
    }
    return toMap(collect(repo, updateIndex, indexMatchesHead, {}));
}

}  // namespace

int scanParts(git_repository* repo, int parts, bool indexMatchesHead) {
    git_index* rawIndex = nullptr;
    checkScan(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    if (parts == 0) parts = automaticParts(repo);
    const auto groups = planParts(repo, index.get(), parts, indexMatchesHead);
    return groups ? int(groups->size()) : 1;
}

StatusMap scanStatus(git_repository* repo, bool updateIndex, bool indexMatchesHead, int parts) {
    const StatusMap map = scan(repo, updateIndex, indexMatchesHead, parts, nullptr);
    // The same handle for the correction: its index is loaded already, and the
    // attribute lookups fall back to it.
    return withoutLfsContentChanges(repo, map);
}

StatusMap scanStatus(const QString& workdir) {
    git_repository* rawRepo = nullptr;
    checkScan(git_repository_open(&rawRepo, workdir.toUtf8().constData()));
    Repository repo(rawRepo);
    matchNamesByteForByte(repo.get());
    return scanStatus(repo.get(), false);
}

namespace {

StatusMap scanRefreshing(git_repository* repo, int parts) {
    if (parts == 0) {
        if (auto own = indexStatus(repo)) {
            // Large files are tracked only through attributes: without any, the
            // correction's lookup per modified file has nothing to find.
            StatusMap map = own->attributes ? withoutLfsContentChanges(repo, own->rows) : std::move(own->rows);
            git_repository_set_index(repo, nullptr);
            writeStatRefresh(repo, own->indexFile, own->read, own->refresh);
            return map;
        }
    }
    auto refresh = IndexRefresh::attach(repo);
    if (!refresh) return scanStatus(repo, false, false, parts);
    StatusMap map;
    try {
        // Our own refresh where there is one: the stat data looked at before one
        // scan without libgit2's refresh, which reads the changed files once.
        git_index* rawIndex = nullptr;
        checkScan(git_repository_index(&rawIndex, repo));
        const Index index(rawIndex);
        auto candidates = statCandidates(repo, index.get());
        const bool own = candidates.has_value();
        StatusMap rows = scan(repo, !own, refresh->matchesHead(), parts, own ? nullptr : refresh.get());
        if (own) {
            // Files libgit2 took for unchanged by their stat data where git reads
            // them: a change there is listed, and its entry smudged when written.
            checkScan(readRacilyClean(repo, *candidates, rows));
            refresh->keepStatChanges(settleCandidates(std::move(*candidates), rows));
        }
        map = withoutLfsContentChanges(repo, rows);
    } catch (const GitOperationException&) {
        // Writing the private copy failed (a full disk, say), or a racily clean
        // file could not be hashed: libgit2's rows, and nothing written that could
        // hide that file's change from git.
        refresh.reset();
        git_repository_set_index(repo, nullptr);
        return scanStatus(repo, false, false, parts);
    }
    refresh->publish();
    return map;
}

}  // namespace

StatusMap scanStatusRefreshing(git_repository* repo, int parts) {
    removeLeftoverCopies(repo);
    try {
        return scanRefreshing(repo, parts);
    } catch (const GitOperationException& e) {
        // An index in a form libgit2 cannot read is named by its setting.
        if (e.kind() == GitErrorKind::statusUnreadable) requireIndexFileLibgit2Reads(indexFileOf(repo));
        throw;
    }
}

bool unreadableFile(const QString& full) {
    const QFileInfo info(full);
    return !info.isSymLink() && info.isFile() && !info.isReadable();
}

void requireReadableFiles(git_repository* repo, const QStringList& paths) {
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    if (workdir.isEmpty()) return;
    for (const QString& path : paths) {
        if (!unreadableFile(workdir + path)) continue;
        throw GitOperationException(QStringLiteral("%1 lässt sich nicht lesen (keine Berechtigung).").arg(path),
                                    GitErrorKind::unreadableFile, {path});
    }
}

}  // namespace zorvik::git

namespace zorvik {

using namespace zorvik::git;

namespace {

// A file replaced by a link, or a link by a file (git's type change), is shown as
// modified: its content changed too, and it is staged, discarded and unstaged as
// a whole like any modified file.
std::optional<std::pair<FileChangeKind, bool>> mapFlag(unsigned flag) {
    switch (flag) {
    case GIT_STATUS_INDEX_NEW: return std::pair{FileChangeKind::added, true};
    case GIT_STATUS_INDEX_MODIFIED:
    case GIT_STATUS_INDEX_TYPECHANGE: return std::pair{FileChangeKind::modified, true};
    case GIT_STATUS_INDEX_DELETED: return std::pair{FileChangeKind::deleted, true};
    case GIT_STATUS_INDEX_RENAMED: return std::pair{FileChangeKind::renamed, true};
    case GIT_STATUS_WT_NEW: return std::pair{FileChangeKind::untracked, false};
    case kStatusIntentToAdd: return std::pair{FileChangeKind::added, false};
    case GIT_STATUS_WT_MODIFIED:
    case GIT_STATUS_WT_TYPECHANGE: return std::pair{FileChangeKind::modified, false};
    case GIT_STATUS_WT_DELETED: return std::pair{FileChangeKind::deleted, false};
    case GIT_STATUS_WT_RENAMED: return std::pair{FileChangeKind::renamed, false};
    case GIT_STATUS_CONFLICTED: return std::pair{FileChangeKind::conflicted, false};
    default: return std::nullopt;  // unreadable, ignored
    }
}

// Staged rows first, then unstaged ones, then the conflict.
QList<FileChange> toChanges(const QString& key, unsigned bits) {
    static constexpr std::array<unsigned, 14> order = {
        GIT_STATUS_INDEX_NEW,      GIT_STATUS_INDEX_MODIFIED, GIT_STATUS_INDEX_DELETED,
        GIT_STATUS_INDEX_RENAMED,  GIT_STATUS_INDEX_TYPECHANGE, GIT_STATUS_WT_NEW,
        kStatusIntentToAdd,        GIT_STATUS_WT_MODIFIED,    GIT_STATUS_WT_DELETED,
        GIT_STATUS_WT_TYPECHANGE,  GIT_STATUS_WT_RENAMED,     GIT_STATUS_WT_UNREADABLE,
        GIT_STATUS_IGNORED,        GIT_STATUS_CONFLICTED,
    };
    QList<FileChange> rows;
    for (const unsigned flag : order) {
        if (!(bits & flag)) continue;
        // One row per side, also should a type change come with a modification.
        if (flag == GIT_STATUS_INDEX_TYPECHANGE && (bits & GIT_STATUS_INDEX_MODIFIED)) continue;
        if (flag == GIT_STATUS_WT_TYPECHANGE && (bits & GIT_STATUS_WT_MODIFIED)) continue;
        const auto mapped = mapFlag(flag);
        if (!mapped) continue;
        // Only the working tree's row stands for the file's content.
        const bool unreadable = flag == GIT_STATUS_WT_MODIFIED && (bits & GIT_STATUS_WT_UNREADABLE);
        rows.append(FileChange{key, mapped->first, mapped->second, unreadable});
    }
    return rows;
}

}  // namespace

void Libgit2GitService::cancelFilterDrivers(const QString& path) const { cancelDriversIn(path); }

QList<FilterWarning> Libgit2GitService::takeFilterWarnings(const QString& path) const {
    QList<FilterWarning> taken;
    for (const DriverWarning& warning : takeDriverWarnings(path.toStdString())) {
        QStringList files;
        for (const std::string& file : warning.files) files << QString::fromStdString(file);
        taken.append(FilterWarning{QString::fromStdString(warning.driver), int(warning.count), files});
    }
    return taken;
}

QFuture<RepoStatus> Libgit2GitService::status(const QString& path) const {
    return onOwnWorkerFor(path, [path]() -> RepoStatus {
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
