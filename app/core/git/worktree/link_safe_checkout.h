#pragma once

// Checkouts that never write through a symbolic link the checkout itself made.
//
// A tree may hold a link and a folder under the same name (git's fsck calls them
// duplicate entries). libgit2 writes the link first and then the folder's entries
// through it, into wherever the link points. git writes the folder and leaves the
// link out; these checkouts do the same.

#include "core/git/exit_cleanup.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/checkout_notify.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorvik::git {

// git_checkout_tree of `treeish` (none: HEAD) with `options`, leaving out every
// entry that a folder of the same name in the same tree shadows. `intoNewTree`:
// the working tree holds nothing yet (a clone's), and goes whole when the
// checkout fails; nothing is journaled.
void checkoutKeepingFolders(git_repository* repo, const git_object* treeish, git_checkout_options options,
                            bool intoNewTree = false);

// For checkouts that libgit2 runs itself (a submodule's): `watched` gives options
// that stop the checkout, before it writes anything, when the tree has such an
// entry; `shadowed` then says so, and the caller checks the tree out with
// checkoutKeepingFolders instead. Lives as long as the checkout.
class ShadowWatch {
public:
    git_checkout_options watched(const git_checkout_options& options);
    bool shadowed() const { return _shadowed; }

    static int notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                      const git_diff_file* target, const git_diff_file* workdir, void* payload);

private:
    std::set<std::string> _nonFolders;
    bool _shadowed = false;
    ChainedNotify _chained;
};

// Guards a libgit2 operation that writes working-tree files (checkout, reset,
// merge, rebase, stash apply) against writing through what git would replace.
// libgit2 creates a file's folders through a symbolic link that stands where a
// folder belongs, opens a file that is a link or has further hard links and
// truncates it: the content lands outside the working tree. git unlinks such an
// entry and writes a new one. The guard learns every path the operation is going
// to write from libgit2's announcements (all come before the first write) and,
// once libgit2 has settled that it writes, removes such entries first: a link
// where a folder belongs, a link in place of the file, a file with other names
// (which keep their content). A link where a folder belongs goes in a forced
// checkout, as in git's (so does a file there when the checkout is of some paths,
// which libgit2 would stop at half-way); a safe one removes it only when the index holds it as it
// is (the checkout replaces it anyway) and otherwise stops before anything is
// written, with linkedPath. A regular file that the operation rewrites as a
// regular file is unlinked just before libgit2 writes it, as git replaces every
// file it checks out: opened and truncated in place, each file costs the file
// system a flush of its blocks when it is closed (where the guard journals, the
// file keeps a second name in the journal first). Lives as long
// as libgit2 may use the options.
//
// Each checkout the guard watches ends whole: once libgit2 has settled what it
// writes, every entry it is going to replace or remove is kept in a journal
// (CheckoutJournal) and every one it creates noted. libgit2 announces the files
// it writes, not those it only removes: the caller names those beforehand
// (mayRemove, mayRemoveAgainst), a superset is enough. A failed or stopped
// checkout (finish with a failure, or the guard going away while an exception
// unwinds) puts the working tree back as it was before the guard's first
// checkout, or its last settle(); its end lets the result stand.
class LinkGuard {
public:
    explicit LinkGuard(git_repository* repo);
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

    // `options` with the guard in front of their own callbacks; `force` tells what
    // the operation does whatever the options say (a hard reset forces).
    git_checkout_options watched(const git_checkout_options& options, bool force = false);
    // Folders the caller has just seen to be real folders (not links), which the
    // guard need not look at again.
    void knowFolders(std::set<std::string> folders);
    // The operation's result: the guard's refusal or failure when it had one,
    // otherwise `rc` as libgit2_support's check takes it.
    int finish(int rc) const;

    // Paths (relative to the working tree) that the next checkout may remove
    // without announcing them.
    void mayRemove(const std::vector<std::string>& paths);
    // Every path where `other` differs from HEAD's tree or from the index: what a
    // checkout towards `other`, or a merge with it, may remove.
    void mayRemoveAgainst(const git_tree* other);
    // What the guard's checkouts wrote so far stands, whatever follows (a step of
    // a rebase that is recorded).
    void settle();
    // Nothing is journaled: the working tree is new and goes whole on a failure.
    void journalNothing() { _journalNothing = true; }

    static int notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                      const git_diff_file* target, const git_diff_file* workdir, void* payload);
    static void progress(const char* path, size_t completed, size_t total, void* payload);

private:
    int plan(const std::string& path, quint32 mode, const git_diff_file* workdir);

    // libgit2 writes a file between two reports of progress: once it begins to
    // write, a signal's clean-up acts only at a report, never on a file
    // half-written. Ends after the journal, whose undo is part of it.
    std::optional<ExitCleanup::Step> _step;
    bool trackedAsItIs(const std::string& link);
    void clearTheWay();
    void replaceNext(const char* written);
    void removeUnfiltered() const;
    void keepBeforeWriting();

    git_repository* _repo;
    std::filesystem::path _workdir;
    bool _force = false;
    bool _dryRun = false;
    std::set<std::string> _literalPaths;
    bool _limited = false;
    std::set<std::string> _folders;      // known to be real folders
    std::set<std::string> _remove;  // links and hard-linked files, before the first write
    bool _updateOnly = false;
    std::vector<std::string> _replace;  // files libgit2 rewrites, in the order it announced them
    size_t _nextReplace = 0;
    std::optional<std::string> _awaited;  // unlinked, not yet reported written
    std::unordered_set<std::string> _written;
    std::vector<std::string> _announced;  // files libgit2 writes
    std::set<std::string> _blockers;      // entries in the place of a folder libgit2 needs
    std::vector<std::string> _mayGo;
    // mutable: a failure that finish() reports puts the files back
    mutable std::unique_ptr<CheckoutJournal> _journal;
    bool _journalNothing = false;
    std::optional<QString> _refused;
    std::optional<std::string> _failure;
    ChainedNotify _chained;
    git_checkout_progress_cb _chainedProgress = nullptr;
    void* _chainedProgressPayload = nullptr;
};

// git_reset through a LinkGuard (a hard reset forces).
int guardedReset(git_repository* repo, const git_object* target, git_reset_t type);

// A working-tree path whose leading folders (or itself) are a symbolic link: the
// first such prefix, relative to the working tree. None when the path is plain.
std::optional<QString> symbolicLinkIn(const QString& workdir, const QString& relativePath);

}  // namespace zorvik::git
