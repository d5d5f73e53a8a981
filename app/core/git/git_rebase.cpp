#include "core/git/libgit2_git_service.h"

#include "core/git/abbreviated_id.h"
#include "core/git/commit_support.h"
#include "core/git/integration.h"
#include "core/git/libgit2_support.h"
#include "core/git/merge_routines.h"
#include "core/git/rebase_step.h"
#include "core/git/reflog_words.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/stash_apply.h"
#include "core/git/tree_merge.h"
#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/link_safe_checkout.h"
#include "core/git/write_lane.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::git {

namespace {

constexpr const char* kTemporaryRef = "refs/zorvik/interactive-rebase";

GitOperationException invalidPlan() {
    return GitOperationException(QStringLiteral("Der Plan passt nicht zu den Commits des Branches."),
                                 GitErrorKind::invalidRebasePlan);
}

GitOperationException nothingToCombineWith() {
    return GitOperationException(QStringLiteral("Der erste Commit lässt sich nicht mit einem früheren zusammenfassen."),
                                 GitErrorKind::invalidRebasePlan);
}

GitOperationException noRebaseRunning() {
    return GitOperationException(QStringLiteral("Es läuft kein Rebase."), GitErrorKind::noRebaseRunning);
}

// The guards of everything that rewrites the current branch, in their order.
Reference requireRewritableBranch(git_repository* repo) {
    if (git_repository_head_unborn(repo) == 1) throw noCommitsError();
    requireNoRebase(repo);
    if (isMergeInProgress(repo)) throw mergeRunningError();
    return requireBranch(repo);
}

Commit lookupCommit(git_repository* repo, const git_oid* id) {
    git_commit* raw = nullptr;
    check(git_commit_lookup(&raw, repo, id));
    return Commit(raw);
}


bool indexHasConflicts(git_repository* repo) {
    const Index index = repositoryIndex(repo);
    check(git_index_read(index.get(), 0));
    return git_index_has_conflicts(index.get()) != 0;
}

// Commits the current step with the replayed commit's author and message. A step
// whose change is already in the new base is skipped, as libgit2 tells by its
// code.
void commitStep(git_rebase* rebase, const git_signature* committer) {
    git_oid id;
    const int rc = git_rebase_commit(&id, rebase, nullptr, committer, nullptr, nullptr);
    if (rc == GIT_EAPPLIED) {
        git_error_clear();
        return;
    }
    check(rc);
}

// Whether `index` holds exactly the tree `id`, every entry with its mode.
bool indexHoldsTree(git_repository* repo, git_index* index, const git_oid& id) {
    git_tree* rawTree = nullptr;
    if (git_tree_lookup(&rawTree, repo, &id) < 0) {
        git_error_clear();
        return false;
    }
    const Tree tree(rawTree);
    git_diff* rawDiff = nullptr;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    check(git_diff_tree_to_index(&rawDiff, repo, tree.get(), index, &options));
    const Diff diff(rawDiff);
    return git_diff_num_deltas(diff.get()) == 0;
}

// Records a step that applied without conflicts as git_rebase_commit records it
// (the commit on HEAD with the replayed commit's author and message, HEAD's
// reflog, the pair in the rewritten list; nothing when the change is already in
// the new base), without its look at every working file for unstaged changes:
// the step's own checkout has just written them from the index, and with
// thousands of files that look was most of a step's time. The step's merged tree
// is the commit's when the index holds it, as it does unless something else
// changed the index meanwhile: writing the tree from the index looks up every
// entry's object again.
void commitAppliedStep(git_repository* repo, git_rebase* rebase, const git_signature* committer,
                       const git_oid& merged) {
    const git_rebase_operation* operation =
        git_rebase_operation_byindex(rebase, git_rebase_operation_current(rebase));
    if (!operation) throw std::runtime_error("rebase step without an operation");
    const Commit replayed = lookupCommit(repo, &operation->id);
    const Commit head = headCommit(repo);
    const Index index = repositoryIndex(repo);
    git_oid treeId = merged;
    if (!indexHoldsTree(repo, index.get(), merged)) check(git_index_write_tree_to(&treeId, index.get(), repo));
    if (git_oid_equal(&treeId, git_commit_tree_id(head.get()))) return;  // already applied
    git_tree* rawTree = nullptr;
    check(git_tree_lookup(&rawTree, repo, &treeId));
    const Tree tree(rawTree);
    const git_commit* parents[] = {head.get()};
    git_oid id;
    check(git_commit_create(&id, repo, nullptr, git_commit_author(replayed.get()), committer,
                            git_commit_message_encoding(replayed.get()), git_commit_message(replayed.get()),
                            tree.get(), 1, parents));
    const std::string reflog = "rebase (pick): " + reflogSubject(git_commit_message(replayed.get()));
    git_reference* rawHead = nullptr;
    check(git_reference_create(&rawHead, repo, "HEAD", &id, 1, reflog.c_str()));
    const Reference movedHead(rawHead);
    QFile rewritten(gitFile(repo, QStringLiteral("rebase-merge/rewritten")));
    const QByteArray line = oidToString(&operation->id).toLatin1() + ' ' + oidToString(&id).toLatin1() + '\n';
    if (!rewritten.open(QIODevice::WriteOnly | QIODevice::Append) || rewritten.write(line) != line.size()) {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(rewritten.fileName(), rewritten.errorString())
                                     .toStdString());
    }
}

