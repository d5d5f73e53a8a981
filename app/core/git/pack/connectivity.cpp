#include "core/git/pack/connectivity.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace zorvik::git {

namespace {

bool idLess(const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; }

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

std::filesystem::path packFolder(git_repository* repo) {
    return std::filesystem::u8path(std::string(git_repository_path(repo)) + "objects/pack");
}

// The ids of a version 2 index; nothing when the file is not one.
void readIndexIds(const std::filesystem::path& path, std::vector<git_oid>& ids) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[8 + 256 * 4];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return;
    if (std::memcmp(header, "\377tOc\0\0\0\2", 8) != 0) return;
    const unsigned char* last = header + 8 + 255 * 4;
    const uint32_t count = uint32_t(last[0]) << 24 | uint32_t(last[1]) << 16 | uint32_t(last[2]) << 8 | last[3];
    const size_t start = ids.size();
    ids.resize(start + count);
    if (!in.read(reinterpret_cast<char*>(ids.data() + start), std::streamsize(count) * GIT_OID_RAWSZ)) ids.resize(start);
}

const char* typeName(git_object_t type) { return git_object_type2string(type); }

std::string hex(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

std::string missing(const git_oid& id) { return "did not receive expected object " + hex(id); }

class Walk {
public:
    Walk(git_repository* repo, git_odb* odb, const ReceivedObjects& received)
        : _repo(repo), _odb(odb), _received(received) {}

    // The objects a tip leads to, its commits left for the walk of history.
    std::optional<std::string> tip(git_oid id, std::vector<git_oid>& commits) {
        for (;;) {
            if (!_seen.insert(id).second) return std::nullopt;
            size_t size = 0;
            git_object_t type = GIT_OBJECT_INVALID;
            if (git_odb_read_header(&size, &type, _odb, &id) < 0) {
                git_error_clear();
                return missing(id);
            }
            switch (type) {
            case GIT_OBJECT_COMMIT:
                commits.push_back(id);
                return std::nullopt;
            case GIT_OBJECT_TREE:
                return tree(id);
            case GIT_OBJECT_TAG: {
                git_tag* raw = nullptr;
                if (git_tag_lookup(&raw, _repo, &id) < 0) {
                    git_error_clear();
                    return missing(id);
                }
                const git_oid target = *git_tag_target_id(raw);
                const git_object_t declared = git_tag_target_type(raw);
                git_tag_free(raw);
                git_object_t actual = GIT_OBJECT_INVALID;
                if (git_odb_read_header(&size, &actual, _odb, &target) < 0) {
                    git_error_clear();
                    return missing(target);
                }
                // git reads the target as the kind the tag names; another kind
                // is a broken link, not a tag to follow.
                if (actual != declared) {
                    return "object " + hex(target) + " is a " + typeName(actual) + ", not a " + typeName(declared);
                }
                id = target;
                continue;
            }
            default:
                return std::nullopt;
            }
        }
    }

    // `whole`: below a commit that did not arrive now but no ref reaches (left
    // behind by an earlier transfer, say), where nothing is known to be complete.
    std::optional<std::string> tree(const git_oid& id, bool whole = false) {
        if (!whole && !_received.contains(id)) {
            if (git_odb_exists(_odb, &id)) return std::nullopt;
            return missing(id);
        }
        if (!_descended.insert(id).second) return std::nullopt;
        git_tree* raw = nullptr;
        if (git_tree_lookup(&raw, _repo, &id) < 0) {
            git_error_clear();
            return missing(id);
        }
        const std::unique_ptr<git_tree, decltype(&git_tree_free)> held(raw, git_tree_free);
        const size_t count = git_tree_entrycount(raw);
        for (size_t i = 0; i < count; ++i) {
            const git_tree_entry* entry = git_tree_entry_byindex(raw, i);
            const git_object_t type = git_tree_entry_type(entry);
            // A submodule's commit lives in another repository.
            if (type != GIT_OBJECT_TREE && type != GIT_OBJECT_BLOB) continue;
            const git_oid& child = *git_tree_entry_id(entry);
            if (type == GIT_OBJECT_TREE) {
                if (!whole && !_seen.insert(child).second) continue;
                if (auto fault = tree(child, whole)) return fault;
            } else if (_seen.insert(child).second && !_received.contains(child) && !git_odb_exists(_odb, &child)) {
                return missing(child);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> commit(const git_oid& id) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, _repo, &id) < 0) {
            git_error_clear();
            return missing(id);
        }
        const git_oid treeId = *git_commit_tree_id(raw);
        git_commit_free(raw);
        const bool whole = !_received.contains(id);
        if (!whole && !_seen.insert(treeId).second) return std::nullopt;
        return tree(treeId, whole);
    }

    // The first commit below `commits` that is not here, walking every parent
    // (the walk of history failed, and this finds where).
    std::optional<std::string> missingCommitBelow(const std::vector<git_oid>& commits) {
        std::vector<git_oid> queue(commits);
        IdSet visited;
        while (!queue.empty()) {
            const git_oid id = queue.back();
            queue.pop_back();
            if (!visited.insert(id).second) continue;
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

private:
    git_repository* _repo;
    git_odb* _odb;
    const ReceivedObjects& _received;
    IdSet _seen;
    IdSet _descended;
};

}  // namespace

std::set<std::string> packIndexNames(git_repository* repo) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(packFolder(repo), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".idx") == 0) names.insert(name);
    }
    return names;
}

ReceivedObjects::ReceivedObjects(git_repository* repo, const std::set<std::string>& before) {
    const std::filesystem::path folder = packFolder(repo);
    for (const std::string& name : packIndexNames(repo)) {
        if (!before.count(name)) readIndexIds(folder / name, _ids);
    }
    std::sort(_ids.begin(), _ids.end(), idLess);
}

bool ReceivedObjects::contains(const git_oid& id) const {
    return std::binary_search(_ids.begin(), _ids.end(), id, idLess);
}

std::optional<std::string> disconnection(git_repository* repo, const std::vector<git_oid>& tips,
                                         const ReceivedObjects& received, bool walkHistory) {
    git_odb* rawOdb = nullptr;
    if (git_repository_odb(&rawOdb, repo) < 0) return std::string(git_error_last() ? git_error_last()->message : "");
    const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(rawOdb, git_odb_free);
    Walk walk(repo, rawOdb, received);
    std::vector<git_oid> commits;
    for (const git_oid& id : tips) {
        if (auto fault = walk.tip(id, commits)) return fault;
    }
    if (commits.empty() || !walkHistory) return std::nullopt;

    git_revwalk* rawWalk = nullptr;
    if (git_revwalk_new(&rawWalk, repo) < 0) return std::string(git_error_last() ? git_error_last()->message : "");
    const std::unique_ptr<git_revwalk, decltype(&git_revwalk_free)> history(rawWalk, git_revwalk_free);
    int rc = 0;
    for (const git_oid& id : commits) {
        if ((rc = git_revwalk_push(rawWalk, &id)) < 0) break;
    }
    // What the refs reach was checked when they were written.
    if (rc >= 0) rc = git_revwalk_hide_glob(rawWalk, "refs/*");
    git_oid next;
    while (rc >= 0 && (rc = git_revwalk_next(&next, rawWalk)) == 0) {
        if (auto fault = walk.commit(next)) return fault;
    }
    if (rc == GIT_ITEROVER) return std::nullopt;
    std::string message = git_error_last() ? git_error_last()->message : "";
    git_error_clear();
    if (auto fault = walk.missingCommitBelow(commits)) return fault;
    return message;
}

}  // namespace zorvik::git
