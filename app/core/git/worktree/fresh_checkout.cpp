#include "core/git/worktree/fresh_checkout.h"

#include "core/git/sha1.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/index_model.h"
#include "core/git/index/working_stat.h"
#include "core/git/pack/object_syntax.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/worktree/link_safe_checkout.h"

#include <git2/sys/path.h>
#include <git2/sys/repository.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <string_view>
#include <unordered_set>
#endif

namespace zorvik::git {

namespace {

using FilterList = Handle<git_filter_list, git_filter_list_free>;

constexpr char kAttributesName[] = ".gitattributes";

bool isAttributesFile(const char* path) {
    const size_t length = std::strlen(path);
    const size_t name = sizeof(kAttributesName) - 1;
    if (length < name || std::strcmp(path + length - name, kAttributesName) != 0) return false;
    return length == name || path[length - name - 1] == '/';
}

// The filters of `path` without libgit2's own "ident": loaded without a blob, the
// list has no object id to put in, and expandIdent does git's work instead.
FilterList filtersFor(git_repository* repo, const char* path) {
    git_filter_list* raw = nullptr;
    check(git_filter_list_load(&raw, repo, nullptr, path, GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT));
    return FilterList(raw);
}

// Bytes that stay where they were made (a blob, a filter's buffer or a string of
// our own) until the file is written: a file's content is never copied to be
// written, so that one huge blob is held once.
class HeldBytes {
public:
    HeldBytes() = default;
    explicit HeldBytes(std::string bytes) {
        auto owned = std::make_shared<std::string>(std::move(bytes));
        _data = owned->data();
        _size = owned->size();
        _keep = std::move(owned);
    }
    explicit HeldBytes(git_blob* blob)
        : _keep(blob, git_blob_free),
          _data(static_cast<const char*>(git_blob_rawcontent(blob))),
          _size(size_t(git_blob_rawsize(blob))) {}
    explicit HeldBytes(git_buf buffer) {
        auto owned = std::shared_ptr<git_buf>(new git_buf(buffer), [](git_buf* b) {
            git_buf_dispose(b);
            delete b;
        });
        _data = owned->ptr ? owned->ptr : "";
        _size = owned->size;
        _keep = std::move(owned);
    }

    const char* data() const { return _data; }
    size_t size() const { return _size; }
    std::string copy() const { return std::string(_data, _size); }

private:
    std::shared_ptr<const void> _keep;
    const char* _data = "";
    size_t _size = 0;
};

// `content` of the blob `id` through `filters`, "ident" expanded as git does.
git_buf filterContent(git_filter_list* filters, const git_oid& id, const char* content, size_t size) {
    std::string input;
    if (git_filter_list_contains(filters, "ident")) {
        input = expandIdent(content, size, id);
        content = input.data();
        size = input.size();
    }
    git_buf out = GIT_BUF_INIT;
    check(git_filter_list_apply_to_buffer(&out, filters, content, size));
    return out;
}

// The blob `id` converted by `filters`; the blob itself when none apply.
HeldBytes filteredBlob(git_filter_list* filters, Blob blob, const git_oid& id) {
    if (!filters) return HeldBytes(blob.release());
    return HeldBytes(filterContent(filters, id, static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                   size_t(git_blob_rawsize(blob.get()))));
}

// Compared piece by piece: the file may be as large as the blob.
bool holdsExactly(QFile& file, const HeldBytes& bytes) {
    if (file.size() != qint64(bytes.size())) return false;
    std::vector<char> piece(size_t(1) << 20);
    size_t at = 0;
    while (at < bytes.size()) {
        const qint64 n = file.read(piece.data(), qint64(std::min(piece.size(), bytes.size() - at)));
        if (n <= 0 || std::memcmp(piece.data(), bytes.data() + at, size_t(n)) != 0) return false;
        at += size_t(n);
    }
    return file.read(piece.data(), 1) == 0;
}

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Whether an attribute file outside the working tree's own could apply: the
// repository's info/attributes, the user's (core.attributesFile or git's default
// place) and the system's. Only whether such a file exists is asked.
bool outsideAttributeFiles(git_repository* repo) {
    if (fileExists(QDir(QString::fromUtf8(git_repository_path(repo))).filePath(QStringLiteral("info/attributes")))) {
        return true;
    }
    git_config* rawConfig = nullptr;
    if (git_repository_config_snapshot(&rawConfig, repo) == 0) {
        const Config config(rawConfig);
        git_buf configured = GIT_BUF_INIT;
        if (git_config_get_path(&configured, config.get(), "core.attributesfile") == 0) {
            const QString path = QString::fromUtf8(configured.ptr, qsizetype(configured.size));
            git_buf_dispose(&configured);
            if (fileExists(path)) return true;
        } else {
            git_error_clear();
            const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
            const QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : xdg;
            if (fileExists(base + QStringLiteral("/git/attributes"))) return true;
        }
    } else {
        git_error_clear();
        return true;
    }
    git_buf system = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, &system) < 0) {
        git_error_clear();
        return true;
    }
    const QString dirs = QString::fromUtf8(system.ptr, qsizetype(system.size));
    git_buf_dispose(&system);
    for (const QString& dir : dirs.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (fileExists(QDir(dir).filePath(QStringLiteral("gitattributes")))) return true;
    }
    return false;
}