// libgit2 counts a step as current before it has applied it. When applying fails
// (rather than stopping at a conflict), the step counter on disk goes back to the
// step before, so that continuing applies this step again instead of committing
// it as an empty step and losing it.
void forgetUnappliedStep(git_repository* repo, size_t failedIndex) {
    const QString msgnum = gitFile(repo, QStringLiteral("rebase-merge/msgnum"));
    if (failedIndex == 0) {
        QFile::remove(msgnum);
        return;
    }
    QFile file(msgnum);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::number(qulonglong(failedIndex)) + '\n');
}

// The names on the conflict markers of a step, as git writes them: "HEAD" for the
// commits rebased onto, "<short id> (<subject>)" for the replayed commit and "parent
// of" it for a three-way block's base. libgit2 keeps the label pointers of the
// options the rebase was opened with and reads them at every step, so the texts live
// in buffers that never move and are rewritten before each step; a subject too long
// for them is cut at a character's boundary.
class StepLabels {
public:
    StepLabels() { std::strcpy(ours_.data(), "HEAD"); }
    StepLabels(const StepLabels&) = delete;
    StepLabels& operator=(const StepLabels&) = delete;

    void attach(git_checkout_options& options) {
        options.our_label = ours_.data();
        options.their_label = theirs_.data();
        options.ancestor_label = ancestor_.data();
    }

    void describe(git_repository* repo, git_rebase* rebase, size_t index) {
        theirs_[0] = '\0';
        ancestor_[0] = '\0';
        const git_rebase_operation* operation = git_rebase_operation_byindex(rebase, index);
        if (!operation) return;
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &operation->id) < 0) {
            git_error_clear();
            return;
        }
        const Commit commit(raw);
        const QByteArray shortId = abbreviatedIdAsGit(repo, operation->id);
        const char* summary = git_commit_summary(commit.get());
        const QByteArray label = shortId + " (" + QByteArray(summary ? summary : "") + ')';
        copyInto(theirs_.data(), theirs_.size(), label);
        copyInto(ancestor_.data(), ancestor_.size(), "parent of " + label);
    }

private:
    static void copyInto(char* target, size_t capacity, const QByteArray& text) {
        size_t length = std::min(size_t(text.size()), capacity - 1);
        // No UTF-8 sequence is cut in half: back off over continuation bytes.
        if (length < size_t(text.size())) {
            while (length > 0 && (uchar(text[qsizetype(length)]) & 0xC0) == 0x80) --length;
        }
        std::memcpy(target, text.constData(), length);
        target[length] = '\0';
    }

    std::array<char, 8> ours_{};
    std::array<char, 2048> theirs_{};
    std::array<char, 2048 + 16> ancestor_{};
};

// The commit `id`; none when it is not there.
Commit lookupCommitById(git_repository* repo, const git_oid* id) {
    git_commit* raw = nullptr;
    if (!id || git_commit_lookup(&raw, repo, id) < 0) {
        git_error_clear();
        return Commit();
    }
    return Commit(raw);
}

