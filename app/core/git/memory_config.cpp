/*
 * A libgit2 configuration backend held in memory. newMemoryConfig fills a CopyBackend's function
 * table so that reads come from one shared, const vector of entries and every write fails with a
 * configuration error. Lookups, iterators and snapshots all hold that same vector through the
 * shared_ptr, so each keeps it alive for as long as it exists.
 */
#include "core/git/memory_config.h"

#include <git2/sys/config.h>

namespace zorvik::git {

namespace {

struct CopyBackend {
    // libgit2 passes this address back as a git_config_backend*, and every callback casts it back
    // to CopyBackend. That works only while parent stays the first member.
    git_config_backend parent;  // first: libgit2 calls back with its address
    std::shared_ptr<const std::vector<StoredConfigEntry>> entries;
};

struct CopyIterator {
    git_config_iterator parent;
    std::shared_ptr<const std::vector<StoredConfigEntry>> entries;
    size_t next = 0;
    // Reused for every step, so an entry handed out by iteratorNext holds only until the next
    // call.
    git_config_entry current{};
};

// The entry's name and value point into the stored strings without copying them. An entry whose
// hasValue is false reads as a null value.
void fill(git_config_entry& out, const StoredConfigEntry& in) {
    out.name = in.name.c_str();
    out.value = in.hasValue ? in.value.c_str() : nullptr;
    out.include_depth = in.depth;
    out.level = in.level;
}

int copyOpen(git_config_backend*, git_config_level_t, const git_repository*) { return 0; }

void freeGotten(git_config_entry* entry) { delete entry; }

int copyGet(git_config_backend* base, const char* key, git_config_entry** out) {
    const auto& entries = *reinterpret_cast<CopyBackend*>(base)->entries;
    // The last one counts, as in a file.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->name != key) continue;
        // libgit2 releases this entry through its free field, which is set to freeGotten.
        auto* entry = new git_config_entry{};
        fill(*entry, *it);
        entry->free = freeGotten;
        *out = entry;
        return 0;
    }
    return GIT_ENOTFOUND;
}

int readOnly() {
    git_error_set_str(GIT_ERROR_CONFIG, "this configuration is read-only");
    return -1;
}
int copySet(git_config_backend*, const char*, const char*) { return readOnly(); }
int copySetMultivar(git_config_backend*, const char*, const char*, const char*) { return readOnly(); }
int copyDel(git_config_backend*, const char*) { return readOnly(); }
int copyDelMultivar(git_config_backend*, const char*, const char*) { return readOnly(); }
// Nothing is ever written, so locking and unlocking have nothing to guard and simply succeed.
int copyLock(git_config_backend*) { return 0; }
int copyUnlock(git_config_backend*, int) { return 0; }

int iteratorNext(git_config_entry** out, git_config_iterator* base) {
    auto* iterator = reinterpret_cast<CopyIterator*>(base);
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

int copySnapshot(git_config_backend** out, git_config_backend* base) {
    *out = newMemoryConfig(reinterpret_cast<CopyBackend*>(base)->entries);
    return 0;
}

void copyFree(git_config_backend* base) { delete reinterpret_cast<CopyBackend*>(base); }

}  // namespace

git_config_backend* newMemoryConfig(std::shared_ptr<const std::vector<StoredConfigEntry>> entries) {
    auto* backend = new CopyBackend{};
    // Sets the version and zeroes the table before the callbacks are assigned.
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

}  // namespace zorvik::git
