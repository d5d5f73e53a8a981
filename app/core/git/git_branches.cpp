/*
 * Branch and tag operations on a libgit2 repository, plus shared routines that other git code
 * uses: resolving abbreviated commit ids, reading HEAD, checking out a ref, the idle checks and
 * ancestry tests. Each public service method passes a lambda to onRepo, onRepoWrite or
 * onIndexWrite, and the lambda calls one routine from the anonymous namespace. A switch that
 * changes files takes the index lock (IndexWrite) first. It then opens a CheckoutJournal that
 * keeps HEAD or the new branch ref, so a stopped switch rolls files and refs back together. HEAD
 * is set only after the index is committed.
 */
#include "core/git/branch_name_problem.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/upstream_table.h"
#include "core/git/write_lane.h"
#include "core/git/worktree/checkout_journal.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zorvik {

namespace git {

// ---- Shared routines ----------------------------------------------------------

git_oid resolveCommitId(git_repository* repo, const QString& id) {
    // Both lower and upper case hex digits count, so "A1B2" passes as well as "a1b2".
    const bool hex = std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    // Accepts 4 to GIT_OID_HEXSZ hex characters: "a1b2" passes, while "a1b" or "HEAD" throws
    // std::invalid_argument rather than a GitOperationException.
    if (!hex || id.size() < 4 || id.size() > GIT_OID_HEXSZ) {
        throw std::invalid_argument(
            QStringLiteral("Keine Commit-ID: „%1“").arg(id).toStdString());
    }
    const QByteArray bytes = id.toLatin1();
    git_oid prefix;
    // The length limits parsing to the given digits, so the remaining bytes of prefix mean nothing
    // past them.
    check(git_oid_fromstrn(&prefix, bytes.constData(), size_t(bytes.size())));
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    Odb odb(rawOdb);
    git_oid full;
    // Expands the abbreviation to a full id. A prefix that matches no object, or several, makes
    // the call fail, and check receives that result. The object need not be a commit: callers then
    // look it up as a commit, which rejects other types.
    check(git_odb_exists_prefix(&full, odb.get(), &prefix, size_t(bytes.size())));
    return full;
}

Commit headCommit(git_repository* repo) {
    git_object* raw = nullptr;
    // Peeling through "^{commit}" also follows an annotated tag. An unborn HEAD makes the parse
    // fail, so callers test for that first where they need their own error.
    check(git_revparse_single(&raw, repo, "HEAD^{commit}"));
    return Commit(reinterpret_cast<git_commit*>(raw));
}

void checkoutRef(git_repository* repo, const QString& branchName, const QString& fullRefName) {
    const QByteArray ref = fullRefName.toUtf8();
    git_object* rawTarget = nullptr;
    check(git_revparse_single(&rawTarget, repo, (ref + "^{commit}").constData()));
    Object target(rawTarget);
    Commit head = headCommit(repo);
    // The index lock is taken before any file is touched, so a lock held elsewhere stops the
    // switch while nothing has changed yet.
    IndexWrite write(repo);
    // Files and HEAD move under one journal: stopped before HEAD moves, the files
    // go back.
    CheckoutJournal whole(repo);
    // HEAD is recorded before the checkout writes files, so a stop restores both.
    whole.keepRef(repo, "HEAD");
    if (const int rc = checkoutChangedPaths(repo, head.get(), reinterpret_cast<const git_commit*>(target.get())); rc < 0) {
        // Only a conflict is a local change in the way: a driver that failed, or a
        // file that cannot be written, is reported as what it is.
        const git_error* e = git_error_last();
        // A filter driver's failure gets its own report before the return code is looked at.
        throwDriverFailure(e ? e->klass : GIT_ERROR_NONE, lastErrorMessage());
        // Every failure other than a conflict goes to check unchanged; only GIT_ECONFLICT becomes
        // checkoutBlocked.
        if (rc != GIT_ECONFLICT) check(rc);
        QString text = lastErrorMessage();
        // Falls back to a fixed text when libgit2 left no message, so the report's second field is
        // never empty.
        if (text.isEmpty()) text = QStringLiteral("checkout failed");
        throw GitOperationException(
            QStringLiteral("Der Wechsel auf „%1“ ist nicht möglich, weil lokale Änderungen im Weg "
                           "stehen. Bitte zuerst committen oder verwerfen. (%2)")
                .arg(branchName, text),
            GitErrorKind::checkoutBlocked, {branchName, text});
    }
    // The index in place before HEAD moves, as git writes them.
    IndexWrite::commitNow(repo);
    // HEAD moves last, so any earlier failure leaves HEAD on the old branch.
    check(git_repository_set_head(repo, ref.constData()));
}

void requireIdle(git_repository* repo) {
    // Unborn HEAD is checked first, then a running rebase, then a merge; the first of these that
    // holds decides the error.
    if (git_repository_head_unborn(repo) == 1) {
        throw GitOperationException(
            QStringLiteral("Es gibt noch keinen Commit, also auch keine Branches."),
            GitErrorKind::noCommits);
    }
    requireNoRebase(repo);
    if (isMergeInProgress(repo)) {
        throw GitOperationException(
            QStringLiteral("Ein Merge läuft. Bitte zuerst abschließen oder abbrechen, bevor du den "
                           "Branch wechselst."),
            GitErrorKind::mergeRunning);
    }
}

std::optional<Reference> findBranch(git_repository* repo, const QString& name, git_branch_t type) {
    git_reference* raw = nullptr;
    // Any lookup failure, not only a missing branch, gives nullopt, and the libgit2 error is left
    // as it is.
    if (git_branch_lookup(&raw, repo, name.toUtf8().constData(), type) < 0) return std::nullopt;
    return Reference(raw);
}

bool isAncestor(git_repository* repo, const git_oid& a, const git_oid& b) {
    // A commit counts as its own ancestor. Otherwise a is an ancestor of b when their merge base
    // is a. Unrelated histories make git_merge_base fail and give false.
    if (git_oid_equal(&a, &b)) return true;
    git_oid base;
    if (git_merge_base(&base, repo, &a, &b) < 0) return false;
    return git_oid_equal(&base, &a);
}

namespace {

// ---- Branch engine ---------------------------------------------------------------

bool lowerNameLess(const BranchInfo& a, const BranchInfo& b) {
    // Compares lowercased names, so "alpha" sorts before "Beta".
    return a.name.toLower() < b.name.toLower();
}

// One local branch; a missing or unreadable upstream only leaves the upstream out.
BranchInfo localInfo(git_repository* repo, UpstreamTable& upstreams, git_reference* branch, bool isHead) {
    BranchInfo info;
    const char* name = nullptr;
    check(git_branch_name(&name, branch));
    info.name = fromUtf8(name);
    info.isHead = isHead;
    const QByteArray upstreamName = upstreams.upstreamName(QByteArray(name));
    // The upstream is set only when lookup, both peels and the count succeed, so ahead and behind
    // keep their defaults whenever upstream is missing. A branch two commits past its upstream,
    // which has one commit of its own, gives ahead 2 and behind 1.
    if (upstreamName.isEmpty()) return info;
    git_reference* rawUpstream = nullptr;
    if (git_reference_lookup(&rawUpstream, repo, upstreamName.constData()) < 0) return info;
    Reference upstream(rawUpstream);
    git_object* rawTip = nullptr;
    git_object* rawUpstreamTip = nullptr;
    if (git_reference_peel(&rawTip, branch, GIT_OBJECT_COMMIT) < 0) return info;
    Object tip(rawTip);
    if (git_reference_peel(&rawUpstreamTip, upstream.get(), GIT_OBJECT_COMMIT) < 0) return info;
    Object upstreamTip(rawUpstreamTip);
    size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, git_object_id(tip.get()),
                               git_object_id(upstreamTip.get())) < 0) {
        return info;
    }
    info.upstream = fromUtf8(git_reference_shorthand(upstream.get()));
    info.ahead = int(ahead);
    info.behind = int(behind);
    return info;
}

