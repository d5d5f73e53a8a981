/*
 * Writes a working-tree file on POSIX systems. It walks the folders with openat and O_NOFOLLOW,
 * starting from a descriptor of the working tree, so no link on the way is followed.
 * writeWorkingFile checks the path's parts and gets the target's folder from openParent. It then
 * creates an exclusive temporary file beside the target, fills it through copyInto and writeAll,
 * and renames it over the target inside that same folder descriptor. Fd owns each descriptor and
 * closes it on every exit, exceptions included. Once created, the temporary file is removed on any
 * later failure.
 */
#include "core/git/worktree/worktree_files.h"

#ifndef _WIN32

#include <QFile>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::git {

namespace {

// Move-only owner of one descriptor, where -1 means none. A move leaves the source at -1, so
// exactly one owner closes the descriptor.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

[[noreturn]] void systemError(const QString& what, int error) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)))
                                 .toStdString());
}

// The parts are in the file-system encoding. Paths such as "a//b", "./a" or "a/" fail before
// anything on disk is touched.
QList<QByteArray> componentsOf(const QString& path) {
    const QList<QByteArray> parts = QFile::encodeName(path).split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..") {
            throw GitOperationException(QStringLiteral("Ungültiger Pfad: ") + path, GitErrorKind::invalidPath, {path});
        }
    }
    return parts;
}

bool isLinkAt(int dir, const QByteArray& name) {
    struct stat st;
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder of the target, opened step by step without following any link;
// missing folders are created when `create` is set. An invalid descriptor when a
// link is on the way (or, without `create`, a folder is missing).
Fd openParent(const QString& workdir, const QList<QByteArray>& parts, bool create) {
    Fd dir(::open(QFile::encodeName(workdir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) systemError(workdir, errno);
    // Every part but the last is a folder; the last part is the file's own name.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].constData();
        int next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder is made and then opened again. EEXIST from mkdirat means something
        // appeared in between, and the second openat still refuses a link.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.fd, name, 0777) != 0 && errno != EEXIST) systemError(QString::fromLocal8Bit(name), errno);
            next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int error = errno;
            // Because of O_NOFOLLOW, openat fails on a link, so the name is examined without
            // following to tell a link apart from other failures. A link, or a missing folder when
            // create is off, gives an empty Fd; any other failure throws.
            if (isLinkAt(dir.fd, parts[i]) || (error == ENOENT && !create)) return Fd();
            systemError(QString::fromLocal8Bit(name), error);
        }
        // The move-assignment closes the previous folder, so only the deepest folder stays open.
        dir = Fd(next);
    }
    return dir;
}

// A fresh name beside the target that nothing has yet; kept short enough for
// the file system's name limit.
QByteArray temporaryName(const QByteArray& name) {
    // Six random bytes give 12 hex digits. With the name cut to 200 bytes, the longest temporary
    // name is 1 + 200 + 1 + 12 + 5 = 219 bytes.
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes for a temporary name");
    return '.' + name.left(200) + '.' + QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex() +
           ".part";
}

void writeAll(int fd, const char* data, qint64 size, const QString& what) {
    while (size > 0) {
        // A short write continues from where it stopped, and EINTR retries the same piece.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            systemError(what, errno);
        }
        data += n;
        size -= n;
    }
}

void copyInto(int fd, const WorkingFileSource& source, const QString& what) {
    if (source.copyFrom.isEmpty()) {
        writeAll(fd, source.content.constData(), source.content.size(), what);
        return;
    }
    Fd in(::open(QFile::encodeName(source.copyFrom).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) systemError(source.copyFrom, errno);
    // One 1 MiB buffer is reused for every read. A read of 0 ends the copy, so an empty source
    // gives an empty file.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.fd, chunk.data(), size_t(chunk.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            systemError(source.copyFrom, errno);
        }
        if (n == 0) break;
        writeAll(fd, chunk.constData(), n, what);
    }
}

}  // namespace

WorkingFileWrite writeWorkingFile(const QString& workdir, const QString& path, const WorkingFileSource& source,
                                  bool executable) {
    const QList<QByteArray> parts = componentsOf(path);
    Fd dir = openParent(workdir, parts, true);
    if (dir.fd < 0) return WorkingFileWrite::blockedByLink;
    const QByteArray& name = parts.last();
    struct stat st;
    // An existing target is looked at without following it: a link blocks the write, a folder
    // fails with EISDIR, and a plain file will be replaced. A missing target is simply created.
    if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return WorkingFileWrite::blockedByLink;
        if (S_ISDIR(st.st_mode)) systemError(path, EISDIR);
    }

    QByteArray temporary;
    Fd out;
    // Up to 16 names are tried. Only EEXIST leads to another name; any other error throws at once,
    // and 16 collisions in a row throw EEXIST.
    for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
        temporary = temporaryName(name);
        // Exclusive and never through a link: whatever lies at that name stays untouched.
        out = Fd(::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executable ? 0777 : 0666));
        if (out.fd < 0 && errno != EEXIST) systemError(path, errno);
    }
    if (out.fd < 0) systemError(path, EEXIST);
    try {
        copyInto(out.fd, source, path);
        // The descriptor is taken out of out before the close, so the catch block cannot close it
        // a second time. A failing close also counts as a failed write.
        const int closed = ::close(std::exchange(out.fd, -1));
        if (closed != 0) systemError(path, errno);
        // The target may have turned into a link meanwhile; a rename would only
        // replace the link, but the rule is to leave such a file alone.
        if (isLinkAt(dir.fd, name)) {
            ::unlinkat(dir.fd, temporary.constData(), 0);
            return WorkingFileWrite::blockedByLink;
        }
        // renameat inside one folder descriptor replaces the target's name in a single step.
        if (::renameat(dir.fd, temporary.constData(), dir.fd, name.constData()) != 0) systemError(path, errno);
    } catch (...) {
        // This closes the temporary file if it is still open, removes it, and then passes the
        // exception on.
        out.reset();
        ::unlinkat(dir.fd, temporary.constData(), 0);
        throw;
    }
    return WorkingFileWrite::written;
}

}  // namespace zorvik::git

#endif
