#include "core/git/worktree/checkout_journal.h"

#include "core/git/index/index_lock.h"
#include "core/git/index/process_alive.h"
#include "core/git/worktree/fs_support.h"

#include <QCoreApplication>

#include <exception>

namespace zorvik::git {

namespace {

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

void undoListed(const void* context) noexcept { undoJournal(*static_cast<const JournalList*>(context)); }

// A copy of the entry at `from` (a file, a link or a folder with all it holds) at
// `to`, which must not exist.
bool copyEntry(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(from, ec).type();
    if (type == std::filesystem::file_type::symlink) {
        std::filesystem::copy_symlink(from, to, ec);
    } else if (type == std::filesystem::file_type::directory) {
        std::filesystem::copy(from, to,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                              ec);
    } else {
        std::filesystem::copy_file(from, to, ec);
        if (!ec) std::filesystem::permissions(to, std::filesystem::status(from, ec).permissions(), ec);
    }
    return !ec;
}

// The outermost journal open on this thread, which others of its repository join.
thread_local CheckoutJournal* tOpen = nullptr;

constexpr char kFolderStem[] = "zorvik-kept-";

// The folders of journals whose process was killed: what they hold are second
// names of files the working tree still has, or what the operation removed on
// purpose, so they go.
void removeDeadJournals(const std::filesystem::path& gitdir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(gitdir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8(it->path().filename());
        if (name.rfind(kFolderStem, 0) != 0) continue;
        const size_t start = sizeof(kFolderStem) - 1;
        const size_t dash = name.find('-', start);
        if (dash == std::string::npos || dash == start) continue;
        const std::string digits = name.substr(start, dash - start);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) continue;
        const qint64 pid = std::stoll(digits);
        if (pid == QCoreApplication::applicationPid() || processAlive(pid)) continue;
        std::error_code removing;
        std::filesystem::remove_all(it->path(), removing);
    }
}

}  // namespace

CheckoutJournal::CheckoutJournal(git_repository* repo) : _repo(repo), _exceptions(std::uncaught_exceptions()) {
    if (const char* workdir = git_repository_workdir(repo)) _workdir = std::filesystem::u8path(workdir);
    _gitdir = std::filesystem::u8path(git_repository_path(repo));
    _commondir = std::filesystem::u8path(git_repository_commondir(repo));
    if (tOpen && tOpen->_gitdir == _gitdir) {
        _outer = tOpen;
        _mark = _outer->_list.newest.load(std::memory_order_relaxed);
        _markEntries = _outer->_entries.size();
    } else {
        _previousOpen = tOpen;
        tOpen = this;
        removeDeadJournals(_gitdir);
    }
}

CheckoutJournal::~CheckoutJournal() {
    if (std::uncaught_exceptions() > _exceptions) {
        restore();
    } else {
        settle();
    }
    if (!_outer) tOpen = _previousOpen;
}

bool CheckoutJournal::knows(const std::string& path) const {
    return _outer ? _outer->knows(path) : _known.count(path) > 0;
}

// Made on the first entry kept, under a name no other process or journal of this
// one uses.
bool CheckoutJournal::makeFolder() {
    if (!_list.folder.empty()) return true;
    static std::atomic<unsigned> sequence{0};
    const std::string stem = kFolderStem + std::to_string(QCoreApplication::applicationPid()) + '-';
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = _gitdir / (stem + std::to_string(sequence++));
        std::error_code ec;
        if (std::filesystem::create_directory(folder, ec)) {
            _list.folder = utf8(folder);
            return true;
        }
        if (ec) return false;
    }
    return false;
}

