#include "core/git/libgit2_git_service.h"

#include "core/git/abbreviated_id.h"
#include "core/git/commit_support.h"
#include "core/git/libgit2_support.h"
#include "core/git/merge_routines.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/stash_apply.h"
#include "core/git/stash_push.h"
#include "core/git/tree_merge.h"
#include "core/git/write_lane.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/link_safe_checkout.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

Commit requireHead(git_repository* repo) {
    if (git_repository_head_unborn(repo) == 1) throw noCommitsError();
    return headCommit(repo);
}

void requireNoMerge(git_repository* repo) {
    requireNoRebase(repo);
    if (isMergeInProgress(repo)) throw mergeRunningError();
}

void requireSingleParent(const git_commit* commit) {
    if (git_commit_parentcount(commit) > 1) {
        throw GitOperationException(QStringLiteral("Ein Merge-Commit lässt sich nicht übernehmen."),
                                    GitErrorKind::mergeCommitNotSupported);
    }
}


// Creates the commit of a merged index on HEAD and moves index and working tree to
// it. Nothing changes when the result equals HEAD or an untracked file is in the
// way of the new content.
QString commitResult(git_repository* repo, git_commit* head, const git_oid& treeId, const git_signature* author,
                     const QString& email, const QString& name, const QByteArray& message) {
    if (git_oid_equal(&treeId, git_commit_tree_id(head))) {
        throw GitOperationException(QStringLiteral("Die Änderungen sind schon enthalten, es gäbe nichts zu committen."),
                                    GitErrorKind::nothingToApply);
    }
    const Signature committer = signatureOf(name, email);
    git_tree* rawTree = nullptr;
    check(git_tree_lookup(&rawTree, repo, &treeId));
    Tree tree(rawTree);
    const Tree headTree = treeOf(head);
    requireNoUntrackedInTheWay(repo, headTree.get(), tree.get());
    // Before the commit moves HEAD: the move that follows must not stop half-way.
    check(refuseBeforeWriting(repo, headTree.get(), tree.get(), LocalChanges::kept, MoveKind::merge));

    // The commit moves HEAD before the files are written: both go back together
    // when the writing is stopped.
    CheckoutJournal whole(repo);
    whole.keepRef(repo, "HEAD");
    const git_commit* parents[] = {head};
    git_oid id;
    check(git_commit_create(&id, repo, "HEAD", author, committer.get(), nullptr, message.constData(), tree.get(), 1,
                            parents));
    // The working tree and the index move as a switch moves them: the same look
    // that allowed the move above decides what is written.
    check(moveTrees(repo, headTree.get(), tree.get(), MoveKind::merge));
    return shortIdOf(id);
}

// The change of `commit` (its undoing when `revert`) merged onto HEAD in memory;
// a conflict refuses the whole of it.
TreeMerge applyCommit(git_repository* repo, git_commit* head, git_commit* commit, bool revert) {
    Tree parent;
    if (git_commit_parentcount(commit) == 1) {
        git_commit* rawParent = nullptr;
        check(git_commit_parent(&rawParent, commit, 0));
        const Commit parentCommit(rawParent);
        parent = treeOf(parentCommit.get());
    }
    const Tree ours = treeOf(head);
    const Tree picked = treeOf(commit);
    const QByteArray label = abbreviatedIdAsGit(repo, *git_commit_id(commit)) + "... " + git_commit_summary(commit);
    const TreeMerge merged =
        revert ? mergeTrees(repo, picked.get(), ours.get(), parent.get(), {label, "HEAD", "parent of " + label})
               : mergeTrees(repo, parent.get(), ours.get(), picked.get(), {"parent of " + label, "HEAD", label});
    if (!merged.clean) throw applyConflictError(git_commit_id(commit));
    return merged;
}

void resetBranchTo(git_repository* repo, const QString& commitId, ResetMode mode) {
    requireHead(repo);
    requireNoMerge(repo);
    const git_oid oid = oidFromString(commitId);
    git_object* raw = nullptr;
    check(git_object_lookup(&raw, repo, &oid, GIT_OBJECT_COMMIT));
    Object target(raw);
    const git_reset_t type = mode == ResetMode::soft    ? GIT_RESET_SOFT
                             : mode == ResetMode::mixed ? GIT_RESET_MIXED
                                                        : GIT_RESET_HARD;
    check(guardedReset(repo, target.get(), type));
}

