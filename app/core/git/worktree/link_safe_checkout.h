#pragma once

// Checkouts that never write through a symbolic link the checkout itself made.
//
// A tree may hold a link and a folder under the same name (git's fsck calls them
// duplicate entries). libgit2 writes the link first and then the folder's entries
// through it, into wherever the link points. git writes the folder and leaves the
// link out; these checkouts do the same.

#include "core/git/libgit2_support.h"

#include <QString>

#include <optional>
#include <set>
#include <string>

namespace zorvik::git {

// git_checkout_tree of `treeish` (none: HEAD) with `options`, leaving out every
// entry that a folder of the same name in the same tree shadows.
void checkoutKeepingFolders(git_repository* repo, const git_object* treeish, git_checkout_options options);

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
    git_checkout_notify_cb _chained = nullptr;
    void* _chainedPayload = nullptr;
    unsigned _chainedFlags = 0;
};

// A working-tree path whose leading folders (or itself) are a symbolic link: the
// first such prefix, relative to the working tree. None when the path is plain.
std::optional<QString> symbolicLinkIn(const QString& workdir, const QString& relativePath);

}  // namespace zorvik::git