template <typename Visit>
void forEachBranch(git_repository* repo, git_branch_t type, Visit&& visit) {
    git_branch_iterator* rawIt = nullptr;
    check(git_branch_iterator_new(&rawIt, repo, type));
    // The iterator is wrapped so it is released when the loop ends, whether by GIT_ITEROVER or by
    // an exception from check or visit.
    BranchIterator it(rawIt);
    for (;;) {
        git_reference* raw = nullptr;
        git_branch_t found;
        const int rc = git_branch_next(&raw, &found, it.get());
        if (rc == GIT_ITEROVER) break;
        check(rc);
        // ref goes out of scope after each visit, so visit must copy what it needs rather than
        // keep the pointer.
        Reference ref(raw);
        visit(ref.get());
    }
}

BranchList listBranches(git_repository* repo) {
    BranchList result;
    requireHeadObject(repo);
    // An unborn HEAD gives an empty list with no current branch.
    if (git_repository_head_unborn(repo) == 1) return result;
    // With a detached HEAD, current stays unset, so no local entry is marked isHead.
    if (git_repository_head_detached(repo) != 1) {
        git_reference* rawHead = nullptr;
        check(git_repository_head(&rawHead, repo));
        Reference head(rawHead);
        result.current = fromUtf8(git_reference_shorthand(head.get()));
    }
    QSet<QString> localNames;
    UpstreamTable upstreams(repo);
    forEachBranch(repo, GIT_BRANCH_LOCAL, [&](git_reference* ref) {
        const char* name = nullptr;
        check(git_branch_name(&name, ref));
        const QString branchName = fromUtf8(name);
        result.local.append(localInfo(repo, upstreams, ref, result.current && *result.current == branchName));
        localNames.insert(branchName);
    });
    std::stable_sort(result.local.begin(), result.local.end(),
                     [](const BranchInfo& a, const BranchInfo& b) {
                         // The checked-out branch comes first, then names without regard to case.
                         // The stable sort keeps iteration order for names that lowercase alike.
                         if (a.isHead != b.isHead) return a.isHead;
                         return lowerNameLess(a, b);
                     });
    forEachBranch(repo, GIT_BRANCH_REMOTE, [&](git_reference* ref) {
        const char* name = nullptr;
        // Unlike the local pass, an unreadable remote name skips the entry instead of failing the
        // listing.
        if (git_branch_name(&name, ref) < 0) return;
        BranchInfo info;
        info.name = fromUtf8(name);
        info.isRemote = true;
        // The symbolic remote HEAD (such as "origin/HEAD") is not a branch to show.
        if (info.name.endsWith(QStringLiteral("/HEAD"))) return;
        // A remote whose shortName equals a local branch's name is hidden, since the local branch
        // already stands for it.
        if (localNames.contains(info.shortName())) return;
        result.remote.append(info);
    });
    std::stable_sort(result.remote.begin(), result.remote.end(), lowerNameLess);
    return result;
}

