#include "core/git/worktree/fresh_checkout.h"

#include "core/git/worktree/link_safe_checkout.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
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

std::string applyFilters(git_filter_list* filters, const git_oid& id, const char* content, size_t size) {
    if (!filters) return std::string(content, size);
    std::string input;
    if (git_filter_list_contains(filters, "ident")) {
        input = expandIdent(content, size, id);
        content = input.data();
        size = input.size();
    }
    git_buf out = GIT_BUF_INIT;
    check(git_filter_list_apply_to_buffer(&out, filters, content, size));
    std::string result(out.ptr ? out.ptr : "", out.size);
    git_buf_dispose(&out);
    return result;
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
    checkoutKeepingFolders(repo, nullptr, safeCheckout());
    git_object* rawTree = nullptr;
    check(git_revparse_single(&rawTree, repo, "HEAD^{tree}"));
    const Object tree(rawTree);
    const auto* root = reinterpret_cast<const git_tree*>(tree.get());
    std::vector<std::string> paths;
    const size_t count = git_tree_entrycount(root);
    for (size_t i = 0; i < count; ++i) paths.push_back(git_tree_entry_name(git_tree_entry_byindex(root, i)));
    rewriteWithTreeAttributes(repo, root, paths);
}

#ifndef _WIN32

// What the index keeps of a file's stat data, as libgit2 fills an entry from the
// file system (git_index_entry__init_from_stat).
void copyStat(git_index_entry* entry, const struct stat& st) {
    entry->ctime = {int32_t(st.st_ctim.tv_sec), uint32_t(st.st_ctim.tv_nsec)};
    entry->mtime = {int32_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
    entry->dev = uint32_t(st.st_rdev);
    entry->ino = uint32_t(st.st_ino);
    entry->uid = uint32_t(st.st_uid);
    entry->gid = uint32_t(st.st_gid);
    entry->file_size = uint32_t(st.st_size);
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
        std::string path;  // absolute
        std::string bytes;
        bool executable = false;
        // The file's entry, which takes its stat data; no other job has it.
        git_index_entry* entry = nullptr;
    };

    FileWriters() {
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        for (unsigned i = 0; i < count; ++i) _threads.emplace_back([this] { run(); });
    }
    ~FileWriters() { join(); }

    void add(Job job) {
        std::unique_lock lock(_mutex);
        _room.wait(lock, [&] { return (_waiting < kMaxWaiting && _jobs.size() < kMaxJobs) || _jobs.empty() || _error; });
        _waiting += job.bytes.size();
        _jobs.push_back(std::move(job));
        _ready.notify_one();
    }

    // Waits for every job; throws the first failure.
    void finish() {
        join();
        if (!_errorPath.empty()) {
            const std::string path = std::exchange(_errorPath, {});
            throwWriteError(path, _error);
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
            if (error) {
                std::lock_guard lock(_mutex);
                if (_errorPath.empty()) {
                    _errorPath = job.path;
                    _error = error;
                }
            }
        }
    }

    // Never through a link, never over an existing file: the folders on the way
    // are the checkout's own.
    int write(const Job& job) {
        const int fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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
        copyStat(job.entry, st);
        return ::close(fd) == 0 ? 0 : errno;
    }

    std::vector<std::thread> _threads;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::condition_variable _room;
    std::deque<Job> _jobs;
    size_t _waiting = 0;
    bool _closing = false;
    std::string _errorPath;
    int _error = 0;
};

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

bool plainComponents(const char* path) {
    const char* start = path;
    for (;;) {
        const char* slash = std::strchr(start, '/');
        const size_t length = slash ? size_t(slash - start) : std::strlen(start);
        if (length == 0 || (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.')) {
            return false;
        }
        if (!slash) return true;
        start = slash + 1;
    }
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throwWriteError(path, error);
}

// While one is held, trees that libgit2 reads are not kept in its object cache. Reading
// a whole tree into an index parses every tree once and never again, and cached they
// would stay for the whole checkout: for 100,000 files in 5,000 folders they were a
// third of its peak memory. The limit is libgit2's, for the whole process: other
// work meanwhile reads trees again instead of from the cache, and gets the same.
class TreesUncached {
public:
    TreesUncached() {
        std::lock_guard lock(mutex());
        if (holders()++ == 0) git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, size_t(0));
    }
    ~TreesUncached() {
        std::lock_guard lock(mutex());
        if (--holders() == 0) git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, kDefaultTreeLimit);
    }
    TreesUncached(const TreesUncached&) = delete;
    TreesUncached& operator=(const TreesUncached&) = delete;

private:
    // libgit2's own limit for trees (no one else changes it).
    static constexpr size_t kDefaultTreeLimit = 4096;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& holders() {
        static int count = 0;
        return count;
    }
};

// HEAD's tree into `index`.
void readHeadTree(git_repository* repo, git_index* index) {
    git_object* rawTree = nullptr;
    check(git_revparse_single(&rawTree, repo, "HEAD^{tree}"));
    const Object tree(rawTree);
    const TreesUncached uncached;
    check(git_index_read_tree(index, reinterpret_cast<const git_tree*>(tree.get())));
}

