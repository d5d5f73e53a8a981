#include "core/git/worktree/checkout_preflight.h"

#include "core/git/index/index_model.h"
#include "core/git/index/working_stat.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/fs_support.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <set>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zorvik::git {

namespace {

struct Side {
    git_oid id{};
    uint32_t mode = 0;  // 0: no entry
};

bool same(const Side& a, const Side& b) {
    if (a.mode == 0 || b.mode == 0) return a.mode == b.mode;
    return a.mode == b.mode && git_oid_equal(&a.id, &b.id);
}

Side sideOf(const git_diff_file& file) {
    Side side;
    if (!(file.flags & GIT_DIFF_FLAG_EXISTS)) return side;
    side.id = file.id;
    side.mode = file.mode;
    return side;
}

Side sideOf(const git_index_entry* entry) {
    Side side;
    if (!entry) return side;
    side.id = entry->id;
    side.mode = entry->mode;
    return side;
}

// Each file path whose entry differs between `from` and `to`, with both entries.
// A file that becomes a folder (or the other way) is two paths.
int changedPaths(git_repository* repo, const git_tree* from, const git_tree* to,
                 std::map<std::string, std::pair<Side, Side>>& out) {
    git_diff* raw = nullptr;
    const int rc = git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(from), const_cast<git_tree*>(to), nullptr);
    if (rc < 0) return rc;
    const Diff diff(raw);
    for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        const std::string path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        auto& sides = out[path];
        if (delta->status != GIT_DELTA_ADDED) sides.first = sideOf(delta->old_file);
        if (delta->status != GIT_DELTA_DELETED) sides.second = sideOf(delta->new_file);
    }
    return 0;
}

// The index's paths whose entries differ from `to`'s: a reset writes them too.
int pathsTheIndexChanges(git_repository* repo, const git_tree* to, git_index* index,
                         std::map<std::string, std::pair<Side, Side>>& out) {
    git_diff* raw = nullptr;
    if (const int rc = git_diff_tree_to_index(&raw, repo, const_cast<git_tree*>(to), index, nullptr); rc < 0) return rc;
    const Diff diff(raw);
    for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        out.try_emplace(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
    }
    return 0;
}

int fail(int klass, const std::string& text, int rc = -1) {
    git_error_set_str(klass, text.c_str());
    return rc;
}

// Whether the file system takes `path` below `workdir`: libgit2 reaches each file
// by its whole path, and git cannot write a name longer than the system's limit.
bool fits(const std::string& workdir, const std::optional<size_t>& longestName, const std::string& path) {
    if (!wholePathFits(workdir + path)) return false;
    if (!longestName) return true;
    size_t start = 0;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
        if (slash - start > *longestName) return false;
        start = slash + 1;
    }
    return path.size() - start <= *longestName;
}

// The system's own words for a path too long for it (such a path can be some
// thousand bytes long: the message cuts it).
int tooLong(const std::string& path) {
    const QString text = QStringLiteral("'%1': %2").arg(
        QString::fromStdString(path), QString::fromStdString(std::generic_category().message(ENAMETOOLONG)));
    return fail(GIT_ERROR_FILESYSTEM, withLongNamesCut(text).toStdString());
}

