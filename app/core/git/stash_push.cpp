#include "core/git/stash_push.h"

#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/link_safe_checkout.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace zorvik::git {

namespace {

constexpr unsigned kIndexChanges =
    GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_TYPECHANGE;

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
    check(git_blob_create_from_workdir(&update.id, repo, path.constData()));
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

// Index and working tree back to HEAD for the changed paths only; the untracked
// files that went into the stash leave the working tree.
void resetChangedPaths(git_repository* repo, git_index* index, git_tree* headTree,
                       const std::vector<Change>& changes) {
    for (const auto& change : changes) {
        if (!(change.bits & kIndexChanges)) continue;
        git_tree_entry* raw = nullptr;
        if (git_tree_entry_bypath(&raw, headTree, change.path.constData()) == 0) {
            const TreeEntry headEntry(raw);
            git_index_entry entry{};
            entry.mode = git_tree_entry_filemode(headEntry.get());
            git_oid_cpy(&entry.id, git_tree_entry_id(headEntry.get()));
            entry.path = change.path.constData();
            check(git_index_add(index, &entry));
        } else {
            git_error_clear();
            check(git_index_remove(index, change.path.constData(), 0));
        }
    }
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    std::vector<const char*> restore;
    for (const auto& change : changes) {
        if (git_index_get_bypath(index, change.path.constData(), 0)) {
            // A link in the file's place goes first: the checkout would write
            // through it.
            const QString full = workdir + QString::fromUtf8(change.path);
            if ((change.bits & GIT_STATUS_WT_TYPECHANGE) || entryType(full) == std::filesystem::file_type::symlink) {
                std::error_code ec;
                std::filesystem::remove(toFsPath(full), ec);
            }
            restore.push_back(change.path.constData());
        } else if (!(change.bits & GIT_STATUS_WT_DELETED)) {
            removeWithEmptyParents(workdir, workdir + QString::fromUtf8(change.path));
        }
    }
    if (!restore.empty()) {
        git_checkout_options options;
        check(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
        options.checkout_strategy =
            GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        options.paths.strings = const_cast<char**>(restore.data());
        options.paths.count = restore.size();
        LinkGuard guard(repo);
        const git_checkout_options guarded = guard.watched(options);
        check(guard.finish(git_checkout_index(repo, index, &guarded)));
    }
    check(git_index_write(index));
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
    check(git_reference_ensure_log(repo, "refs/stash"));
    git_reference* rawStash = nullptr;
    check(git_reference_create(&rawStash, repo, "refs/stash", &stashId, 1, stashMessage.trimmed().constData()));
    const Reference stash(rawStash);

    resetChangedPaths(repo, index.get(), headTree.get(), *changes);
    return true;
}

}  // namespace zorvik::git
