#include "core/git/ref_routines.h"
#include "core/git/exit_cleanup.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/checkout_preflight.h"
#include "core/git/worktree/filter_command.h"
#include "core/git/worktree/fresh_checkout.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_lock.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zorvik::git {

namespace {

constexpr char kAttributesName[] = ".gitattributes";

bool isAttributesFile(const std::string& path) {
    const size_t name = sizeof(kAttributesName) - 1;
    if (path.size() < name || path.compare(path.size() - name, name, kAttributesName) != 0) return false;
    return path.size() == name || path[path.size() - name - 1] == '/';
}


[[noreturn]] void failOn(const std::string& path, const std::error_code& ec) {
    git_error_set_str(GIT_ERROR_OS, ("could not write '" + path + "': " + ec.message()).c_str());
    check(-1);
    std::abort();
}

// Writes `size` bytes as a new file at `full`: never through a link, never over an
// entry that is there (the move has taken it away first).
std::error_code writeNewFile(const std::filesystem::path& full, const char* data, size_t size, bool executable) {
#ifndef _WIN32
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0777 : 0666);
    if (fd < 0) return {errno, std::generic_category()};
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return {error, std::generic_category()};
        }
        data += n;
        size -= size_t(n);
    }
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
#else
    QFile file(QString::fromStdWString(full.wstring()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::make_error_code(std::errc::file_exists);
    if (file.write(data, qint64(size)) != qint64(size)) return std::make_error_code(std::errc::io_error);
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return {};
#endif
}

// Carries out a plan of planMove. Every entry of the working tree that the move
// replaces or removes keeps a second name in the journal first, and goes only
// then; each new file is written whole under its name once the old one is gone.
// Stopped at any moment (a cancel, a failing driver, a signal), the journal puts
// the working tree back; a killed process leaves every file either as it was or
// as the target has it, since only clean files (whose content the old tree holds)
// and ignored ones are replaced.
class MoveWriter {
public:
    MoveWriter(git_repository* repo, const git_tree* to, const MovePlan& plan)
        : _repo(repo), _to(to), _plan(plan), _journal(repo) {
        _root = std::filesystem::u8path(git_repository_workdir(repo));
        git_index* raw = nullptr;
        check(git_repository_index(&raw, repo));
        _index = Index(raw);
        _symlinks = configFlag(repo, "core.symlinks", true);
        _stop = DriverStop::current();
    }

    // Writes the entries of the plan over whatever stands at their paths, from
    // the index as it is (git's checkout-index --force): only their stat data
    // change there.
    void overwrite() {
        for (const MoveEntry& entry : _plan.write) {
            if (isAttributesFile(entry.path)) writeEntry(entry);
        }
        for (const MoveEntry& entry : _plan.write) {
            if (!isAttributesFile(entry.path)) writeEntry(entry);
        }
        between();
        check(git_index_write(_index.get()));
    }

    void run() {
        for (const std::string& path : _plan.remove) removeEntry(path);
        for (const std::string& path : _plan.dropFromIndex) check(git_index_remove(_index.get(), path.c_str(), 0));
        for (const std::string& path : _plan.clear) clearAway(path);
        removeEmptiedFolders();

        // The new entries are in the index before any file is written: the
        // attributes of the new tree convert each file on its way out, and the
        // attribute files themselves are written first, where libgit2 looks before
        // the index.
        for (const MoveEntry& entry : _plan.write) {
            git_index_entry fresh{};
            fresh.path = entry.path.c_str();
            fresh.mode = entry.mode;
            fresh.id = entry.id;
            check(git_index_add(_index.get(), &fresh));
        }
        std::vector<const MoveEntry*> order;
        order.reserve(_plan.write.size());
        for (const MoveEntry& entry : _plan.write) {
            if (isAttributesFile(entry.path)) order.push_back(&entry);
        }
        const bool attributes = !order.empty();
        for (const MoveEntry& entry : _plan.write) {
            if (!isAttributesFile(entry.path)) order.push_back(&entry);
        }
        // Where no filter can apply to any of them, no file needs a filter list of
        // its own (each one's attribute lookups walk the file's folders).
        std::vector<std::string> paths;
        paths.reserve(_plan.write.size());
        for (const MoveEntry& entry : _plan.write) paths.push_back(entry.path);
        _unfiltered = _to && filtersCannotApply(_repo, _to, paths, {});
        for (const MoveEntry* entry : order) writeEntry(*entry);
        for (const MoveEntry& entry : _plan.indexOnly) {
            git_index_entry renewed{};
            if (const git_index_entry* old = git_index_get_bypath(_index.get(), entry.path.c_str(), 0)) renewed = *old;
            renewed.path = entry.path.c_str();
            renewed.mode = entry.mode;
            renewed.id = entry.id;
            check(git_index_add(_index.get(), &renewed));
        }
        between();
        check(git_index_write(_index.get()));
        if (attributes || _removedAttributes) {
            std::vector<std::string> written;
            written.reserve(_plan.write.size());
            for (const MoveEntry& entry : _plan.write) written.push_back(entry.path);
            rewriteWithTreeAttributes(_repo, _to, written);
        }
    }

private:
    // Before each step: a cancel stops the move, and once a signal's clean-up has
    // begun the worker writes nothing more over what it puts back.
    void between() {
        ExitCleanup::Step::between();
        if (_stop && _stop->stopped()) throw GitCancelledException();
    }

    std::filesystem::path full(const std::string& path) const { return _root / std::filesystem::u8path(path); }

    void noteParents(const std::string& path) {
        for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
            if (!_emptied.insert(path.substr(0, slash)).second) break;
        }
    }

    // Whether every folder on the way to `path` is a real folder: what lies beyond
    // a link or a file is not the working tree's, and git never touches it.
    bool plainWayTo(const std::string& path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (_realFolders.count(folder)) continue;
            if (lookAt(full(folder)).type != std::filesystem::file_type::directory) return false;
            _realFolders.insert(folder);
        }
        return true;
    }

    // The entry at `path` goes, its old bytes kept under a second name.
    void takeAway(const std::string& path) {
        between();
        if (!plainWayTo(path)) return;
        const auto at = full(path);
        const auto type = lookAt(at).type;
        if (type == std::filesystem::file_type::not_found) return;
        if (type == std::filesystem::file_type::directory) {
            // Expendable content (ignored files) goes whole, as git removes it.
            _realFolders.clear();
            if (!_journal.keep(path, CheckoutJournal::Keep::move)) failOn(path, std::make_error_code(std::errc::io_error));
            return;
        }
        if (!_journal.keep(path, CheckoutJournal::Keep::linkOrMove)) {
            failOn(path, std::make_error_code(std::errc::io_error));
        }
        if (lookAt(at).type != std::filesystem::file_type::not_found && !removeFileOnly(at)) {
            failOn(path, std::error_code(errno, std::generic_category()));
        }
    }

    void removeEntry(const std::string& path) {
        const git_index_entry* entry = git_index_get_bypath(_index.get(), path.c_str(), 0);
        const bool submodule = entry && entry->mode == GIT_FILEMODE_COMMIT;
        if (isAttributesFile(path)) _removedAttributes = true;
        if (submodule) {
            // git leaves a submodule's folder unless it is empty.
            std::error_code ec;
            if (plainWayTo(path) && lookAt(full(path)).type == std::filesystem::file_type::directory) {
                std::filesystem::remove(full(path), ec);
            }
        } else if (lookAt(full(path)).type != std::filesystem::file_type::directory) {
            takeAway(path);
        }
        noteParents(path);
        check(git_index_remove(_index.get(), path.c_str(), 0));
    }

    void clearAway(const std::string& path) {
        takeAway(path);
        noteParents(path);
    }

    // Folders that the removals left empty go, the deepest first, as git removes
    // them; a folder that still holds something stays.
    void removeEmptiedFolders() {
        for (auto it = _emptied.rbegin(); it != _emptied.rend(); ++it) {
            const auto at = full(*it);
            if (!plainWayTo(*it) || lookAt(at).type != std::filesystem::file_type::directory) continue;
            std::error_code ec;
            if (!std::filesystem::is_empty(at, ec) || ec) continue;
            // Noted as kept: an undo makes the folder again with what it held.
            if (std::filesystem::remove(at, ec)) _realFolders.erase(*it);
        }
    }

    // A file or a link in the place of a folder on the way to `path` goes, as git
    // removes it before it makes the folder: nothing is ever written through a
    // link (a move's plan has cleared or refused such entries already).
    void clearTheWay(const std::string& path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (_realFolders.count(folder)) continue;
            const auto type = lookAt(full(folder)).type;
            if (type == std::filesystem::file_type::directory) {
                _realFolders.insert(folder);
                continue;
            }
            if (type != std::filesystem::file_type::not_found) takeAway(folder);
            return;
        }
    }

    // The folders on the way to `path`, made where missing.
    void makeFolders(const std::string& path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            if (_realFolders.count(folder)) continue;
            std::error_code ec;
            std::filesystem::create_directory(full(folder), ec);
            if (ec) failOn(folder, ec);
            _realFolders.insert(folder);
        }
    }

    void writeEntry(const MoveEntry& entry) {
        between();
        clearTheWay(entry.path);
        const auto at = full(entry.path);
        const auto type = lookAt(at).type;
        if (type == std::filesystem::file_type::not_found) {
            _journal.expectCreated(entry.path);
        } else if (type == std::filesystem::file_type::directory) {
            if (entry.mode == GIT_FILEMODE_COMMIT) return;
            // An empty folder the plan found nothing in.
            std::error_code ec;
            _journal.keep(entry.path, CheckoutJournal::Keep::move);
            if (lookAt(at).type == std::filesystem::file_type::directory && !std::filesystem::remove(at, ec)) {
                failOn(entry.path, ec ? ec : std::make_error_code(std::errc::directory_not_empty));
            }
        } else {
            takeAway(entry.path);
        }
        makeFolders(entry.path);
        std::error_code ec;
        if (entry.mode == GIT_FILEMODE_COMMIT) {
            std::filesystem::create_directory(at, ec);
            if (ec) failOn(entry.path, ec);
            return;
        }
        git_blob* rawBlob = nullptr;
        check(git_blob_lookup(&rawBlob, _repo, &entry.id));
        const Blob blob(rawBlob);
        const char* content = static_cast<const char*>(git_blob_rawcontent(blob.get()));
        const size_t size = size_t(git_blob_rawsize(blob.get()));
        if (entry.mode == GIT_FILEMODE_LINK && _symlinks) {
            std::filesystem::create_symlink(std::filesystem::u8path(std::string(content, size)), at, ec);
            if (ec) failOn(entry.path, ec);
        } else if (entry.mode == GIT_FILEMODE_LINK) {
            ec = writeNewFile(at, content, size, false);
        } else {
            git_filter_list* rawFilters = nullptr;
            if (!_unfiltered) {
                check(git_filter_list_load(&rawFilters, _repo, nullptr, entry.path.c_str(), GIT_FILTER_TO_WORKTREE,
                                           GIT_FILTER_DEFAULT));
            }
            const bool filtered = rawFilters != nullptr;
            git_filter_list_free(rawFilters);
            const bool executable = entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE;
            if (filtered) {
                const std::string bytes = worktreeBytes(_repo, entry.path.c_str(), entry.id, content, size);
                ec = writeNewFile(at, bytes.data(), bytes.size(), executable);
            } else {
                ec = writeNewFile(at, content, size, executable);
            }
        }
        if (ec) failOn(entry.path, ec);
        const git_index_entry* staged = git_index_get_bypath(_index.get(), entry.path.c_str(), 0);
        if (!staged) return;
        git_index_entry renewed = *staged;
        if (fillIndexStat(renewed, QString::fromStdU16String(at.u16string()))) check(git_index_add(_index.get(), &renewed));
    }

    // First in, last out: the journal's own undo on a failure is part of the step.
    ExitCleanup::Step _step;
    git_repository* _repo;
    const git_tree* _to;
    const MovePlan& _plan;
    CheckoutJournal _journal;
    Index _index;
    std::filesystem::path _root;
    bool _symlinks = true;
    bool _removedAttributes = false;
    bool _unfiltered = false;
    std::shared_ptr<DriverStop> _stop;
    std::set<std::string> _emptied;
    std::set<std::string> _realFolders;  // seen to be folders, not links
};

}  // namespace