QString revertCommit(git_repository* repo, const QString& commitId, const QString& email, const QString& name) {
    Commit head = requireHead(repo);
    requireNoMerge(repo);
    requireTrackedClean(repo);
    const Commit commit = lookupCommitByAbbreviation(repo, commitId);
    requireSingleParent(commit.get());
    const TreeMerge merged = applyCommit(repo, head.get(), commit.get(), true);
    const Signature identity = signatureOf(name, email);
    const QString firstLine = fromUtf8(git_commit_message(commit.get())).section(u'\n', 0, 0).trimmed();
    const QString id = oidToString(git_commit_id(commit.get()));
    const QByteArray message = (QStringLiteral("Revert \"") + firstLine + QStringLiteral("\"\n\nThis reverts commit ") +
                                id + QStringLiteral(".\n"))
                                   .toUtf8();
    return commitResult(repo, head.get(), merged.tree, identity.get(), email, name, message);
}

QString cherryPickCommit(git_repository* repo, const QString& commitId, const QString& email, const QString& name) {
    Commit head = requireHead(repo);
    requireNoMerge(repo);
    requireTrackedClean(repo);
    const Commit commit = lookupCommitByAbbreviation(repo, commitId);
    requireSingleParent(commit.get());
    const TreeMerge merged = applyCommit(repo, head.get(), commit.get(), false);
    return commitResult(repo, head.get(), merged.tree, git_commit_author(commit.get()), email, name,
                        QByteArray(git_commit_message(commit.get())));
}

// ---- Stashes ----------------------------------------------------------------

QList<StashEntry> readStashes(git_repository* repo) {
    QList<StashEntry> entries;
    check(git_stash_foreach(
        repo, [](size_t index, const char* message, const git_oid* id, void* payload) {
            static_cast<QList<StashEntry>*>(payload)->append(StashEntry{int(index), fromUtf8(message), oidToString(id)});
            return 0;
        },
        &entries));
    return entries;
}

// The stash at `index` must still be the one the caller chose: an index alone names
// whatever another program left there meanwhile.
void checkStash(git_repository* repo, int index, const QString& id) {
    struct Probe {
        size_t index;
        QString found;
    } probe{size_t(index), {}};
    if (index >= 0) {
        check(git_stash_foreach(
            repo, [](size_t at, const char*, const git_oid* oid, void* payload) {
                auto* p = static_cast<Probe*>(payload);
                if (at != p->index) return 0;
                p->found = oidToString(oid);
                return 1;  // stops the walk; libgit2 answers the 1
            },
            &probe));
        git_error_clear();
    }
    if (index < 0 || probe.found.isEmpty() || probe.found.compare(id, Qt::CaseInsensitive) != 0) {
        throw GitOperationException(QStringLiteral("Diesen Stash gibt es nicht mehr."), GitErrorKind::stashGone);
    }
}

// Runs a stash action; its failures become nothingToStash or stashFailed with the
// action text in front of the library's text.
void translating(const QString& action, const std::function<void()>& work) {
    QString failure;
    try {
        work();
        return;
    } catch (const LibGit2Exception& e) {
        failure = e.message();
    } catch (const GitCancelledException&) {
        throw;  // stopped, not failed
    } catch (const GitOperationException& e) {
        // A driver's failure is told as the driver's, naming it and the file.
        if (e.kind() == GitErrorKind::filterFailed) throw;
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.contains(QStringLiteral("nothing to stash"))) {
        throw GitOperationException(QStringLiteral("Es gibt nichts zu stashen."), GitErrorKind::nothingToStash);
    }
    throw GitOperationException(action + QStringLiteral(": ") + failure, GitErrorKind::stashFailed, {action, failure});
}

void pushStash(git_repository* repo, const QString& email, const QString& name, const std::optional<QString>& message) {
    const QString trimmed = message ? message->trimmed() : QString();
    translating(StashActionText::push(), [&] {
        const Signature stasher = signatureOf(name, email);
        const QByteArray text = trimmed.toUtf8();
        const char* textOrNone = trimmed.isEmpty() ? nullptr : text.constData();
        if (pushStashInOnePass(repo, stasher.get(), textOrNone)) return;
        pushStashWithLibrary(repo, stasher.get(), textOrNone);
    });
}

void applyStash(git_repository* repo, int index, const QString& id, bool drop) {
    checkStash(repo, index, id);
    translating(StashActionText::apply(), [&] {
        git_oid stash;
        check(git_oid_fromstr(&stash, id.toLatin1().constData()));
        applyStashMerge(repo, size_t(index), stash, drop);
    });
}

void dropStash(git_repository* repo, int index, const QString& id) {
    checkStash(repo, index, id);
    translating(StashActionText::drop(),
                [&] { check(git_stash_drop(repo, size_t(index))); });
}

struct BlockedPaths {
    QString first;
};

int collectBlocked(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                   const git_diff_file*, void* payload) {
    auto* blocked = static_cast<BlockedPaths*>(payload);
    if (blocked->first.isEmpty() && path) blocked->first = QString::fromUtf8(path);
    return 0;
}

}  // namespace