// What the step's checkout may remove goes into the guard's journal with it. A
// step's merge removes only paths that the replayed commit deletes or renames
// away from its parent, so its own change names them all: the whole difference
// between HEAD and its tree is far more where its tree is laid out otherwise (a
// commit of a project merged in below a folder).
void keepForStep(git_repository* repo, git_rebase* rebase, size_t index, LinkGuard& guard) {
    const git_rebase_operation* operation = git_rebase_operation_byindex(rebase, index);
    git_commit* raw = nullptr;
    if (!operation || git_commit_lookup(&raw, repo, &operation->id) < 0) {
        git_error_clear();
        return;
    }
    const Commit commit(raw);
    const Tree tree = treeOf(commit.get());
    Tree parentTree;
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* rawParent = nullptr;
        check(git_commit_parent(&rawParent, commit.get(), 0));
        const Commit parent(rawParent);
        parentTree = treeOf(parent.get());
    }
    git_diff* rawDiff = nullptr;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    check(git_diff_tree_to_tree(&rawDiff, repo, parentTree.get(), tree.get(), &options));
    const Diff change(rawDiff);
    std::vector<std::string> paths;
    for (size_t i = 0; i < git_diff_num_deltas(change.get()); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(change.get(), i);
        if (delta->old_file.path) paths.emplace_back(delta->old_file.path);
    }
    guard.mayRemove(paths);
}

// `guard` and `reading` watch the checkouts of the options `rebase` was opened
// with, `labels` the marker names those options point at.
RebaseResult drive(git_repository* repo, Rebase& rebase, const git_signature* committer, bool commitFirst,
                   LinkGuard& guard, ReadBeforeWriting& reading, StepLabels& labels) {
    const size_t total = git_rebase_operation_entrycount(rebase.get());
    // Each step in a write of its own: libgit2 reads the index (a copy it can
    // read, also of an index git wrote without its hash) while the lock is held.
    if (commitFirst) writingIndex(repo, [&] { commitStep(rebase.get(), committer); });
    guard.settle();  // the rebase stands as far as it has come
    for (;;) {
        const size_t current = git_rebase_operation_current(rebase.get());
        const size_t next = current == GIT_REBASE_NO_OPERATION ? 0 : current + 1;
        if (next >= total) break;
        labels.describe(repo, rebase.get(), next);
        // As git does, each step's index is written before the step is recorded
        // and HEAD moves on: a rebase ended between two steps leaves the index of
        // the last one, not that of before the rebase.
        git_oid merged{};
        const bool conflicted = writingIndex(repo, [&] {
            keepForStep(repo, rebase.get(), next, guard);
            git_checkout_options step = GIT_CHECKOUT_OPTIONS_INIT;
            labels.attach(step);
            const int rc =
                reading.finish(applyRebaseStep(repo, rebase, next, reading.watched(guard.watched(step)), merged));
            if (rc < 0) {
                const int code = rc;
                const git_error* e = git_error_last();
                const QString message = e && e->message ? QString::fromUtf8(e->message) : QString();
                const int klass = e ? e->klass : GIT_ERROR_NONE;
                forgetUnappliedStep(repo, next);
                guard.finish(code);
                throw LibGit2Exception(code, klass,
                                       message.isEmpty() ? QStringLiteral("libgit2 error %1").arg(code) : message);
            }
            const bool stopped = indexHasConflicts(repo);
            IndexWrite::commitNow(repo);
            return stopped;
        });
        if (conflicted) return RebaseResult{false, false, int(next) + 1, int(total)};
        writingIndex(repo, [&] { commitAppliedStep(repo, rebase.get(), committer, merged); });
        guard.settle();
    }
    writingIndex(repo, [&] { check(git_rebase_finish(rebase.get(), committer)); });
    return RebaseResult{true, false, int(total), int(total)};
}

// The commits a rebase replays in git's order: without --rebase-merges git lists
// them as `git rev-list --reverse --topo-order --no-merges upstream..branch`;
// libgit2 lists them by date, which differs where the branch merged commits
// dated in between its own.
std::vector<git_oid> commitsInGitsOrder(git_repository* repo, const git_oid* branch, const git_oid* upstream) {
    git_revwalk* raw = nullptr;
    check(git_revwalk_new(&raw, repo));
    const std::unique_ptr<git_revwalk, decltype(&git_revwalk_free)> walk(raw, git_revwalk_free);
    check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE));
    check(git_revwalk_push(walk.get(), branch));
    check(git_revwalk_hide(walk.get(), upstream));
    std::vector<git_oid> commits;
    git_oid id;
    int rc = 0;
    while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
        if (git_commit_parentcount(lookupCommit(repo, &id).get()) > 1) continue;
        commits.push_back(id);
    }
    if (rc != GIT_ITEROVER) check(rc);
    git_error_clear();
    return commits;
}

