#include "core/git/stash_push.h"

#include "core/git/exit_cleanup.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/index_refresh.h"
#include "core/git/index/stat_trust.h"
#include "core/git/index/working_stat.h"
#include "core/git/worktree/link_safe_checkout.h"
#include "core/git/worktree/worktree_files.h"

#include <QByteArray>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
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
    // Joins the push's journal: what goes here comes back with the rest.
    CheckoutJournal kept(repo);
    std::vector<const char*> restore;
    for (const auto& change : changes) {
        if (git_index_get_bypath(index, change.path.constData(), 0)) {
            // A link in the file's place goes first: the checkout would write
            // through it.
            const QString full = workdir + QString::fromUtf8(change.path);
            if ((change.bits & GIT_STATUS_WT_TYPECHANGE) || entryType(full) == std::filesystem::file_type::symlink) {
                if (!kept.keep(change.path.toStdString(), CheckoutJournal::Keep::move)) {
                    std::error_code ec;
                    std::filesystem::remove(toFsPath(full), ec);
                }
            }
            restore.push_back(change.path.constData());
        } else if (!(change.bits & GIT_STATUS_WT_DELETED)) {
            kept.keep(change.path.toStdString(), CheckoutJournal::Keep::move);
            removeWithEmptyParents(workdir, workdir + QString::fromUtf8(change.path));
        }
    }
    if (!restore.empty()) {
        std::vector<QByteArray> touched(restore.begin(), restore.end());
        smudgeWhereGitLooks(repo, touched);
        git_checkout_options options;
        check(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
        options.checkout_strategy =
            GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        options.paths.strings = const_cast<char**>(restore.data());
        options.paths.count = restore.size();
        LinkGuard guard(repo);
        guard.mayRemove(std::vector<std::string>(restore.begin(), restore.end()));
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
    // A tracked path behind a link to a folder reads as deleted; git refuses to
    // stash a path beyond a link, and so does the engine.
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    for (const Change& change : *changes) {
        // The checkout that takes the changes away reaches files by their whole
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
    // The working tree is reset before the stash is recorded, under one journal:
    // stopped before the record, the push leaves the changes where they were.
    CheckoutJournal whole(repo);
    resetChangedPaths(repo, index.get(), headTree.get(), *changes);
    check(git_reference_ensure_log(repo, "refs/stash"));
    git_reference* rawStash = nullptr;
    check(git_reference_create(&rawStash, repo, "refs/stash", &stashId, 1, stashMessage.trimmed().constData()));
    const Reference stash(rawStash);
    return true;
}

namespace {

// A link moved out of the working tree for the library's stash.
struct ParkedLink {
    QByteArray path;    // in the working tree
    QString parked;     // where it waits, beside the index
    QByteArray target;  // its text, as git stores a link
    bool tracked = false;  // the index holds an entry at its path
    ExitCleanup back = {};  // a program ended while it waits puts it back
};

const QString kParkedTag = QStringLiteral("zorvik-stash-link");

// The links that HEAD's checkout would write through: at a path where HEAD holds
// a file or a folder. Other links are replaced or removed by the checkout, which
// never follows them.
std::vector<ParkedLink> linksInTheWay(git_repository* repo, git_index* index) {
    std::vector<ParkedLink> found;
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
        // A folder replaced by a link: git refuses to stash a path beyond it.
        if (linkPath != path) throw linkedPathError({QString::fromUtf8(path)});
        if (git_tree_entry_type(inHead.get()) == GIT_OBJECT_TREE) {
            size_t at = 0;
            const git_index_entry* below = git_index_find_prefix(&at, index, (linkPath + '/').constData()) == 0
                                               ? git_index_get_byindex(index, at)
                                               : nullptr;
            git_error_clear();
            throw linkedPathError({QString::fromUtf8(below ? QByteArray(below->path) : linkPath + '/')});
        }
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(toFsPath(workdir + *link), ec);
        if (ec) throw std::runtime_error(QStringLiteral("%1: %2").arg(*link, QString::fromLocal8Bit(ec.message())).toStdString());
        const auto text = target.u8string();
        found.push_back({linkPath, QString(), QByteArray(reinterpret_cast<const char*>(text.data()), qsizetype(text.size())),
                         git_index_get_bypath(index, linkPath.constData(), 0) != nullptr});
    }
    return found;
}

void renameOrThrow(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(toFsPath(from), toFsPath(to), ec);
    if (ec) throw std::runtime_error(QStringLiteral("%1: %2").arg(from, QString::fromLocal8Bit(ec.message())).toStdString());
}

// The user's links where they were: over what the stash's checkout wrote there.
void putBack(const QString& workdir, std::vector<ParkedLink>& links) noexcept {
    for (ParkedLink& link : links) {
        if (link.parked.isEmpty()) continue;
        try {
            link.back.releaseAfter([&] {
                std::error_code ec;
                std::filesystem::rename(toFsPath(link.parked), toFsPath(workdir + QString::fromUtf8(link.path)), ec);
            });
        } catch (...) {
        }
        link.parked.clear();
    }
}

Commit recommitWithTree(git_repository* repo, git_commit* commit, git_tree* tree,
                        std::vector<const git_commit*> parents) {
    git_oid id;
    check(git_commit_create(&id, repo, nullptr, git_commit_author(commit), git_commit_committer(commit),
                            git_commit_message_encoding(commit), git_commit_message(commit), tree, parents.size(),
                            parents.data()));
    return lookupCommit(repo, id);
}

Tree withLinks(git_repository* repo, git_commit* commit, const std::vector<ParkedLink>& links, bool tracked) {
    std::vector<git_tree_update> updates;
    for (const ParkedLink& link : links) {
        if (link.tracked != tracked) continue;
        git_tree_update update{};
        update.action = GIT_TREE_UPDATE_UPSERT;
        update.path = link.path.constData();
        update.filemode = GIT_FILEMODE_LINK;
        check(git_blob_create_from_buffer(&update.id, repo, link.target.constData(), size_t(link.target.size())));
        updates.push_back(update);
    }
    git_tree* raw = nullptr;
    check(git_commit_tree(&raw, commit));
    const Tree tree(raw);
    if (updates.empty()) return lookupTree(repo, *git_tree_id(tree.get()));
    return treeFromUpdates(repo, tree.get(), updates);
}

// The stash just pushed, with the parked links where git records them: its
// working-tree commit and its untracked-files commit made anew, and the stash's
// newest reflog entry pointing at the new one in place of the old.
void addLinksToStash(git_repository* repo, const std::vector<ParkedLink>& links) {
    git_oid stashId;
    check(git_reference_name_to_id(&stashId, repo, "refs/stash"));
    const Commit worktree = lookupCommit(repo, stashId);
    const unsigned parentCount = git_commit_parentcount(worktree.get());
    std::vector<Commit> parents;
    for (unsigned i = 0; i < parentCount; ++i) {
        git_commit* raw = nullptr;
        check(git_commit_parent(&raw, worktree.get(), i));
        parents.emplace_back(raw);
    }
    if (parents.size() < 3) throw std::runtime_error("the stash has no commit of untracked files");
    const Tree untrackedTree = withLinks(repo, parents[2].get(), links, false);
    const Commit untracked = recommitWithTree(repo, parents[2].get(), untrackedTree.get(), {});
    const Tree worktreeTree = withLinks(repo, worktree.get(), links, true);
    const Commit renewed =
        recommitWithTree(repo, worktree.get(), worktreeTree.get(), {parents[0].get(), parents[1].get(), untracked.get()});

    git_reference* rawRef = nullptr;
    check(git_reference_create_matching(&rawRef, repo, "refs/stash", git_commit_id(renewed.get()), 1, &stashId,
                                        nullptr));
    git_reference_free(rawRef);
    // The log then ends with the library's entry for the old commit and the move to
    // the new one: one entry in their place, with the library's message.
    git_reflog* rawLog = nullptr;
    check(git_reflog_read(&rawLog, repo, "refs/stash"));
    const std::unique_ptr<git_reflog, void (*)(git_reflog*)> log(rawLog, git_reflog_free);
    size_t at = 0;
    const git_reflog_entry* made = nullptr;
    for (; at < 2 && !made; ++at) {
        const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), at);
        if (entry && git_oid_equal(git_reflog_entry_id_new(entry), &stashId)) made = entry;
    }
    if (!made) throw std::runtime_error("the stash's log does not hold the stash just made");
    const QByteArray text(git_reflog_entry_message(made) ? git_reflog_entry_message(made) : "");
    git_signature* rawWho = nullptr;
    check(git_signature_dup(&rawWho, git_reflog_entry_committer(made)));
    const Signature who(rawWho);
    for (size_t i = 0; i < at; ++i) check(git_reflog_drop(log.get(), 0, 0));
    check(git_reflog_append(log.get(), git_commit_id(renewed.get()), who.get(), text.constData()));
    check(git_reflog_write(log.get()));
}