void requireNoUntrackedInTheWay(git_repository* repo, git_tree* from, git_tree* to) {
    // A safe checkout refuses exactly what git refuses: untracked files that the
    // new content would replace. Run as a dry run, it changes nothing.
    // Only where the trees differ can the new content replace anything: the dry run
    // looks at those paths, not at the whole working tree.
    git_diff_options diffOptions = GIT_DIFF_OPTIONS_INIT;
    diffOptions.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* rawDiff = nullptr;
    check(git_diff_tree_to_tree(&rawDiff, repo, from, to, &diffOptions));
    const Diff changes(rawDiff);
    std::set<std::string> looked;
    std::set<std::string> folders;
    for (size_t i = 0; i < git_diff_num_deltas(changes.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(changes.get(), i);
        if (delta->status == GIT_DELTA_DELETED) continue;
        std::string path = delta->new_file.path;
        looked.insert(path);
        for (size_t slash = path.rfind('/'); slash != std::string::npos; slash = path.rfind('/', slash - 1)) {
            if (!folders.insert(path.substr(0, slash)).second || slash == 0) break;
        }
    }
    if (looked.empty()) return;
    const auto refuse = [](const QString& path) {
        git_error_clear();
        throw GitOperationException(QStringLiteral("Die nicht verfolgte Datei „") + path +
                                        QStringLiteral("“ würde überschrieben. Bitte zuerst verschieben oder löschen."),
                                    GitErrorKind::untrackedInTheWay, {path});
    };
    // A file or link where a folder comes is looked at alone: named in the dry
    // run, the folder would take in everything below it, a scan of the working
    // tree's largest part on every pick into it. The outermost one is named, as
    // the dry run names it; a tracked one goes with the move, an ignored one may.
    const std::filesystem::path root = std::filesystem::u8path(git_repository_workdir(repo));
    for (const std::string& folder : folders) {
        const auto type = lookAt(root / std::filesystem::u8path(folder)).type;
        if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::not_found) continue;
        git_tree_entry* tracked = nullptr;
        if (git_tree_entry_bypath(&tracked, from, folder.c_str()) == 0) {
            git_tree_entry_free(tracked);
            continue;
        }
        git_error_clear();
        int ignored = 0;
        check(git_ignore_path_is_ignored(&ignored, repo, folder.c_str()));
        if (!ignored) refuse(QString::fromStdString(folder));
    }
    std::vector<char*> pathPointers;
    for (const std::string& path : looked) pathPointers.push_back(const_cast<char*>(path.c_str()));

    BlockedPaths blocked;
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DRY_RUN | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = {pathPointers.data(), pathPointers.size()};
    options.baseline = from;
    options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
    options.notify_cb = collectBlocked;
    options.notify_payload = &blocked;
    const int rc = git_checkout_tree(repo, reinterpret_cast<const git_object*>(to), &options);
    if (rc == GIT_ECONFLICT || !blocked.first.isEmpty()) refuse(blocked.first);
    check(rc);
}

}  // namespace zorvik::git

namespace zorvik {

using namespace zorvik::git;

QFuture<QString> Libgit2GitService::cherryPick(const QString& path, const QString& commitId, const QString& email,
                                               const QString& name) const {
    return onIndexWrite(path, [commitId, email, name](git_repository* repo) {
        return cherryPickCommit(repo, commitId, email, name);
    });
}

QFuture<QString> Libgit2GitService::revertCommit(const QString& path, const QString& commitId, const QString& email,
                                                 const QString& name) const {
    return onIndexWrite(path, [commitId, email, name](git_repository* repo) {
        return git::revertCommit(repo, commitId, email, name);
    });
}

QFuture<void> Libgit2GitService::resetTo(const QString& path, const QString& commitId, ResetMode mode) const {
    // A soft reset moves HEAD alone and leaves the index's lock to others, as git's.
    if (mode == ResetMode::soft) {
        return onRepoWrite(path, [commitId, mode](git_repository* repo) { resetBranchTo(repo, commitId, mode); });
    }
    return onIndexWrite(path, [commitId, mode](git_repository* repo) { resetBranchTo(repo, commitId, mode); });
}

QFuture<QList<StashEntry>> Libgit2GitService::stashes(const QString& path) const {
    return onRepo(path, [](git_repository* repo) { return readStashes(repo); });
}

QFuture<void> Libgit2GitService::stashPush(const QString& path, const QString& email, const QString& name,
                                           const std::optional<QString>& message) const {
    return onIndexWrite(path, [email, name, message](git_repository* repo) { pushStash(repo, email, name, message); });
}

QFuture<void> Libgit2GitService::stashApply(const QString& path, int index, const QString& id, bool drop) const {
    return onIndexWrite(path, [index, id, drop](git_repository* repo) { applyStash(repo, index, id, drop); });
}

QFuture<void> Libgit2GitService::stashDrop(const QString& path, int index, const QString& id) const {
    return onRepoWrite(path, [index, id](git_repository* repo) { dropStash(repo, index, id); });
}

}  // namespace zorvik
