/*
 * POSIX versions of the working-tree probes. lstat or fstatat classify a path and fill the stat
 * fields git records. The blob id of a file or link is computed either by libgit2 from a whole
 * path or, for the *At calls, from a descriptor opened relative to the working tree's folder. A
 * file is hashed as it is when no filter applies, and through the filter list its attributes
 * choose otherwise. FileDescriptor closes each descriptor the *At calls open on every return.
 */
#include "core/git/index/working_stat.h"

#include "core/git/sha1.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

// Turns an lstat-style result into a WorkingStat. A failure is read from errno, so this must run
// right after the call. ENOENT and ENOTDIR (a parent is not a folder) mean missing; any other
// error means other.
WorkingStat workingStatOf(int rc, const struct stat& st) {
    WorkingStat result;
    if (rc != 0) {
        result.kind = errno == ENOENT || errno == ENOTDIR ? WorkingKind::missing : WorkingKind::other;
        return result;
    }
    if (S_ISREG(st.st_mode)) {
        result.kind = WorkingKind::file;
    } else if (S_ISLNK(st.st_mode)) {
        result.kind = WorkingKind::link;
    } else if (S_ISDIR(st.st_mode)) {
        result.kind = WorkingKind::folder;
    } else {
        result.kind = WorkingKind::other;
    }
    result.executable = (st.st_mode & S_IXUSR) != 0;
    result.stat = indexStatOf(st);
    return result;
}

}  // namespace

std::optional<WorkingStat> workingStat(const QByteArray& file) {
    struct stat st;
    const int rc = ::lstat(file.constData(), &st);
    return workingStatOf(rc, st);
}

