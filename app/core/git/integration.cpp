#include "core/git/integration.h"

#include "core/git/ref_routines.h"
#include "core/git/index/index_lock.h"
#include "core/git/worktree/checkout_journal.h"

namespace zorvik::git {

PullOutcome integrate(git_repository* repo, git_reference* branch, git_reference* other, OtherSide side) {
    git_merge_analysis_t analysis{};
    git_merge_preference_t preference{};
    git_annotated_commit* rawOther = nullptr;
    check(git_annotated_commit_from_ref(&rawOther, repo, other));
    AnnotatedCommit annotated(rawOther);
    const git_annotated_commit* heads[] = {annotated.get()};
    git_reference* head = nullptr;
    check(git_repository_head(&head, repo));
    Reference headRef(head);
    check(git_merge_analysis_for_ref(&analysis, &preference, repo, headRef.get(), heads, 1));
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return PullOutcome::upToDate;
    if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
        // In git's words: a pull's, or a merge's naming the branch as given to it.
        const std::string reflog = side == OtherSide::fetched
                                       ? std::string("pull: Fast-forward")
                                       : "merge " + std::string(git_reference_shorthand(other)) + ": Fast-forward";
        fastForward(repo, branch, git_annotated_commit_id(annotated.get()), reflog.c_str());
        return PullOutcome::fastForwarded;
    }
    return startGuardedMerge(repo, branch, other, side);
}

void fastForward(git_repository* repo, git_reference* branch, const git_oid* target, const char* reflog) {
    git_commit* rawTarget = nullptr;
    check(git_commit_lookup(&rawTarget, repo, target));
    Commit commit(rawTarget);
    git_commit* rawTip = nullptr;
    check(git_commit_lookup(&rawTip, repo, git_reference_target(branch)));
    Commit tip(rawTip);
    // Files and branch move under one journal: stopped before the branch moves,
    // the files go back.
    CheckoutJournal whole(repo);
    whole.keepRef(repo, git_reference_name(branch));
    check(checkoutChangedPaths(repo, tip.get(), commit.get(), MoveKind::merge));
    // The index in place before the branch moves, as git writes them.
    IndexWrite::commitNow(repo);
    git_reference* moved = nullptr;
    check(git_reference_set_target(&moved, branch, target, reflog));
    git_reference_free(moved);
}

}  // namespace zorvik::git
