// Undoing a journal where there are no signals to catch: at exit, or after a
// failure, with std::filesystem.

#include "core/git/worktree/checkout_journal.h"

#ifdef _WIN32

namespace zorvik::git {

// Three passes from the newest entry back to `until`: created files, then created folders, then
// kept entries, so a place a created entry took is free before a kept one returns to it. Every
// call shares one error_code that is never checked, so each step is tried whatever failed before.
void undoJournal(const JournalList& list, const JournalEntry* until) noexcept {
    const JournalEntry* newest = list.newest.load(std::memory_order_acquire);
    std::error_code ec;
    for (const JournalEntry* e = newest; e != until; e = e->older) {
        if (e->kind != JournalEntry::Kind::created) continue;
        const std::filesystem::path path = std::filesystem::u8path(e->path);
        // symlink_status does not follow links, so a link is removed as a link; a created entry
        // that is a folder now is left.
        if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::directory) {
            std::filesystem::remove(path, ec);
        }
    }
    for (const JournalEntry* e = newest; e != until; e = e->older) {
        if (e->kind != JournalEntry::Kind::createdFolder) continue;
        const std::filesystem::path path = std::filesystem::u8path(e->path);
        // is_empty fails on a missing path and gives false, so only an existing empty folder goes.
        if (std::filesystem::is_empty(path, ec)) std::filesystem::remove(path, ec);
    }
    for (const JournalEntry* e = newest; e != until; e = e->older) {
        if (e->kind != JournalEntry::Kind::kept) continue;
        const std::filesystem::path kept = std::filesystem::u8path(e->kept);
        const std::filesystem::path path = std::filesystem::u8path(e->path);
        const auto keptType = std::filesystem::symlink_status(kept, ec).type();
        // Nothing in the journal: the entry never left its place.
        if (keptType == std::filesystem::file_type::not_found || keptType == std::filesystem::file_type::none) continue;
        const auto nowType = std::filesystem::symlink_status(path, ec).type();
        if (nowType != std::filesystem::file_type::not_found && nowType != std::filesystem::file_type::none) {
            // Both names lead to one file (a second name): nothing replaced it, so only the kept
            // name goes.
            if (std::filesystem::equivalent(path, kept, ec)) {
                std::filesystem::remove(kept, ec);
                continue;
            }
            if (nowType == std::filesystem::file_type::directory && keptType != std::filesystem::file_type::directory) {
                if (std::filesystem::is_empty(path, ec)) std::filesystem::remove(path, ec);
            } else if (nowType != std::filesystem::file_type::directory) {
                std::filesystem::remove(path, ec);
            }
        }
        // The checkout may have removed a folder it emptied.
        std::filesystem::create_directories(path.parent_path(), ec);
        std::filesystem::rename(kept, path, ec);
    }
    // Only a full undo removes the private folder, and remove takes only an empty one, so whatever
    // could not go back stays in it.
    if (!until && !list.folder.empty()) std::filesystem::remove(std::filesystem::u8path(list.folder), ec);
}

}  // namespace zorvik::git

#endif