// Puts the steps of a rebase that has applied none yet into git's order, in the
// list on disk that git_rebase_open reads; answers whether it changed.
bool putStepsInGitsOrder(git_repository* repo, git_rebase* rebase, const git_oid* branch, const git_oid* upstream) {
    const std::vector<git_oid> ordered = commitsInGitsOrder(repo, branch, upstream);
    const size_t total = git_rebase_operation_entrycount(rebase);
    if (ordered.size() != total) return false;
    bool same = true;
    for (size_t i = 0; i < total && same; ++i) {
        same = git_oid_equal(&git_rebase_operation_byindex(rebase, i)->id, &ordered[i]);
    }
    if (same) return false;
    for (size_t i = 0; i < total; ++i) {
        QFile file(gitFile(repo, QStringLiteral("rebase-merge/cmt.%1").arg(i + 1)));
        const QByteArray line = oidToString(&ordered[i]).toLatin1() + '\n';
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size()) {
            throw std::runtime_error(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
        }
    }
    return true;
}

// `action`: the command its reflog entries name; `ontoLabel`: what they say the
// start checked out, by default the branch as a user names it ("main",
// "origin/main").
RebaseResult rebaseOnto(git_repository* repo, const QString& ontoFullRefName, const QString& email,
                        const QString& name, const std::string& action = "rebase",
                        const std::optional<std::string>& ontoLabel = std::nullopt) {
    Reference head = requireRewritableBranch(repo);
    requireTrackedClean(repo);
    Reference onto = requireBranchRef(repo, ontoFullRefName);
    const Commit headTip = headCommit(repo);
    const git_oid* ontoId = git_reference_target(onto.get());
    git_oid base;
    const int rc = git_merge_base(&base, repo, git_commit_id(headTip.get()), ontoId);
    if (rc == 0 && git_oid_equal(&base, ontoId)) return RebaseResult{true, true, 0, 0};
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
    } else {
        check(rc);
    }
    // Checked before the rebase starts, so that a refused identity leaves none.
    const Signature committer = signatureOf(name, email);

    git_annotated_commit* rawBranch = nullptr;
    check(git_annotated_commit_from_ref(&rawBranch, repo, head.get()));
    AnnotatedCommit branch(rawBranch);
    git_annotated_commit* rawUpstream = nullptr;
    check(git_annotated_commit_from_ref(&rawUpstream, repo, onto.get()));
    AnnotatedCommit upstream(rawUpstream);
    git_rebase_options options = GIT_REBASE_OPTIONS_INIT;
    LinkGuard guard(repo);
    ReadBeforeWriting reading(repo);
    options.checkout_options = reading.watched(guard.watched(options.checkout_options));
    StepLabels labels;
    labels.attach(options.checkout_options);
    const Commit ontoTip = lookupCommitById(repo, ontoId);
    git_tree* rawTree = nullptr;
    check(git_commit_tree(&rawTree, ontoTip.get()));
    const Tree ontoTree(rawTree);
    guard.mayRemoveAgainst(ontoTree.get());
    // The move to the new base writes only what differs from the branch's tree
    // (the index holds that tree: nothing tracked is changed).
    ChangedPaths changed(repo, treeOf(headTip.get()).get(), ontoTree.get());
    git_rebase_options starting = options;
    starting.checkout_options = changed.limit(options.checkout_options);
    // The rebase's folder goes with the files when its first checkout is ended by
    // a signal (a failure takes it away on libgit2's side).
    const std::filesystem::path folder = std::filesystem::u8path(git_repository_path(repo)) / "rebase-merge";
    ExitCleanup folderOnExit;
    if (lookAt(folder).type == std::filesystem::file_type::not_found) {
        folderOnExit = ExitCleanup(ExitCleanup::Kind::folder, folder.string());
    }
    RebaseReflogWords words(repo, git_reference_name(head.get()), action,
                            ontoLabel.value_or(ontoFullRefName.section(u'/', 2).toStdString()));
    git_rebase* rawRebase = nullptr;
    const int started = git_rebase_init(&rawRebase, repo, branch.get(), upstream.get(), nullptr, &starting);
    check(guard.finish(reading.finish(started)));
    folderOnExit.release();
    guard.settle();
    Rebase rebase(rawRebase);
    if (putStepsInGitsOrder(repo, rebase.get(), git_annotated_commit_id(branch.get()),
                            git_annotated_commit_id(upstream.get()))) {
        rebase.reset();
        check(git_rebase_open(&rawRebase, repo, &options));
        rebase.reset(rawRebase);
    }
    // The checkout of the new base is in the index before the first step.
    IndexWrite::commitNow(repo);
    const RebaseResult result = drive(repo, rebase, committer.get(), false, guard, reading, labels);
    words.apply();
    return result;
}