// The mode git sees in a working file of this kind for an entry of `entryMode`.
uint32_t workingMode(const WorkingStat& now, uint32_t entryMode, bool fileMode) {
    if (now.kind == WorkingKind::link) return GIT_FILEMODE_LINK;
    if (!fileMode && (entryMode == GIT_FILEMODE_BLOB || entryMode == GIT_FILEMODE_BLOB_EXECUTABLE)) return entryMode;
    return now.executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

// Reads the working files whose stat data git would not trust, as git does before
// it writes over them.
class WorkingFiles {
public:
    WorkingFiles(git_repository* repo, git_index* index) : _repo(repo) {
        _workdir = git_repository_workdir(repo);
        git_config* raw = nullptr;
        if (git_repository_config_snapshot(&raw, repo) == 0) {
            const Config config(raw);
            _rules = statRulesOf(config.get());
            int fileMode = 1;
            if (git_config_get_bool(&fileMode, config.get(), "core.filemode") == 0) _fileMode = fileMode != 0;
        }
        git_error_clear();
        if (const char* file = git_index_path(index)) {
            const auto st = workingStat(QFile::encodeName(QString::fromUtf8(file)));
            if (st && st->kind == WorkingKind::file) _indexSeconds = qint64(st->stat.mtimeSeconds);
        }
    }

    // Where no filter can apply, files are hashed as they are, without a filter
    // list (and its attribute lookups) for each.
    void withoutFilters() { _filters = false; }

    enum class Look { unchanged, modified, failed };

    // Whether the working file of `entry` holds its content; failed (libgit2's
    // error set) where reading it through the filters failed.
    Look look(const git_index_entry& entry) {
        if (entry.mode == GIT_FILEMODE_COMMIT || entry.mode == GIT_FILEMODE_TREE) return Look::unchanged;
        const std::string full = _workdir + entry.path;
        const QByteArray fullName = QFile::encodeName(QString::fromStdString(full));
        const auto now = workingStat(fullName);
        bool link = entry.mode == GIT_FILEMODE_LINK;
        if (now) {
            // Nothing to lose where there is no file (git writes the new one).
            if (now->kind == WorkingKind::missing || now->kind == WorkingKind::folder) return Look::unchanged;
            if (now->kind == WorkingKind::other) return Look::modified;
            link = now->kind == WorkingKind::link;
            IndexModelEntry model;
            model.stat = {quint32(entry.ctime.seconds), entry.ctime.nanoseconds, quint32(entry.mtime.seconds),
                          entry.mtime.nanoseconds, entry.dev, entry.ino, entry.uid, entry.gid, entry.file_size};
            model.mode = entry.mode;
            model.id = entry.id;
            // A file changed in the second the index was written can show the
            // entry's stat data: git reads it.
            if (unchangedByStat(model, workingMode(*now, entry.mode, _fileMode), now->stat, _rules) &&
                !racilyClean(model, _indexSeconds)) {
                return Look::unchanged;
            }
            if ((workingMode(*now, entry.mode, _fileMode) == GIT_FILEMODE_LINK) != (entry.mode == GIT_FILEMODE_LINK)) {
                return Look::modified;
            }
        } else if (entryType(QString::fromStdString(full)) == std::filesystem::file_type::not_found) {
            return Look::unchanged;
        }
        // Without stat data (no lstat on this platform) every file is read.
        git_oid id;
        if (link) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(toFsPath(QString::fromStdString(full)), ec).u8string();
            if (ec || git_odb_hash(&id, target.data(), target.size(), GIT_OBJECT_BLOB) < 0) return Look::modified;
            return git_oid_equal(&id, &entry.id) ? Look::unchanged : Look::modified;
        }
        git_filter_list* rawFilters = nullptr;
        if (_filters && git_filter_list_load(&rawFilters, _repo, nullptr, entry.path, GIT_FILTER_TO_ODB,
                                             GIT_FILTER_ALLOW_UNSAFE) < 0) {
            return Look::failed;
        }
        const std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(rawFilters,
                                                                                        git_filter_list_free);
        // Only a driver this look runs tells a failure of its own.
        clearDriverFailure();
        git_buf out = GIT_BUF_INIT;
        int rc = filters ? git_filter_list_apply_to_file(&out, filters.get(), _repo, entry.path)
                         : git_odb_hashfile(&id, full.c_str(), GIT_OBJECT_BLOB);
        if (rc == 0 && filters) rc = git_odb_hash(&id, out.ptr, out.size, GIT_OBJECT_BLOB);
        git_buf_dispose(&out);
        if (rc < 0) {
            // A required driver's failure stops the move as the driver's; a file
            // that cannot be read is one git cannot prove unchanged.
            if (lastDriverFailure()) return Look::failed;
            git_error_clear();
            return Look::modified;
        }
        return git_oid_equal(&id, &entry.id) ? Look::unchanged : Look::modified;
    }

private:
    git_repository* _repo;
    std::string _workdir;
    StatRules _rules;
    bool _fileMode = true;
    bool _filters = true;
    qint64 _indexSeconds = 0;
};

