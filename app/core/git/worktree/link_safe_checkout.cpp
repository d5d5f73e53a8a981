#include "core/git/worktree/link_safe_checkout.h"

#include "core/git/exit_cleanup.h"

#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/stat_trust.h"

#include "core/git/worktree/worktree_files.h"

#include <QDir>

#include <cstring>
#include <vector>

namespace zorvik::git {

namespace {

// Every path of `tree` below `prefix`, without the entries shadowed by a folder
// of the same name, whose paths go to `shadowed`.
void collectPaths(git_repository* repo, const git_tree* tree, const std::string& prefix,
                  std::vector<std::string>& kept, std::vector<std::string>& shadowed) {
    const size_t count = git_tree_entrycount(tree);
    std::set<std::string> folders;
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) folders.insert(git_tree_entry_name(entry));
    }
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const std::string name = git_tree_entry_name(entry);
        const std::string path = prefix + name;
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
            git_tree* rawChild = nullptr;
            check(git_tree_lookup(&rawChild, repo, git_tree_entry_id(entry)));
            Tree child(rawChild);
            collectPaths(repo, child.get(), path + '/', kept, shadowed);
        } else if (folders.count(name)) {
            shadowed.push_back(path);
        } else {
            kept.push_back(path);
        }
    }
}

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

git_checkout_options ShadowWatch::watched(const git_checkout_options& options) {
    return _chained.inFront(options, notify, this);
}

// libgit2 announces every entry of the planned checkout before it writes any.
int ShadowWatch::notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                        const git_diff_file* target, const git_diff_file* workdir, void* payload) {
    auto* watch = static_cast<ShadowWatch*>(payload);
    if (path && target && target->mode != 0) {
        const std::string p(path);
        for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
            if (watch->_nonFolders.count(p.substr(0, slash))) {
                watch->_shadowed = true;
                return 1;  // stops the checkout before anything is written
            }
        }
        if ((target->mode & 0170000) != 0040000) watch->_nonFolders.insert(p);
    }
    return watch->_chained.pass(why, path, baseline, target, workdir);
}

namespace {

void checkoutKeepingFoldersHeld(git_repository* repo, const git_object* treeish, const git_checkout_options& options,
                                bool intoNewTree) {
    LinkGuard guard(repo);
    if (intoNewTree) guard.journalNothing();
    ShadowWatch watch;
    const git_checkout_options watched = watch.watched(guard.watched(options));
    const int rc = treeish ? git_checkout_tree(repo, treeish, &watched) : git_checkout_head(repo, &watched);
    if (!watch.shadowed()) {
        check(guard.finish(rc));
        return;
    }
    git_error_clear();
    // Rare (only a damaged or hostile tree gets here): name every other path.
    git_object* rawTarget = nullptr;
    if (treeish) {
        check(git_object_peel(&rawTarget, treeish, GIT_OBJECT_TREE));
    } else {
        check(git_revparse_single(&rawTarget, repo, "HEAD^{tree}"));
    }
    Object target(rawTarget);
    std::vector<std::string> kept;
    std::vector<std::string> shadowed;
    collectPaths(repo, reinterpret_cast<const git_tree*>(target.get()), std::string(), kept, shadowed);
    std::vector<char*> pointers;
    pointers.reserve(kept.size());
    for (std::string& path : kept) pointers.push_back(path.data());
    git_checkout_options limited = options;
    limited.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    limited.paths = {pointers.data(), pointers.size()};
    if (pointers.empty()) return;
    LinkGuard limitedGuard(repo);
    if (intoNewTree) limitedGuard.journalNothing();
    const git_checkout_options guarded = limitedGuard.watched(limited);
    check(limitedGuard.finish(treeish ? git_checkout_tree(repo, treeish, &guarded)
                                      : git_checkout_head(repo, &guarded)));
}

}  // namespace

void checkoutKeepingFolders(git_repository* repo, const git_object* treeish, git_checkout_options options,
                            bool intoNewTree) {
    writingIndex(repo, [&] { checkoutKeepingFoldersHeld(repo, treeish, options, intoNewTree); });
}

LinkGuard::LinkGuard(git_repository* repo) : _repo(repo) {
    if (const char* workdir = git_repository_workdir(repo)) _workdir = std::filesystem::u8path(workdir);
    // Only a driver of this checkout names a file it left empty.
    clearDriverFailure();
}