bool indexHoldsAttributes(git_index* index) {
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        if (isAttributesFile(git_index_get_byindex(index, i)->path)) return true;
    }
    return false;
}

// Every file (blob or link) of `tree` at or below `path`.
void collectFiles(git_repository* repo, const git_tree* tree, const std::string& path, std::vector<std::string>& out) {
    git_tree_entry* rawEntry = nullptr;
    if (git_tree_entry_bypath(&rawEntry, tree, path.c_str()) < 0) {
        git_error_clear();
        return;
    }
    const TreeEntry entry(rawEntry);
    if (git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB) {
        out.push_back(path);
        return;
    }
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return;
    git_tree* rawChild = nullptr;
    check(git_tree_lookup(&rawChild, repo, git_tree_entry_id(entry.get())));
    const Tree child(rawChild);
    const size_t count = git_tree_entrycount(child.get());
    for (size_t i = 0; i < count; ++i) {
        collectFiles(repo, tree, path + '/' + git_tree_entry_name(git_tree_entry_byindex(child.get(), i)), out);
    }
}

git_checkout_options safeCheckout() {
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    return options;
}

void checkoutCloneWithLibgit2(git_repository* repo) {
    IndexWrite write(repo);
    checkoutKeepingFolders(repo, nullptr, safeCheckout(), true);
    git_object* rawTree = nullptr;
    check(git_revparse_single(&rawTree, repo, "HEAD^{tree}"));
    const Object tree(rawTree);
    const auto* root = reinterpret_cast<const git_tree*>(tree.get());
    std::vector<std::string> paths;
    const size_t count = git_tree_entrycount(root);
    for (size_t i = 0; i < count; ++i) paths.push_back(git_tree_entry_name(git_tree_entry_byindex(root, i)));
    rewriteWithTreeAttributes(repo, root, paths);
    write.commit();
}

#ifndef _WIN32

// What the index keeps of a file's stat data, in the index file's order, as libgit2
// fills an entry from the file system (git_index_entry__init_from_stat).
struct StatData {
    uint32_t ctimeSeconds = 0;
    uint32_t ctimeNanoseconds = 0;
    uint32_t mtimeSeconds = 0;
    uint32_t mtimeNanoseconds = 0;
    uint32_t dev = 0;
    uint32_t ino = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t size = 0;
};

StatData statData(const struct stat& st) {
    return {uint32_t(st.st_ctim.tv_sec), uint32_t(st.st_ctim.tv_nsec), uint32_t(st.st_mtim.tv_sec),
            uint32_t(st.st_mtim.tv_nsec), uint32_t(st.st_rdev),       uint32_t(st.st_ino),
            uint32_t(st.st_uid),          uint32_t(st.st_gid),         uint32_t(st.st_size)};
}

void copyStat(git_index_entry* entry, const struct stat& st) {
    const StatData data = statData(st);
    entry->ctime = {int32_t(data.ctimeSeconds), data.ctimeNanoseconds};
    entry->mtime = {int32_t(data.mtimeSeconds), data.mtimeNanoseconds};
    entry->dev = data.dev;
    entry->ino = data.ino;
    entry->uid = data.uid;
    entry->gid = data.gid;
    entry->file_size = data.size;
}

[[noreturn]] void throwWriteError(const std::string& path, int error) {
    git_error_set_str(GIT_ERROR_OS, ("could not write '" + path + "': " + std::strerror(error)).c_str());
    check(-1);
    std::abort();
}

// Files written by a few threads while the caller prepares the next ones; the
// bytes waiting at once are capped.
class FileWriters {
public:
    struct Job {
        std::string path;  // relative to the working tree
        HeldBytes bytes;
        bool executable = false;
        // Where the file's stat data goes; no other job has it.
        StatData* stat = nullptr;
    };

    // `rootFd` is the working tree's folder, `root` its path (for messages).
    FileWriters(int rootFd, std::string root) : _rootFd(rootFd), _root(std::move(root)) {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        for (unsigned i = 0; i < count; ++i) _threads.emplace_back([this] { run(); });
    }
    ~FileWriters() { join(); }

    void add(Job job) {
        std::unique_lock lock(_mutex);
        _room.wait(lock, [&] { return (_waiting < kMaxWaiting && _jobs.size() < kMaxJobs) || _jobs.empty() || _error; });
        const size_t size = job.bytes.size();
        _waiting += size;
        _held += size;
        _jobs.push_back(std::move(job));
        _ready.notify_one();
        // The caller would read the next blob while this one is written: after a
        // large one it waits, so that no two of them are held at once.
        if (size >= kMaxWaiting) _room.wait(lock, [&] { return _held == 0 || _error; });
    }

    // Waits for every job; throws the first failure.
    void finish() {
        join();
        if (!_errorPath.empty()) {
            const std::string path = std::exchange(_errorPath, {});
            throwWriteError(_root + path, _error);
        }
    }

private:
    static constexpr size_t kMaxWaiting = size_t(32) << 20;
    static constexpr size_t kMaxJobs = 1024;