std::string gitList(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += '\t' + path + '\n';
    return list;
}

// The words git uses for each kind of path in the way of a move (unpack-trees'
// messages for checkout and merge), in git's order.
std::string refusalText(MoveKind kind, const std::vector<std::string>& overwritten,
                        const std::vector<std::string>& untrackedOverwritten,
                        const std::vector<std::string>& untrackedRemoved, const std::vector<std::string>& losingFolders) {
    const bool merge = kind == MoveKind::merge;
    const std::string action = merge ? "merge" : "checkout";
    std::string text;
    if (!overwritten.empty()) {
        text += "Your local changes to the following files would be overwritten by " + action + ":\n" +
                gitList(overwritten) +
                (merge ? "Please commit your changes or stash them before you merge.\n"
                       : "Please commit your changes or stash them before you switch branches.\n");
    }
    if (!losingFolders.empty()) {
        text += "Updating the following directories would lose untracked files in them:\n" + gitList(losingFolders) +
                "\n";
    }
    for (const auto& [paths, what] : {std::pair{&untrackedRemoved, "removed"}, std::pair{&untrackedOverwritten, "overwritten"}}) {
        if (paths->empty()) continue;
        text += std::string("The following untracked working tree files would be ") + what + " by " + action + ":\n" +
                gitList(*paths) +
                (merge ? "Please move or remove them before you merge.\n"
                       : "Please move or remove them before you switch branches.\n");
    }
    text += "Aborting";
    return text;
}

struct Change {
    std::string path;
    Side old;
    Side now;
};

Side sideOf(const git_tree_entry* entry) {
    Side side;
    side.id = *git_tree_entry_id(entry);
    side.mode = uint32_t(git_tree_entry_filemode(entry));
    if (side.mode == GIT_FILEMODE_BLOB_EXECUTABLE || side.mode == GIT_FILEMODE_BLOB) return side;
    // Old trees write group-writable modes: git reads them as plain files.
    if ((side.mode & 0170000) == 0100000) side.mode = GIT_FILEMODE_BLOB;
    return side;
}

// `entry` below `prefix` on one side of a change: a file as itself, a tree as
// every entry below it that is not a tree.
void addOneSided(git_repository* repo, const git_tree_entry* entry, const std::string& prefix, bool old,
                 std::vector<Change>& out) {
    const std::string path = prefix + git_tree_entry_name(entry);
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
        git_tree* raw = nullptr;
        check(git_tree_lookup(&raw, repo, git_tree_entry_id(entry)));
        const Tree sub(raw);
        for (size_t i = 0, n = git_tree_entrycount(sub.get()); i < n; ++i) {
            addOneSided(repo, git_tree_entry_byindex(sub.get(), i), path + '/', old, out);
        }
        return;
    }
    Change change;
    change.path = path;
    (old ? change.old : change.now) = sideOf(entry);
    out.push_back(std::move(change));
}