void requireFreeName(git_repository* repo, const QString& name) {
    const auto problem = branchNameProblem(name);
    int valid = 0;
    // libgit2's own validity test runs only when the app's rule found no problem, so valid stays 0
    // only in the path that throws anyway.
    if (!problem) check(git_branch_name_is_valid(&valid, name.toUtf8().constData()));
    if (problem || !valid) {
        QString message = QStringLiteral("„%1“ ist kein gültiger Branch-Name.").arg(name);
        if (problem) message += u' ' + *problem + u'.';
        throw GitOperationException(message, GitErrorKind::invalidBranchName,
                                    {name, problem.value_or(QString())});
    }
    // Only local branches clash; a remote branch of the same name is allowed.
    if (findBranch(repo, name, GIT_BRANCH_LOCAL)) {
        throw GitOperationException(QStringLiteral("Den Branch „%1“ gibt es schon.").arg(name),
                                    GitErrorKind::branchExists, {name});
    }
}

GitOperationException branchMissing(const QString& name) {
    return GitOperationException(QStringLiteral("Den Branch „%1“ gibt es nicht.").arg(name),
                                 GitErrorKind::branchMissing, {name});
}

QString localRefName(const QString& name) {
    // "feature" becomes "refs/heads/feature".
    return QStringLiteral("refs/heads/") + name;
}