    void join() {
        {
            std::lock_guard lock(_mutex);
            _closing = true;
        }
        _ready.notify_all();
        for (std::thread& thread : _threads) thread.join();
        _threads.clear();
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(_mutex);
                _ready.wait(lock, [&] { return !_jobs.empty() || _closing; });
                if (_jobs.empty()) return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
                _waiting -= job.bytes.size();
            }
            _room.notify_one();
            const int error = write(job);
            const size_t size = job.bytes.size();
            std::string path = std::move(job.path);
            job = Job();  // the bytes go before the next job's come
            {
                std::lock_guard lock(_mutex);
                _held -= size;
                if (error && _errorPath.empty()) {
                    _errorPath = std::move(path);
                    _error = error;
                }
            }
            _room.notify_all();
        }
    }

    // Never through a link, never over an existing file: the folders on the way
    // are the checkout's own.
    int write(const Job& job) {
        const int fd = ::openat(_rootFd, job.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              job.executable ? 0777 : 0666);
        if (fd < 0) return errno;
        const char* at = job.bytes.data();
        size_t left = job.bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, at, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                ::close(fd);
                return error;
            }
            at += n;
            left -= size_t(n);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        *job.stat = statData(st);
        return ::close(fd) == 0 ? 0 : errno;
    }

    const int _rootFd;
    const std::string _root;
    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::condition_variable _room;
    std::deque<Job> _jobs;
    size_t _waiting = 0;  // bytes of jobs not taken yet
    size_t _held = 0;     // bytes of jobs not written yet
    bool _closing = false;
    std::string _errorPath;
    int _error = 0;
};


// `path` relative to the working tree's folder `rootFd`, whose path is `root`.
void makeFolder(int rootFd, const std::string& root, const std::string& path) {
    if (::mkdirat(rootFd, path.c_str(), 0777) == 0) return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::fstatat(rootFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return;
    throwWriteError(root + path, error);
}

// The working tree's folder, open for the calls that take paths relative to it:
// as git writes relative to the working tree, a path that fits below it is
// written however long the working tree's own path is.
class RootFolder {
public:
    explicit RootFolder(const std::string& root) : _fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (_fd < 0) throwWriteError(root, errno);
    }
    ~RootFolder() { ::close(_fd); }
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;
    int fd() const { return _fd; }

private:
    int _fd;
};

// While one is held, libgit2 keeps little of what a fresh checkout reads once.
// - No trees in its object cache: reading a whole tree into an index parses every
//   tree once and never again, and cached they would stay for the whole checkout (for
//   100,000 files in 5,000 folders a third of its peak memory).
// - Packs are mapped in small windows, of which only a few stay mapped: every blob is
//   read once, and with the pack mapped whole each page read stayed in the process to
//   the end, the size of the pack on top of the index.
// The limits are libgit2's, for the whole process: other work meanwhile reads trees
// again and maps its packs a window at a time, slower for that while, never different.
class OnePassReads {
public:
    OnePassReads() {
        std::lock_guard lock(mutex());
        if (holders()++ > 0) return;
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, size_t(0));
        git_libgit2_opts(GIT_OPT_GET_MWINDOW_SIZE, &saved().window);
        git_libgit2_opts(GIT_OPT_GET_MWINDOW_MAPPED_LIMIT, &saved().mapped);
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, kWindow);
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, kMapped);
    }
    ~OnePassReads() {
        std::lock_guard lock(mutex());
        if (--holders() > 0) return;
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, kDefaultTreeLimit);
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, saved().window);
        git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, saved().mapped);
    }
    OnePassReads(const OnePassReads&) = delete;
    OnePassReads& operator=(const OnePassReads&) = delete;

private:
    // libgit2's own limit for trees (no one else changes it).
    static constexpr size_t kDefaultTreeLimit = 4096;
    static constexpr size_t kWindow = size_t(1) << 20;
    static constexpr size_t kMapped = size_t(2) << 20;
    struct Limits {
        size_t window = 0;
        size_t mapped = 0;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& holders() {
        static int count = 0;
        return count;
    }
    static Limits& saved() {
        static Limits limits;
        return limits;
    }
};

// Walks the tree `root` depth first, which is the index's order when the tree is
// well formed, and without recursion: a tree can nest deeper than a thread's stack.
// `file` sees every entry that is not a tree, `folder` every tree as it is entered,
// each with its whole path; `done` follows the last entry of every tree, the root's
// included.
template <class File, class Folder, class Done>
void walkTree(git_repository* repo, const git_oid& root, File&& file, Folder&& folder, Done&& done) {
    struct Level {
        Tree tree;
        size_t next = 0;
        size_t pathLength = 0;
    };
    std::vector<Level> levels;
    std::string path;
    const auto enter = [&](const git_oid& id) {
        git_tree* raw = nullptr;
        check(git_tree_lookup(&raw, repo, &id));
        levels.push_back({Tree(raw), 0, path.size()});
    };
    enter(root);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == git_tree_entrycount(level.tree.get())) {
            levels.pop_back();
            done();
            continue;
        }
        const git_tree_entry* entry = git_tree_entry_byindex(level.tree.get(), level.next++);
        path.resize(level.pathLength);
        if (!path.empty()) path += '/';
        path += git_tree_entry_name(entry);
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
            folder(entry, path);
            enter(*git_tree_entry_id(entry));  // `level` is gone from here on
        } else {
            file(entry, path);
        }
    }
}