// O_DIRECTORY makes a path that is not a folder fail, leaving _fd at -1 and isOpen false.
WorkingRoot::WorkingRoot(const QByteArray& workdir) : _fd(::open(workdir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

WorkingRoot::~WorkingRoot() {
    if (_fd >= 0) ::close(_fd);
}

std::optional<WorkingStat> workingStatAt(const WorkingRoot& root, const QByteArray& rel) {
    if (!root.isOpen()) return std::nullopt;
    struct stat st;
    // An empty relative path means the working tree's folder itself. AT_SYMLINK_NOFOLLOW describes
    // a link rather than its target, as lstat does.
    const int rc = ::fstatat(root.fd(), rel.isEmpty() ? "." : rel.constData(), &st, AT_SYMLINK_NOFOLLOW);
    return workingStatOf(rc, st);
}

// PATH_MAX counts the terminating NUL, so the length must stay strictly below it.
bool wholePathFits(const std::string& full) { return full.size() < PATH_MAX; }

std::optional<size_t> longestNameIn(const std::string& folder) {
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf answers -1 when it cannot tell, and NAME_MAX is used then, so on POSIX a value is
    // always returned.
    return most > 0 ? size_t(most) : size_t(NAME_MAX);
}

// Every field is cut to 32 bits, as the index stores it. For example, a 5 GiB file (5368709120
// bytes) records its size as 1073741824.
IndexStat indexStatOf(const struct ::stat& st) {
    return {quint32(st.st_ctim.tv_sec), quint32(st.st_ctim.tv_nsec), quint32(st.st_mtim.tv_sec),
            quint32(st.st_mtim.tv_nsec),  quint32(st.st_dev),       quint32(st.st_ino),
            quint32(st.st_uid),           quint32(st.st_gid),       quint32(st.st_size)};
}

bool workingId(git_repository* repo, const QByteArray& full, const char* rel, bool link, bool mayFilter, git_oid& id) {
    if (link) {
        // readlink neither ends the target with a NUL nor reports truncation. A result that fills
        // the buffer may be cut, so the buffer doubles (4096, 8192, ...) until the target fits
        // with room to spare.
        std::vector<char> target(4096);
        for (;;) {
            const ssize_t n = ::readlink(full.constData(), target.data(), target.size());
            if (n < 0) return false;
            if (size_t(n) < target.size()) return git_odb_hash(&id, target.data(), size_t(n), GIT_OBJECT_BLOB) == 0;
            target.resize(target.size() * 2);
        }
    }
    if (!mayFilter) return git_odb_hashfile(&id, full.constData(), GIT_OBJECT_BLOB) == 0;
    git_filter_list* rawFilters = nullptr;
    // GIT_FILTER_ALLOW_UNSAFE keeps a core.safecrlf check from failing the load.
    if (git_filter_list_load(&rawFilters, repo, nullptr, rel, GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) < 0) {
        return false;
    }
    // Success with a null list means no filter applies to this path, so the file is hashed as it
    // is.
    if (!rawFilters) return git_odb_hashfile(&id, full.constData(), GIT_OBJECT_BLOB) == 0;
    const std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(rawFilters, git_filter_list_free);
    git_buf out = GIT_BUF_INIT;
    // The filters read the file by `rel`, relative to the repository's work directory, not by
    // `full`.
    const bool read = git_filter_list_apply_to_file(&out, filters.get(), repo, rel) == 0 &&
                      git_odb_hash(&id, out.ptr, out.size, GIT_OBJECT_BLOB) == 0;
    git_buf_dispose(&out);
    return read;
}

bool unreadableFile(const QByteArray& full) {
    // O_NONBLOCK keeps a FIFO from waiting for a writer, and O_NOFOLLOW fails on a link instead of
    // opening its target.
    const int fd = ::open(full.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Only a refused permission counts as unreadable; a missing file or any other error does not.
    return errno == EACCES || errno == EPERM;
}

namespace {

// Owns one descriptor and closes it when it goes out of scope; a negative value holds nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// The whole content of the open file `fd`; false on a read error.
bool readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            // A read cut short by a signal is retried rather than ending the content early.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, size_t(n));
    }
}

// The target of the link `rel` below the folder open as `rootFd`.
bool readLinkAt(int rootFd, const char* rel, std::string& target) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlinkat(rootFd, rel, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (size_t(n) < buffer.size()) {
            target.assign(buffer.data(), size_t(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The blob id of the open file `fd` as it is, read a buffer at a time; false when
// it cannot be read or its size changes meanwhile.
bool hashFile(int fd, git_oid& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    char header[64];
    // Git's blob header is "blob ", the decimal size and a NUL. A 1234-byte file starts with "blob
    // 1234" plus the NUL, 10 bytes.
    const int headerSize = std::snprintf(header, sizeof(header), "blob %lld", static_cast<long long>(st.st_size));
    Sha1 hash;
    hash.update(header, size_t(headerSize) + 1);  // with its NUL
    char buffer[65536];
    off_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        hash.update(buffer, size_t(n));
        total += n;
    }
    // The header already named st_size, so a file that grew or shrank while being read yields
    // false rather than an id for content that was never whole.
    if (total != st.st_size) return false;
    hash.finish(id.id);
    return true;
}

}  // namespace

bool workingIdAt(git_repository* repo, int rootFd, const char* rel, bool link, bool mayFilter, git_oid& id) {
    // A link's blob is its target string, read without following the link.
    if (link) {
        std::string target;
        return readLinkAt(rootFd, rel, target) && git_odb_hash(&id, target.data(), target.size(), GIT_OBJECT_BLOB) == 0;
    }
    // O_NOFOLLOW makes a link standing where a file was expected fail, rather than hashing its
    // target.
    const FileDescriptor file(::openat(rootFd, rel, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return false;
    if (!mayFilter) return hashFile(file.get(), id);
    git_filter_list* rawFilters = nullptr;
    if (git_filter_list_load(&rawFilters, repo, nullptr, rel, GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) < 0) {
        return false;
    }
    // With no filter, hashFile streams the file a buffer at a time without holding it in memory.
    if (!rawFilters) return hashFile(file.get(), id);
    const std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(rawFilters, git_filter_list_free);
    std::string content;
    // With filters, the whole file is read into memory first, because the buffer filters take it
    // in one piece.
    if (!readAll(file.get(), content)) return false;
    git_buf out = GIT_BUF_INIT;
    const bool read = git_filter_list_apply_to_buffer(&out, filters.get(), content.data(), content.size()) == 0 &&
                      git_odb_hash(&id, out.ptr, out.size, GIT_OBJECT_BLOB) == 0;
    git_buf_dispose(&out);
    return read;
}

bool readWorkingContentAt(const WorkingRoot& root, const char* rel, bool link, std::string& content, size_t most) {
    content.clear();
    // A link's content is its target, and `most` does not limit it.
    if (link) return readLinkAt(root.fd(), rel, content);
    const FileDescriptor file(::openat(root.fd(), rel, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // The size is checked with fstat before any read, so an oversized file is refused unread. For
    // example, with most 1000, a 1001-byte file returns false and `content` stays empty.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || uint64_t(st.st_size) > most) return false;
    return readAll(file.get(), content);
}

// Same test as unreadableFile, but relative to the working tree's folder open as `rootFd`.
bool unreadableFileAt(int rootFd, const char* rel) {
    const int fd = ::openat(rootFd, rel, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

}  // namespace zorvik::git

#endif