// Checks out the branch just created; when that fails the branch goes again, so
// a refused switch leaves no trace.
void checkoutNewBranch(git_repository* repo, Reference& branch, const QString& name,
                       const std::function<void()>& before = {}) {
    try {
        // before runs inside the try, so its failure also deletes the new branch.
        if (before) before();
        checkoutRef(repo, name, localRefName(name));
    } catch (...) {
        // catch(...) also covers cancellation: any way out of the switch removes the branch.
        git_branch_delete(branch.get());
        throw;
    }
}

void createAndSwitch(git_repository* repo, const QString& name,
                     const std::optional<QString>& commitId = std::nullopt) {
    requireIdle(repo);
    requireFreeName(repo, name);
    Commit head = headCommit(repo);
    Commit target;
    // A commitId equal to HEAD's full id skips resolving. An abbreviation of HEAD is resolved, and
    // the equal-id checks below still treat it as HEAD.
    if (commitId && *commitId != oidToString(git_commit_id(head.get()))) {
        const git_oid oid = resolveCommitId(repo, *commitId);
        git_commit* raw = nullptr;
        check(git_commit_lookup(&raw, repo, &oid));
        target.reset(raw);
    }
    git_commit* branchCommit = target ? target.get() : head.get();
    // Another commit is checked out: the index's lock first, so that a lock held
    // elsewhere leaves not even the branch behind.
    std::optional<IndexWrite> write;
    // The lock is needed only when files will change, that is, when the branch points somewhere
    // other than HEAD.
    if (!git_oid_equal(git_commit_id(branchCommit), git_commit_id(head.get()))) write.emplace(repo);
    // The new branch goes with the files when the switch to it is stopped.
    CheckoutJournal whole(repo);
    // The ref is recorded before it exists, so a stopped switch removes the branch again.
    whole.keepRef(repo, localRefName(name).toStdString());
    git_reference* rawBranch = nullptr;
    // force is 0: creating a branch that already exists fails, though requireFreeName has ruled
    // that out.
    check(git_branch_create(&rawBranch, repo, name.toUtf8().constData(), branchCommit, 0));
    Reference branch(rawBranch);
    if (git_oid_equal(git_commit_id(branchCommit), git_commit_id(head.get()))) {
        // Same commit: moving HEAD is all it takes, and local changes stay as they are.
        check(git_repository_set_head(repo, localRefName(name).toUtf8().constData()));
        return;
    }
    checkoutNewBranch(repo, branch, name);
    // Reached only when the commits differ, which is exactly when write was emplaced.
    write->commit();
}

void switchToBranch(git_repository* repo, const QString& name) {
    requireIdle(repo);
    if (auto local = findBranch(repo, name, GIT_BRANCH_LOCAL)) {
        // Switching to the branch already checked out changes nothing.
        if (git_branch_is_head(local->get()) == 1) return;
        checkoutRef(repo, name, localRefName(name));
        return;
    }
    auto remote = findBranch(repo, name, GIT_BRANCH_REMOTE);
    if (!remote) throw branchMissing(name);
    const qsizetype slash = name.indexOf(u'/');
    // Drops the text up to the first slash: "origin/team/x" gives local "team/x", and a name
    // without a slash stays as it is.
    const QString localName = slash < 0 ? name : name.mid(slash + 1);
    // An existing local branch of that name is refused, not switched to, so the remote branch
    // never overwrites it.
    if (findBranch(repo, localName, GIT_BRANCH_LOCAL)) {
        throw GitOperationException(
            QStringLiteral("Es gibt schon einen lokalen Branch „%1“. Bitte auf den wechseln.")
                .arg(localName),
            GitErrorKind::localBranchExists, {localName});
    }
    git_object* rawTip = nullptr;
    check(git_reference_peel(&rawTip, remote->get(), GIT_OBJECT_COMMIT));
    Object tip(rawTip);
    git_reference* rawBranch = nullptr;
    check(git_branch_create(&rawBranch, repo, localName.toUtf8().constData(),
                            reinterpret_cast<git_commit*>(tip.get()), 0));
    Reference branch(rawBranch);
    checkoutNewBranch(repo, branch, localName, [&] {
        // The upstream is set inside before, so a failure here also removes the new local branch.
        check(git_branch_set_upstream(branch.get(), name.toUtf8().constData()));
    });
}