// A tree entry's mode as git reads it (object_syntax.h).
uint32_t canonicalMode(const git_tree_entry* entry) {
    return gitCanonicalMode(uint32_t(git_tree_entry_filemode_raw(entry)));
}

[[noreturn]] void throwInvalidPath(const std::string& path) {
    git_error_set_str(GIT_ERROR_INDEX, ("invalid path: '" + path + "'").c_str());
    check(-1);
    std::abort();
}

// How long a path below `root` and each of its names may be where the working
// tree lies. The files are written by their paths relative to the root, so the
// root's own length does not count.
struct PathLimits {
    size_t path = 0;  // bytes of a path relative to the root
    size_t name = 0;  // bytes of one name

    explicit PathLimits(const std::string& root) {
        const long pathMax = ::pathconf(root.c_str(), _PC_PATH_MAX);
        const long nameMax = ::pathconf(root.c_str(), _PC_NAME_MAX);
        path = pathMax > 0 ? size_t(pathMax) : size_t(PATH_MAX);
        name = nameMax > 0 ? size_t(nameMax) : size_t(NAME_MAX);
    }

    // Fails for a path (relative to the root) that the system could not create:
    // a tree that nests folders deeper than that would otherwise make them all
    // before the first file fails.
    void check(const std::string& relative) const {
        // The system's limit counts the closing NUL.
        if (relative.size() >= path) fail(relative, "path");
        size_t start = 0;
        while (start <= relative.size()) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            if (end - start > name) fail(relative, "file name");
            start = end + 1;
        }
    }

    [[noreturn]] static void fail(const std::string& relative, const char* what) {
        // Such a path can be a megabyte long: its start tells which one it is.
        constexpr size_t kShown = 120;
        const std::string shown = relative.size() > kShown ? relative.substr(0, kShown) + "..." : relative;
        git_error_set_str(GIT_ERROR_FILESYSTEM, (std::string(what) + " too long for this system (" +
                                                 std::to_string(relative.size()) + " bytes): '" + shown + "'")
                                                    .c_str());
        zorvik::git::check(-1);
        std::abort();
    }
};