// Every path of a file, link or submodule whose entry differs between `from` and
// `to`, with both entries. Equal subtrees are skipped unread; a name that is a
// file on one side and a folder on the other is the file's path and every path
// below the folder.
void treeChanges(git_repository* repo, const git_tree* from, const git_tree* to, const std::string& prefix,
                 std::vector<Change>& out) {
    const size_t fromCount = git_tree_entrycount(from);
    const size_t toCount = git_tree_entrycount(to);
    size_t i = 0;
    size_t j = 0;
    const auto one = [&](const git_tree_entry* entry, bool old) { addOneSided(repo, entry, prefix, old, out); };
    while (i < fromCount || j < toCount) {
        const git_tree_entry* old = i < fromCount ? git_tree_entry_byindex(from, i) : nullptr;
        const git_tree_entry* now = j < toCount ? git_tree_entry_byindex(to, j) : nullptr;
        const int order = !old ? 1 : !now ? -1 : git_tree_entry_cmp(old, now);
        if (order < 0) {
            one(old, true);
            ++i;
            continue;
        }
        if (order > 0) {
            one(now, false);
            ++j;
            continue;
        }
        ++i;
        ++j;
        const bool oldTree = git_tree_entry_type(old) == GIT_OBJECT_TREE;
        const bool nowTree = git_tree_entry_type(now) == GIT_OBJECT_TREE;
        if (oldTree && nowTree) {
            if (git_oid_equal(git_tree_entry_id(old), git_tree_entry_id(now))) continue;
            git_tree* rawOld = nullptr;
            check(git_tree_lookup(&rawOld, repo, git_tree_entry_id(old)));
            const Tree oldSub(rawOld);
            git_tree* rawNow = nullptr;
            check(git_tree_lookup(&rawNow, repo, git_tree_entry_id(now)));
            const Tree nowSub(rawNow);
            treeChanges(repo, oldSub.get(), nowSub.get(), prefix + git_tree_entry_name(now) + '/', out);
            continue;
        }
        const Side a = sideOf(old);
        const Side b = sideOf(now);
        if (same(a, b)) continue;
        Change change;
        change.path = prefix + git_tree_entry_name(now);
        change.old = a;
        change.now = b;
        out.push_back(std::move(change));
    }
}

// A name git refuses to check out anywhere in a path: empty, ".", ".." or the git
// folder's own name in any case (git's verify_path).
bool validPath(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (part.size() == 4 && part[0] == '.' && (part[1] | 0x20) == 'g' && (part[2] | 0x20) == 'i' &&
            (part[3] | 0x20) == 't') {
            return false;
        }
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

bool isFolder(std::filesystem::file_type type) { return type == std::filesystem::file_type::directory; }
bool isNothing(std::filesystem::file_type type) {
    return type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none;
}

// What lies in the working tree, looked at once per path.
class WorkingTreeLook {
public:
    WorkingTreeLook(git_repository* repo, git_index* index) : _repo(repo), _index(index) {
        _root = std::filesystem::u8path(git_repository_workdir(repo));
    }

    // Nothing where a folder on the way is a link or a file: what lies beyond
    // is not the working tree's.
    std::filesystem::file_type type(const std::string& path) {
        const auto found = _types.find(path);
        if (found != _types.end()) return found->second;
        const size_t slash = path.rfind('/');
        const auto type = slash != std::string::npos && !isFolder(this->type(path.substr(0, slash)))
                              ? std::filesystem::file_type::not_found
                              : lookAt(_root / std::filesystem::u8path(path)).type;
        _types.emplace(path, type);
        return type;
    }

    bool ignored(const std::string& path) {
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, _repo, path.c_str()) < 0) {
            git_error_clear();
            return false;
        }
        return ignored != 0;
    }

    bool tracked(const std::string& path) const {
        if (git_index_get_bypath(_index, path.c_str(), 0)) return true;
        for (int stage = 1; stage <= 3; ++stage) {
            if (git_index_get_bypath(_index, path.c_str(), stage)) return true;
        }
        return false;
    }

    // Whether the folder `path` holds a file that is neither tracked nor ignored:
    // git's check before a folder makes way for a file (verify_clean_subdirectory).
    bool holdsUntracked(const std::string& path) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(_root / std::filesystem::u8path(path),
                                                         std::filesystem::directory_options::none, ec);
        if (ec) return false;
        for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return true;  // what cannot be read cannot be proven expendable
            const auto relative = it->path().lexically_relative(_root).generic_u8string();
            const std::string name(relative.begin(), relative.end());
            const auto kind = it->symlink_status(ec).type();
            if (isFolder(kind)) {
                // A folder git ignores is expendable with all it holds.
                if (ignored(name + '/')) it.disable_recursion_pending();
                continue;
            }
            if (tracked(name) || ignored(name)) continue;
            return true;
        }
        return false;
    }

