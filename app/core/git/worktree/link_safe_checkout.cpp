#include "core/git/worktree/link_safe_checkout.h"

#include "core/git/worktree/fs_support.h"

#include <QDir>

#include <vector>

namespace zorvik::git {

namespace {

// Every path of `tree` below `prefix`, without the entries shadowed by a folder
// of the same name, whose paths go to `shadowed`.
void collectPaths(git_repository* repo, const git_tree* tree, const std::string& prefix,
                  std::vector<std::string>& kept, std::vector<std::string>& shadowed) {
    const size_t count = git_tree_entrycount(tree);
    std::set<std::string> folders;
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) folders.insert(git_tree_entry_name(entry));
    }
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const std::string name = git_tree_entry_name(entry);
        const std::string path = prefix + name;
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
            git_tree* rawChild = nullptr;
            check(git_tree_lookup(&rawChild, repo, git_tree_entry_id(entry)));
            Tree child(rawChild);
            collectPaths(repo, child.get(), path + '/', kept, shadowed);
        } else if (folders.count(name)) {
            shadowed.push_back(path);
        } else {
            kept.push_back(path);
        }
    }
}

}  // namespace

git_checkout_options ShadowWatch::watched(const git_checkout_options& options) {
    _chained = options.notify_cb;
    _chainedPayload = options.notify_payload;
    _chainedFlags = options.notify_flags;
    git_checkout_options result = options;
    result.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
    result.notify_cb = notify;
    result.notify_payload = this;
    return result;
}

// libgit2 announces every entry of the planned checkout before it writes any.
int ShadowWatch::notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                        const git_diff_file* target, const git_diff_file* workdir, void* payload) {
    auto* watch = static_cast<ShadowWatch*>(payload);
    if (path && target && target->mode != 0) {
        const std::string p(path);
        for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
            if (watch->_nonFolders.count(p.substr(0, slash))) {
                watch->_shadowed = true;
                return 1;  // stops the checkout before anything is written
            }
        }
        if ((target->mode & 0170000) != 0040000) watch->_nonFolders.insert(p);
    }
    if (watch->_chained && (why & watch->_chainedFlags))
        return watch->_chained(why, path, baseline, target, workdir, watch->_chainedPayload);
    return 0;
}

void checkoutKeepingFolders(git_repository* repo, const git_object* treeish, git_checkout_options options) {
    ShadowWatch watch;
    const git_checkout_options watched = watch.watched(options);
    const int rc = treeish ? git_checkout_tree(repo, treeish, &watched) : git_checkout_head(repo, &watched);
    if (!watch.shadowed()) {
        check(rc);
        return;
    }
    git_error_clear();
    // Rare (only a damaged or hostile tree gets here): name every other path.
    git_object* rawTarget = nullptr;
    if (treeish) {
        check(git_object_peel(&rawTarget, treeish, GIT_OBJECT_TREE));
    } else {
        check(git_revparse_single(&rawTarget, repo, "HEAD^{tree}"));
    }
    Object target(rawTarget);
    std::vector<std::string> kept;
    std::vector<std::string> shadowed;
    collectPaths(repo, reinterpret_cast<const git_tree*>(target.get()), std::string(), kept, shadowed);
    std::vector<char*> pointers;
    pointers.reserve(kept.size());
    for (std::string& path : kept) pointers.push_back(path.data());
    git_checkout_options limited = options;
    limited.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    limited.paths = {pointers.data(), pointers.size()};
    if (pointers.empty()) return;
    check(treeish ? git_checkout_tree(repo, treeish, &limited) : git_checkout_head(repo, &limited));
}

std::optional<QString> symbolicLinkIn(const QString& workdir, const QString& relativePath) {
    const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix = prefix.isEmpty() ? part : prefix + u'/' + part;
        const auto type = entryType(QDir(workdir).filePath(prefix));
        if (type == std::filesystem::file_type::symlink) return prefix;
        if (type == std::filesystem::file_type::not_found) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zorvik::git