GitOperationException foreignRebase() {
    return GitOperationException(
        QStringLiteral("Dieser Rebase wurde mit einem anderen Programm begonnen und lässt sich hier nicht "
                       "fortsetzen. Bitte dort fortsetzen oder abbrechen."),
        GitErrorKind::foreignRebase);
}

// The running rebase when it is one that libgit2 can drive; none when another
// program (the git program's sequencer, or `git am`) started it. Its checkouts go
// through `guard` (and `reading`, where given), forced ones (an abort) when `force`.
std::optional<Rebase> openOwnRebase(git_repository* repo, LinkGuard& guard, bool force = false,
                                    StepLabels* labels = nullptr, ReadBeforeWriting* reading = nullptr) {
    git_rebase_options options = GIT_REBASE_OPTIONS_INIT;
    options.checkout_options = guard.watched(options.checkout_options, force);
    if (reading) options.checkout_options = reading->watched(options.checkout_options);
    if (labels) labels->attach(options.checkout_options);
    git_rebase* raw = nullptr;
    if (git_rebase_open(&raw, repo, &options) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return Rebase(raw);
}

RebaseResult continueRebase(git_repository* repo, const QString& email, const QString& name) {
    if (!isRebaseInProgress(repo)) throw noRebaseRunning();
    LinkGuard guard(repo);
    ReadBeforeWriting reading(repo);
    StepLabels labels;
    std::optional<Rebase> rebase = openOwnRebase(repo, guard, false, &labels, &reading);
    if (!rebase) throw foreignRebase();
    const Index index = repositoryIndex(repo);
    requireNoConflicts(index.get());
    const Signature committer = signatureOf(name, email);
    // A continue is a command of its own in git's reflogs, also after a pull.
    RebaseReflogWords words(repo, rebasingBranch(repo).value_or(QString()).toStdString());
    const RebaseResult result = drive(repo, *rebase, committer.get(), true, guard, reading, labels);
    words.apply();
    return result;
}

std::optional<git_oid> oidInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray hex = file.readAll().trimmed();
    git_oid oid;
    if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&oid, hex.constData(), GIT_OID_HEXSZ) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return oid;
}

// The changes the git program stashed when the rebase began (rebase.autoStash)
// go into the stash list and are applied again, as git does; when they do not
// apply they stay there.
void restoreAutostash(git_repository* repo, const git_oid& stash) {
    check(git_reference_ensure_log(repo, "refs/stash"));
    git_reference* raw = nullptr;
    check(git_reference_create(&raw, repo, "refs/stash", &stash, 1, "autostash"));
    Reference ref(raw);
    try {
        applyStashMerge(repo, 0, stash, true);
    } catch (const std::exception&) {
        // What does not apply, or was stopped on the way, stays in the list: the
        // rebase has ended all the same.
        git_error_clear();
    }
}

// Ends a rebase that another program started the way `git rebase --abort` does:
// the branch (or a detached HEAD) back at the commit the rebase began from, index
// and tracked files as they were there, the folder gone.
void abortForeignRebase(git_repository* repo) {
    const QString folder = rebaseFolder(repo);
    const auto origHead = oidInFile(folder + QStringLiteral("/orig-head"));
    if (!origHead) throw foreignRebase();  // nothing says where it began
    const auto autostash = oidInFile(folder + QStringLiteral("/autostash"));
    git_object* rawOrig = nullptr;
    check(git_object_lookup(&rawOrig, repo, &*origHead, GIT_OBJECT_COMMIT));
    Object orig(rawOrig);
    const auto branch = rebasingBranch(repo);
    // HEAD and the branch move before the files are written: all go back together
    // when the writing is stopped.
    CheckoutJournal whole(repo);
    whole.keepRef(repo, "HEAD");
    if (branch) whole.keepRef(repo, branch->toStdString());
    if (branch) {
        const QByteArray name = branch->toUtf8();
        const QByteArray message = "rebase (abort): returning to " + name;
        git_reference* rawBranch = nullptr;
        check(git_reference_create(&rawBranch, repo, name.constData(), &*origHead, 1, message.constData()));
        Reference moved(rawBranch);
        check(git_repository_set_head(repo, name.constData()));
    } else {
        check(git_repository_set_head_detached(repo, &*origHead));
    }
    check(guardedReset(repo, orig.get(), GIT_RESET_HARD));
    QDir(folder).removeRecursively();
    if (autostash) restoreAutostash(repo, *autostash);
}

