#include "core/git/ref_routines.h"
#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/worktree/link_safe_checkout.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/stat_trust.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

// The paths whose entries differ between two trees, in no particular order and
// possibly twice (a file and a folder of one name). Equal subtrees are skipped
// without being read; a subtree on one side only is named once, as its folder,
// which as a literal path covers everything below it. Those of them that are
// folders of `to` also go to `folders`. Both trees' entries are walked side by
// side in their order, which is git's.
void collectChangedPaths(git_repository* repo, const git_tree* from, const git_tree* to, const std::string& prefix,
                         std::vector<std::string>& out, std::vector<std::string>& folders) {
    const size_t fromCount = git_tree_entrycount(from);
    const size_t toCount = git_tree_entrycount(to);
    size_t i = 0;
    size_t j = 0;
    while (i < fromCount || j < toCount) {
        const git_tree_entry* old = i < fromCount ? git_tree_entry_byindex(from, i) : nullptr;
        const git_tree_entry* now = j < toCount ? git_tree_entry_byindex(to, j) : nullptr;
        const int order = !old ? 1 : !now ? -1 : git_tree_entry_cmp(old, now);
        if (order < 0) {
            out.push_back(prefix + git_tree_entry_name(old));
            ++i;
            continue;
        }
        if (order > 0) {
            const std::string path = prefix + git_tree_entry_name(now);
            if (git_tree_entry_type(now) == GIT_OBJECT_TREE) folders.push_back(path);
            out.push_back(path);
            ++j;
            continue;
        }
        ++i;
        ++j;
        if (git_oid_equal(git_tree_entry_id(old), git_tree_entry_id(now)) &&
            git_tree_entry_filemode(old) == git_tree_entry_filemode(now)) {
            continue;
        }
        const std::string path = prefix + git_tree_entry_name(now);
        if (git_tree_entry_type(old) == GIT_OBJECT_TREE && git_tree_entry_type(now) == GIT_OBJECT_TREE) {
            git_tree* rawOld = nullptr;
            check(git_tree_lookup(&rawOld, repo, git_tree_entry_id(old)));
            Tree oldTree(rawOld);
            git_tree* rawNow = nullptr;
            check(git_tree_lookup(&rawNow, repo, git_tree_entry_id(now)));
            Tree nowTree(rawNow);
            collectChangedPaths(repo, oldTree.get(), nowTree.get(), path + '/', out, folders);
        } else {
            if (git_tree_entry_type(now) == GIT_OBJECT_TREE) folders.push_back(path);
            out.push_back(path);
        }
    }
}

// Whether a folder on the way to one of `paths` is something other than a folder in
// the working tree (a file or a link where the new commit needs a folder). Such a
// blocker lies outside the paths themselves, where a checkout limited to them
// would not look.
// The folders seen to be real folders go to `real`.
bool anyFolderBlocked(const char* workdir, const std::vector<std::string>& paths, std::set<std::string>& real) {
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            folders.insert(path.substr(0, slash));
        }
    }
    const std::filesystem::path root = std::filesystem::u8path(workdir);
    for (auto it = folders.begin(); it != folders.end();) {
        const auto type = lookAt(root / std::filesystem::u8path(*it)).type;
        if (type == std::filesystem::file_type::directory) {
            ++it;
            continue;
        }
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) return true;
        it = folders.erase(it);
    }
    real = std::move(folders);
    return false;
}

}  // namespace

int checkoutChangedPaths(git_repository* repo, const git_commit* fromCommit, const git_commit* toCommit,
                         MoveKind kind) {
    git_tree* rawFrom = nullptr;
    check(git_commit_tree(&rawFrom, fromCommit));
    Tree from(rawFrom);
    git_tree* rawTo = nullptr;
    check(git_commit_tree(&rawTo, toCommit));
    Tree to(rawTo);

    // Like git, only the paths that differ between the two trees are examined and
    // written: a checkout of the whole tree would look at every file of the working
    // tree, and would bring back files deleted locally that the new tree does not
    // touch (git leaves those deleted). A deleted file that the new tree changes is
    // written again, as git does.
    std::vector<std::string> changed;
    std::vector<std::string> changedFolders;
    collectChangedPaths(repo, from.get(), to.get(), {}, changed, changedFolders);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.empty()) return 0;
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
    options.baseline = from.get();
    std::vector<char*> paths;
    const char* workdir = git_repository_workdir(repo);
    // A file where a new folder must go is reported by the whole-tree checkout as a
    // conflict before anything is written.
    std::set<std::string> realFolders;
    if (!workdir || !anyFolderBlocked(workdir, changed, realFolders)) {
        paths.reserve(changed.size());
        for (std::string& path : changed) paths.push_back(path.data());
        options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        options.paths = {paths.data(), paths.size()};
    }
    return writingIndex(repo, [&] {
        const int refused = refuseBeforeWriting(repo, from.get(), to.get(), LocalChanges::kept, kind);
        if (refused < 0) return refused;
        // Asked of the index the checkout reads, inside the scope.
        if (options.paths.count > 0) options.disable_filters = filtersCannotApply(repo, to.get(), changed, changedFolders) ? 1 : 0;
        std::vector<QByteArray> touched;
        touched.reserve(changed.size());
        for (const std::string& path : changed) touched.emplace_back(path.data(), qsizetype(path.size()));
        smudgeWhereGitLooks(repo, touched);
        LinkGuard guard(repo);
        guard.knowFolders(std::move(realFolders));
        const git_checkout_options guarded = guard.watched(options);
        const int rc = guard.finish(git_checkout_tree(repo, reinterpret_cast<const git_object*>(to.get()), &guarded));
        if (rc == 0) rewriteWithTreeAttributes(repo, to.get(), changed);
        return rc;
    });
}

}  // namespace zorvik::git
