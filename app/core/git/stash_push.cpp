#include "core/git/stash_push.h"

#include "core/git/exit_cleanup.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/stat_trust.h"
#include "core/git/index/working_stat.h"
#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/link_safe_checkout.h"
#include "core/git/worktree/worktree_files.h"

#include <git2/sys/refdb_backend.h>
#include <git2/sys/repository.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace zorvik::git {

namespace {

struct Change {
    QByteArray path;
    unsigned bits = 0;
};

// No conflicts, no submodules and no entry whose flags the paths below would
// have to carry (intent to add, outside a sparse checkout, assumed unchanged).
bool indexIsPlain(git_index* index) {
    if (git_index_has_conflicts(index)) return false;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!entry || entry->mode == GIT_FILEMODE_COMMIT || entry->flags_extended != 0 ||
            (entry->flags & GIT_INDEX_ENTRY_VALID)) {
            return false;
        }
    }
    return true;
}

// The one pass over the working tree, with the library's own options for a stash
// that includes untracked files. None when an untracked folder is listed whole
// (a repository of its own inside the working tree).
std::optional<std::vector<Change>> collectChanges(git_repository* repo) {
    git_status_options options;
    check(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_INCLUDE_UNTRACKED |
                    GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    git_status_list* raw = nullptr;
    check(git_status_list_new(&raw, repo, &options));
    const StatusList list(raw);
    std::vector<Change> changes;
    const size_t count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        if (!entry) continue;
        const git_diff_delta* delta = entry->head_to_index ? entry->head_to_index : entry->index_to_workdir;
        if (!delta) continue;
        if ((entry->status & GIT_STATUS_WT_NEW) && entry->index_to_workdir &&
            entry->index_to_workdir->new_file.mode == GIT_FILEMODE_TREE) {
            return std::nullopt;
        }
        changes.push_back({QByteArray(delta->old_file.path ? delta->old_file.path : delta->new_file.path),
                           unsigned(entry->status)});
    }
    return changes;
}

bool trustsFileMode(git_repository* repo) {
    git_config* raw = nullptr;
    check(git_repository_config_snapshot(&raw, repo));
    const Config config(raw);
    int value = 1;
    if (git_config_get_bool(&value, config.get(), "core.filemode") < 0) {
        git_error_clear();
        value = 1;
    }
    return value != 0;
}

// The working file at `path` as a tree entry: its content through the
// repository's filters (a link's target for a link), and its mode. Where the file
// system's executable bit is not trusted, a regular file keeps its index mode.
git_tree_update upsertFromWorkdir(git_repository* repo, const QString& workdir, const QByteArray& path,
                                  git_index* index, bool trustMode) {
    git_tree_update update{};
    update.action = GIT_TREE_UPDATE_UPSERT;
    update.path = path.constData();
    check(createBlobFromWorkdir(&update.id, repo, path.constData()));
    const auto fsPath = toFsPath(workdir + QString::fromUtf8(path));
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(fsPath, ec);
    if (status.type() == std::filesystem::file_type::symlink) {
        update.filemode = GIT_FILEMODE_LINK;
        return update;
    }
    const git_index_entry* indexed = git_index_get_bypath(index, path.constData(), 0);
    if (!trustMode && indexed && (indexed->mode == GIT_FILEMODE_BLOB || indexed->mode == GIT_FILEMODE_BLOB_EXECUTABLE)) {
        update.filemode = git_filemode_t(indexed->mode);
    } else {
        const bool executable =
            trustMode && (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
        update.filemode = executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    }
    return update;
}

Tree lookupTree(git_repository* repo, const git_oid& id) {
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, repo, &id));
    return Tree(raw);
}

Tree treeFromUpdates(git_repository* repo, git_tree* baseline, const std::vector<git_tree_update>& updates) {
    git_oid id;
    check(git_tree_create_updated(&id, repo, baseline, updates.size(), updates.data()));
    return lookupTree(repo, id);
}