void renameLocalBranch(git_repository* repo, const QString& oldName, const QString& newName) {
    // Only a rebase is refused; renaming works during a merge and on an unborn HEAD's repository
    // as long as the branch exists.
    requireNoRebase(repo);
    auto branch = findBranch(repo, oldName, GIT_BRANCH_LOCAL);
    if (!branch) throw branchMissing(oldName);
    requireFreeName(repo, newName);
    git_reference* rawMoved = nullptr;
    check(git_branch_move(&rawMoved, branch->get(), newName.toUtf8().constData(), 0));
    // moved is held only so the returned reference is released.
    Reference moved(rawMoved);
}

// Whether the tip is contained in the branch's upstream as of the last fetch.
bool isPushed(git_repository* repo, git_reference* branch, const git_oid& tip) {
    const Reference upstream = branchUpstream(repo, branch);
    // No upstream, or one that cannot be peeled to a commit, counts as not pushed.
    if (!upstream) return false;
    git_object* rawUpstreamTip = nullptr;
    if (git_reference_peel(&rawUpstreamTip, upstream.get(), GIT_OBJECT_COMMIT) < 0) return false;
    Object upstreamTip(rawUpstreamTip);
    return isAncestor(repo, tip, *git_object_id(upstreamTip.get()));
}

void deleteLocalBranch(git_repository* repo, const QString& name) {
    auto branch = findBranch(repo, name, GIT_BRANCH_LOCAL);
    if (!branch) throw branchMissing(name);
    // A branch that a running rebase will move counts as checked out, as for git.
    if (git_branch_is_head(branch->get()) == 1 ||
        rebasingBranch(repo) == fromUtf8(git_reference_name(branch->get()))) {
        throw GitOperationException(
            QStringLiteral("„%1“ ist ausgecheckt und lässt sich nicht löschen. Bitte zuerst "
                           "wechseln.")
                .arg(name),
            GitErrorKind::branchCheckedOut, {name});
    }
    git_object* rawTip = nullptr;
    check(git_reference_peel(&rawTip, branch->get(), GIT_OBJECT_COMMIT));
    Object tip(rawTip);
    const git_oid tipId = *git_object_id(tip.get());
    bool merged = false;
    git_object* rawHead = nullptr;
    // Without a HEAD commit (an orphan branch checked out) nothing is merged.
    if (git_revparse_single(&rawHead, repo, "HEAD^{commit}") == 0) {
        Object head(rawHead);
        merged = isAncestor(repo, tipId, *git_object_id(head.get()));
    }
    // Deletion goes ahead when the tip is in HEAD's history or in the upstream's. A branch whose
    // commits are in neither is kept.
    if (!merged && !isPushed(repo, branch->get(), tipId)) {
        throw GitOperationException(
            QStringLiteral("„%1“ enthält Commits, die weder im aktuellen Branch noch auf dem "
                           "Server liegen. Er wird nicht gelöscht, damit nichts verloren geht.")
                .arg(name),
            GitErrorKind::branchUnmerged, {name});
    }
    check(git_branch_delete(branch->get()));
}

// ---- Tags ------------------------------------------------------------------------

bool tagExists(git_repository* repo, const QString& tagName) {
    git_strarray names{};
    check(git_tag_list(&names, repo));
    const QByteArray wanted = tagName.toUtf8();
    bool found = false;
    // Exact byte comparison of UTF-8 names over the whole tag list; the loop stops at the first
    // match.
    for (size_t i = 0; i < names.count && !found; ++i) found = wanted == names.strings[i];
    git_strarray_dispose(&names);
    return found;
}