git_checkout_options LinkGuard::watched(const git_checkout_options& options, bool force) {
    _force = force || (options.checkout_strategy & GIT_CHECKOUT_FORCE);
    _dryRun = options.checkout_strategy & GIT_CHECKOUT_DRY_RUN;
    _updateOnly = options.checkout_strategy & GIT_CHECKOUT_UPDATE_ONLY;
    _limited = options.paths.count > 0;
    for (size_t i = 0; i < options.paths.count; ++i) _literalPaths.insert(options.paths.strings[i]);
    _chainedProgress = options.progress_cb;
    _chainedProgressPayload = options.progress_payload;
    git_checkout_options result = _chained.inFront(options, notify, this);
    result.progress_cb = progress;
    result.progress_payload = this;
    return result;
}

void LinkGuard::knowFolders(std::set<std::string> folders) { _folders.merge(folders); }

int LinkGuard::finish(int rc) const {
    if (_journal && (_refused || _failure || rc < 0)) {
        _journal->restore();
        _journal.reset();
    } else if (rc < 0) {
        removeUnfiltered();
    }
    if (_refused) throw linkedPathError({*_refused});
    if (_failure) throw std::runtime_error(*_failure);
    // A driver of this guard's checkout failed or was stopped: that is the
    // failure, whatever libgit2 (a rebase cleaning up after it) left of its words.
    if (const DriverFailure* failure = rc < 0 ? lastDriverFailure() : nullptr) {
        const git_error* e = git_error_last();
        const QString message = lastErrorMessage();
        if (message.isEmpty()) {
            throwDriverFailure(GIT_ERROR_FILTER,
                               QString::fromStdString(failure->path + ": the filter '" + failure->driver + "' failed"));
        }
        throwDriverFailure(e ? e->klass : GIT_ERROR_NONE, message);
    }
    return rc;
}

void LinkGuard::settle() {
    if (!_journal) return;
    _journal->settle();
    _journal.reset();
}

void LinkGuard::mayRemove(const std::vector<std::string>& paths) {
    _mayGo.insert(_mayGo.end(), paths.begin(), paths.end());
}

namespace {

// The deltas are read as they are: git_diff_foreach would look up each file's
// diff driver in the attributes, a search of its folders per file, for nothing
// here.
void collectDeltaPaths(const git_diff* diff, std::vector<std::string>& paths) {
    const size_t count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->old_file.path) paths.emplace_back(delta->old_file.path);
        if (delta->new_file.path &&
            (!delta->old_file.path || std::strcmp(delta->old_file.path, delta->new_file.path) != 0))
            paths.emplace_back(delta->new_file.path);
    }
}

}  // namespace

void LinkGuard::mayRemoveAgainst(const git_tree* other) {
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    git_object* rawHead = nullptr;
    Tree head;
    if (git_revparse_single(&rawHead, _repo, "HEAD^{tree}") == 0) {
        head.reset(reinterpret_cast<git_tree*>(rawHead));
    } else {
        git_error_clear();  // unborn: every path of `other` is new
    }
    git_diff* rawDiff = nullptr;
    check(git_diff_tree_to_tree(&rawDiff, _repo, head.get(), const_cast<git_tree*>(other), &options));
    Diff fromHead(rawDiff);
    collectDeltaPaths(fromHead.get(), _mayGo);
    // Staged entries a forced checkout removes.
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, _repo));
    const Index index(rawIndex);
    rawDiff = nullptr;
    check(git_diff_tree_to_index(&rawDiff, _repo, const_cast<git_tree*>(other), index.get(), &options));
    Diff fromIndex(rawDiff);
    collectDeltaPaths(fromIndex.get(), _mayGo);
}

// libgit2 creates a file before its content passes the filters: a driver that
// failed on it leaves it empty. git converts first and writes nothing then (the
// file it replaces is gone as well).
void LinkGuard::removeUnfiltered() const {
    const DriverFailure* failure = lastDriverFailure();
    if (!failure || failure->workingFile.empty()) return;
    const std::filesystem::path file = std::filesystem::u8path(failure->workingFile);
    std::error_code ec;
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular) return;
    if (std::filesystem::file_size(file, ec) != 0 || ec) return;
    std::filesystem::remove(file, ec);
}