// "<branch>: <short id> <subject>\n", or "(no branch): ..." on a detached HEAD.
QByteArray baseMessage(git_repository* repo, git_commit* head) {
    git_reference* raw = nullptr;
    check(git_repository_head(&raw, repo));
    const Reference ref(raw);
    const QByteArray name(git_reference_name(ref.get()));
    QByteArray message = name == "HEAD" ? QByteArray("(no branch)") : name.mid(qsizetype(strlen("refs/heads/")));
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, git_commit_id(head));
    message += ": " + QByteArray(hex, 7) + ' ' + QByteArray(git_commit_summary(head)) + '\n';
    return message;
}

git_oid createCommit(git_repository* repo, const git_signature* stasher, const QByteArray& message, git_tree* tree,
                     std::vector<const git_commit*> parents) {
    git_oid id;
    check(git_commit_create(&id, repo, nullptr, stasher, stasher, nullptr, message.constData(), tree, parents.size(),
                            parents.data()));
    return id;
}

Commit lookupCommit(git_repository* repo, const git_oid& id) {
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, &id));
    return Commit(raw);
}

// Removes the file or link at `full` and the folders it leaves empty, up to the
// working tree's root.
void removeWithEmptyParents(const QString& workdir, const QString& full) {
    std::error_code ec;
    std::filesystem::remove(toFsPath(full), ec);
    const auto root = toFsPath(workdir).lexically_normal();
    for (auto folder = toFsPath(full).parent_path(); folder.lexically_normal() != root && folder.has_relative_path();
         folder = folder.parent_path()) {
        if (!std::filesystem::is_empty(folder, ec) || ec) break;
        std::filesystem::remove(folder, ec);
        if (ec) break;
    }
}

// The stash's three commits (index, untracked files, working tree) as the library
// writes them; answers the working tree's commit and its message.
git_oid writeStashCommits(git_repository* repo, git_index* index, git_commit* head, const git_signature* stasher,
                          const char* message, const std::vector<Change>& changes, QByteArray& stashMessage) {
    const QByteArray base = baseMessage(repo, head);

    // The index as it is: unchanged folders come from its cached trees.
    git_oid indexTreeId;
    check(git_index_write_tree(&indexTreeId, index));
    const Tree indexTree = lookupTree(repo, indexTreeId);

    const QString workdir = fromUtf8(git_repository_workdir(repo));
    const bool trustMode = trustsFileMode(repo);
    std::vector<git_tree_update> untracked;
    std::vector<git_tree_update> worktree;
    for (const auto& change : changes) {
        if (change.bits & GIT_STATUS_WT_NEW) {
            untracked.push_back(upsertFromWorkdir(repo, workdir, change.path, index, trustMode));
        }
        // The working tree's version of every tracked path. A file that only the
        // index holds and that is gone from the working tree keeps its index
        // version, as with git; one that HEAD holds too goes.
        const bool removedFromIndexOnly = (change.bits & GIT_STATUS_INDEX_DELETED) && (change.bits & GIT_STATUS_WT_NEW);
        if ((change.bits & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE)) || removedFromIndexOnly) {
            worktree.push_back(upsertFromWorkdir(repo, workdir, change.path, index, trustMode));
        } else if ((change.bits & GIT_STATUS_WT_DELETED) && !(change.bits & GIT_STATUS_INDEX_NEW)) {
            git_tree_update removal{};
            removal.action = GIT_TREE_UPDATE_REMOVE;
            removal.path = change.path.constData();
            worktree.push_back(removal);
        }
    }
    const Tree untrackedTree = treeFromUpdates(repo, nullptr, untracked);
    const Tree worktreeTree = treeFromUpdates(repo, indexTree.get(), worktree);

    const git_oid indexCommitId = createCommit(repo, stasher, "index on " + base, indexTree.get(), {head});
    const Commit indexCommit = lookupCommit(repo, indexCommitId);
    const git_oid untrackedCommitId = createCommit(repo, stasher, "untracked files on " + base, untrackedTree.get(), {});
    const Commit untrackedCommit = lookupCommit(repo, untrackedCommitId);
    stashMessage =
        message ? "On " + base.left(base.indexOf(':')) + ": " + QByteArray(message) + '\n' : "WIP on " + base;
    return createCommit(repo, stasher, stashMessage, worktreeTree.get(), {head, indexCommit.get(), untrackedCommit.get()});
}