void createTag(git_repository* repo, const QString& tagName, const QString& email,
               const QString& name, const QString& message,
               const std::optional<QString>& commitId) {
    // Tag names are checked by the branch-name rule; libgit2's reference rules apply at creation.
    if (const auto problem = branchNameProblem(tagName)) {
        throw GitOperationException(
            QStringLiteral("„%1“ ist kein gültiger Tag-Name. %2.").arg(tagName, *problem),
            GitErrorKind::invalidTagName, {tagName, *problem});
    }
    if (tagExists(repo, tagName)) {
        throw GitOperationException(QStringLiteral("Den Tag „%1“ gibt es schon.").arg(tagName),
                                    GitErrorKind::tagExists, {tagName});
    }
    // HEAD needs to be born only when no commit is given; an explicit commit can be tagged in any
    // case.
    if (!commitId && git_repository_head_unborn(repo) == 1) {
        throw GitOperationException(
            QStringLiteral("Es gibt noch keinen Commit, den man taggen könnte."),
            GitErrorKind::noCommits);
    }
    Commit target;
    if (commitId) {
        const git_oid oid = resolveCommitId(repo, *commitId);
        git_commit* raw = nullptr;
        check(git_commit_lookup(&raw, repo, &oid));
        target.reset(raw);
    } else {
        target = headCommit(repo);
    }
    const auto* object = reinterpret_cast<const git_object*>(target.get());
    const QByteArray tag = tagName.toUtf8();
    const QString trimmed = message.trimmed();
    git_oid created;
    // A message that is empty after trimming gives a lightweight tag; otherwise an annotated one,
    // with the tagger's time taken now and a trailing newline added.
    if (trimmed.isEmpty()) {
        check(git_tag_create_lightweight(&created, repo, tag.constData(), object, 0));
        return;
    }
    git_signature* rawTagger = nullptr;
    check(git_signature_now(&rawTagger, name.toUtf8().constData(), email.toUtf8().constData()));
    Signature tagger(rawTagger);
    // force is 0, so a tag created elsewhere after tagExists makes this call fail instead of being
    // replaced.
    check(git_tag_create(&created, repo, tag.constData(), object, tagger.get(),
                         (trimmed + u'\n').toUtf8().constData(), 0));
}

void deleteTag(git_repository* repo, const QString& tagName) {
    if (!tagExists(repo, tagName)) {
        throw GitOperationException(QStringLiteral("Den Tag „%1“ gibt es nicht.").arg(tagName),
                                    GitErrorKind::tagMissing, {tagName});
    }
    // The existence check comes first so a missing tag gives tagMissing rather than libgit2's
    // text.
    check(git_tag_delete(repo, tagName.toUtf8().constData()));
}

}  // namespace
}  // namespace git

using namespace zorvik::git;

QFuture<BranchList> Libgit2GitService::branches(const QString& path) const {
    return onRepo(path, [](git_repository* repo) { return listBranches(repo); });
}

// Runs on the repository-write lane; createAndSwitch takes the index lock itself, and only when
// files change.
QFuture<void> Libgit2GitService::createBranch(const QString& path, const QString& name) const {
    return onRepoWrite(path, [name](git_repository* repo) { createAndSwitch(repo, name); });
}

QFuture<void> Libgit2GitService::createBranchAt(const QString& path, const QString& name,
                                                const QString& commitId) const {
    return onRepoWrite(path, [name, commitId](git_repository* repo) {
        createAndSwitch(repo, name, commitId);
    });
}

QFuture<void> Libgit2GitService::switchBranch(const QString& path, const QString& name) const {
    // Runs on the index-write lane, unlike branch creation, which locks the index inside only when
    // needed.
    return onIndexWrite(path, [name](git_repository* repo) { switchToBranch(repo, name); });
}

QFuture<void> Libgit2GitService::renameBranch(const QString& path, const QString& oldName,
                                              const QString& newName) const {
    return onRepoWrite(path, [oldName, newName](git_repository* repo) {
        renameLocalBranch(repo, oldName, newName);
    });
}

QFuture<void> Libgit2GitService::deleteBranch(const QString& path, const QString& name) const {
    return onRepoWrite(path, [name](git_repository* repo) { deleteLocalBranch(repo, name); });
}

QFuture<void> Libgit2GitService::createTag(const QString& path, const QString& tagName,
                                           const QString& email, const QString& name,
                                           const QString& message,
                                           const std::optional<QString>& targetCommitId) const {
    // [=] copies every argument into the lambda, so all of them outlive this call.
    return onRepoWrite(path, [=](git_repository* repo) {
        git::createTag(repo, tagName, email, name, message, targetCommitId);
    });
}

QFuture<void> Libgit2GitService::deleteTag(const QString& path, const QString& tagName) const {
    return onRepoWrite(path, [tagName](git_repository* repo) { git::deleteTag(repo, tagName); });
}

}  // namespace zorvik
