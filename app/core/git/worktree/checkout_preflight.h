#pragma once

// What git settles before a checkout writes its first file, and libgit2 settles
// only on the way or not at all.
//
// - git compares the index with the tree it leaves (HEAD's) at each path the move
//   changes: a staged change there, a staged deletion too, is a local change the
//   move would lose, and git refuses. libgit2 compares the working tree with its
//   baseline tree alone, so it writes the other tree's file over a staged deletion.
// - A working file git has to read (its stat data do not prove it unchanged) is
//   modified when it cannot be read: a required clean driver that fails, is
//   missing or is cancelled makes git refuse. libgit2 takes a hash it cannot
//   compute for "unmodified" and writes over the file.
// - libgit2 takes every path whole, working tree in front; a path too long for
//   the system, or a name longer than its file system takes, fails when its turn
//   comes, after libgit2 has removed what the move removes. Such a path is found
//   before anything is written.
//
// Each checkout that moves the working tree and the index from one tree to another
// asks here first; a refusal leaves everything as it was.

#include "core/git/worktree/checkout_notify.h"

#include <git2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

// What a refused move reports it is, for git's wording.
enum class MoveKind { checkout, merge };

// What the move does with local changes: a safe checkout keeps them (and refuses
// where it would lose one), a hard reset drops them.
enum class LocalChanges { kept, dropped };

// 0 when the move of `repo`'s working tree and index from `from` to `to` may start;
// otherwise a negative libgit2 code with libgit2's error set to the reason:
// GIT_ECONFLICT with git's wording for a local change in the way, the driver's
// failure (see lastDriverFailure) where a required driver failed or was stopped,
// GIT_ERROR_FILESYSTEM for a path the system cannot take. Runs inside the index
// write of the move, on the index the checkout reads.
int refuseBeforeWriting(git_repository* repo, const git_tree* from, const git_tree* to, LocalChanges changes,
                        MoveKind kind = MoveKind::checkout);

// What a move of the working tree and the index from one tree to another does, as
// git's two-way merge of the index with both trees decides it (unpack-trees): an
// entry is written where the index still holds the old tree's (or nothing, and no
// untracked file is in the way), removed where the index holds the old tree's and
// the new tree has none; an index that already holds the new tree's entry, a staged
// deletion of a file the new tree drops, and local changes elsewhere stay as they
// are. The working tree is looked at once, for every path the move touches and the
// folders on their way.
struct MoveEntry {
    std::string path;
    git_oid id{};
    uint32_t mode = 0;
};
struct MovePlan {
    // Index entries that go, with their working files (clean or missing).
    std::vector<std::string> remove;
    // Entries of the working tree in the way of a file to write, each removed whole
    // before the writing: ignored files, and folders that hold nothing but ignored
    // files and files of entries that go.
    std::vector<std::string> clear;
    // Written into the working tree and the index, in the index's order.
    std::vector<MoveEntry> write;
    // A submodule's new commit whose folder is there: the index alone changes.
    std::vector<MoveEntry> indexOnly;
    // Staged entries below a folder that a written file replaces (git drops them
    // with the folder once they are clean).
    std::vector<std::string> dropFromIndex;
    bool empty() const { return remove.empty() && write.empty() && indexOnly.empty() && dropFromIndex.empty(); }
};

// Fills `plan` for the safe move of `repo`'s working tree and index from `from` to
// `to`, or refuses as refuseBeforeWriting does (with git's words for every path in
// the way, listed as git lists them). Runs inside the index write of the move.
int planMove(git_repository* repo, const git_tree* from, const git_tree* to, MoveKind kind, MovePlan& plan);

// refuseBeforeWriting of a hard reset of `repo` to `target` (a commit or a tree):
// from HEAD's tree, local changes dropped.
int refuseBeforeHardReset(git_repository* repo, const git_object* target);

// For the checkouts whose new tree libgit2 works out itself (a merge's, a
// stash's, a rebase's): stops one, before it writes anything, at a file it is
// going to write whose path the system cannot take, or over a working file that a
// required driver cannot read, as refuseBeforeWriting does.
// libgit2 announces every file it writes before the first write. Lives as long as
// libgit2 may use the options.
class ReadBeforeWriting {
public:
    explicit ReadBeforeWriting(git_repository* repo);
    ~ReadBeforeWriting();
    ReadBeforeWriting(const ReadBeforeWriting&) = delete;
    ReadBeforeWriting& operator=(const ReadBeforeWriting&) = delete;

    // `options` with the look in front of their own notifications.
    git_checkout_options watched(const git_checkout_options& options);
    // The checkout's result `rc`: the driver's failure, with libgit2's error set
    // again to it, where the look stopped the checkout.
    int finish(int rc) const;

    static int notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                      const git_diff_file* target, const git_diff_file* workdir, void* payload);

private:
    struct Look;
    int stop();

    git_repository* _repo;
    std::unique_ptr<Look> _look;
    bool _force = false;
    std::optional<size_t> _longestName;
    int _failed = 0;
    int _failedClass = 0;
    std::string _failure;
    ChainedNotify _chained;
};

}  // namespace zorvik::git