// ---- The stash recorded first, the working tree back to HEAD after ------------
//
// git's stash writes its commits and refs/stash (with the log entry) before it
// resets the index and the working tree to HEAD and cleans the untracked files
// away: from the record on, every change is in the stash, whatever stops the
// writing of the files.

// refs/stash moved to the stash `id`, with its log entry, as git's stash records it.
void recordStash(git_repository* repo, const git_oid& id, const QByteArray& logMessage) {
    check(git_reference_ensure_log(repo, "refs/stash"));
    git_reference* raw = nullptr;
    check(git_reference_create(&raw, repo, "refs/stash", &id, 1, logMessage.constData()));
    git_reference_free(raw);
}

using FilterList = Handle<git_filter_list, git_filter_list_free>;

[[noreturn]] void failAt(const QString& path, const QString& why) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

bool isAttributesFile(const QByteArray& path) {
    return path == ".gitattributes" || path.endsWith("/.gitattributes");
}

// core.symlinks: links are written as links unless it is off.
bool writesLinks(git_repository* repo) {
    git_config* raw = nullptr;
    check(git_repository_config_snapshot(&raw, repo));
    const Config config(raw);
    int value = 1;
    if (git_config_get_bool(&value, config.get(), "core.symlinks") < 0) {
        git_error_clear();
        value = 1;
    }
    return value != 0;
}

// A name beside `full` for the entry that replaces it, kept short enough for any
// file system's limit.
QString besideName(const QString& full) {
    const QFileInfo info(full);
    return info.path() + QStringLiteral("/.") + info.fileName().left(48) + u'.' +
           QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".zorvik");
}

// Creates the file `beside` with `size` bytes from `data`; false when the name is
// taken. An executable file gets an execute bit beside each read bit the umask
// left, as git writes one.
bool createFile(const QString& beside, const char* data, size_t size, bool executable) {
    QFile file(beside);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (entryType(beside) != std::filesystem::file_type::not_found) return false;
        failAt(beside, file.errorString());
    }
    bool written = true;
    for (size_t at = 0; written && at < size;) {
        const qint64 n = file.write(data + at, qint64(std::min(size - at, size_t(1) << 30)));
        written = n > 0;
        if (written) at += size_t(n);
    }
    if (written && executable) {
        QFileDevice::Permissions permissions = file.permissions();
        if (permissions & QFileDevice::ReadOwner) permissions |= QFileDevice::ExeOwner;
        if (permissions & QFileDevice::ReadGroup) permissions |= QFileDevice::ExeGroup;
        if (permissions & QFileDevice::ReadOther) permissions |= QFileDevice::ExeOther;
        written = file.setPermissions(permissions);
    }
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.remove();
        failAt(beside, why);
    }
    return true;
}

// Creates the link `beside` to `target`; false when the name is taken.
bool createLink(const QString& beside, const QByteArray& target) {
    std::error_code ec;
    std::filesystem::create_symlink(std::filesystem::u8path(target.toStdString()), toFsPath(beside), ec);
    if (ec == std::errc::file_exists) return false;
    if (ec) failAt(beside, QString::fromLocal8Bit(ec.message()));
    return true;
}

// Puts what `make` creates under a fresh name beside `full` in its place, with one
// rename: until then the place holds what it held, never a part of the new entry,
// and what it held is never moved away. `make` answers false when the name was
// taken. The new entry goes with a program ended by a signal before the rename.
void replaceWith(const QString& full, const std::function<bool(const QString& beside)>& make) {
    QString beside;
    ExitCleanup onExit;
    for (int attempt = 0;; ++attempt) {
        beside = besideName(full);
        // Listed before it exists: the name is this push's alone.
        onExit = ExitCleanup(ExitCleanup::Kind::file, beside.toStdString());
        bool made = false;
        try {
            made = make(beside);
        } catch (...) {
            onExit.release();
            throw;
        }
        if (made) break;
        onExit.release();
        if (attempt == 15) failAt(full, QStringLiteral("no free name beside it"));
    }
    std::error_code ec;
    if (!onExit.releaseAfter([&] { std::filesystem::rename(toFsPath(beside), toFsPath(full), ec); })) {
        // A signal's clean-up took the new entry away: the program ends.
        ExitCleanup::holdWhileEnding();
        failAt(full, QStringLiteral("not written"));
    }
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(toFsPath(beside), ignored);
        failAt(full, QString::fromLocal8Bit(ec.message()));
    }
}

