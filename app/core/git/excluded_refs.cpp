/*
 * Builds an in-memory, read-only copy of the repository's configuration that leaves out the
 * negative refspecs (fetch values starting with '^') of one remote. NegativesHidden installs that
 * copy on the repository and puts the own configuration back when it goes away, so lookupRemote
 * reads the remote while the copy is in place. The copy's backend, its snapshots and its iterators
 * share one entry list through a shared pointer. negativeRefspecs lists the left-out patterns, and
 * leftOut matches ref names against them.
 */
#include "core/git/excluded_refs.h"

#include <git2/sys/config.h>
#include <git2/sys/repository.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

// ---- A configuration without the negative refspecs ---------------------------------
//
// A read-only copy of the repository's configuration in memory, handed to libgit2
// in place of the repository's own just for the lookup of the remote.

struct StoredEntry {
    std::string name;
    std::string value;
    // Tells a missing value from an empty one, since value holds "" in both cases.
    bool hasValue;
    unsigned int depth;
    git_config_level_t level;
};

struct CopyBackend {
    git_config_backend parent;  // first: libgit2 calls back with its address
    // Shared with snapshots and iterators, so the strings that fill points into outlive this
    // backend.
    std::shared_ptr<const std::vector<StoredEntry>> entries;
};

struct CopyIterator {
    git_config_iterator parent;
    std::shared_ptr<const std::vector<StoredEntry>> entries;
    size_t next = 0;
    // Reused on every step, so an entry handed out stays valid only until the next call.
    git_config_entry current{};
};

// Borrows the stored strings rather than copying them; the pointers stay valid while the entry
// list lives.
void fill(git_config_entry& out, const StoredEntry& in) {
    out.name = in.name.c_str();
    out.value = in.hasValue ? in.value.c_str() : nullptr;
    out.include_depth = in.depth;
    out.level = in.level;
}

// Nothing to load: the entries were copied when the backend was made.
int copyOpen(git_config_backend*, git_config_level_t, const git_repository*) { return 0; }

void freeGotten(git_config_entry* entry) { delete entry; }

int copyGet(git_config_backend* base, const char* key, git_config_entry** out) {
    const auto& entries = *reinterpret_cast<CopyBackend*>(base)->entries;
    // The last one counts, as in a file.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->name != key) continue;
        // Heap-allocated and freed through freeGotten when libgit2 releases it.
        auto* entry = new git_config_entry{};
        fill(*entry, *it);
        entry->free = freeGotten;
        *out = entry;
        return 0;
    }
    return GIT_ENOTFOUND;
}

int readOnly() {
    // Records the error text so that libgit2 reports why the write failed.
    git_error_set_str(GIT_ERROR_CONFIG, "this configuration is a read-only copy");
    return -1;
}
int copySet(git_config_backend*, const char*, const char*) { return readOnly(); }
int copySetMultivar(git_config_backend*, const char*, const char*, const char*) { return readOnly(); }
int copyDel(git_config_backend*, const char*) { return readOnly(); }
int copyDelMultivar(git_config_backend*, const char*, const char*) { return readOnly(); }
int copyLock(git_config_backend*) { return 0; }
int copyUnlock(git_config_backend*, int) { return 0; }

int iteratorNext(git_config_entry** out, git_config_iterator* base) {
    auto* iterator = reinterpret_cast<CopyIterator*>(base);
    // GIT_ITEROVER tells the caller the list is exhausted.
    if (iterator->next >= iterator->entries->size()) return GIT_ITEROVER;
    fill(iterator->current, (*iterator->entries)[iterator->next++]);
    *out = &iterator->current;
    return 0;
}

void iteratorFree(git_config_iterator* base) { delete reinterpret_cast<CopyIterator*>(base); }

int copyIterator(git_config_iterator** out, git_config_backend* base) {
    auto* iterator = new CopyIterator{};
    iterator->parent.backend = base;
    iterator->parent.next = iteratorNext;
    iterator->parent.free = iteratorFree;
    iterator->entries = reinterpret_cast<CopyBackend*>(base)->entries;
    *out = &iterator->parent;
    return 0;
}

git_config_backend* newCopy(std::shared_ptr<const std::vector<StoredEntry>> entries);

int copySnapshot(git_config_backend** out, git_config_backend* base) {
    *out = newCopy(reinterpret_cast<CopyBackend*>(base)->entries);
    return 0;
}

