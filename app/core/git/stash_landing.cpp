/*
 * Reads what a stash changes and checks, after an apply, whether that change reached the working
 * tree before the stash is dropped. stashChanges diffs the stash's base tree against its
 * working-tree tree and walks its third parent for untracked files. pathNotLanded and
 * dropAppliedStash use that map, comparing each path in the tree merged into (or HEAD's tree) with
 * the files on disk. FlagsTheStashOverrides clears assumed-unchanged and skip-worktree flags in
 * the index when built, and its destructor puts them back unless landed() was called first, so it
 * must be built before the apply and landed() called only once the changes are in place.
 */
#include "core/git/stash_landing.h"

#include "core/git/commit_support.h"
#include "core/git/git_errors.h"
#include "core/git/index/index_lock.h"
#include "core/git/worktree/fs_support.h"

#include <vector>

namespace zorvik::git {

namespace {


// Parent numbers count from zero: this file takes parent 0 as the commit the stash was made on and
// parent 2 as its untracked-files commit.
Commit parentOf(git_commit* commit, unsigned int n) {
    git_commit* raw = nullptr;
    check(git_commit_parent(&raw, commit, n));
    return Commit(raw);
}

// A path the tree lacks, or a null tree, yields an absent Version with zero id and mode, and the
// library error is cleared; any other failure throws through check.
StashChanges::Version versionIn(git_tree* tree, const char* path) {
    StashChanges::Version v;
    git_tree_entry* raw = nullptr;
    const int rc = tree ? git_tree_entry_bypath(&raw, tree, path) : GIT_ENOTFOUND;
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return v;
    }
    check(rc);
    const TreeEntry entry(raw);
    v.present = true;
    v.id = *git_tree_entry_id(entry.get());
    v.mode = git_tree_entry_filemode(entry.get());
    return v;
}

// Two absent versions are equal whatever their id or mode; only present ones compare mode and id.
bool sameVersion(const StashChanges::Version& a, const StashChanges::Version& b) {
    if (a.present != b.present) return false;
    return !a.present || (a.mode == b.mode && git_oid_equal(&a.id, &b.id));
}

// The first path of `paths` at which the working tree differs from `tree`.
std::optional<QString> firstDifference(git_repository* repo, git_tree* tree, const std::vector<QByteArray>& paths) {
    // An empty pathspec would match every path, so no paths means no difference rather than a
    // whole-tree diff.
    if (paths.empty()) return std::nullopt;
    std::vector<char*> pointers;
    for (const QByteArray& path : paths) pointers.push_back(const_cast<char*>(path.constData()));
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // The pointers borrow the bytes of `paths`, which outlive the diff call;
    // GIT_DIFF_DISABLE_PATHSPEC_MATCH makes each one match literally, not as a glob.
    options.pathspec = {pointers.data(), pointers.size()};
    // A path the stash deletes that is still there is untracked (or ignored) for the tree.
    options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED |
                    GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_IGNORED | GIT_DIFF_RECURSE_IGNORED_DIRS;
    git_diff* raw = nullptr;
    check(git_diff_tree_to_workdir(&raw, repo, tree, &options));
    const Diff diff(raw);
    if (git_diff_num_deltas(diff.get()) == 0) return std::nullopt;
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), 0);
    // Only the first delta is reported: its new path, or the old one where the new side has none.
    return fromUtf8(delta->new_file.path ? delta->new_file.path : delta->old_file.path);
}

// A stash's commit, the working tree it recorded and the commit it was made on.
struct ReadStash {
    Commit commit;
    Tree working;
    Tree base;
};

ReadStash readStash(git_repository* repo, const git_oid& stash) {
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, &stash));
    Commit commit(raw);
    Tree working = treeOf(commit.get());
    Tree base = treeOf(parentOf(commit.get(), 0).get());
    return {std::move(commit), std::move(working), std::move(base)};
}

}  // namespace