int moveTrees(git_repository* repo, const git_tree* from, const git_tree* to, MoveKind kind) {
    return writingIndex(repo, [&] {
        MovePlan plan;
        if (const int refused = planMove(repo, from, to, kind, plan); refused < 0) return refused;
        if (plan.empty()) return 0;
        MoveWriter(repo, to, plan).run();
        return 0;
    });
}

void writeFromIndex(git_repository* repo, const std::vector<std::string>& paths) {
    writingIndex(repo, [&] {
        git_index* raw = nullptr;
        check(git_repository_index(&raw, repo));
        const Index index(raw);
        MovePlan plan;
        for (const std::string& path : paths) {
            const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
            if (entry) plan.write.push_back({path, entry->id, entry->mode});
        }
        if (!plan.write.empty()) MoveWriter(repo, nullptr, plan).overwrite();
    });
}

void writeNewFiles(git_repository* repo, const std::vector<MoveEntry>& files) {
    if (files.empty()) return;
    writingIndex(repo, [&] {
        MovePlan plan;
        plan.write = files;
        MoveWriter(repo, nullptr, plan).overwrite();
    });
}

int checkoutChangedPaths(git_repository* repo, const git_commit* fromCommit, const git_commit* toCommit,
                         MoveKind kind) {
    git_tree* rawFrom = nullptr;
    check(git_commit_tree(&rawFrom, fromCommit));
    Tree from(rawFrom);
    git_tree* rawTo = nullptr;
    check(git_commit_tree(&rawTo, toCommit));
    Tree to(rawTo);
    return moveTrees(repo, from.get(), to.get(), kind);
}

}  // namespace zorvik::git