// HEAD's `entry` written at `path` as git's checkout writes it: a file through
// the filters its attributes give (a driver's smudge among them), a link as a link
// (as a file holding its target where core.symlinks is off).
void writeFromHead(git_repository* repo, const QString& workdir, const QByteArray& path, const git_tree_entry* entry,
                   bool links) {
    const QString relative = QString::fromUtf8(path);
    const QString full = workdir + relative;
    // Never through a link that stands where a folder belongs.
    if (const std::optional<QString> link = symbolicLinkIn(workdir, relative); link && *link != relative) {
        throw linkedPathError({relative});
    }
    const QString folder = QFileInfo(full).path();
    if (!QDir().mkpath(folder)) failAt(folder, QStringLiteral("cannot be made"));
    git_blob* rawBlob = nullptr;
    check(git_blob_lookup(&rawBlob, repo, git_tree_entry_id(entry)));
    const Blob blob(rawBlob);
    const char* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    size_t size = size_t(git_blob_rawsize(blob.get()));
    const git_filemode_t mode = git_tree_entry_filemode(entry);
    if (mode == GIT_FILEMODE_LINK) {
        const QByteArray target(data, qsizetype(size));
        replaceWith(full, [&](const QString& beside) {
            return links ? createLink(beside, target) : createFile(beside, target.constData(), size, false);
        });
        return;
    }
    git_filter_list* rawFilters = nullptr;
    check(git_filter_list_load(&rawFilters, repo, blob.get(), path.constData(), GIT_FILTER_TO_WORKTREE,
                               GIT_FILTER_DEFAULT));
    const FilterList filters(rawFilters);
    const std::unique_ptr<git_buf, void (*)(git_buf*)> filtered(new git_buf(GIT_BUF_INIT), freeBuf);
    if (filters) {
        // A driver that fails or is stopped ends the push here, before the file
        // is touched.
        check(git_filter_list_apply_to_blob(filtered.get(), filters.get(), blob.get()));
        data = filtered->ptr ? filtered->ptr : "";
        size = filtered->size;
    }
    replaceWith(full, [&](const QString& beside) {
        return createFile(beside, data, size, mode == GIT_FILEMODE_BLOB_EXECUTABLE);
    });
}

// `paths` of the index and of the working tree back to HEAD's tree `headTree`, as
// git's stash brings them back once the stash is recorded: what HEAD lacks goes
// (the untracked files with the rest), every other entry is written anew beside
// its place and renamed over it. The index is written last, as git writes it
// after the files: a stop before leaves it as it was.
void resetToHead(git_repository* repo, git_index* index, git_tree* headTree, std::vector<QByteArray> paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    std::vector<std::pair<QByteArray, TreeEntry>> fromHead;
    for (const QByteArray& path : paths) {
        git_tree_entry* raw = nullptr;
        if (git_tree_entry_bypath(&raw, headTree, path.constData()) == 0) {
            TreeEntry inHead(raw);
            if (git_tree_entry_type(inHead.get()) != GIT_OBJECT_TREE) {
                // HEAD's entry in the index before any file is written: the files
                // are converted with HEAD's attributes, as git converts them.
                git_index_entry entry{};
                entry.mode = git_tree_entry_filemode(inHead.get());
                git_oid_cpy(&entry.id, git_tree_entry_id(inHead.get()));
                entry.path = path.constData();
                check(git_index_add(index, &entry));
                fromHead.emplace_back(path, std::move(inHead));
                continue;
            }
        } else {
            git_error_clear();
        }
        if (git_index_get_bypath(index, path.constData(), 0)) check(git_index_remove(index, path.constData(), 0));
        const QString relative = QString::fromUtf8(path);
        const QString full = workdir + relative;
        const auto type = entryType(full);
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) continue;
        // Beyond a link the file is not the working tree's.
        if (const std::optional<QString> link = symbolicLinkIn(workdir, relative); link && *link != relative) continue;
        removeWithEmptyParents(workdir, full);
    }
    // Attribute files before the files they convert.
    std::stable_partition(fromHead.begin(), fromHead.end(),
                          [](const auto& entry) { return isAttributesFile(entry.first); });
    const bool links = writesLinks(repo);
    for (const auto& [path, inHead] : fromHead) {
        const QString full = workdir + QString::fromUtf8(path);
        if (git_tree_entry_filemode(inHead.get()) == GIT_FILEMODE_COMMIT) {
            // A submodule's own files stay as they are, as git's stash leaves
            // them; a missing one gets its folder.
            if (entryType(full) == std::filesystem::file_type::not_found) QDir().mkpath(full);
            continue;
        }
        writeFromHead(repo, workdir, path, inHead.get(), links);
        git_index_entry entry{};
        entry.mode = git_tree_entry_filemode(inHead.get());
        git_oid_cpy(&entry.id, git_tree_entry_id(inHead.get()));
        entry.path = path.constData();
        fillIndexStat(entry, full);
        check(git_index_add(index, &entry));
    }
    check(git_index_write(index));
}

}  // namespace