// git refuses a symbolic link named ".gitmodules": its submodule code would read
// whatever the link points at. Every part of the path counts in the plain
// spelling (git judges the parts with the entry's mode), the last one also in the
// spellings NTFS and HFS+ take for it where the repository protects them.
bool gitmodulesLink(const std::string& path, bool ntfs, bool hfs) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const char* part = path.data() + start;
        const size_t length = end - start;
        if (git_path_is_gitfile(part, length, GIT_PATH_GITFILE_GITMODULES, GIT_PATH_FS_GENERIC)) return true;
        if (hfs && git_path_is_gitfile(part, length, GIT_PATH_GITFILE_GITMODULES, GIT_PATH_FS_HFS)) return true;
        if (end == path.size() && ntfs &&
            git_path_is_gitfile(part, length, GIT_PATH_GITFILE_GITMODULES, GIT_PATH_FS_NTFS)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// HEAD's tree as the new index holds it: its entries in the index's order, each
// with the stat data of the file written for it, and every tree of it as the
// index's cached trees. Kept about as small as the index file itself: for a large
// tree this is most of a clone's memory.
class FreshIndex {
public:
    struct Entry {
        git_oid id;
        uint32_t mode = 0;
        uint32_t path = 0;  // offset of its path (NUL ended) in _paths
        StatData stat;
    };

    // Reads HEAD's tree; false when libgit2's checkout must write it instead (a
    // malformed tree: out of order, or a file where a folder is).
    // Names that git refuses to check out (".git" in any spelling a file system
    // may take for it, "..", a slash) fail as libgit2's index fails them; a path
    // longer than the system takes below the working tree `root` fails too.
    bool read(git_repository* repo, const std::string& root) {
        git_object* rawTree = nullptr;
        check(git_revparse_single(&rawTree, repo, "HEAD^{tree}"));
        _root = *git_object_id(rawTree);
        git_object_free(rawTree);
        // Two walks: the first counts, so that the second fills arrays of their
        // final size (growing them would cost twice the room for a while).
        return survey(repo, root) && fill(repo);
    }

    const std::vector<Entry>& entries() const { return _entries; }
    Entry& entry(size_t i) { return _entries[i]; }
    const char* path(const Entry& entry) const { return _paths.data() + entry.path; }
    bool holdsAttributes() const { return _attributes; }
    // Every folder that holds a file, a parent before its children.
    const std::vector<std::string_view>& folders() const { return _folderPaths; }

    // The index file, git's version 2 with the cached trees, into `file`.
    bool write(QFile& file) const {
        Writer out(file);
        out.bytes("DIRC", 4);
        out.be32(2);
        out.be32(uint32_t(_entries.size()));
        for (const Entry& entry : _entries) {
            const StatData& st = entry.stat;
            for (uint32_t value : {st.ctimeSeconds, st.ctimeNanoseconds, st.mtimeSeconds, st.mtimeNanoseconds, st.dev,
                                   st.ino, entry.mode, st.uid, st.gid, st.size}) {
                out.be32(value);
            }
            out.bytes(entry.id.id, GIT_OID_RAWSZ);
            const size_t length = std::strlen(path(entry));
            const uint16_t flags = uint16_t(std::min<size_t>(length, 0xfff));
            const char flagBytes[2] = {char(flags >> 8), char(flags & 0xff)};
            out.bytes(flagBytes, 2);
            out.bytes(path(entry), length);
            // NUL padding to a multiple of eight, at least one.
            static const char zeros[8] = {};
            out.bytes(zeros, 8 - (62 + length) % 8);
        }
        const std::string extension = cachedTrees();
        out.bytes("TREE", 4);
        out.be32(uint32_t(extension.size()));
        out.bytes(extension.data(), extension.size());
        return out.finish();
    }

private:
    // One tree, in the order of the walk.
    struct CachedTree {
        uint32_t name = 0;  // offset of its own name (NUL ended) in _treeNames
        git_oid id;
        uint32_t entries = 0;  // index entries below it
        uint32_t subtrees = 0;
        uint32_t parent = 0;  // the root's is itself
    };

    // The cached-tree extension's content: every tree before its subtrees, which
    // come as git lists them, shortest name first and names of one length in byte
    // order.
    std::string cachedTrees() const {
        const size_t count = _trees.size();
        std::vector<uint32_t> start(count + 1, 0);
        for (size_t i = 1; i < count; ++i) ++start[_trees[i].parent + 1];
        for (size_t i = 0; i < count; ++i) start[i + 1] += start[i];
        std::vector<uint32_t> children(count > 0 ? count - 1 : 0);
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (size_t i = 1; i < count; ++i) children[next[_trees[i].parent]++] = uint32_t(i);
        const auto name = [&](uint32_t i) { return std::string_view(_treeNames.data() + _trees[i].name); };
        for (size_t i = 0; i < count; ++i) {
            std::sort(children.begin() + start[i], children.begin() + start[i + 1], [&](uint32_t a, uint32_t b) {
                const std::string_view x = name(a);
                const std::string_view y = name(b);
                return x.size() != y.size() ? x.size() < y.size() : x < y;
            });
        }
        std::string out;
        const auto put = [&](uint32_t i) {
            const CachedTree& tree = _trees[i];
            out += name(i);
            out += '\0';
            out += std::to_string(tree.entries) + ' ' + std::to_string(tree.subtrees) + '\n';
            out.append(reinterpret_cast<const char*>(tree.id.id), GIT_OID_RAWSZ);
        };
        if (count == 0) return out;
        // Depth first without recursion; next[i] walks tree i's subtrees.
        std::copy(start.begin(), start.end() - 1, next.begin());
        std::vector<uint32_t> open{0};
        put(0);
        while (!open.empty()) {
            const uint32_t tree = open.back();
            if (next[tree] == start[tree + 1]) {
                open.pop_back();
                continue;
            }
            const uint32_t child = children[next[tree]++];
            put(child);
            open.push_back(child);
        }
        return out;
    }

    // Buffered writes, hashed a buffer at a time; the hash ends the file.
    class Writer {
    public:
        explicit Writer(QFile& file) : _file(file), _buffer(new char[kSize]) {}
        void bytes(const void* data, size_t size) {
            const char* at = static_cast<const char*>(data);
            while (size > 0) {
                const size_t n = std::min(size, kSize - _used);
                std::memcpy(_buffer.get() + _used, at, n);
                _used += n;
                at += n;
                size -= n;
                if (_used == kSize) flush();
            }
        }
        void be32(uint32_t value) {
            const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
            bytes(b, 4);
        }
        bool finish() {
            flush();
            uint8_t sum[20];
            _hash.finish(sum);
            if (_file.write(reinterpret_cast<const char*>(sum), sizeof(sum)) != qint64(sizeof(sum))) _ok = false;
            return _ok;
        }

    private:
        static constexpr size_t kSize = size_t(1) << 16;
        void flush() {
            _hash.update(_buffer.get(), _used);
            if (_used > 0 && _file.write(_buffer.get(), qint64(_used)) != qint64(_used)) _ok = false;
            _used = 0;
        }
        QFile& _file;
        std::unique_ptr<char[]> _buffer;
        Sha1 _hash;
        size_t _used = 0;
        bool _ok = true;
    };

    // The index's order: bytes compared, a path before the longer ones it starts.
    static bool before(const std::string& a, const std::string& b) {
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        return c < 0 || (c == 0 && a.size() < b.size());
    }

    bool survey(git_repository* repo, const std::string& root) {
        const PathLimits limits(root);
        const bool protectNtfs = configFlag(repo, "core.protectNTFS", true);
        const bool protectHfs = configFlag(repo, "core.protectHFS", false);
        // libgit2 judges a name as it judges a tree entry's (git's rules, with
        // core.protectNTFS and core.protectHFS), one name at a time.
        git_treebuilder* rawBuilder = nullptr;
        check(git_treebuilder_new(&rawBuilder, repo, nullptr));
        const Handle<git_treebuilder, git_treebuilder_free> names(rawBuilder);
        const auto valid = [&](const git_tree_entry* entry) {
            // A commit's mode: libgit2 then does not look for the object.
            const bool ok = git_treebuilder_insert(nullptr, names.get(), git_tree_entry_name(entry),
                                                   git_tree_entry_id(entry), GIT_FILEMODE_COMMIT) == 0;
            if (!ok) git_error_clear();
            check(git_treebuilder_clear(names.get()));
            return ok;
        };
        // The folders being walked. As in git, only the paths of files count: a
        // folder without any is neither judged nor made.
        struct Folder {
            size_t pathLength;
            bool valid;
            bool counted = false;
        };
        std::vector<Folder> open;
        size_t invalidFolders = 0;
        bool wellFormed = true;
        std::string previous;
        size_t pathBytes = 0;
        size_t treeNameBytes = 1;
        size_t files = 0;
        size_t trees = 1;
        walkTree(
            repo, _root,
            [&](const git_tree_entry* entry, const std::string& path) {
                if (invalidFolders > 0 || !valid(entry)) throwInvalidPath(path);
                if (canonicalMode(entry) == GIT_FILEMODE_LINK && gitmodulesLink(path, protectNtfs, protectHfs)) {
                    throwInvalidPath(path);
                }
                limits.check(path);
                // The folders not counted yet are the innermost ones; each is
                // kept as the start of this file's path, outermost first.
                auto uncounted = open.end();
                while (uncounted != open.begin() && !std::prev(uncounted)->counted) --uncounted;
                for (auto folder = uncounted; folder != open.end(); ++folder) {
                    _folders.push_back({uint32_t(files), uint32_t(folder->pathLength)});
                    folder->counted = true;
                }
                if (files > 0 && !before(previous, path)) wellFormed = false;
                if (isAttributesFile(path.c_str())) _attributes = true;
                previous = path;
                pathBytes += path.size() + 1;
                ++files;
            },
            [&](const git_tree_entry* entry, const std::string& path) {
                open.push_back({path.size(), valid(entry)});
                if (!open.back().valid) ++invalidFolders;
                treeNameBytes += std::strlen(git_tree_entry_name(entry)) + 1;
                ++trees;
            },
            [&] {
                if (open.empty()) return;  // the root
                if (!open.back().valid) --invalidFolders;
                open.pop_back();
            });
        if (!wellFormed || files > UINT32_MAX || pathBytes > UINT32_MAX || treeNameBytes > UINT32_MAX) return false;
        _entries.reserve(files);
        _paths.reserve(pathBytes);
        _trees.reserve(trees);
        _treeNames.reserve(treeNameBytes);
        return true;
    }

    bool fill(git_repository* repo) {
        std::vector<uint32_t> open;  // the trees being walked, innermost last
        const auto openTree = [&](const char* name, const git_oid& id) {
            CachedTree tree;
            if (!open.empty()) {
                ++_trees[open.back()].subtrees;
                tree.parent = open.back();
            }
            tree.name = uint32_t(_treeNames.size());
            tree.id = id;
            tree.entries = uint32_t(_entries.size());  // where its entries start, until it is done
            _treeNames.append(name).push_back('\0');
            open.push_back(uint32_t(_trees.size()));
            _trees.push_back(tree);
        };
        openTree("", _root);
        walkTree(
            repo, _root,
            [&](const git_tree_entry* entry, const std::string& path) {
                Entry e;
                e.id = *git_tree_entry_id(entry);
                e.mode = canonicalMode(entry);
                e.path = uint32_t(_paths.size());
                _paths.append(path).push_back('\0');
                _entries.push_back(e);
            },
            [&](const git_tree_entry* entry, const std::string&) {
                openTree(git_tree_entry_name(entry), *git_tree_entry_id(entry));
            },
            [&] {
                CachedTree& tree = _trees[open.back()];
                tree.entries = uint32_t(_entries.size()) - tree.entries;
                open.pop_back();
            });
        _folderPaths.reserve(_folders.size());
        for (const Folder& folder : _folders) _folderPaths.emplace_back(path(_entries[folder.file]), folder.length);
        // A folder shadows a file of the same name.
        const std::unordered_set<std::string_view> folders(_folderPaths.begin(), _folderPaths.end());
        for (const Entry& entry : _entries) {
            if (folders.count(path(entry))) return false;
        }
        return true;
    }

    git_oid _root{};
    std::vector<Entry> _entries;
    std::string _paths;
    std::vector<CachedTree> _trees;
    std::string _treeNames;
    // A folder that holds files: the start, `length` bytes, of the path of the
    // first file below it. Its path is not copied: a tree nested deep holds
    // far more bytes in the paths of its folders than in itself.
    struct Folder {
        uint32_t file = 0;
        uint32_t length = 0;
    };
    std::vector<Folder> _folders;         // in the order of the walk: a parent before its children
    std::vector<std::string_view> _folderPaths;  // the same, once the paths are in _paths
    bool _attributes = false;
};

// False when the tree needs libgit2's checkout; nothing is written then.
bool writeFreshWorktree(git_repository* repo) {
    if (configFlag(repo, "core.ignorecase", false)) return false;
    // Taken first, as git takes it: nobody writes the index meanwhile.
    IndexLock lock(QString::fromUtf8(git_repository_path(repo)) + QStringLiteral("index"));
    FreshIndex fresh;
    const std::string root = git_repository_workdir(repo);
    if (!fresh.read(repo, root)) return false;
    const RootFolder rootFolder(root);
    const int rootFd = rootFolder.fd();
    for (const std::string_view folder : fresh.folders()) makeFolder(rootFd, root, std::string(folder));

    // libgit2 finds the tree's attribute rules in its index until the files are
    // written: the index in memory holds the attribute files alone. The index file
    // is written below, from `fresh`.
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    check(git_index_clear(index.get()));
    for (const FreshIndex::Entry& entry : fresh.entries()) {
        if (!isAttributesFile(fresh.path(entry))) continue;
        git_index_entry attributes{};
        attributes.path = fresh.path(entry);
        attributes.mode = entry.mode;
        attributes.id = entry.id;
        check(git_index_add(index.get(), &attributes));
    }

    const bool symlinks = configFlag(repo, "core.symlinks", true);
    // Without any attribute file the filters are the same for every file.
    const bool perFile = fresh.holdsAttributes() || outsideAttributeFiles(repo);
    FilterList shared;
    if (!perFile) shared = filtersFor(repo, "file");

    std::vector<FileWriters::Job> attributeFiles;
    // A clone's checkout belongs to its transfer: a cancel stops it between files.
    const std::shared_ptr<TransferAbort> transfer = TransferScope::current();
    {
        FileWriters writers(rootFd, root);
        const size_t count = fresh.entries().size();
        for (size_t i = 0; i < count; ++i) {
            if (transfer->cancelled()) throw LibGit2Exception(GIT_EUSER, GIT_ERROR_NONE, QStringLiteral("cancelled"));
            FreshIndex::Entry& entry = fresh.entry(i);
            const char* relative = fresh.path(entry);
            if (entry.mode == GIT_FILEMODE_COMMIT) {
                makeFolder(rootFd, root, relative);
                struct stat st {};
                if (::fstatat(rootFd, relative, &st, 0) == 0) entry.stat = statData(st);
                continue;
            }
            git_blob* rawBlob = nullptr;
            check(git_blob_lookup(&rawBlob, repo, &entry.id));
            Blob blob(rawBlob);
            const char* content = static_cast<const char*>(git_blob_rawcontent(blob.get()));
            const size_t size = size_t(git_blob_rawsize(blob.get()));
            if (entry.mode == GIT_FILEMODE_LINK && symlinks) {
                const std::string target(content, size);
                if (::symlinkat(target.c_str(), rootFd, relative) != 0) throwWriteError(root + relative, errno);
                struct stat st {};
                if (::fstatat(rootFd, relative, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.stat = statData(st);
                continue;
            }
            FileWriters::Job job;
            job.path = relative;
            job.executable = entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE;
            job.stat = &entry.stat;
            if (entry.mode == GIT_FILEMODE_LINK) {
                job.bytes = HeldBytes(blob.release());
            } else if (perFile) {
                const FilterList filters = filtersFor(repo, relative);
                job.bytes = filteredBlob(filters.get(), std::move(blob), entry.id);
            } else {
                job.bytes = filteredBlob(shared.get(), std::move(blob), entry.id);
            }
            // Attribute files are written last: until then every lookup finds the
            // tree's rules in the index, never a file half written.
            if (isAttributesFile(relative)) {
                attributeFiles.push_back(std::move(job));
            } else {
                writers.add(std::move(job));
            }
        }
        for (FileWriters::Job& job : attributeFiles) writers.add(std::move(job));
        writers.finish();
    }
    lock.commitWith([&](QFile& file) { return fresh.write(file); });
    return true;
}

#endif

}  // namespace

bool configFlag(git_repository* repo, const char* name, bool fallback) {
    git_config* rawConfig = nullptr;
    if (git_repository_config_snapshot(&rawConfig, repo) < 0) {
        git_error_clear();
        return fallback;
    }
    const Config config(rawConfig);
    int value = 0;
    if (git_config_get_bool(&value, config.get(), name) < 0) {
        git_error_clear();
        return fallback;
    }
    return value != 0;
}

std::string expandIdent(const char* content, size_t size, const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof(hex), &id);
    std::string out;
    out.reserve(size + 64);
    const char* src = content;
    size_t len = size;
    for (;;) {
        const auto* dollar = static_cast<const char*>(std::memchr(src, '$', len));
        if (!dollar) break;
        out.append(src, size_t(dollar + 1 - src));
        len -= size_t(dollar + 1 - src);
        src = dollar + 1;
        if (len < 3 || std::memcmp("Id", src, 2) != 0) continue;
        if (src[2] == '$') {
            src += 3;
            len -= 3;
        } else if (src[2] == ':') {
            const auto* end = static_cast<const char*>(std::memchr(src + 3, '$', len - 3));
            if (!end) break;  // no closing dollar: the rest stays as it is
            if (std::memchr(src + 3, '\n', size_t(end - src - 3))) continue;
            const auto* blank = static_cast<const char*>(std::memchr(src + 4, ' ', size_t(std::max<ptrdiff_t>(end - src - 4, 0))));
            // Blanks inside: another system's keyword, kept.
            if (blank && blank < end - 1) continue;
            len -= size_t(end + 1 - src);
            src = end + 1;
        } else {
            continue;
        }
        out.append("Id: ");
        out.append(hex);
        out.append(" $");
    }
    out.append(src, len);
    return out;
}

std::string worktreeBytes(git_repository* repo, const char* path, const git_oid& id, const char* content,
                          size_t size) {
    const FilterList filters = filtersFor(repo, path);
    if (!filters) return std::string(content, size);
    git_buf out = filterContent(filters.get(), id, content, size);
    std::string result(out.ptr ? out.ptr : "", out.size);
    git_buf_dispose(&out);
    return result;
}

bool filtersCannotApply(git_repository* repo, const git_tree* tree, const std::vector<std::string>& paths,
                        const std::vector<std::string>& folders) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || !withoutAttributesBeyondTheTree(repo) || outsideAttributeFiles(repo)) return false;
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo) < 0) {
        git_error_clear();
        return false;
    }
    const Index index(rawIndex);
    if (indexHoldsAttributes(index.get())) return false;
    // The files of whole folders one by one; any other path is a file or none.
    std::vector<std::string> inFolders;
    for (const std::string& folder : folders) collectFiles(repo, tree, folder, inFolders);
    std::set<std::string> onTheWay = {std::string()};
    for (const std::vector<std::string>* list : {&paths, &std::as_const(inFolders)}) {
        for (const std::string& file : *list) {
            if (isAttributesFile(file.c_str())) return false;
            for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
                onTheWay.insert(file.substr(0, slash));
            }
        }
    }
    // An attribute file of the working tree's own (untracked, or where the tree
    // has a folder the index lacks) is read before the index's.
    const QByteArray root = QFile::encodeName(QString::fromUtf8(workdir));
    for (const std::string& folder : onTheWay) {
        QByteArray file = root;
        if (!folder.empty()) file.append(folder.data(), qsizetype(folder.size())).append('/');
        file.append(kAttributesName);
        const auto found = workingStat(file);
        if (!found || found->kind != WorkingKind::missing) return false;
    }
    return true;
}

