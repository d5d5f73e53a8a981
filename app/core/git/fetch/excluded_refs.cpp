#include "core/git/fetch/excluded_refs.h"

#include "core/git/memory_config.h"

#include <git2/sys/config.h>
#include <git2/sys/repository.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

QByteArray fetchKey(const char* name) { return "remote." + QByteArray(name) + ".fetch"; }

// The repository's configuration as libgit2 should read it for remote `name`: a
// read-only copy in memory, handed to libgit2 in place of the repository's own for
// a moment. `keep` picks the entries (by name, in lower case but for the
// remote's name, and value) and may change their values.
Config copyOfConfig(git_repository* repo, const std::function<bool(const QByteArray& name, std::string& value)>& keep) {
    git_config* rawSnapshot = nullptr;
    check(git_repository_config_snapshot(&rawSnapshot, repo));
    const Config snapshot(rawSnapshot);
    git_config_iterator* rawIterator = nullptr;
    check(git_config_iterator_new(&rawIterator, snapshot.get()));
    const ConfigIterator iterator(rawIterator);
    auto entries = std::make_shared<std::vector<StoredConfigEntry>>();
    git_config_entry* entry = nullptr;
    int rc = 0;
    while ((rc = git_config_next(&entry, iterator.get())) == 0) {
        std::string value = entry->value ? entry->value : "";
        if (!keep(QByteArray(entry->name), value)) continue;
        entries->push_back({entry->name, value, entry->value != nullptr, entry->include_depth, entry->level});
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

bool isNegative(const QByteArray& name, const QByteArray& fetchName, const std::string& value) {
    return name == fetchName && !value.empty() && value[0] == '^';
}

// What git_remote_lookup reads of remote `name` and nothing else: the remote's own
// keys (its negative refspecs left out) and the "fetch.prune" it falls back to,
// its addresses empty. libgit2 1.5.1 rewrites a remote's address through
// "insteadOf" in passes over every entry of the configuration, and each entry a
// pass does not match keeps a PCRE2 match block (libgit2_support.h); an empty
// address it takes as it stands, and passes over nothing.
Config lookupView(git_repository* repo, const char* name) {
    const QByteArray own = "remote." + QByteArray(name) + '.';
    const QByteArray key = fetchKey(name);
    return copyOfConfig(repo, [&](const QByteArray& entry, std::string& value) {
        if (entry == "fetch.prune") return true;
        if (!entry.startsWith(own) || entry.indexOf('.', own.size()) >= 0) return false;
        const QByteArray variable = entry.mid(own.size());
        if (variable == "url" || variable == "pushurl") value.clear();
        return !isNegative(entry, key, value);
    });
}


}  // namespace

// While it lives, the repository reads `config` in place of its own.
class ConfigSwapped {
public:
    ConfigSwapped(git_repository* repo, const Config& config) {
        git_config* rawOwn = nullptr;
        check(git_repository_config(&rawOwn, repo));
        Config own(rawOwn);
        check(git_repository_set_config(repo, config.get()));
        _repo = repo;
        _own = std::move(own);
    }
    ~ConfigSwapped() { git_repository_set_config(_repo, _own.get()); }
    ConfigSwapped(const ConfigSwapped&) = delete;
    ConfigSwapped& operator=(const ConfigSwapped&) = delete;

private:
    git_repository* _repo;
    Config _own;
};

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

QuietLookups::QuietLookups(git_repository* repo, const char* name) {
    const QByteArray key = fetchKey(name);
    _swapped = std::make_unique<ConfigSwapped>(repo, copyOfConfig(repo, [&](const QByteArray& entry, std::string& value) {
        if (entry.startsWith("remote.") && (entry.endsWith(".url") || entry.endsWith(".pushurl"))) value.clear();
        return !isNegative(entry, key, value);
    }));
}

QuietLookups::~QuietLookups() = default;

Remote lookupRemote(git_repository* repo, const char* name) {
    const std::optional<RemoteAddresses> addresses = remoteAddressesOf(repo, name);
    git_remote* raw = nullptr;
    if (!addresses) {
        const QuietLookups hidden(repo, name);
        check(git_remote_lookup(&raw, repo, name));  // fails with libgit2's words
        return Remote(raw);
    }
    {
        const ConfigSwapped swapped(repo, lookupView(repo, name));
        check(git_remote_lookup(&raw, repo, name));
    }
    Remote remote(raw);
    // The addresses as libgit2 rewrites them, worked out in the engine's one pass.
    if (!addresses->url.isEmpty()) check(git_remote_set_instance_url(raw, addresses->url.toUtf8().constData()));
    if (!addresses->pushUrl.isEmpty()) {
        check(git_remote_set_instance_pushurl(raw, addresses->pushUrl.toUtf8().constData()));
    }
    return remote;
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