private:
    git_repository* _repo;
    git_index* _index;
    std::filesystem::path _root;
    std::map<std::string, std::filesystem::file_type> _types;
};

bool conflictedAt(git_index* index, const char* path) {
    for (int stage = 1; stage <= 3; ++stage) {
        if (git_index_get_bypath(index, path, stage)) return true;
    }
    return false;
}

}  // namespace

int refuseBeforeWriting(git_repository* repo, const git_tree* from, const git_tree* to, LocalChanges changes,
                        MoveKind kind) {
    if (changes == LocalChanges::kept) {
        MovePlan plan;
        return planMove(repo, from, to, kind, plan);
    }
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return 0;
    git_index* rawIndex = nullptr;
    if (const int rc = git_repository_index(&rawIndex, repo); rc < 0) return rc;
    const Index index(rawIndex);

    std::map<std::string, std::pair<Side, Side>> paths;
    if (const int rc = changedPaths(repo, from, to, paths); rc < 0) return rc;
    if (const int rc = pathsTheIndexChanges(repo, to, index.get(), paths); rc < 0) return rc;

    // A path the system cannot take fails the move half-way.
    const std::optional<size_t> longestName = longestNameIn(workdir);
    for (const auto& [path, sides] : paths) {
        if (!fits(workdir, longestName, path)) return tooLong(path);
    }
    return 0;
}

