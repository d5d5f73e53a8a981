#pragma once

// What an operation that writes the working tree needs to end whole when it is
// stopped half-way: a cancelled filter driver, one that fails, a signal. git
// itself leaves the files it had removed or begun missing or empty then; the
// engine puts each back as it was, so that a stopped operation leaves the
// working tree as it found it, or complete.
//
// Before an entry of the working tree is replaced or removed, its old bytes go
// into a private folder in the repository's git folder (moved there when the
// entry goes anyway, a second name when something else removes it, a copy when
// it is written over in place); an entry that does not exist yet is noted as one
// the operation creates. restore() moves every kept entry back and removes what
// was created; settle() drops what was kept. The journal is listed with the exit
// clean-up, so that a signal ending the program puts the files back as well.
//
// The platform seam: checkout_journal_posix.cpp undoes with calls that are safe in
// a signal handler; checkout_journal_other.cpp with std::filesystem at exit.

#include "core/git/exit_cleanup.h"

#include <git2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvik::git {

// One step to undo, newest first; the strings never change once it is listed.
struct JournalEntry {
    enum class Kind { kept, created, createdFolder };
    Kind kind = Kind::kept;
    std::string key;   // as the journal knows it (relative, or whole outside the working tree)
    std::string path;  // the entry, whole
    std::string kept;  // where its old bytes are (kept only)
    const JournalEntry* older = nullptr;
};

struct JournalList {
    std::atomic<const JournalEntry*> newest{nullptr};
    std::string folder;  // the private folder; removed when empty after an undo
};

// Puts every entry of `list` newer than `until` back: created files and then
// created folders go, kept entries return to their places (their folders made
// again); the folder goes when it is empty and `until` is none. Only calls that
// are safe in a signal handler on POSIX. Defined per platform.
void undoJournal(const JournalList& list, const JournalEntry* until = nullptr) noexcept;

class CheckoutJournal {
public:
    enum class Keep {
        move,  // the entry goes anyway: moved into the journal
        link,  // someone else may remove it: a second name (a copy where there can be none)
        copy,  // it may be written over in place
        // the entry goes right after: a second name, so that it stays in the
        // working tree until then; moved into the journal where it can have none
        // (a file of another user that cannot be read)
        linkOrMove,
    };

    // A journal made while another of the same repository is open on this thread
    // joins it: what it keeps goes into the outer one, its restore() undoes only
    // its own part, and the outer one decides what stands. An operation opens one
    // around all it changes (files, then a ref), its checkouts join it.
    explicit CheckoutJournal(git_repository* repo);
    // Destroyed while an exception unwinds the stack, the journal restores;
    // otherwise it settles.
    ~CheckoutJournal();
    CheckoutJournal(const CheckoutJournal&) = delete;
    CheckoutJournal& operator=(const CheckoutJournal&) = delete;

    // Keeps the entry at `path` (relative to the working tree, "/"-separated) as
    // `how` says. Nothing when there is none or it is kept already. False when it
    // could not be kept (the entry then stays where it is).
    bool keep(const std::string& path, Keep how);
    // Notes that the operation creates `path`, with every folder on its way that
    // is missing now.
    void expectCreated(const std::string& path);
    // Notes a file outside the working tree (a ref, a merge's note in the git
    // folder) that the operation creates.
    void expectCreatedFile(const std::filesystem::path& full);
    // A file outside the working tree that the operation writes: a copy of it is
    // kept, or it is noted as created when there is none.
    bool keepFile(const std::filesystem::path& full);
    // The files of the ref `name` ("HEAD", "refs/heads/main", "MERGE_HEAD") and
    // of the branch a symbolic one names: the loose ref and its log.
    void keepRef(git_repository* repo, const std::string& name);
    // The index file as it is now (keepRef keeps it too).
    void keepIndex();
    // Whether `path` has been kept or noted.
    bool knows(const std::string& path) const;

    // The working tree as it was before anything was kept or created; the journal
    // is empty afterwards. The index libgit2 wrote meanwhile is dropped with it
    // when the operation fails (IndexWrite::workingTreePutBack).
    void restore() noexcept;
    // The operation's result stands: what was kept goes.
    void settle() noexcept;

private:
    const JournalEntry& add(JournalEntry::Kind kind, const std::string& key, const std::filesystem::path& full,
                            const std::filesystem::path& kept = {});
    bool makeFolder();
    void clear() noexcept;
    void undoSince(const JournalEntry* mark, size_t entries) noexcept;

    git_repository* _repo;
    CheckoutJournal* _outer = nullptr;  // the open journal this one joined
    CheckoutJournal* _previousOpen = nullptr;
    const JournalEntry* _mark = nullptr;  // the outer's newest entry when this one joined
    size_t _markEntries = 0;

    std::filesystem::path _workdir;
    std::filesystem::path _gitdir;
    std::filesystem::path _commondir;
    JournalList _list;
    std::vector<std::unique_ptr<JournalEntry>> _entries;
    std::set<std::string> _known;
    std::set<std::string> _created;  // noted as created
    std::set<std::string> _folders;  // seen to exist as folders
    ExitCleanup _onExit;
    bool _listed = false;
    size_t _next = 0;
    int _exceptions = 0;
};

}  // namespace zorvik::git