StashChanges stashChanges(git_repository* repo, const git_oid& stash) {
    const auto [commit, working, base] = readStash(repo, stash);
    StashChanges changes;
    git_diff* rawDiff = nullptr;
    check(git_diff_tree_to_tree(&rawDiff, repo, base.get(), working.get(), nullptr));
    const Diff diff(rawDiff);
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        // A deletion carries its path on the old side; its version stays absent with zero id and
        // mode.
        const bool deleted = delta->status == GIT_DELTA_DELETED;
        const git_diff_file& side = deleted ? delta->old_file : delta->new_file;
        StashChanges::Version v;
        v.present = !deleted;
        if (!deleted) {
            v.id = side.id;
            v.mode = side.mode;
        }
        changes.tracked[QByteArray(side.path)] = v;
    }
    // A stash without a third parent has no untracked files, and the untracked map stays empty.
    if (git_commit_parentcount(commit.get()) < 3) return changes;
    const Tree untracked = treeOf(parentOf(commit.get(), 2).get());
    check(git_tree_walk(
        untracked.get(), GIT_TREEWALK_PRE,
        [](const char* root, const git_tree_entry* entry, void* payload) {
            // Folders are only descended into; root already ends in a slash below the top, so root
            // plus name gives the full path, e.g. "a/" and "b.txt" give "a/b.txt".
            if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 0;
            StashChanges::Version v;
            v.present = true;
            v.id = *git_tree_entry_id(entry);
            v.mode = git_tree_entry_filemode(entry);
            static_cast<StashChanges*>(payload)->untracked[QByteArray(root) + git_tree_entry_name(entry)] = v;
            return 0;
        },
        &changes));
    return changes;
}

std::optional<QString> pathNotLanded(git_repository* repo, const git_oid& stash, const StashChanges& changes,
                                     const git_tree* ours) {
    const auto [commit, working, base] = readStash(repo, stash);
    Tree into;
    git_reference* rawHead = nullptr;
    if (ours) {
        git_tree* copy = nullptr;
        // The caller's tree is duplicated so `into` owns and frees its own reference, as it does
        // the peeled HEAD tree.
        check(git_tree_dup(&copy, const_cast<git_tree*>(ours)));
        into.reset(copy);
    } else if (git_repository_head(&rawHead, repo) == 0) {
        const Reference ref(rawHead);
        git_object* peeled = nullptr;
        check(git_reference_peel(&peeled, ref.get(), GIT_OBJECT_TREE));
        into.reset(reinterpret_cast<git_tree*>(peeled));
    } else {
        // Where HEAD can't be read, `into` stays empty and versionIn reports every path absent in
        // it.
        git_error_clear();
    }
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    // Where the tree merged into has what the stash was made on, the apply had
    // nothing to merge: the stash's own version must stand there. Elsewhere the
    // merged file must, unless the tree merged into no longer has the path: the
    // merge then carried the change along a rename (or left a conflict).
    std::vector<QByteArray> exactTracked;
    std::vector<QByteArray> exactUntracked;
    // A tracked path whose merged version equals the base must match the stash exactly later; a
    // path present in both stash and merged tree but gone from disk fails at once. A merged path
    // that is still on disk is not checked further.
    for (const auto& [path, version] : changes.tracked) {
        const StashChanges::Version merged = versionIn(into.get(), path.constData());
        if (sameVersion(merged, versionIn(base.get(), path.constData()))) {
            exactTracked.push_back(path);
        } else if (version.present && merged.present &&
                   entryType(workdir + QString::fromUtf8(path)) == std::filesystem::file_type::not_found) {
            return QString::fromUtf8(path);
        }
    }
    // An untracked file the merged tree doesn't track must match the stash's copy exactly; one it
    // tracks need only exist.
    for (const auto& [path, version] : changes.untracked) {
        if (!versionIn(into.get(), path.constData()).present) {
            exactUntracked.push_back(path);
        } else if (entryType(workdir + QString::fromUtf8(path)) == std::filesystem::file_type::not_found) {
            return QString::fromUtf8(path);
        }
    }
    // Exact tracked paths are compared with the stash's working tree, exact untracked ones with
    // its untracked tree; the first difference found is returned.
    if (auto path = firstDifference(repo, working.get(), exactTracked)) return path;
    if (exactUntracked.empty()) return std::nullopt;
    const Tree untracked = treeOf(parentOf(commit.get(), 2).get());
    return firstDifference(repo, untracked.get(), exactUntracked);
}