int planMove(git_repository* repo, const git_tree* from, const git_tree* to, MoveKind kind, MovePlan& plan) {
    plan = MovePlan();
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return 0;
    git_index* rawIndex = nullptr;
    if (const int rc = git_repository_index(&rawIndex, repo); rc < 0) return rc;
    const Index index(rawIndex);

    std::vector<Change> changes;
    try {
        treeChanges(repo, from, to, {}, changes);
    } catch (const LibGit2Exception&) {
        return -1;
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.path < b.path; });

    const std::optional<size_t> longestName = longestNameIn(workdir);
    for (const Change& change : changes) {
        if (change.now.mode != 0 && !validPath(change.path)) {
            return fail(GIT_ERROR_CHECKOUT, "invalid path '" + change.path + "'");
        }
        if (!fits(workdir, longestName, change.path)) return tooLong(change.path);
    }

    WorkingTreeLook tree(repo, index.get());
    std::vector<std::string> overwritten;
    std::vector<std::string> untrackedOverwritten;
    std::vector<std::string> untrackedRemoved;
    std::vector<std::string> losingFolders;
    std::vector<const git_index_entry*> toRead;
    std::set<std::string> removed;   // index entries that go
    std::set<std::string> changed;   // every path of the move
    for (const Change& change : changes) changed.insert(change.path);
    std::set<std::string> cleared;

    // A folder in the place of a file to write: it goes whole when everything in it
    // is expendable (git's verify_clean_subdirectory).
    const auto folderMakesWay = [&](const std::string& path) {
        const std::string prefix = path + '/';
        size_t at = 0;
        if (git_index_find_prefix(&at, index.get(), prefix.c_str()) == 0) {
            for (size_t n = git_index_entrycount(index.get()); at < n; ++at) {
                const git_index_entry* entry = git_index_get_byindex(index.get(), at);
                if (std::strncmp(entry->path, prefix.c_str(), prefix.size()) != 0) break;
                if (git_index_entry_stage(entry) != 0) {
                    overwritten.emplace_back(entry->path);
                    continue;
                }
                // Its own change decides about an entry the move changes anyway.
                if (changed.count(entry->path)) continue;
                toRead.push_back(entry);
                plan.dropFromIndex.emplace_back(entry->path);
            }
        } else {
            git_error_clear();
        }
        if (tree.holdsUntracked(path)) {
            losingFolders.push_back(path);
            return;
        }
        if (cleared.insert(path).second) plan.clear.push_back(path);
    };

    for (const Change& change : changes) {
        const std::string& path = change.path;
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
        if (!entry && conflictedAt(index.get(), path.c_str())) {
            overwritten.push_back(path);
            continue;
        }
        const Side staged = sideOf(entry);
        const auto type = tree.type(path);
        if (!entry) {
            if (change.old.mode != 0 && change.now.mode != 0) {
                // A staged deletion of a file the move changes.
                overwritten.push_back(path);
            } else if (change.now.mode != 0) {
                // New to the index: nothing untracked may be in its place.
                if (isFolder(type)) {
                    if (change.now.mode == GIT_FILEMODE_COMMIT) {
                        plan.indexOnly.push_back({path, change.now.id, change.now.mode});
                        continue;
                    }
                    folderMakesWay(path);
                } else if (!isNothing(type)) {
                    if (tree.ignored(path)) {
                        if (cleared.insert(path).second) plan.clear.push_back(path);
                    } else {
                        untrackedOverwritten.push_back(path);
                    }
                }
                plan.write.push_back({path, change.now.id, change.now.mode});
            } else if (!isNothing(type) && !isFolder(type) && !tree.ignored(path)) {
                // Gone from the index already: the file there is untracked, and
                // git keeps it unless it is ignored (then it stays all the same).
                untrackedRemoved.push_back(path);
            }
            continue;
        }
        if (same(staged, change.now)) continue;  // the index holds the new entry already
        if (change.old.mode == 0 || !same(staged, change.old)) {
            overwritten.push_back(path);
            continue;
        }
        const bool submodule = staged.mode == GIT_FILEMODE_COMMIT;
        if (isFolder(type) && !submodule) {
            // A folder where the index has a file: a change git will not overwrite.
            overwritten.push_back(path);
            continue;
        }
        if (!submodule) toRead.push_back(entry);
        if (change.now.mode == 0) {
            plan.remove.push_back(path);
            removed.insert(path);
        } else if (submodule && change.now.mode == GIT_FILEMODE_COMMIT && isFolder(type)) {
            plan.indexOnly.push_back({path, change.now.id, change.now.mode});
        } else {
            if (submodule && isFolder(type)) folderMakesWay(path);
            plan.write.push_back({path, change.now.id, change.now.mode});
        }
    }

    // The folders on the way to each file written: a file or link in a folder's
    // place goes only where the move removes its entry or git ignores it.
    std::set<std::string> seenFolders;
    std::set<std::string> reported(untrackedRemoved.begin(), untrackedRemoved.end());
    for (const MoveEntry& entry : plan.write) {
        for (size_t slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
            const std::string folder = entry.path.substr(0, slash);
            if (!seenFolders.insert(folder).second) continue;
            const auto type = tree.type(folder);
            if (isFolder(type)) continue;
            if (isNothing(type)) break;
            if (removed.count(folder) || cleared.count(folder)) continue;
            if (!tree.tracked(folder) && tree.ignored(folder)) {
                cleared.insert(folder);
                plan.clear.push_back(folder);
                continue;
            }
            if (reported.insert(folder).second) untrackedOverwritten.push_back(folder);
        }
    }

    // Where git already says no, no driver need run.
    if (overwritten.empty() && untrackedOverwritten.empty() && untrackedRemoved.empty() && losingFolders.empty()) {
        WorkingFiles files(repo, index.get());
        std::vector<std::string> read;
        read.reserve(toRead.size());
        for (const git_index_entry* entry : toRead) read.emplace_back(entry->path);
        if (filtersCannotApply(repo, to, read, {})) files.withoutFilters();
        for (const git_index_entry* entry : toRead) {
            switch (files.look(*entry)) {
            case WorkingFiles::Look::unchanged:
                break;
            case WorkingFiles::Look::modified:
                overwritten.emplace_back(entry->path);
                break;
            case WorkingFiles::Look::failed:
                return -1;
            }
        }
    }
    if (overwritten.empty() && untrackedOverwritten.empty() && untrackedRemoved.empty() && losingFolders.empty()) {
        std::sort(plan.clear.begin(), plan.clear.end());
        return 0;
    }
    std::sort(overwritten.begin(), overwritten.end());
    overwritten.erase(std::unique(overwritten.begin(), overwritten.end()), overwritten.end());
    std::sort(untrackedOverwritten.begin(), untrackedOverwritten.end());
    plan = MovePlan();
    return fail(GIT_ERROR_CHECKOUT, refusalText(kind, overwritten, untrackedOverwritten, untrackedRemoved, losingFolders),
                GIT_ECONFLICT);
}