// The files of entries outside the working tree (skip-worktree) that are absent,
// as a sparse checkout leaves them: git's stash takes such entries as unchanged,
// libgit2's as deleted, and its checkout writes them back. Their index version is
// put there for the stash and taken away again afterwards.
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
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    // The library's stash writes the working tree where no guard sees it: what it
    // may replace (in place), remove or create is journaled beforehand, and the
    // stash's record goes back with the files when the writing is stopped.
    CheckoutJournal whole(repo);
    whole.keepRef(repo, "refs/stash");
    if (const auto changes = collectChanges(repo)) {
        for (const Change& change : *changes) {
            const std::string path = change.path.toStdString();
            if (entryType(workdir + QString::fromUtf8(change.path)) == std::filesystem::file_type::not_found) {
                whole.expectCreated(path);
            } else if (!whole.keep(path, CheckoutJournal::Keep::copy)) {
                throw std::runtime_error(path + ": could not be kept before the stash replaces it");
            }
        }
    }
    std::vector<ParkedLink> links = git_repository_head_unborn(repo) == 1 ? std::vector<ParkedLink>{}
                                                                          : linksInTheWay(repo, index.get());
    if (!links.empty()) {
        // A parked link that a killed program left is the user's and stays: no
        // sweep of this tag removes it.
        const QString indexFile = indexFileOf(repo);
        try {
            for (ParkedLink& link : links) {
                QFile reserved;
                if (!createPrivateFile(indexFile, kParkedTag, reserved)) {
                    throw std::runtime_error(QStringLiteral("%1: %2").arg(indexFile, reserved.errorString()).toStdString());
                }
                reserved.close();
                const QString original = workdir + QString::fromUtf8(link.path);
                link.back = ExitCleanup(ExitCleanup::Kind::putBack, reserved.fileName().toStdString(), original.toStdString());
                try {
                    renameOrThrow(original, reserved.fileName());
                } catch (...) {
                    link.back.releaseAfter([&] { reserved.remove(); });
                    throw;
                }
                link.parked = reserved.fileName();
            }
        } catch (...) {
            putBack(workdir, links);
            throw;
        }
    }
    int rc = 0;
    try {
        AbsentOutside absent(repo, index.get());
        // libgit2's checkout of HEAD trusts what git would read.
        smudgeWhereGitLooks(repo);
        git_oid id;
        rc = git_stash_save(&id, repo, stasher, message, GIT_STASH_INCLUDE_UNTRACKED);
        absent.takeAway();
    } catch (...) {
        putBack(workdir, links);
        throw;
    }
    if (rc < 0) {
        // Nothing was stashed (or the stash stands and its checkout failed): the
        // links go back where they were.
        const git_error* e = git_error_last();
        const LibGit2Exception failure(rc, e ? e->klass : GIT_ERROR_NONE,
                                       e && e->message ? QString::fromUtf8(e->message) : QString());
        git_error_clear();
        putBack(workdir, links);
        // A driver stopped or failing is told as such.
        throwDriverFailure(failure.errorClass(), failure.message());
        throw failure;
    }
    if (links.empty()) return;
    try {
        addLinksToStash(repo, links);
    } catch (...) {
        // The stash stands without them: they stay in the working tree.
        putBack(workdir, links);
        throw;
    }
    for (ParkedLink& link : links) {
        // The link itself, now kept in the stash.
        link.back.releaseAfter([&] {
            std::error_code ec;
            std::filesystem::remove(toFsPath(link.parked), ec);
        });
    }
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