const JournalEntry& CheckoutJournal::add(JournalEntry::Kind kind, const std::string& key,
                                         const std::filesystem::path& full, const std::filesystem::path& kept) {
    auto entry = std::make_unique<JournalEntry>();
    entry->kind = kind;
    entry->key = key;
    entry->path = utf8(full);
    entry->kept = kept.empty() ? std::string() : utf8(kept);
    entry->older = _list.newest.load(std::memory_order_relaxed);
    const JournalEntry& listed = *entry;
    _entries.push_back(std::move(entry));
    // Listed with the exit clean-up from the first entry on, kept or created.
    if (!_listed) {
        _onExit = ExitCleanup(undoListed, &_list);
        _listed = true;
    }
    // Listed before the entry is touched: a signal in between finds nothing kept
    // yet and leaves the entry where it is.
    _list.newest.store(&listed, std::memory_order_release);
    return listed;
}

bool CheckoutJournal::keep(const std::string& path, Keep how) {
    if (_outer) return _outer->keep(path, how);
    if (_workdir.empty()) return true;
    const std::filesystem::path full = _workdir / std::filesystem::u8path(path);
    const auto type = lookAt(full).type;
    if (_known.count(path)) {
        // Its old bytes are kept already (or it did not exist): what stands there
        // now is the operation's own, and goes where it is to be replaced.
        if (how == Keep::move && type != std::filesystem::file_type::directory &&
            type != std::filesystem::file_type::not_found) {
            return removeFileOnly(full);
        }
        return true;
    }
    if (type == std::filesystem::file_type::not_found) return true;
    if (!makeFolder()) return false;
    const std::filesystem::path kept = std::filesystem::u8path(_list.folder) / std::to_string(_next++);
    add(JournalEntry::Kind::kept, path, full, kept);
    _known.insert(path);
    std::error_code ec;
    switch (how) {
    case Keep::move:
        std::filesystem::rename(full, kept, ec);
        // Another file system (a git folder elsewhere): a copy, then the entry goes.
        if (ec && copyEntry(full, kept)) {
            ec.clear();
            if (type == std::filesystem::file_type::directory) {
                std::filesystem::remove_all(full, ec);
            } else {
                std::filesystem::remove(full, ec);
            }
        }
        return !ec;
    case Keep::link:
        if (type != std::filesystem::file_type::directory) {
            std::filesystem::create_hard_link(full, kept, ec);
            if (!ec) return true;
        }
        return copyEntry(full, kept);
    case Keep::copy: return copyEntry(full, kept);
    case Keep::linkOrMove:
        if (type != std::filesystem::file_type::directory) {
            std::filesystem::create_hard_link(full, kept, ec);
            if (!ec) return true;
            ec.clear();
        }
        std::filesystem::rename(full, kept, ec);
        if (ec && copyEntry(full, kept)) return true;
        return !ec;
    }
    return false;
}

void CheckoutJournal::expectCreatedFile(const std::filesystem::path& full) {
    if (_outer) return _outer->expectCreatedFile(full);
    const std::string key = utf8(full);
    if (!_known.insert(key).second) return;
    add(JournalEntry::Kind::created, key, full);
}

bool CheckoutJournal::keepFile(const std::filesystem::path& full) {
    if (_outer) return _outer->keepFile(full);
    const std::string key = utf8(full);
    if (_known.count(key)) return true;
    if (lookAt(full).type == std::filesystem::file_type::not_found) {
        expectCreatedFile(full);
        return true;
    }
    if (!makeFolder()) return false;
    const std::filesystem::path kept = std::filesystem::u8path(_list.folder) / std::to_string(_next++);
    add(JournalEntry::Kind::kept, key, full, kept);
    _known.insert(key);
    // A copy: a log is appended to in place.
    return copyEntry(full, kept);
}

void CheckoutJournal::keepIndex() {
    if (_outer) return _outer->keepIndex();
    const std::filesystem::path index = _gitdir / "index";
    const std::string key = utf8(index);
    if (_known.count(key) || lookAt(index).type != std::filesystem::file_type::regular) return;
    if (!makeFolder()) return;
    const std::filesystem::path kept = std::filesystem::u8path(_list.folder) / std::to_string(_next++);
    add(JournalEntry::Kind::kept, key, index, kept);
    _known.insert(key);
    // The index is replaced by a rename, never written in place: a second name
    // keeps it.
    std::error_code ec;
    std::filesystem::create_hard_link(index, kept, ec);
    if (ec) copyEntry(index, kept);
}

