#include "core/git/stash_apply.h"

#include "core/git/commit_support.h"
#include "core/git/git_errors.h"
#include "core/git/ref_routines.h"
#include "core/git/stash_push.h"
#include "core/git/tree_merge.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/stat_trust.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/fs_support.h"

#include <string>
#include <vector>

namespace zorvik::git {

namespace {


Tree parentTree(const git_commit* commit, unsigned int n) {
    git_commit* raw = nullptr;
    check(git_commit_parent(&raw, commit, n));
    const Commit parent(raw);
    return treeOf(parent.get());
}

Tree lookupTree(git_repository* repo, const git_oid& id) {
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, repo, &id));
    return Tree(raw);
}

// The type of the entry `tree` has at `path`; GIT_OBJECT_INVALID where it has none.
git_object_t typeIn(const git_tree* tree, const QByteArray& path) {
    git_tree_entry* raw = nullptr;
    const int rc = git_tree_entry_bypath(&raw, tree, path.constData());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return GIT_OBJECT_INVALID;
    }
    check(rc);
    const TreeEntry entry(raw);
    return git_tree_entry_type(entry.get());
}

// git's apply writes the stash's untracked files last, each only where nothing
// stands (checkout-index without --force). What would stop it there is refused
// before anything is written: a file, link or folder at the path, or a file or
// link where a folder on its way comes, in the working tree or in the merge.
void requireRoomForUntracked(git_repository* repo, const StashChanges& changes, const git_tree* merged) {
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    for (const auto& [path, version] : changes.untracked) {
        bool taken = typeIn(merged, path) != GIT_OBJECT_INVALID ||
                     entryType(workdir + QString::fromUtf8(path)) != std::filesystem::file_type::not_found;
        for (qsizetype slash = path.indexOf('/'); !taken && slash > 0; slash = path.indexOf('/', slash + 1)) {
            const QByteArray folder = path.left(slash);
            const auto type = entryType(workdir + QString::fromUtf8(folder));
            const git_object_t tracked = typeIn(merged, folder);
            taken = (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory) ||
                    (tracked != GIT_OBJECT_INVALID && tracked != GIT_OBJECT_TREE);
        }
        if (taken) {
            throw LibGit2Exception(GIT_EEXISTS, GIT_ERROR_CHECKOUT,
                                   QString::fromUtf8(path) + QStringLiteral(" already exists, no checkout"));
        }
    }
}

// After a clean merge git's apply keeps the index as it was, but for the files
// the stash added (unstage_changes_unless_new): each path the merge changed
// takes the entry `ours` has for it again, a path `ours` lacks stays staged.
void unstageUnlessNew(git_repository* repo, git_index* index, const git_tree* ours, const git_tree* merged) {
    git_diff* raw = nullptr;
    check(git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(ours), const_cast<git_tree*>(merged), nullptr));
    const Diff diff(raw);
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status == GIT_DELTA_ADDED) continue;
        git_index_entry entry{};
        entry.path = delta->old_file.path;
        entry.mode = delta->old_file.mode;
        entry.id = delta->old_file.id;
        check(git_index_add(index, &entry));
    }
}

}  // namespace

bool applyStashMerge(git_repository* repo, size_t index, const git_oid& stash, bool drop) {
    git_commit* rawStash = nullptr;
    check(git_commit_lookup(&rawStash, repo, &stash));
    const Commit stashCommit(rawStash);
    const StashChanges changes = stashChanges(repo, stash);
    FlagsTheStashOverrides overridden(repo, changes);
    AbsentOutsideKept outside(repo);

    Tree ours;
    Tree result;
    TreeMerge merged;
    writingIndex(repo, [&] {
        // A local edit the apply would write over is refused as git refuses it,
        // also where only its change time tells it.
        smudgeWhereGitLooks(repo);
        const Index repoIndex = repositoryIndex(repo);
        if (git_index_has_conflicts(repoIndex.get())) {
            throw LibGit2Exception(GIT_EUNMERGED, GIT_ERROR_INDEX,
                                   QStringLiteral("cannot apply a stash in the middle of a merge"));
        }
        ours = writeIndexTree(repo, repoIndex.get());
        const Tree working = treeOf(stashCommit.get());
        const Tree base = parentTree(stashCommit.get(), 0);
        const bool onBase = git_oid_equal(git_tree_id(base.get()), git_tree_id(ours.get()));
        merged = mergeTrees(repo, base.get(), ours.get(), working.get(),
                            {"Stash base", onBase ? "Version stash was based on" : "Updated upstream",
                             "Stashed changes"});
        result = lookupTree(repo, merged.tree);
        requireRoomForUntracked(repo, changes, result.get());

        // The tracked files, the index and the untracked files go back together
        // when the writing is stopped.
        CheckoutJournal whole(repo);
        whole.keepIndex();
        // Refused in git's words before anything is written.
        check(moveTrees(repo, ours.get(), result.get(), MoveKind::merge));
        check(git_index_read(repoIndex.get(), 0));
        if (merged.clean) {
            unstageUnlessNew(repo, repoIndex.get(), ours.get(), result.get());
        } else {
            recordConflicts(repoIndex.get(), merged);
        }
        check(git_index_write(repoIndex.get()));
        if (git_commit_parentcount(stashCommit.get()) > 2) {
            std::vector<MoveEntry> files;
            for (const auto& [path, version] : changes.untracked) {
                files.push_back({path.toStdString(), version.id, version.mode});
            }
            writeNewFiles(repo, files);
        }
    });
    outside.leaveAbsent(changes);
    overridden.landed();
    if (drop) dropAppliedStash(repo, index, stash, changes, result.get());
    return merged.clean;
}

}  // namespace zorvik::git
