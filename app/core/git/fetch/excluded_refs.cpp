#include "core/git/fetch/excluded_refs.h"

#include "core/git/memory_config.h"

#include <git2/sys/config.h>
#include <git2/sys/repository.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

QByteArray fetchKey(const char* name) { return "remote." + QByteArray(name) + ".fetch"; }

// The repository's configuration without the negative refspecs of remote `name`: a
// read-only copy in memory, handed to libgit2 in place of the repository's own just
// for the lookup of the remote.
Config withoutNegatives(git_repository* repo, const char* name) {
    git_config* rawSnapshot = nullptr;
    check(git_repository_config_snapshot(&rawSnapshot, repo));
    const Config snapshot(rawSnapshot);
    git_config_iterator* rawIterator = nullptr;
    check(git_config_iterator_new(&rawIterator, snapshot.get()));
    const ConfigIterator iterator(rawIterator);
    auto entries = std::make_shared<std::vector<StoredConfigEntry>>();
    const QByteArray key = fetchKey(name);
    git_config_entry* entry = nullptr;
    int rc = 0;
    while ((rc = git_config_next(&entry, iterator.get())) == 0) {
        if (key == entry->name && entry->value && entry->value[0] == '^') continue;
        entries->push_back({entry->name, entry->value ? entry->value : "", entry->value != nullptr,
                            entry->include_depth, entry->level});
    }
    if (rc != GIT_ITEROVER) check(rc);
    git_error_clear();
    git_config* rawConfig = nullptr;
    check(git_config_new(&rawConfig));
    Config config(rawConfig);
    git_config_backend* backend = newMemoryConfig(std::move(entries));
    if (const int added = git_config_add_backend(config.get(), backend, GIT_CONFIG_LEVEL_LOCAL, repo, 0); added < 0) {
        backend->free(backend);
        check(added);
    }
    return config;
}

}  // namespace

QList<QByteArray> negativeRefspecs(git_repository* repo, const char* name) {
    QList<QByteArray> patterns;
    if (!name) return patterns;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return patterns;
    }
    const Config config(raw);
    const QByteArray key = fetchKey(name);
    git_config_iterator* rawIterator = nullptr;
    if (git_config_multivar_iterator_new(&rawIterator, config.get(), key.constData(), nullptr) < 0) {
        git_error_clear();
        return patterns;
    }
    const ConfigIterator iterator(rawIterator);
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, iterator.get()) == 0) {
        if (entry->value && entry->value[0] == '^') patterns.append(QByteArray(entry->value + 1));
    }
    git_error_clear();
    return patterns;
}

NegativesHidden::NegativesHidden(git_repository* repo, const char* name) {
    if (negativeRefspecs(repo, name).isEmpty()) return;
    git_config* rawOwn = nullptr;
    check(git_repository_config(&rawOwn, repo));
    Config own(rawOwn);
    const Config copy = withoutNegatives(repo, name);
    check(git_repository_set_config(repo, copy.get()));
    _repo = repo;
    _own = std::move(own);
}

NegativesHidden::~NegativesHidden() {
    if (_repo) git_repository_set_config(_repo, _own.get());
}

Remote lookupRemote(git_repository* repo, const char* name) {
    const NegativesHidden hidden(repo, name);
    git_remote* raw = nullptr;
    check(git_remote_lookup(&raw, repo, name));
    return Remote(raw);
}

bool leftOut(const QList<QByteArray>& patterns, const char* refName) {
    const QByteArray name(refName);
    for (const QByteArray& pattern : patterns) {
        // A refspec's one "*" stands for any part of the name, slashes included.
        const qsizetype star = pattern.indexOf('*');
        if (star < 0) {
            if (name == pattern) return true;
            continue;
        }
        const QByteArray prefix = pattern.left(star);
        const QByteArray suffix = pattern.mid(star + 1);
        if (name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix)) return true;
    }
    return false;
}

void pruneKeepingLeftOut(git_remote* remote, const std::vector<const git_refspec*>& active,
                         const QList<QByteArray>& patterns, const git_remote_callbacks* callbacks) {
    git_repository* repo = git_remote_owner(remote);
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));
    std::set<std::string> listed;
    for (size_t i = 0; i < count; ++i) listed.insert(heads[i]->name);
    git_strarray names{};
    check(git_reference_list(&names, repo));
    const std::unique_ptr<git_strarray, decltype(&git_strarray_dispose)> owned(&names, git_strarray_dispose);
    for (size_t i = 0; i < names.count; ++i) {
        const char* name = names.strings[i];
        bool candidate = false;
        bool kept = false;
        for (const git_refspec* refspec : active) {
            if (!git_refspec_dst_matches(refspec, name)) continue;
            candidate = true;
            git_buf source{};
            check(git_refspec_rtransform(&source, refspec, name));
            kept = listed.count(source.ptr) > 0 || leftOut(patterns, source.ptr);
            git_buf_dispose(&source);
            if (kept) break;
        }
        if (!candidate || kept) continue;
        git_reference* raw = nullptr;
        const int found = git_reference_lookup(&raw, repo, name);
        if (found == GIT_ENOTFOUND) {
            git_error_clear();
            continue;
        }
        check(found);
        const Reference ref(raw);
        if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) continue;
        const git_oid id = *git_reference_target(ref.get());
        check(git_reference_delete(ref.get()));
        if (callbacks && callbacks->update_tips) {
            const git_oid zero{};
            check(callbacks->update_tips(name, &id, &zero, callbacks->payload));
        }
    }
}

}  // namespace zorvik::git