void abortRebase(git_repository* repo) {
    if (!isRebaseInProgress(repo)) throw noRebaseRunning();
    LinkGuard guard(repo);
    if (std::optional<Rebase> rebase = openOwnRebase(repo, guard, true)) {
        if (const Commit orig = lookupCommitById(repo, git_rebase_orig_head_id(rebase->get()))) {
            git_tree* rawTree = nullptr;
            check(git_commit_tree(&rawTree, orig.get()));
            const Tree origTree(rawTree);
            guard.mayRemoveAgainst(origTree.get());
        }
        RebaseReflogWords words(repo, rebasingBranch(repo).value_or(QString()).toStdString());
        check(guard.finish(git_rebase_abort(rebase->get())));
        words.apply();
        return;
    }
    abortForeignRebase(repo);
}

struct Range {
    Reference branch;
    Commit base;
    std::vector<Commit> commits;  // oldest first
};

Range rangeAbove(git_repository* repo, const QString& baseId) {
    Range range;
    range.branch = requireRewritableBranch(repo);
    const git_oid baseOid = oidFromString(baseId);
    range.base = lookupCommit(repo, &baseOid);
    Commit commit = headCommit(repo);
    while (!git_oid_equal(git_commit_id(commit.get()), &baseOid)) {
        const unsigned parents = git_commit_parentcount(commit.get());
        if (parents > 1) {
            throw GitOperationException(QStringLiteral("Ein Merge-Commit lässt sich nicht übernehmen."),
                                        GitErrorKind::mergeCommitNotSupported);
        }
        if (parents == 0) throw invalidPlan();
        git_commit* parent = nullptr;
        check(git_commit_parent(&parent, commit.get(), 0));
        range.commits.push_back(std::move(commit));
        commit = Commit(parent);
    }
    std::reverse(range.commits.begin(), range.commits.end());
    return range;
}

CommitNode nodeOf(const git_commit* commit) {
    CommitNode node;
    node.id = oidToString(git_commit_id(commit));
    node.summary = fromUtf8(git_commit_summary(const_cast<git_commit*>(commit)));
    node.message = fromUtf8(git_commit_message(commit)).trimmed();
    const git_signature* author = git_commit_author(commit);
    node.authorName = fromUtf8(author->name);
    node.date = toLocalDateTime(author->when);
    for (unsigned i = 0; i < git_commit_parentcount(commit); ++i) {
        node.parents.append(oidToString(git_commit_parent_id(commit, i)));
    }
    return node;
}

QList<CommitNode> readRebaseRange(git_repository* repo, const QString& baseId) {
    const Range range = rangeAbove(repo, baseId);
    QList<CommitNode> nodes;
    for (const auto& commit : range.commits) nodes.append(nodeOf(commit.get()));
    return nodes;
}

// One commit of the plan after the replay, before it is written.
struct Planned {
    Signature author;
    QString message;  // without the final line end
    git_oid tree;
    // The original commit, kept as it is: it is picked unchanged onto its own parent.
    std::optional<git_oid> kept;
};

Signature copyOf(const git_signature* signature) {
    git_signature* raw = nullptr;
    check(git_signature_dup(&raw, signature));
    return Signature(raw);
}

void deleteTemporaryRef(git_repository* repo) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, kTemporaryRef) == 0) {
        Reference ref(raw);
        git_reference_delete(ref.get());
    }
    git_error_clear();
}