FlagsTheStashOverrides::FlagsTheStashOverrides(git_repository* repo, const StashChanges& changes) : _repo(repo) {
    const Index index = repositoryIndex(repo);
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    for (const auto& [path, version] : changes.tracked) {
        if (!version.present) continue;
        // Only stage 0 is looked up, so a path that exists only as conflict stages is skipped.
        const git_index_entry* e = git_index_get_bypath(index.get(), path.constData(), 0);
        if (!e) continue;
        const bool assumed = e->flags & GIT_INDEX_ENTRY_VALID;
        // An absent file libgit2 writes itself (AbsentOutsideKept sees to the flag).
        const bool outsideButThere = (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) &&
                                     entryType(workdir + QString::fromUtf8(path)) != std::filesystem::file_type::not_found;
        if (!assumed && !outsideButThere) continue;
        // The original id and flags are kept so the destructor can restore them on an entry the
        // apply left as it was.
        _dropped.push_back({path, e->id, e->flags, e->flags_extended});
        git_index_entry plain = *e;
        plain.flags &= ~GIT_INDEX_ENTRY_VALID;
        plain.flags_extended &= ~GIT_INDEX_ENTRY_SKIP_WORKTREE;
        // The EXTENDED bit only marks that extended flags follow, so it is cleared once no
        // extended flag remains.
        if (!(plain.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS)) plain.flags &= ~GIT_INDEX_ENTRY_EXTENDED;
        check(git_index_add(index.get(), &plain));
    }
    // The index is written only when an entry changed, so the apply reads the plain entries.
    if (!_dropped.empty()) check(git_index_write(index.get()));
}

void FlagsTheStashOverrides::landed() {
    std::vector<QByteArray> inside;
    for (const Dropped& d : _dropped) inside.push_back(d.path);
    // Clearing _dropped after bringing the paths inside stops the destructor from restoring their
    // flags.
    IndexWrite::bringInside(_repo, inside);
    _dropped.clear();
}

FlagsTheStashOverrides::~FlagsTheStashOverrides() {
    if (_dropped.empty()) return;
    try {
        const Index index = repositoryIndex(_repo);
        // Forced reread: the entries must be the apply's result on disk, not a cached copy.
        check(git_index_read(index.get(), 1));
        for (const Dropped& d : _dropped) {
            const git_index_entry* e = git_index_get_bypath(index.get(), d.path.constData(), 0);
            // An entry whose id changed was rewritten by the apply and keeps its plain flags.
            if (!e || !git_oid_equal(&e->id, &d.id)) continue;
            git_index_entry back = *e;
            // The assumed-unchanged bit comes back from the saved flags, skip-worktree is ORed
            // back in, and EXTENDED is set again whenever an extended flag is present.
            back.flags = uint16_t((back.flags & ~GIT_INDEX_ENTRY_VALID) | (d.flags & GIT_INDEX_ENTRY_VALID));
            back.flags_extended |= d.flagsExtended & GIT_INDEX_ENTRY_SKIP_WORKTREE;
            if (back.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) back.flags |= GIT_INDEX_ENTRY_EXTENDED;
            check(git_index_add(index.get(), &back));
        }
        check(git_index_write(index.get()));
    } catch (...) {
        // Any failure is swallowed, since an exception must not leave a destructor.
        git_error_clear();
    }
}

StashAfterApply dropAppliedStash(git_repository* repo, size_t index, const git_oid& stash,
                                 const StashChanges& changes, const git_tree* ours) {
    {
        // libgit2 reports an apply that left conflicts as a success.
        const Index repoIndex = repositoryIndex(repo);
        // The forced reread sees the conflicts the apply wrote; with conflicts the stash is kept
        // and no landing check runs.
        check(git_index_read(repoIndex.get(), 1));
        if (git_index_has_conflicts(repoIndex.get())) return StashAfterApply::keptForConflicts;
    }
    // A path that did not land throws naming it, so git_stash_drop is reached only when every path
    // landed.
    if (const auto path = pathNotLanded(repo, stash, changes, ours)) {
        throw GitOperationException(
            QStringLiteral("%1 steht nicht so im Arbeitsverzeichnis, wie der Stash es hält; der Stash bleibt erhalten.")
                .arg(*path),
            GitErrorKind::other, {*path});
    }
    // `index` is the stash's position in the list as git_stash_drop takes it; the caller must pass
    // the position this stash holds.
    check(git_stash_drop(repo, index));
    return StashAfterApply::dropped;
}

}  // namespace zorvik::git
