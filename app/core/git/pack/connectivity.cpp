#include "core/git/pack/connectivity.h"

#include "core/git/pack/object_syntax.h"

#include <cstring>
#include <memory>
#include <unordered_set>

namespace zorvik::git {

namespace {

struct IdHash {
    size_t operator()(const git_oid& id) const {
        size_t h;
        std::memcpy(&h, id.id, sizeof h);
        return h;
    }
};
struct IdEqual {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using IdSet = std::unordered_set<git_oid, IdHash, IdEqual>;

using OdbObject = std::unique_ptr<git_odb_object, decltype(&git_odb_object_free)>;

const char* typeName(git_object_t type) { return git_object_type2string(type); }

std::string hex(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

std::string missing(const git_oid& id) { return "did not receive expected object " + hex(id); }

std::string wrongKind(const git_oid& id, git_object_t actual, git_object_t expected) {
    return "object " + hex(id) + " is a " + typeName(actual) + ", not a " + typeName(expected);
}

std::string lastError() {
    std::string message = git_error_last() ? git_error_last()->message : "";
    git_error_clear();
    return message;
}

class Walk {
public:
    Walk(git_repository* repo, git_odb* odb) : _repo(repo), _odb(odb) {}

    // A tip, and the objects its tags lead to, each the kind its tag names; its
    // commits are left for the walk of history, its trees for the walk of trees.
    std::optional<std::string> tip(git_oid id, std::vector<git_oid>& commits) {
        git_object_t expected = GIT_OBJECT_ANY;
        for (;;) {
            git_object_t type = GIT_OBJECT_INVALID;
            if (auto fault = kindOf(id, type)) return fault;
            // git reads the target as the kind the tag names; another kind is a
            // broken link, not a tag to follow.
            if (expected != GIT_OBJECT_ANY && type != expected) return wrongKind(id, type, expected);
            switch (type) {
            case GIT_OBJECT_COMMIT:
                commits.push_back(id);
                return std::nullopt;
            case GIT_OBJECT_TREE:
                _pendingTrees.push_back(id);
                return std::nullopt;
            case GIT_OBJECT_BLOB:
                _blobs.insert(id);
                return std::nullopt;
            case GIT_OBJECT_TAG: {
                if (!_tags.insert(id).second) return std::nullopt;
                git_tag* raw = nullptr;
                if (git_tag_lookup(&raw, _repo, &id) < 0) {
                    git_error_clear();
                    return missing(id);
                }
                id = *git_tag_target_id(raw);
                expected = git_tag_target_type(raw);
                git_tag_free(raw);
                continue;
            }
            default:
                return missing(id);
            }
        }
    }

    // The commits below `commits` that no existing ref reaches; their trees are
    // left for the walk of trees, and the trees of the commits the refs reach
    // right below them (git's edge) taken as complete with all they lead to.
    std::optional<std::string> history(const std::vector<git_oid>& commits) {
        git_revwalk* rawWalk = nullptr;
        if (git_revwalk_new(&rawWalk, _repo) < 0) return lastError();
        const std::unique_ptr<git_revwalk, decltype(&git_revwalk_free)> walk(rawWalk, git_revwalk_free);
        int rc = 0;
        for (const git_oid& id : commits) {
            if ((rc = git_revwalk_push(rawWalk, &id)) < 0) break;
        }
        if (rc >= 0) rc = git_revwalk_hide_glob(rawWalk, "refs/*");
        std::vector<git_oid> fresh;
        IdSet freshIds;
        git_oid next;
        while (rc >= 0 && (rc = git_revwalk_next(&next, rawWalk)) == 0) {
            fresh.push_back(next);
            freshIds.insert(next);
        }
        if (rc != GIT_ITEROVER) {
            const std::string message = lastError();
            if (auto fault = missingCommitBelow(commits)) return fault;
            return message;
        }
        std::vector<git_oid> edges;
        for (const git_oid& id : fresh) {
            git_commit* raw = nullptr;
            if (git_commit_lookup(&raw, _repo, &id) < 0) {
                git_error_clear();
                return missing(id);
            }
            _pendingTrees.push_back(*git_commit_tree_id(raw));
            const unsigned parents = git_commit_parentcount(raw);
            for (unsigned i = 0; i < parents; ++i) {
                const git_oid& parent = *git_commit_parent_id(raw, i);
                if (!freshIds.count(parent)) edges.push_back(parent);
            }
            git_commit_free(raw);
        }
        for (const git_oid& id : edges) trustTreeOf(id);
        return std::nullopt;
    }

    // Every tree left for it and all below, each entry the kind its mode names.
    std::optional<std::string> trees() {
        while (!_pendingTrees.empty()) {
            const git_oid id = _pendingTrees.back();
            _pendingTrees.pop_back();
            if (!_trees.insert(id).second) continue;
            git_odb_object* raw = nullptr;
            if (git_odb_read(&raw, _odb, &id) < 0) {
                git_error_clear();
                return missing(id);
            }
            const OdbObject tree(raw, git_odb_object_free);
            if (git_odb_object_type(raw) != GIT_OBJECT_TREE) return wrongKind(id, git_odb_object_type(raw), GIT_OBJECT_TREE);
            GitTreeEntries entries(git_odb_object_data(raw), git_odb_object_size(raw));
            while (entries.next()) {
                const git_oid& child = entries.id();
                switch (gitEntryKind(entries.mode())) {
                case GIT_OBJECT_TREE:
                    if (!_trees.count(child)) _pendingTrees.push_back(child);
                    break;
                case GIT_OBJECT_BLOB:
                    if (_blobs.insert(child).second) {
                        git_object_t type = GIT_OBJECT_INVALID;
                        if (auto fault = kindOf(child, type)) return fault;
                        if (type != GIT_OBJECT_BLOB) return wrongKind(child, type, GIT_OBJECT_BLOB);
                    }
                    break;
                default:
                    // A submodule's commit lives in another repository.
                    break;
                }
            }
            if (entries.fault()) return std::string(entries.fault()) + " (tree " + hex(id) + ")";
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> kindOf(const git_oid& id, git_object_t& type) {
        size_t size = 0;
        if (git_odb_read_header(&size, &type, _odb, &id) < 0) {
            git_error_clear();
            return missing(id);
        }
        return std::nullopt;
    }

    // What an existing ref reaches is complete: marked as seen, each under the
    // kind its entry names, without a look at whether it is here (as git marks
    // it). A tree that cannot be read ends the marking below it.
    void trustTreeOf(const git_oid& commitId) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, _repo, &commitId) < 0) {
            git_error_clear();
            return;
        }
        std::vector<git_oid> stack{*git_commit_tree_id(raw)};
        git_commit_free(raw);
        while (!stack.empty()) {
            const git_oid id = stack.back();
            stack.pop_back();
            if (!_trees.insert(id).second) continue;
            git_odb_object* rawTree = nullptr;
            if (git_odb_read(&rawTree, _odb, &id) < 0) {
                git_error_clear();
                continue;
            }
            const OdbObject tree(rawTree, git_odb_object_free);
            if (git_odb_object_type(rawTree) != GIT_OBJECT_TREE) continue;
            GitTreeEntries entries(git_odb_object_data(rawTree), git_odb_object_size(rawTree));
            while (entries.next()) {
                switch (gitEntryKind(entries.mode())) {
                case GIT_OBJECT_TREE:
                    if (!_trees.count(entries.id())) stack.push_back(entries.id());
                    break;
                case GIT_OBJECT_BLOB:
                    _blobs.insert(entries.id());
                    break;
                default:
                    break;
                }
            }
        }
    }

    // The first commit below `commits` that is not here, or not a commit,
    // walking every parent (the walk of history failed, and this finds where).
    std::optional<std::string> missingCommitBelow(const std::vector<git_oid>& commits) {
        std::vector<git_oid> queue(commits);
        IdSet visited;
        while (!queue.empty()) {
            const git_oid id = queue.back();
            queue.pop_back();
            if (!visited.insert(id).second) continue;
            git_object_t type = GIT_OBJECT_INVALID;
            if (auto fault = kindOf(id, type)) return fault;
            if (type != GIT_OBJECT_COMMIT) return wrongKind(id, type, GIT_OBJECT_COMMIT);
            git_commit* raw = nullptr;
            if (git_commit_lookup(&raw, _repo, &id) < 0) {
                git_error_clear();
                return missing(id);
            }
            const unsigned parents = git_commit_parentcount(raw);
            for (unsigned i = 0; i < parents; ++i) queue.push_back(*git_commit_parent_id(raw, i));
            git_commit_free(raw);
        }
        return std::nullopt;
    }

    git_repository* _repo;
    git_odb* _odb;
    // One set for each kind: an id seen as a blob says nothing of it as a tree.
    IdSet _trees;
    IdSet _blobs;
    IdSet _tags;
    std::vector<git_oid> _pendingTrees;
};

}  // namespace

std::optional<std::string> disconnection(git_repository* repo, const std::vector<git_oid>& tips, bool walkHistory) {
    git_odb* rawOdb = nullptr;
    if (git_repository_odb(&rawOdb, repo) < 0) return lastError();
    const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(rawOdb, git_odb_free);
    Walk walk(repo, rawOdb);
    std::vector<git_oid> commits;
    for (const git_oid& id : tips) {
        if (auto fault = walk.tip(id, commits)) return fault;
    }
    if (!walkHistory) return std::nullopt;
    if (!commits.empty()) {
        if (auto fault = walk.history(commits)) return fault;
    }
    return walk.trees();
}

}  // namespace zorvik::git