int refuseBeforeHardReset(git_repository* repo, const git_object* target) {
    git_object* rawTo = nullptr;
    if (const int rc = git_object_peel(&rawTo, target, GIT_OBJECT_TREE); rc < 0) return rc;
    const Object to(rawTo);
    // An unborn HEAD has no tree: what the index holds is all the reset replaces.
    git_object* rawFrom = nullptr;
    if (git_revparse_single(&rawFrom, repo, "HEAD^{tree}") < 0) {
        git_error_clear();
        return refuseBeforeWriting(repo, reinterpret_cast<const git_tree*>(to.get()),
                                   reinterpret_cast<const git_tree*>(to.get()), LocalChanges::dropped);
    }
    const Object from(rawFrom);
    return refuseBeforeWriting(repo, reinterpret_cast<const git_tree*>(from.get()),
                               reinterpret_cast<const git_tree*>(to.get()), LocalChanges::dropped);
}

struct ReadBeforeWriting::Look {
    Index index;
    WorkingFiles files;
    Look(git_repository* repo, git_index* raw) : index(raw), files(repo, raw) {}
};

ReadBeforeWriting::ReadBeforeWriting(git_repository* repo) : _repo(repo) {}

ReadBeforeWriting::~ReadBeforeWriting() = default;

git_checkout_options ReadBeforeWriting::watched(const git_checkout_options& options) {
    _force = options.checkout_strategy & GIT_CHECKOUT_FORCE;
    if (const char* workdir = git_repository_workdir(_repo)) _longestName = longestNameIn(workdir);
    return _chained.inFront(options, notify, this);
}

int ReadBeforeWriting::finish(int rc) const {
    if (!_failed) return rc;
    git_error_set_str(_failedClass, _failure.c_str());
    return _failed;
}

// Keeps libgit2's error (the reason) for finish, and stops the checkout: libgit2
// announces every file before it writes the first.
int ReadBeforeWriting::stop() {
    const git_error* e = git_error_last();
    _failed = -1;
    _failedClass = e ? e->klass : GIT_ERROR_CHECKOUT;
    _failure = e && e->message ? e->message : "";
    return -1;
}

int ReadBeforeWriting::notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                              const git_diff_file* target, const git_diff_file* workdir, void* payload) {
    auto* self = static_cast<ReadBeforeWriting*>(payload);
    const char* root = git_repository_workdir(self->_repo);
    if ((why & GIT_CHECKOUT_NOTIFY_UPDATED) && path && target && target->mode != 0 && root) {
        if (!fits(root, self->_longestName, path)) {
            tooLong(path);
            return self->stop();
        }
    }
    // A file libgit2 writes over where it stands: libgit2 took it for unmodified,
    // also where it could not read it.
    if ((why & GIT_CHECKOUT_NOTIFY_UPDATED) && path && workdir && workdir->mode != 0 && !self->_force && root) {
        if (!self->_look) {
            git_index* raw = nullptr;
            if (git_repository_index(&raw, self->_repo) < 0) return -1;
            self->_look = std::make_unique<Look>(self->_repo, raw);
        }
        const git_index_entry* entry = git_index_get_bypath(self->_look->index.get(), path, 0);
        if (entry && self->_look->files.look(*entry) == WorkingFiles::Look::failed) return self->stop();
    }
    return self->_chained.pass(why, path, baseline, target, workdir);
}

}  // namespace zorvik::git