bool pushStashInOnePass(git_repository* repo, const git_signature* stasher, const char* message) {
    if (git_repository_head_unborn(repo) == 1) return false;
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    check(git_index_read(index.get(), 0));
    if (!indexIsPlain(index.get())) return false;
    const auto changes = collectChanges(repo);
    if (!changes || changes->empty()) return false;
    // A tracked path behind a link to a folder reads as deleted; git refuses to
    // stash a path beyond a link, and so does the engine.
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    for (const Change& change : *changes) {
        // The reset that takes the changes away reaches files by their whole
        // path: a change it cannot reach is refused before anything is stashed.
        if (const std::string full = git_repository_workdir(repo) + change.path.toStdString(); !wholePathFits(full)) {
            git_error_set_str(GIT_ERROR_OS, ("could not reach '" + full + "': File name too long").c_str());
            check(-1);
        }
        if (!(change.bits & GIT_STATUS_WT_DELETED)) continue;
        const QString path = QString::fromUtf8(change.path);
        const std::optional<QString> link = symbolicLinkIn(workdir, path);
        if (link && *link != path) throw linkedPathError({path});
    }

    git_object* rawHead = nullptr;
    check(git_revparse_single(&rawHead, repo, "HEAD^{commit}"));
    const Commit head(reinterpret_cast<git_commit*>(rawHead));
    git_tree* rawHeadTree = nullptr;
    check(git_commit_tree(&rawHeadTree, head.get()));
    const Tree headTree(rawHeadTree);
    QByteArray stashMessage;
    git_oid stashId;
    try {
        stashId = writeStashCommits(repo, index.get(), head.get(), stasher, message, *changes, stashMessage);
    } catch (const LibGit2Exception&) {
        // Nothing has changed but unreferenced objects: the library tries it
        // its own way and reports what it finds.
        git_error_clear();
        return false;
    }
    // As git's stash, the stash is recorded before the working tree changes.
    recordStash(repo, stashId, stashMessage.trimmed());
    std::vector<QByteArray> paths;
    paths.reserve(changes->size());
    for (const Change& change : *changes) paths.push_back(change.path);
    resetToHead(repo, index.get(), headTree.get(), std::move(paths));
    return true;
}

