#include "core/git/worktree/checkout_preflight.h"

#include "core/git/index/index_model.h"
#include "core/git/index/working_stat.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/fs_support.h"

#include <QFile>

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

}  // namespace

int refuseBeforeWriting(git_repository* repo, const git_tree* from, const git_tree* to, LocalChanges changes,
                        MoveKind kind) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return 0;
    git_index* rawIndex = nullptr;
    if (const int rc = git_repository_index(&rawIndex, repo); rc < 0) return rc;
    const Index index(rawIndex);

    std::map<std::string, std::pair<Side, Side>> paths;
    if (const int rc = changedPaths(repo, from, to, paths); rc < 0) return rc;
    if (changes == LocalChanges::dropped) {
        if (const int rc = pathsTheIndexChanges(repo, to, index.get(), paths); rc < 0) return rc;
    }

    // A path the system cannot take fails the move half-way.
    const std::optional<size_t> longestName = longestNameIn(workdir);
    for (const auto& [path, sides] : paths) {
        if (!fits(workdir, longestName, path)) return tooLong(path);
    }
    if (changes == LocalChanges::dropped) return 0;

    // git's two-way merge of the index with both trees (unpack-trees' twoway_merge):
    // an index entry that is neither the old tree's nor the new one's is a local
    // change the move would lose; an untracked file where the old tree had one and
    // the new has none would go with the old one.
    std::vector<std::string> overwritten;
    std::vector<std::string> removed;
    std::vector<const git_index_entry*> toRead;
    for (const auto& [path, sides] : paths) {
        const auto& [old, now] = sides;
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
        const Side staged = sideOf(entry);
        if (same(staged, old)) {
            if (entry) toRead.push_back(entry);
            continue;
        }
        if (!same(staged, now)) {
            overwritten.push_back(path);
            continue;
        }
        if (entry || old.mode == 0) continue;
        // Gone from the index already, and from the new tree: whatever lies there
        // is untracked, and would go with the old tree's file.
        const auto type = lookAt(std::filesystem::u8path(workdir + path)).type;
        if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none ||
            type == std::filesystem::file_type::directory) {
            continue;
        }
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) < 0) git_error_clear();
        if (!ignored) removed.push_back(path);
    }
    // Where the index already says no, no driver need run.
    if (overwritten.empty() && removed.empty()) {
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
    if (overwritten.empty() && removed.empty()) return 0;

    const bool merge = kind == MoveKind::merge;
    std::string text;
    if (!overwritten.empty()) {
        text += std::string("Your local changes to the following files would be overwritten by ") +
                (merge ? "merge" : "checkout") + ":\n" + gitList(overwritten) +
                (merge ? "Please commit your changes or stash them before you merge.\n"
                       : "Please commit your changes or stash them before you switch branches.\n");
    }
    if (!removed.empty()) {
        text += std::string("The following untracked working tree files would be removed by ") +
                (merge ? "merge" : "checkout") + ":\n" + gitList(removed) +
                (merge ? "Please move or remove them before you merge.\n"
                       : "Please move or remove them before you switch branches.\n");
    }
    text += "Aborting";
    return fail(GIT_ERROR_CHECKOUT, text, GIT_ECONFLICT);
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
