#include "core/git/rebase_step.h"

#include "core/git/commit_support.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/tree_merge.h"

#include <QFile>

namespace zorvik::git {

namespace {

Tree treeOf(const git_commit* commit) {
    git_tree* raw = nullptr;
    check(git_commit_tree(&raw, commit));
    return Tree(raw);
}

// The rebase's state files as the library writes them when it moves to a step.
void writeStateFile(git_repository* repo, const char* name, const QByteArray& text) {
    const QString path = gitFile(repo, QStringLiteral("rebase-merge/") + QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    }
}

void applyStep(git_repository* repo, Rebase& rebase, size_t index, const git_checkout_options& checkout) {
    const git_rebase_operation* operation = git_rebase_operation_byindex(rebase.get(), index);
    if (!operation) throw LibGit2Exception(GIT_ITEROVER, GIT_ERROR_REBASE, QStringLiteral("no rebase step there"));
    const git_oid id = operation->id;
    git_commit* rawCommit = nullptr;
    check(git_commit_lookup(&rawCommit, repo, &id));
    const Commit commit(rawCommit);
    Tree parent;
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
    rebase.reset(raw);

    const auto label = [](const char* text) { return QByteArray(text ? text : ""); };
    const TreeMerge merged = mergeTrees(repo, parent.get(), head.get(), picked.get(),
                                        {label(checkout.ancestor_label), label(checkout.our_label),
                                         label(checkout.their_label)});
    git_tree* rawTree = nullptr;
    check(git_tree_lookup(&rawTree, repo, &merged.tree));
    const Tree tree(rawTree);
    check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree.get()), &checkout));
    const Index repositoryIndexNow = repositoryIndex(repo);
    check(git_index_read(repositoryIndexNow.get(), 0));
    recordConflicts(repositoryIndexNow.get(), merged);
    check(git_index_write(repositoryIndexNow.get()));
}

}  // namespace

int applyRebaseStep(git_repository* repo, Rebase& rebase, size_t index, const git_checkout_options& checkout) {
    try {
        applyStep(repo, rebase, index, checkout);
        return 0;
    } catch (const LibGit2Exception& e) {
        git_error_set_str(e.errorClass(), e.message().toUtf8().constData());
        return e.code() < 0 ? e.code() : GIT_ERROR;
    }
}

}  // namespace zorvik::git