int LinkGuard::notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                      const git_diff_file* target, const git_diff_file* workdir, void* payload) {
    auto* guard = static_cast<LinkGuard*>(payload);
    if ((why & GIT_CHECKOUT_NOTIFY_UPDATED) && path && target && target->mode != 0 && !guard->_dryRun &&
        !guard->_workdir.empty()) {
        const int rc = guard->plan(path, target->mode, workdir);
        if (rc != 0) return rc;
        // A submodule's folder is its own repository's: the checkout makes it at most.
        if (target->mode != GIT_FILEMODE_COMMIT) guard->_announced.emplace_back(path);
    }
    return guard->_chained.pass(why, path, baseline, target, workdir);
}

// libgit2 reports progress without a path once, after it has planned the whole
// checkout (conflicts would have stopped it) and before it removes or writes.
void LinkGuard::progress(const char* path, size_t completed, size_t total, void* payload) {
    auto* guard = static_cast<LinkGuard*>(payload);
    // Once a signal's clean-up puts the files back, libgit2 writes nothing more.
    ExitCleanup::Step::between();
    if (!guard->_step) guard->_step.emplace();
    if (!path) guard->clearTheWay();
    guard->replaceNext(path);
    if (guard->_chainedProgress) guard->_chainedProgress(path, completed, total, guard->_chainedProgressPayload);
}

int LinkGuard::plan(const std::string& path, quint32 mode, const git_diff_file* workdir) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (_folders.count(folder)) continue;
        const auto type = lookAt(_workdir / std::filesystem::u8path(folder)).type;
        if (type == std::filesystem::file_type::directory) {
            _folders.insert(folder);
            continue;
        }
        if (type == std::filesystem::file_type::symlink) {
            if (!_force && !trackedAsItIs(folder)) {
                _refused = QString::fromStdString(path);
                return GIT_EUSER;  // before anything is written
            }
            _remove.insert(folder);
        } else if (type == std::filesystem::file_type::regular && _force && _limited && !_literalPaths.count(folder)) {
            // An untracked file where a folder belongs: a checkout of some paths
            // does not see it and fails half-way; git's forced checkout replaces it.
            _remove.insert(folder);
        } else if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
            // libgit2 removes what stands in a folder's place before it writes.
            _blockers.insert(folder);
        }
        // Missing, or a file that libgit2 itself reports or removes: nothing lies deeper.
        return 0;
    }
    const EntryLook look = lookAt(_workdir / std::filesystem::u8path(path));
    const auto type = look.type;
    if (type == std::filesystem::file_type::symlink) {
        // libgit2 removes a link first only when a link replaces it.
        if (mode != GIT_FILEMODE_LINK) _remove.insert(path);
    } else if (type == std::filesystem::file_type::regular && look.names > 1) {
        // Its other names keep their content: git, too, writes a new file.
        _remove.insert(path);
    } else if (type == std::filesystem::file_type::regular && !_updateOnly && workdir &&
               (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) &&
               (workdir->mode & 0170000) == 0100000 && ((workdir->mode ^ mode) & 0111) == 0) {
        // A file whose execute bit changes libgit2 removes itself; an update-only
        // checkout writes no file that is missing.
        _replace.push_back(path);
    }
    return 0;
}