void CheckoutJournal::keepRef(git_repository* repo, const std::string& name) {
    // The index goes in place before a ref moves, as git writes them: a failure
    // to move the ref puts it back with the files.
    keepIndex();
    std::vector<std::string> names{name};
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, name.c_str()) == 0) {
        if (git_reference_type(raw) == GIT_REFERENCE_SYMBOLIC) names.emplace_back(git_reference_symbolic_target(raw));
        git_reference_free(raw);
    } else {
        git_error_clear();
    }
    for (const std::string& ref : names) {
        // Refs below "refs/" are shared by every working tree of the repository.
        const std::filesystem::path& folder = ref.rfind("refs/", 0) == 0 ? _commondir : _gitdir;
        keepFile(folder / std::filesystem::u8path(ref));
        keepFile(folder / "logs" / std::filesystem::u8path(ref));
    }
}

void CheckoutJournal::expectCreated(const std::string& path) {
    if (_outer) return _outer->expectCreated(path);
    if (_workdir.empty() || _created.count(path)) return;
    if (_known.count(path)) {
        // Kept and gone (a folder that makes way for a file): what comes in its
        // place is the operation's, and goes before the kept entry comes back.
        if (lookAt(_workdir / std::filesystem::u8path(path)).type == std::filesystem::file_type::not_found &&
            _created.insert(path).second) {
            add(JournalEntry::Kind::created, path, _workdir / std::filesystem::u8path(path));
        }
        return;
    }
    _known.insert(path);
    _created.insert(path);
    // The folders on the way, from the top: once one is missing, so is every
    // deeper one.
    bool missing = false;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!missing) {
            if (_folders.count(folder) || _known.count(folder + '/')) continue;
            const auto type = lookAt(_workdir / std::filesystem::u8path(folder)).type;
            if (type != std::filesystem::file_type::not_found) {
                // A file in the folder's place is kept (or refused) by the caller.
                _folders.insert(folder);
                continue;
            }
            missing = true;
        }
        if (!_known.insert(folder + '/').second) continue;
        add(JournalEntry::Kind::createdFolder, folder + '/', _workdir / std::filesystem::u8path(folder));
    }
    add(JournalEntry::Kind::created, path, _workdir / std::filesystem::u8path(path));
}

void CheckoutJournal::restore() noexcept {
    IndexWrite::workingTreePutBack(_repo);
    if (_outer) {
        _outer->undoSince(_mark, _markEntries);
        return;
    }
    if (_list.newest.load(std::memory_order_acquire) || !_list.folder.empty()) undoJournal(_list);
    clear();
}

// Undoes the entries newer than `mark` and forgets them: the journal is as it was
// when it had `entries` entries.
void CheckoutJournal::undoSince(const JournalEntry* mark, size_t entries) noexcept {
    if (_list.newest.load(std::memory_order_acquire) == mark) return;
    undoJournal(_list, mark);
    _list.newest.store(mark, std::memory_order_release);
    while (_entries.size() > entries) {
        _known.erase(_entries.back()->key);
        _created.erase(_entries.back()->key);
        _entries.pop_back();
    }
}

void CheckoutJournal::settle() noexcept {
    if (_outer) return;  // the outer journal decides
    // A signal from now on leaves the result standing, and what was kept goes.
    _onExit = _list.folder.empty() ? ExitCleanup() : ExitCleanup(ExitCleanup::Kind::folder, _list.folder);
    if (!_list.folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::u8path(_list.folder), ec);
    }
    clear();
}

void CheckoutJournal::clear() noexcept {
    _onExit.release();
    _listed = false;
    _list.newest.store(nullptr, std::memory_order_release);
    _list.folder.clear();
    _entries.clear();
    _known.clear();
    _created.clear();
    _folders.clear();
}

}  // namespace zorvik::git
