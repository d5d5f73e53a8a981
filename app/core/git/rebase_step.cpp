/*
 * Carries out one rebase step with the engine's shared three-way merge. applyStep looks up the
 * step's commit, its first parent and HEAD, and records the step in the rebase folder before
 * reopening the rebase. It then merges, checks out only the paths ChangedPaths finds between
 * HEAD's tree and the merged one, and records the conflicts in the index. applyRebaseStep turns a
 * LibGit2Exception into a libgit2 return code and last error, as libgit2's own functions give
 * them.
 */
#include "core/git/rebase_step.h"

#include "core/git/commit_support.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/tree_merge.h"

#include <QFile>

namespace zorvik::git {

namespace {


// The rebase's state files as the library writes them when it moves to a step.
void writeStateFile(git_repository* repo, const char* name, const QByteArray& text) {
    const QString path = gitFile(repo, QStringLiteral("rebase-merge/") + QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
}

void applyStep(git_repository* repo, Rebase& rebase, size_t index, const git_checkout_options& checkout,
               git_oid& mergedTree) {
    const git_rebase_operation* operation = git_rebase_operation_byindex(rebase.get(), index);
    if (!operation) throw LibGit2Exception(GIT_ITEROVER, GIT_ERROR_REBASE, QStringLiteral("no rebase step there"));
    const git_oid id = operation->id;
    git_commit* rawCommit = nullptr;
    check(git_commit_lookup(&rawCommit, repo, &id));
    const Commit commit(rawCommit);
    Tree parent;
    // A root commit has no parent, so the ancestor stays an empty Tree handle.
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* rawParent = nullptr;
        check(git_commit_parent(&rawParent, commit.get(), 0));
        const Commit parentCommit(rawParent);
        parent = treeOf(parentCommit.get());
    }
    const Tree head = treeOf(headCommit(repo).get());
    const Tree picked = treeOf(commit.get());

    // The step counts as current before it is applied, as the library counts it;
    // the rebase is reopened so that its commit records this step.
    writeStateFile(repo, "msgnum", QByteArray::number(qulonglong(index + 1)) + '\n');
    writeStateFile(repo, "current", oidToString(&id).toLatin1() + '\n');
    git_rebase_options options = GIT_REBASE_OPTIONS_INIT;
    git_rebase* raw = nullptr;
    check(git_rebase_open(&raw, repo, &options));
    // The caller's `rebase` now holds the handle reopened on this step.
    rebase.reset(raw);

    // A null label in the options becomes an empty one.
    const auto label = [](const char* text) { return QByteArray(text ? text : ""); };
    const TreeMerge merged = mergeTrees(repo, parent.get(), head.get(), picked.get(),
                                        {label(checkout.ancestor_label), label(checkout.our_label),
                                         label(checkout.their_label)});
    mergedTree = merged.tree;
    git_tree* rawTree = nullptr;
    check(git_tree_lookup(&rawTree, repo, &merged.tree));
    const Tree tree(rawTree);
    // The index holds HEAD's tree before a step, so only the paths the merge
    // changed are written; a step that changes nothing writes nothing.
    ChangedPaths changed(repo, head.get(), tree.get());
    if (!changed.empty()) {
        const git_checkout_options limited = changed.limit(checkout);
        check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree.get()), &limited));
    }
    // With force 0, git_index_read reloads only when the file changed on disk, so the checkout's
    // entries are in memory before the conflicts go on top and the index is written.
    const Index repositoryIndexNow = repositoryIndex(repo);
    check(git_index_read(repositoryIndexNow.get(), 0));
    recordConflicts(repositoryIndexNow.get(), merged);
    check(git_index_write(repositoryIndexNow.get()));
}

}  // namespace

ChangedPaths::ChangedPaths(git_repository* repo, const git_tree* from, const git_tree* to) {
    git_diff* raw = nullptr;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // A type change, such as a file turned into a symlink, comes as one delta for its path, not as
    // a deletion and an addition.
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    check(git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(from), const_cast<git_tree*>(to), &options));
    const Diff diff(raw);
    const size_t count = git_diff_num_deltas(diff.get());
    _paths.reserve(count);
    // Without rename detection a delta's old and new paths are the same, so the old one names the
    // path in both trees, added files included.
    for (size_t i = 0; i < count; ++i) _paths.emplace_back(git_diff_get_delta(diff.get(), i)->old_file.path);
    _pointers.reserve(_paths.size());
    // The pointers point into the strings of _paths, which is filled in full beforehand. They stay
    // valid as long as this object does, which is why copying is deleted.
    for (std::string& path : _paths) _pointers.push_back(path.data());
}

git_checkout_options ChangedPaths::limit(const git_checkout_options& options) {
    git_checkout_options limited = options;
    if (_pointers.empty()) return limited;
    // The paths are taken literally, not as patterns, so a file named "*.c" matches only itself.
    limited.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    limited.paths = {_pointers.data(), _pointers.size()};
    return limited;
}

int applyRebaseStep(git_repository* repo, Rebase& rebase, size_t index, const git_checkout_options& checkout,
                    git_oid& merged) {
    try {
        applyStep(repo, rebase, index, checkout, merged);
        return 0;
    } catch (const LibGit2Exception& e) {
        git_error_set_str(e.errorClass(), e.message().toUtf8().constData());
        // A non-negative code would read as success, so it becomes GIT_ERROR.
        return e.code() < 0 ? e.code() : GIT_ERROR;
    }
}

}  // namespace zorvik::git