QString interactiveRebase(git_repository* repo, const QString& baseId, const QList<RebaseStep>& plan,
                          const QString& email, const QString& name) {
    Range range = rangeAbove(repo, baseId);
    requireTrackedClean(repo);

    QHash<QString, const git_commit*> inRange;
    for (const auto& commit : range.commits) inRange.insert(oidToString(git_commit_id(commit.get())), commit.get());
    QSet<QString> seen;
    if (qsizetype(range.commits.size()) != plan.size()) throw invalidPlan();
    for (const auto& step : plan) {
        const QString id = step.commitId.toLower();
        if (!inRange.contains(id) || seen.contains(id)) throw invalidPlan();
        seen.insert(id);
    }
    QList<RebaseStep> kept;
    for (const auto& step : plan) {
        if (step.action != RebaseAction::drop) kept.append(step);
    }
    if (!kept.isEmpty() &&
        (kept.front().action == RebaseAction::squash || kept.front().action == RebaseAction::fixup)) {
        throw nothingToCombineWith();
    }
    const Signature committer = signatureOf(name, email);

    // Replay in memory; the repository only gains unreachable trees until every
    // step has succeeded.
    git_oid currentTree = *git_commit_tree_id(range.base.get());
    std::vector<Planned> planned;
    // As git does, the plan's unchanged start stays: while each pick names the
    // commit whose parent is the tip so far, that commit is taken as it is.
    std::optional<git_oid> keptTip = *git_commit_id(range.base.get());
    for (const auto& step : kept) {
        const git_commit* commit = inRange.value(step.commitId.toLower());
        if (keptTip && step.action == RebaseAction::pick && git_oid_equal(git_commit_parent_id(commit, 0), &*keptTip)) {
            keptTip = *git_commit_id(commit);
            currentTree = *git_commit_tree_id(commit);
            planned.push_back(Planned{copyOf(git_commit_author(commit)), QString(), currentTree, keptTip});
            continue;
        }
        keptTip.reset();
        git_commit* rawParent = nullptr;
        check(git_commit_parent(&rawParent, commit, 0));
        const Commit parent(rawParent);
        const Tree ancestor = treeOf(parent.get());
        git_tree* rawOurs = nullptr;
        check(git_tree_lookup(&rawOurs, repo, &currentTree));
        const Tree ours(rawOurs);
        const Tree theirs = treeOf(commit);
        const TreeMerge merged = mergeTrees(repo, ancestor.get(), ours.get(), theirs.get(), {"", "HEAD", ""});
        if (!merged.clean) throw applyConflictError(git_commit_id(commit));
        const git_oid newTree = merged.tree;
        const QString message = fromUtf8(git_commit_message(commit)).trimmed();

        if (step.action == RebaseAction::squash || step.action == RebaseAction::fixup) {
            if (planned.empty()) throw nothingToCombineWith();
            Planned& last = planned.back();
            last.tree = newTree;
            if (last.kept) last.message = fromUtf8(git_commit_message(inRange.value(oidToString(&*last.kept)))).trimmed();
            last.kept.reset();
            if (step.action == RebaseAction::squash) last.message += QStringLiteral("\n\n") + message;
        } else if (!git_oid_equal(&newTree, &currentTree)) {
            const QString text = step.action == RebaseAction::reword ? step.message.value_or(QString()).trimmed()
                                                                      : message;
            if (text.isEmpty()) {
                throw GitOperationException(QStringLiteral("Die Commit-Nachricht ist leer."),
                                            GitErrorKind::emptyMessage);
            }
            planned.push_back(Planned{copyOf(git_commit_author(commit)), text, newTree});
        }
        currentTree = newTree;
    }

    // The final reset must not overwrite untracked files: refuse now, while
    // nothing has changed.
    const Commit oldTip = headCommit(repo);
    {
        const Tree from = treeOf(oldTip.get());
        git_tree* rawTo = nullptr;
        check(git_tree_lookup(&rawTo, repo, planned.empty() ? git_commit_tree_id(range.base.get()) : &planned.back().tree));
        const Tree to(rawTo);
        requireNoUntrackedInTheWay(repo, from.get(), to.get());
    }

    // Write the commits under a temporary reference that always names the newest.
    const QString branchName = fromUtf8(git_reference_name(range.branch.get()));
    const git_oid oldTipId = *git_commit_id(oldTip.get());
    deleteTemporaryRef(repo);
    git_oid tip = *git_commit_id(range.base.get());
    try {
        for (const auto& commit : planned) {
            if (commit.kept) {
                tip = *commit.kept;
                continue;
            }
            const Commit parent = lookupCommit(repo, &tip);
            git_tree* rawTree = nullptr;
            check(git_tree_lookup(&rawTree, repo, &commit.tree));
            const Tree tree(rawTree);
            const QByteArray message = commit.message.toUtf8() + '\n';
            const git_commit* parents[] = {parent.get()};
            check(git_commit_create(&tip, repo, kTemporaryRef, commit.author.get(), committer.get(), nullptr,
                                    message.constData(), tree.get(), 1, parents));
        }
    } catch (...) {
        deleteTemporaryRef(repo);
        throw;
    }
    deleteTemporaryRef(repo);

    // The branch moves before the files are written: both go back together when
    // the writing is stopped.
    CheckoutJournal whole(repo);
    whole.keepFile(std::filesystem::u8path(git_repository_path(repo)) / "ORIG_HEAD");
    whole.keepRef(repo, "HEAD");
    git_reference* rawOrig = nullptr;
    check(git_reference_create(&rawOrig, repo, "ORIG_HEAD", &oldTipId, 1, nullptr));
    Reference orig(rawOrig);

    git_reference* rawBranch = nullptr;
    check(git_reference_lookup(&rawBranch, repo, branchName.toUtf8().constData()));
    Reference branch(rawBranch);
    const QByteArray reflog = QStringLiteral("rebase (interactive): %1 Commits").arg(planned.size()).toUtf8();
    if (git_oid_equal(&tip, &oldTipId)) {
        // Every commit was kept: the branch stays, and libgit2 logs no move that
        // is none; the rebase is logged all the same.
        for (const QByteArray& name : {branchName.toUtf8(), QByteArray("HEAD")}) {
            git_reflog* rawLog = nullptr;
            check(git_reflog_read(&rawLog, repo, name.constData()));
            const std::unique_ptr<git_reflog, decltype(&git_reflog_free)> log(rawLog, git_reflog_free);
            check(git_reflog_append(log.get(), &tip, committer.get(), reflog.constData()));
            check(git_reflog_write(log.get()));
        }
    } else {
        git_reference* rawMoved = nullptr;
        check(git_reference_set_target(&rawMoved, branch.get(), &tip, reflog.constData()));
        Reference moved(rawMoved);
    }

    git_object* rawTip = nullptr;
    check(git_object_lookup(&rawTip, repo, &tip, GIT_OBJECT_COMMIT));
    const Object newTip(rawTip);
    check(guardedReset(repo, newTip.get(), GIT_RESET_HARD));
    return shortIdOf(tip);
}

}  // namespace