namespace {

// ---- libgit2's stash, without its checkout -------------------------------------

// What libgit2's stash made: its working tree's commit, and the log message it
// writes with refs/stash.
struct LibraryStash {
    git_oid id{};
    QByteArray logMessage;
};

// libgit2 1.5's stash writes its commits, then refs/stash, then forces HEAD's
// checkout over the working tree, each file truncated and written in place; it has
// no way to leave the working tree to its caller. It runs here with a ref store
// that reads the repository's own refs and takes the write of refs/stash as the
// end: the commit and the message are noted, and the stash stops there having
// written nothing but its objects.
struct StashNote {
    bool noted = false;
    LibraryStash stash;
};

thread_local StashNote* tStashNote = nullptr;

using RefWrite = int (*)(git_refdb_backend*, const git_reference*, int, const git_signature*, const char*,
                         const git_oid*, const char*);
using LogMaker = int (*)(git_refdb_backend*, const char*);
// The files backend's own calls, the same for every repository.
std::atomic<RefWrite> gFilesWrite{nullptr};
std::atomic<LogMaker> gFilesEnsureLog{nullptr};

bool isStashRef(const char* name) { return name && std::strcmp(name, "refs/stash") == 0; }

int noteStashWrite(git_refdb_backend* backend, const git_reference* ref, int force, const git_signature* who,
                   const char* message, const git_oid* old, const char* oldTarget) {
    StashNote* note = tStashNote;
    if (note && isStashRef(git_reference_name(ref)) && git_reference_target(ref)) {
        note->noted = true;
        git_oid_cpy(&note->stash.id, git_reference_target(ref));
        note->stash.logMessage = QByteArray(message ? message : "");
        git_error_set_str(GIT_ERROR_STASH, "the stash is noted, not yet recorded");
        return GIT_EUSER;
    }
    return gFilesWrite.load()(backend, ref, force, who, message, old, oldTarget);
}

int skipStashLog(git_refdb_backend* backend, const char* name) {
    if (tStashNote && isStashRef(name)) return 0;
    return gFilesEnsureLog.load()(backend, name);
}

using RefDb = Handle<git_refdb, git_refdb_free>;

LibraryStash libraryStashCommits(git_repository* repo, const git_signature* stasher, const char* message) {
    git_refdb* rawOwn = nullptr;
    check(git_repository_refdb(&rawOwn, repo));
    const RefDb own(rawOwn);
    git_refdb* rawNoting = nullptr;
    check(git_refdb_new(&rawNoting, repo));
    const RefDb noting(rawNoting);
    git_refdb_backend* backend = nullptr;
    check(git_refdb_backend_fs(&backend, repo));
    gFilesWrite = backend->write;
    gFilesEnsureLog = backend->ensure_log;
    backend->write = noteStashWrite;
    backend->ensure_log = skipStashLog;
    if (const int rc = git_refdb_set_backend(noting.get(), backend); rc < 0) {
        backend->free(backend);
        check(rc);
    }
    check(git_repository_set_refdb(repo, noting.get()));
    StashNote note;
    tStashNote = &note;
    git_oid id;
    const int rc = git_stash_save(&id, repo, stasher, message, GIT_STASH_INCLUDE_UNTRACKED);
    tStashNote = nullptr;
    git_repository_set_refdb(repo, own.get());
    if (note.noted) {
        git_error_clear();
        return note.stash;
    }
    check(rc);
    throw std::runtime_error("libgit2's stash ended without its commit");
}

// Every path where the stash `stash` differs from HEAD's tree `headTree` (its
// index or its working tree), and its untracked files.
std::vector<QByteArray> pathsOfStash(git_repository* repo, git_commit* stash, git_tree* headTree) {
    std::vector<QByteArray> paths;
    const auto differing = [&](git_tree* from, git_tree* to) {
        git_diff* raw = nullptr;
        check(git_diff_tree_to_tree(&raw, repo, from, to, nullptr));
        const Diff diff(raw);
        const size_t count = git_diff_num_deltas(diff.get());
        for (size_t i = 0; i < count; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
            paths.emplace_back(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
        }
    };
    const auto treeOf = [&](const git_commit* commit) {
        git_tree* raw = nullptr;
        check(git_commit_tree(&raw, commit));
        return Tree(raw);
    };
    differing(headTree, treeOf(stash).get());
    for (unsigned i = 1; i < git_commit_parentcount(stash); ++i) {
        git_commit* raw = nullptr;
        check(git_commit_parent(&raw, stash, i));
        const Commit parent(raw);
        // The index against HEAD; the untracked files whole.
        differing(i == 1 ? headTree : nullptr, treeOf(parent.get()).get());
    }
    return paths;
}

// git refuses to stash a path beyond a symbolic link (a folder replaced by a
// link), and so does the engine, before anything is written. A link in a file's
// place is a change like any other: the stash takes it, and HEAD's file is renamed
// over it afterwards, never written through it.
void refuseLinkedFolders(git_repository* repo, git_index* index) {
    git_status_options options;
    check(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    git_status_list* raw = nullptr;
    check(git_status_list_new(&raw, repo, &options));
    const StatusList list(raw);
    git_object* rawHead = nullptr;
    check(git_revparse_single(&rawHead, repo, "HEAD^{tree}"));
    const Object headTree(rawHead);
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    std::set<QByteArray> seen;
    const size_t count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        const git_diff_delta* delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
        if (!delta) continue;
        QByteArray path(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
        while (path.endsWith('/')) path.chop(1);
        // The link may be the path itself or a folder on its way.
        const std::optional<QString> link = symbolicLinkIn(workdir, QString::fromUtf8(path));
        if (!link) continue;
        const QByteArray linkPath = link->toUtf8();
        if (!seen.insert(linkPath).second) continue;
        git_tree_entry* rawEntry = nullptr;
        if (git_tree_entry_bypath(&rawEntry, reinterpret_cast<const git_tree*>(headTree.get()), linkPath.constData()) < 0) {
            git_error_clear();
            continue;
        }
        const TreeEntry inHead(rawEntry);
        if (git_tree_entry_filemode(inHead.get()) == GIT_FILEMODE_LINK) continue;
        if (linkPath != path) throw linkedPathError({QString::fromUtf8(path)});
        if (git_tree_entry_type(inHead.get()) == GIT_OBJECT_TREE) {
            size_t at = 0;
            const git_index_entry* below = git_index_find_prefix(&at, index, (linkPath + '/').constData()) == 0
                                               ? git_index_get_byindex(index, at)
                                               : nullptr;
            git_error_clear();
            throw linkedPathError({QString::fromUtf8(below ? QByteArray(below->path) : linkPath + '/')});
        }
    }
}

// The files of entries outside the working tree (skip-worktree) that are absent,
// as a sparse checkout leaves them: git's stash takes such entries as unchanged,
// libgit2's as deleted. Their index version is put there for the stash and taken
// away again afterwards.
class AbsentOutside {
public:
    AbsentOutside(git_repository* repo, git_index* index) : _workdir(fromUtf8(git_repository_workdir(repo))) {
        const size_t count = git_index_entrycount(index);
        for (size_t i = 0; i < count; ++i) {
            const git_index_entry* e = git_index_get_byindex(index, i);
            if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || !(e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
            if (e->mode != GIT_FILEMODE_BLOB && e->mode != GIT_FILEMODE_BLOB_EXECUTABLE) continue;
            const QString full = _workdir + QString::fromUtf8(e->path);
            if (entryType(full) != std::filesystem::file_type::not_found) continue;
            if (symbolicLinkIn(_workdir, QString::fromUtf8(e->path))) continue;
            try {
                write(repo, *e, full);
            } catch (...) {
                takeAway();
                throw;
            }
        }
    }
    ~AbsentOutside() { takeAway(); }

    void takeAway() {
        for (const QString& file : _files) {
            std::error_code ec;
            std::filesystem::remove(toFsPath(file), ec);
        }
        _files.clear();
        // The folders made for them, deepest first.
        for (auto folder = _folders.rbegin(); folder != _folders.rend(); ++folder) {
            std::error_code ec;
            if (std::filesystem::is_empty(toFsPath(*folder), ec) && !ec) std::filesystem::remove(toFsPath(*folder), ec);
        }
        _folders.clear();
    }

private:
    void write(git_repository* repo, const git_index_entry& entry, const QString& full) {
        git_blob* raw = nullptr;
        check(git_blob_lookup(&raw, repo, &entry.id));
        const Blob blob(raw);
        const std::string content =
            worktreeBytes(repo, entry.path, entry.id, static_cast<const char*>(git_blob_rawcontent(blob.get())),
                          size_t(git_blob_rawsize(blob.get())));
        QStringList missing;
        for (QString folder = QFileInfo(full).path(); entryType(folder) == std::filesystem::file_type::not_found;
             folder = QFileInfo(folder).path()) {
            missing.prepend(folder);
        }
        for (const QString& folder : missing) {
            if (!QDir().mkdir(folder)) throw std::runtime_error(QStringLiteral("%1: cannot be made").arg(folder).toStdString());
            _folders.push_back(folder);
        }
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            file.write(content.data(), qint64(content.size())) != qint64(content.size())) {
            throw std::runtime_error(QStringLiteral("%1: %2").arg(full, file.errorString()).toStdString());
        }
        _files.push_back(full);
        if (entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        }
    }

    QString _workdir;
    std::vector<QString> _files;
    std::vector<QString> _folders;
};

}  // namespace

void pushStashWithLibrary(git_repository* repo, const git_signature* stasher, const char* message) {
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    if (git_repository_head_unborn(repo) != 1) refuseLinkedFolders(repo, index.get());
    AbsentOutside absent(repo, index.get());
    // libgit2's stash reads each file git would read.
    smudgeWhereGitLooks(repo);
    const LibraryStash stash = libraryStashCommits(repo, stasher, message);
    // As git's stash, the stash is recorded before the working tree changes.
    recordStash(repo, stash.id, stash.logMessage);
    const Commit made = lookupCommit(repo, stash.id);
    git_commit* rawHead = nullptr;
    check(git_commit_parent(&rawHead, made.get(), 0));
    const Commit head(rawHead);
    git_tree* rawHeadTree = nullptr;
    check(git_commit_tree(&rawHeadTree, head.get()));
    const Tree headTree(rawHeadTree);
    resetToHead(repo, index.get(), headTree.get(), pathsOfStash(repo, made.get(), headTree.get()));
    absent.takeAway();
}

AbsentOutsideKept::AbsentOutsideKept(git_repository* repo) : _repo(repo) {
    git_index* raw = nullptr;
    check(git_repository_index(&raw, repo));
    const Index index(raw);
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    std::set<QString> folders;
    const size_t count = git_index_entrycount(index.get());
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index.get(), i);
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0 || !(e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
        const QString full = workdir + QString::fromUtf8(e->path);
        const bool absent = entryType(full) == std::filesystem::file_type::not_found;
        _entries.push_back({QByteArray(e->path), e->id, absent});
        if (!absent) continue;
        for (QString folder = QFileInfo(full).path(); folder.size() > workdir.size() &&
                                                       entryType(folder) == std::filesystem::file_type::not_found;
             folder = QFileInfo(folder).path()) {
            folders.insert(folder);
        }
    }
    _absentFolders.assign(folders.begin(), folders.end());  // a folder sorts before what lies in it
}

void AbsentOutsideKept::leaveAbsent(const StashChanges& changes) {
    if (_entries.empty()) return;
    git_index* raw = nullptr;
    check(git_repository_index(&raw, _repo));
    const Index index(raw);
    check(git_index_read(index.get(), 0));
    const QString workdir = fromUtf8(git_repository_workdir(_repo));
    std::vector<QByteArray> brought;
    for (const Outside& outside : _entries) {
        const git_index_entry* e = git_index_get_bypath(index.get(), outside.path.constData(), 0);
        if (!e || !git_oid_equal(&e->id, &outside.id)) continue;
        if (!outside.absent) continue;  // libgit2 leaves such a file alone
        const auto changed = changes.tracked.find(outside.path);
        if (changed != changes.tracked.end() && changed->second.present) {
            // Written with the stash's change: git's apply takes the file into the
            // working tree, and so its entry.
            git_index_entry inside = *e;
            inside.flags_extended &= ~GIT_INDEX_ENTRY_SKIP_WORKTREE;
            if (!(inside.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS)) inside.flags &= ~GIT_INDEX_ENTRY_EXTENDED;
            check(git_index_add(index.get(), &inside));
            brought.push_back(outside.path);
            continue;
        }
        const QString full = workdir + QString::fromUtf8(outside.path);
        if (entryType(full) != std::filesystem::file_type::regular) continue;
        std::error_code ec;
        std::filesystem::remove(toFsPath(full), ec);
    }
    if (!brought.empty()) {
        check(git_index_write(index.get()));
        IndexWrite::bringInside(_repo, brought);
    }
    for (auto folder = _absentFolders.rbegin(); folder != _absentFolders.rend(); ++folder) {
        std::error_code ec;
        if (std::filesystem::is_empty(toFsPath(*folder), ec) && !ec) std::filesystem::remove(toFsPath(*folder), ec);
    }
}

}  // namespace zorvik::git