// A link the index holds with this very target: the planned checkout replaces it
// whichever way it is checked out.
bool LinkGuard::trackedAsItIs(const std::string& link) {
    if (_limited && !_literalPaths.count(link)) return false;
    git_index* index = nullptr;
    if (git_repository_index(&index, _repo) < 0) {
        git_error_clear();
        return false;
    }
    const Index owned(index);
    const git_index_entry* entry = git_index_get_bypath(index, link.c_str(), 0);
    if (!entry || entry->mode != GIT_FILEMODE_LINK) return false;
    std::error_code ec;
    const std::string target = utf8(std::filesystem::read_symlink(_workdir / std::filesystem::u8path(link), ec));
    if (ec) return false;
    git_oid id;
    if (git_odb_hash(&id, target.data(), target.size(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return false;
    }
    return git_oid_equal(&id, &entry->id);
}

// Before libgit2's first removal: everything it is going to replace or remove is
// kept, what it creates noted. A file it writes or may remove gets a second name
// in the journal; only what stands where a folder must go (and goes at once) is
// moved there.
void LinkGuard::keepBeforeWriting() {
    if (_dryRun || _workdir.empty() || _journalNothing) return;
    // One journal for all checkouts of the guard (a stash's apply makes two).
    if (!_journal) _journal = std::make_unique<CheckoutJournal>(_repo);
    const auto keep = [&](const std::string& path, CheckoutJournal::Keep how) {
        if (!_journal->keep(path, how) && !_failure) _failure = path + ": could not be kept before it is replaced";
    };
    for (const std::string& entry : _remove) keep(entry, CheckoutJournal::Keep::move);
    for (const std::string& entry : _blockers) keep(entry, CheckoutJournal::Keep::move);
    for (const std::string& path : _announced) {
        const auto type = lookAt(_workdir / std::filesystem::u8path(path)).type;
        if (type == std::filesystem::file_type::not_found) {
            _journal->expectCreated(path);
        } else {
            // An update-only checkout writes a file only where one is: over it.
            // Otherwise a second name: the file stays in the working tree until
            // its turn comes (replaceNext), so that a stop at any moment finds
            // every file either as it was or as the checkout writes it.
            keep(path, _updateOnly ? CheckoutJournal::Keep::copy : CheckoutJournal::Keep::link);
        }
    }
    for (const std::string& path : _mayGo) {
        if (!_journal->knows(path)) keep(path, CheckoutJournal::Keep::link);
    }
    _announced.clear();
    _blockers.clear();
    _mayGo.clear();
}

void LinkGuard::clearTheWay() {
    keepBeforeWriting();
    for (const std::string& entry : _remove) {
        const std::filesystem::path full = _workdir / std::filesystem::u8path(entry);
        std::error_code ec;
        const auto type = std::filesystem::symlink_status(full, ec).type();
        if (type != std::filesystem::file_type::symlink && type != std::filesystem::file_type::regular) continue;
        if (!std::filesystem::remove(full, ec) && ec && !_failure) _failure = utf8(full) + ": " + ec.message();
    }
    _remove.clear();
}

// libgit2 writes the files in the order it announced them and reports each one
// written: the next one is unlinked only then, so that a failed write leaves at
// most one file missing, as with git. A file reported written is never unlinked,
// whatever the order.
void LinkGuard::replaceNext(const char* written) {
    if (written) {
        // Only what comes out of order is kept: the awaited file is behind the
        // position already.
        if (_awaited && *_awaited != written) {
            _written.insert(written);
            return;
        }
        if (!_awaited) _written.insert(written);
        _awaited.reset();
    }
    while (_nextReplace < _replace.size()) {
        const std::string& next = _replace[_nextReplace++];
        if (_written.count(next)) continue;
        // Where it cannot go (a file held open elsewhere) libgit2 writes over it.
        if (removeFileOnly(_workdir / std::filesystem::u8path(next))) {
            _awaited = next;
            return;
        }
    }
}

int guardedReset(git_repository* repo, const git_object* target, git_reset_t type) {
    const auto reset = [&] {
        if (type == GIT_RESET_HARD) {
            if (const int refused = refuseBeforeHardReset(repo, target); refused < 0) return refused;
            // A hard reset writes every file back that git would find changed.
            smudgeWhereGitLooks(repo);
        }
        LinkGuard guard(repo);
        if (type == GIT_RESET_HARD) {
            git_object* rawTree = nullptr;
            check(git_object_peel(&rawTree, target, GIT_OBJECT_TREE));
            const Object tree(rawTree);
            guard.mayRemoveAgainst(reinterpret_cast<const git_tree*>(tree.get()));
        }
        git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
        options.checkout_strategy = GIT_CHECKOUT_FORCE;
        const git_checkout_options watched = guard.watched(options, true);
        return guard.finish(git_reset(repo, target, type, &watched));
    };
    // A soft reset moves HEAD alone.
    return type == GIT_RESET_SOFT ? reset() : writingIndex(repo, reset);
}

std::optional<QString> symbolicLinkIn(const QString& workdir, const QString& relativePath) {
    const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix = prefix.isEmpty() ? part : prefix + u'/' + part;
        const auto type = entryType(QDir(workdir).filePath(prefix));
        if (type == std::filesystem::file_type::symlink) return prefix;
        if (type == std::filesystem::file_type::not_found) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zorvik::git