void rewriteWithTreeAttributes(git_repository* repo, const git_tree* tree, const std::vector<std::string>& paths) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || paths.empty()) return;
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    if (!indexHoldsAttributes(index.get()) && !outsideAttributeFiles(repo)) return;
    std::vector<std::string> files;
    for (const std::string& path : paths) collectFiles(repo, tree, path, files);
    // libgit2 converted with the attributes of the index it started from. Where it
    // wrote no attribute file, those are the tree's: every file is as git writes it,
    // and looking again would run each smudge driver a second time.
    if (std::none_of(files.begin(), files.end(), [](const std::string& file) { return isAttributesFile(file.c_str()); })) {
        return;
    }
    const QDir root(QString::fromUtf8(workdir));
    bool changed = false;
    for (const std::string& path : files) {
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
        if (!entry || (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) continue;
        const QString file = root.filePath(QString::fromUtf8(path.c_str()));
        if (symbolicLinkIn(QString::fromUtf8(workdir), QString::fromUtf8(path.c_str()))) continue;
        git_blob* rawBlob = nullptr;
        check(git_blob_lookup(&rawBlob, repo, &entry->id));
        const FilterList filters = filtersFor(repo, path.c_str());
        const HeldBytes wanted = filteredBlob(filters.get(), Blob(rawBlob), entry->id);
        QFile current(file);
        if (!current.open(QIODevice::ReadOnly)) continue;
        const bool same = holdsExactly(current, wanted);
        current.close();
        if (same) continue;
        if (!current.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            current.write(wanted.data(), qint64(wanted.size())) != qint64(wanted.size())) {
            git_error_set_str(GIT_ERROR_OS, ("could not write '" + path + "'").c_str());
            check(-1);
        }
        current.close();
        git_index_entry renewed = *entry;
#ifndef _WIN32
        struct stat st {};
        if (::lstat(QFile::encodeName(file).constData(), &st) == 0) copyStat(&renewed, st);
#else
        renewed.mtime = {};
        renewed.file_size = 0;
#endif
        check(git_index_add(index.get(), &renewed));
        changed = true;
    }
    if (changed) check(git_index_write(index.get()));
}

void checkoutClone(git_repository* repo) {
#ifndef _WIN32
    {
        const OnePassReads onePass;
        // The clone has read its pack already, mapped whole: let go of it (and of all
        // the repository holds) so that the checkout maps it again under the small
        // windows.
        releaseRepositoryState(repo);
        const bool written = writeFreshWorktree(repo);
        // The index in memory held the attribute files alone: from here on the
        // repository reads the index file.
        releaseRepositoryState(repo);
        if (written) return;
    }
#endif
    checkoutCloneWithLibgit2(repo);
}

}  // namespace zorvik::git
