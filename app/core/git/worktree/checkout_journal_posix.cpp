// Undoing a journal with calls that are safe in a signal handler: no allocation,
// no lock, only lstat, unlink, rmdir, mkdir and rename on the journal's own
// strings.

#include "core/git/worktree/checkout_journal.h"

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zorvik::git {

namespace {

// Makes the folders on the way to `path` that are missing (a checkout removes a
// folder it emptied).
void makeFoldersOnTheWay(const char* path) {
    char buffer[4096];
    const size_t size = std::strlen(path);
    if (size >= sizeof(buffer)) return;
    std::memcpy(buffer, path, size + 1);
    for (size_t at = 1; at < size; ++at) {
        if (buffer[at] != '/') continue;
        buffer[at] = 0;
        ::mkdir(buffer, 0777);
        buffer[at] = '/';
    }
}

}  // namespace

void undoJournal(const JournalList& list, const JournalEntry* until) noexcept {
    const JournalEntry* newest = list.newest.load(std::memory_order_acquire);
    // What the operation created goes first, files before their folders (newest
    // first is deepest first): a kept entry may need the place.
    for (const JournalEntry* e = newest; e != until; e = e->older) {
        if (e->kind == JournalEntry::Kind::created) ::unlink(e->path.c_str());
    }
    for (const JournalEntry* e = newest; e != until; e = e->older) {
        if (e->kind == JournalEntry::Kind::createdFolder) ::rmdir(e->path.c_str());
    }
    for (const JournalEntry* e = newest; e != until; e = e->older) {
        if (e->kind != JournalEntry::Kind::kept) continue;
        struct stat kept {};
        // Not kept yet: the entry never left its place.
        if (::lstat(e->kept.c_str(), &kept) != 0) continue;
        struct stat now {};
        if (::lstat(e->path.c_str(), &now) == 0) {
            // A second name of what still stands there: nothing replaced it.
            if (now.st_ino == kept.st_ino && now.st_dev == kept.st_dev) {
                ::unlink(e->kept.c_str());
                continue;
            }
            // A folder made in the place of a file: empty once the created files went.
            if (S_ISDIR(now.st_mode) && !S_ISDIR(kept.st_mode)) ::rmdir(e->path.c_str());
        }
        makeFoldersOnTheWay(e->path.c_str());
        ::rename(e->kept.c_str(), e->path.c_str());
    }
    // Empty now unless something could not go back: then it stays for the user.
    if (!until && !list.folder.empty()) ::rmdir(list.folder.c_str());
}

}  // namespace zorvik::git

#endif