// False when the tree needs libgit2's checkout; the index is then as it was.
bool writeFreshWorktree(git_repository* repo, git_index* index) {
    if (configFlag(repo, "core.ignorecase", false)) return false;
    readHeadTree(repo, index);
    const size_t count = git_index_entrycount(index);
    std::unordered_set<std::string> folders;
    for (size_t i = 0; i < count; ++i) {
        const char* path = git_index_get_byindex(index, i)->path;
        if (!plainComponents(path)) {
            git_index_clear(index);
            git_error_set_str(GIT_ERROR_CHECKOUT, (std::string("cannot checkout to invalid path '") + path + "'").c_str());
            check(-1);
        }
        for (const char* slash = std::strchr(path, '/'); slash; slash = std::strchr(slash + 1, '/')) {
            folders.emplace(path, size_t(slash - path));
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (folders.count(git_index_get_byindex(index, i)->path)) {
            // A folder shadows a file of the same name.
            check(git_index_clear(index));
            return false;
        }
    }
    const std::string root = git_repository_workdir(repo);
    std::vector<std::string> sortedFolders(folders.begin(), folders.end());
    std::sort(sortedFolders.begin(), sortedFolders.end());  // a parent before its children
    for (const std::string& folder : sortedFolders) makeFolder(root + folder);

    const bool symlinks = configFlag(repo, "core.symlinks", true);
    // Without any attribute file the filters are the same for every file.
    const bool perFile = indexHoldsAttributes(index) || outsideAttributeFiles(repo);
    FilterList shared;
    if (!perFile) shared = filtersFor(repo, "file");

    std::vector<FileWriters::Job> attributeFiles;
    {
        FileWriters writers;
        for (size_t i = 0; i < count; ++i) {
            // The entries are the index's own; only their stat data changes.
            auto* entry = const_cast<git_index_entry*>(git_index_get_byindex(index, i));
            const std::string path = root + entry->path;
            if (entry->mode == GIT_FILEMODE_COMMIT) {
                makeFolder(path);
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0) copyStat(entry, st);
                continue;
            }
            git_blob* rawBlob = nullptr;
            check(git_blob_lookup(&rawBlob, repo, &entry->id));
            const Blob blob(rawBlob);
            const char* content = static_cast<const char*>(git_blob_rawcontent(blob.get()));
            const size_t size = size_t(git_blob_rawsize(blob.get()));
            if (entry->mode == GIT_FILEMODE_LINK && symlinks) {
                const std::string target(content, size);
                if (::symlink(target.c_str(), path.c_str()) != 0) throwWriteError(path, errno);
                struct stat st {};
                if (::lstat(path.c_str(), &st) == 0) copyStat(entry, st);
                continue;
            }
            FileWriters::Job job;
            job.path = path;
            job.executable = entry->mode == GIT_FILEMODE_BLOB_EXECUTABLE;
            job.entry = entry;
            if (entry->mode == GIT_FILEMODE_LINK) {
                job.bytes.assign(content, size);
            } else if (perFile) {
                const FilterList filters = filtersFor(repo, entry->path);
                job.bytes = applyFilters(filters.get(), entry->id, content, size);
            } else {
                job.bytes = applyFilters(shared.get(), entry->id, content, size);
            }
            // Attribute files are written last: until then every lookup finds the
            // tree's rules in the index, never a file half written.
            if (isAttributesFile(entry->path)) {
                attributeFiles.push_back(std::move(job));
            } else {
                writers.add(std::move(job));
            }
        }
        for (FileWriters::Job& job : attributeFiles) writers.add(std::move(job));
        writers.finish();
    }
    check(git_index_write(index));
    return true;
}

#endif

}  // namespace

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
    return applyFilters(filters.get(), id, content, size);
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
    const QDir root(QString::fromUtf8(workdir));
    bool changed = false;
    for (const std::string& path : files) {
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
        if (!entry || (entry->mode != GIT_FILEMODE_BLOB && entry->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) continue;
        const QString file = root.filePath(QString::fromUtf8(path.c_str()));
        if (symbolicLinkIn(QString::fromUtf8(workdir), QString::fromUtf8(path.c_str()))) continue;
        git_blob* rawBlob = nullptr;
        check(git_blob_lookup(&rawBlob, repo, &entry->id));
        const Blob blob(rawBlob);
        const std::string wanted =
            worktreeBytes(repo, path.c_str(), entry->id, static_cast<const char*>(git_blob_rawcontent(blob.get())),
                          size_t(git_blob_rawsize(blob.get())));
        QFile current(file);
        if (!current.open(QIODevice::ReadOnly)) continue;
        const QByteArray present = current.readAll();
        current.close();
        if (present.size() == qsizetype(wanted.size()) && std::memcmp(present.constData(), wanted.data(), wanted.size()) == 0) {
            continue;
        }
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
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    const Index index(rawIndex);
    if (writeFreshWorktree(repo, index.get())) return;
#endif
    checkoutCloneWithLibgit2(repo);
}

}  // namespace zorvik::git