void copyFree(git_config_backend* base) { delete reinterpret_cast<CopyBackend*>(base); }

git_config_backend* newCopy(std::shared_ptr<const std::vector<StoredEntry>> entries) {
    auto* backend = new CopyBackend{};
    git_config_init_backend(&backend->parent, GIT_CONFIG_BACKEND_VERSION);
    backend->parent.readonly = 1;
    backend->parent.open = copyOpen;
    backend->parent.get = copyGet;
    backend->parent.set = copySet;
    backend->parent.set_multivar = copySetMultivar;
    backend->parent.del = copyDel;
    backend->parent.del_multivar = copyDelMultivar;
    backend->parent.iterator = copyIterator;
    backend->parent.snapshot = copySnapshot;
    backend->parent.lock = copyLock;
    backend->parent.unlock = copyUnlock;
    backend->parent.free = copyFree;
    backend->entries = std::move(entries);
    return &backend->parent;
}

// "origin" gives "remote.origin.fetch".
QByteArray fetchKey(const char* name) { return "remote." + QByteArray(name) + ".fetch"; }

// The repository's configuration without the negative refspecs of remote `name`.
Config withoutNegatives(git_repository* repo, const char* name) {
    git_config* rawSnapshot = nullptr;
    // A snapshot gives the iteration a fixed view of every level's entries.
    check(git_repository_config_snapshot(&rawSnapshot, repo));
    const Config snapshot(rawSnapshot);
    git_config_iterator* rawIterator = nullptr;
    check(git_config_iterator_new(&rawIterator, snapshot.get()));
    const ConfigIterator iterator(rawIterator);
    auto entries = std::make_shared<std::vector<StoredEntry>>();
    const QByteArray key = fetchKey(name);
    git_config_entry* entry = nullptr;
    int rc = 0;
    while ((rc = git_config_next(&entry, iterator.get())) == 0) {
        if (key == entry->name && entry->value && entry->value[0] == '^') continue;
        entries->push_back({entry->name, entry->value ? entry->value : "", entry->value != nullptr,
                            entry->include_depth, entry->level});
    }
    // Any code other than the end of the list is thrown by check; the error the end leaves behind
    // is then cleared.
    if (rc != GIT_ITEROVER) check(rc);
    git_error_clear();
    git_config* rawConfig = nullptr;
    check(git_config_new(&rawConfig));
    Config config(rawConfig);
    git_config_backend* backend = newCopy(std::move(entries));
    // On failure the backend still belongs to this function, so it is freed here before check
    // throws.
    if (const int added = git_config_add_backend(config.get(), backend, GIT_CONFIG_LEVEL_LOCAL, repo, 0); added < 0) {
        backend->free(backend);
        check(added);
    }
    return config;
}

}  // namespace

QList<QByteArray> negativeRefspecs(git_repository* repo, const char* name) {
    QList<QByteArray> patterns;
    // A null name, or a configuration or iterator that cannot be read, yields an empty list with
    // the error cleared rather than thrown.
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
        // The leading '^' is stripped: "^refs/heads/wip" becomes "refs/heads/wip".
        if (entry->value && entry->value[0] == '^') patterns.append(QByteArray(entry->value + 1));
    }
    git_error_clear();
    return patterns;
}

NegativesHidden::NegativesHidden(git_repository* repo, const char* name) {
    // Without negatives nothing is swapped and _repo stays unset, so the destructor does nothing.
    if (negativeRefspecs(repo, name).isEmpty()) return;
    git_config* rawOwn = nullptr;
    // The own configuration is held before the copy replaces it, so it can be put back.
    check(git_repository_config(&rawOwn, repo));
    Config own(rawOwn);
    const Config copy = withoutNegatives(repo, name);
    check(git_repository_set_config(repo, copy.get()));
    _repo = repo;
    _own = std::move(own);
}

NegativesHidden::~NegativesHidden() {
    // Failure to restore goes unreported here.
    if (_repo) git_repository_set_config(_repo, _own.get());
}

Remote lookupRemote(git_repository* repo, const char* name) {
    // Lives until the lookup has returned, so libgit2 reads the remote from the copy without the
    // negative refspecs.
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
        // The size check keeps prefix and suffix from overlapping: "ab*ba" does not match "aba",
        // although "aba" starts with "ab" and ends with "ba".
        if (name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix)) return true;
    }
    return false;
}

}  // namespace zorvik::git