bool startRebase(git_repository* repo, const QString& ontoFullRefName, const QString& email, const QString& name,
                 const char* action, const std::optional<std::string>& ontoLabel) {
    return rebaseOnto(repo, ontoFullRefName, email, name, action, ontoLabel).completed;
}

}  // namespace zorvik::git

namespace zorvik {

using namespace zorvik::git;

QFuture<RebaseResult> Libgit2GitService::rebase(const QString& path, const QString& ontoFullRefName,
                                                const QString& email, const QString& name) const {
    return onIndexWrite(path, [ontoFullRefName, email, name](git_repository* repo) {
        return rebaseOnto(repo, ontoFullRefName, email, name);
    });
}

QFuture<RebaseResult> Libgit2GitService::rebaseContinue(const QString& path, const QString& email,
                                                        const QString& name) const {
    return onIndexWrite(path, [email, name](git_repository* repo) { return continueRebase(repo, email, name); });
}

QFuture<void> Libgit2GitService::rebaseAbort(const QString& path) const {
    return onIndexWrite(path, [](git_repository* repo) { abortRebase(repo); });
}

QFuture<QList<CommitNode>> Libgit2GitService::rebaseRange(const QString& path, const QString& baseCommitId) const {
    return onRepo(path, [baseCommitId](git_repository* repo) { return readRebaseRange(repo, baseCommitId); });
}

QFuture<QString> Libgit2GitService::rebaseInteractive(const QString& path, const QString& baseCommitId,
                                                      const QList<RebaseStep>& plan, const QString& email,
                                                      const QString& name) const {
    return onIndexWrite(path, [baseCommitId, plan, email, name](git_repository* repo) {
        return interactiveRebase(repo, baseCommitId, plan, email, name);
    });
}

}  // namespace zorvik
