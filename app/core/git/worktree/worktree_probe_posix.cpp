/*
 * Answers the two probes of worktree_probe.h with realpath, lstat and readdir. plainAttributeFiles
 * first requires that the working-tree path is its own real path and that every path is plain. It
 * then groups the names by folder and asks a Probe for each folder's state, for the kind of the
 * named entries, and for the .gitattributes of every folder up to the top. Any answer that is not
 * plain empties the whole result. Probe caches folder states, so each folder is examined at most
 * once. namesKeepCase compares the entries reached by ".git" and ".GIT".
 */
#include "core/git/worktree/worktree_probe.h"

#ifndef _WIN32

#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::git {

namespace {

// real is a folder on disk. missing is absent or below a file, so lookups walk the path as
// written. other is a link or an entry that cannot be examined, and it ends the probe with no
// answer.
enum class Folder { real, missing, other };

// The folder part of `path` ("" for a top-level entry) and its name.
std::pair<QByteArray, QByteArray> split(const QByteArray& path) {
    // For "a/b/c" the pair is ("a/b", "c"); for "c" it is ("", "c").
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return {QByteArray(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

bool plainParts(const QByteArray& path) {
    // Refuses an empty path, and also any empty, "." or ".." part, as in "a//b" or "a/.".
    if (path.isEmpty()) return false;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == "." || part == "..") return false;
    }
    return true;
}

std::optional<QByteArray> readWhole(const QByteArray& file) {
    // O_NOFOLLOW makes a link that replaced the file after its lstat fail to open, rather than be
    // read through.
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    ::close(fd);
    return content;
}

class Probe {
public:
    // The top folder "" is the working tree itself and is recorded as real without a system call.
    explicit Probe(QByteArray workdir) : _workdir(std::move(workdir)) { _folders.insert(QByteArray(), Folder::real); }

    // What the folder `folder` (relative) is, its parents looked at first.
    Folder folder(const QByteArray& folder) {
        const auto known = _folders.constFind(folder);
        if (known != _folders.constEnd()) return *known;
        // Parents are resolved first, recursively up to the cached top. A folder below a missing
        // or other parent takes on that state without a system call. For example, with "a" a file,
        // "a" is missing and so "a/b" is missing too.
        const Folder parent = this->folder(split(folder).first);
        Folder state = parent;
        if (parent == Folder::real) {
            struct stat st;
            if (::lstat((_workdir + folder).constData(), &st) != 0) {
                // ENOTDIR means something on the way is not a folder, so it counts as missing,
                // just like ENOENT. Any other error makes the folder other.
                state = errno == ENOENT || errno == ENOTDIR ? Folder::missing : Folder::other;
            } else if (S_ISDIR(st.st_mode)) {
                state = Folder::real;
            } else if (S_ISLNK(st.st_mode)) {
                state = Folder::other;
            } else {
                // A file where a folder would be: nothing below it exists.
                state = Folder::missing;
            }
        }
        _folders.insert(folder, state);
        return state;
    }

    // The ".gitattributes" of a real folder; false when it is not a plain file.
    bool attributesOf(const QByteArray& folder, std::optional<QByteArray>* content) {
        const QByteArray file = _workdir + (folder.isEmpty() ? folder : folder + '/') + ".gitattributes";
        struct stat st;
        if (::lstat(file.constData(), &st) != 0) {
            *content = std::nullopt;
            // An absent .gitattributes is plain and has no content; any other lstat failure gives
            // no answer.
            return errno == ENOENT;
        }
        // A .gitattributes that is a link, a folder or any other non-regular entry gives no
        // answer, and so does a failed read.
        if (!S_ISREG(st.st_mode)) return false;
        *content = readWhole(file);
        return content->has_value();
    }

    // True when every entry named in `names` inside the real folder `folder` is
    // missing or a plain file.
    bool plainFiles(const QByteArray& folder, const QSet<QByteArray>& names) {
        DIR* dir = ::opendir((_workdir + folder).constData());
        if (!dir) return false;
        bool plain = true;
        // Only the names asked for are checked, and the loop stops at the first one that is not a
        // plain file.
        while (plain) {
            // errno is cleared so that a null entry can be told apart: at the end of the folder
            // errno stays 0, while a read error sets it.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                plain = errno == 0;
                break;
            }
            if (!names.contains(QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name))))) {
                continue;
            }
            unsigned char type = entry->d_type;
            // When the listing gives no type, fstatat without following decides. A name that
            // vanished meanwhile counts as missing and keeps the answer plain. Any non-regular
            // entry is mapped to DT_DIR only so that it fails the check below.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    plain = errno == ENOENT;
                    continue;
                }
                type = S_ISREG(st.st_mode) ? DT_REG : DT_DIR;
            }
            plain = type == DT_REG;
        }
        ::closedir(dir);
        return plain;
    }

private:
    QByteArray _workdir;
    QHash<QByteArray, Folder> _folders;
};

bool ownRealPath(const QByteArray& workdir) {
    // Only an absolute path ending in "/" can match, because realpath's answer gets a slash
    // appended before the comparison. For example, "/repo/" matches "/repo", but "/ln/" resolving
    // to "/repo" does not.
    if (!workdir.endsWith('/') || !workdir.startsWith('/')) return false;
    char resolved[PATH_MAX];
    if (!::realpath(workdir.constData(), resolved)) return false;
    QByteArray real(resolved);
    if (!real.endsWith('/')) real += '/';
    return real == workdir;
}

}  // namespace

std::optional<QHash<QByteArray, std::optional<QByteArray>>> plainAttributeFiles(const QByteArray& workdir,
                                                                                const QList<QByteArray>& paths) {
    if (!ownRealPath(workdir)) return std::nullopt;
    QHash<QByteArray, QSet<QByteArray>> namesByFolder;
    for (const QByteArray& path : paths) {
        // A single path with an empty, "." or ".." part empties the whole answer.
        if (!plainParts(path)) return std::nullopt;
        auto [folder, name] = split(path);
        namesByFolder[folder].insert(name);
    }
    Probe probe(workdir);
    QHash<QByteArray, std::optional<QByteArray>> attributes;
    for (auto it = namesByFolder.cbegin(); it != namesByFolder.cend(); ++it) {
        // A missing folder needs no listing, because none of its names exist.
        const Folder state = probe.folder(it.key());
        if (state == Folder::other) return std::nullopt;
        if (state == Folder::real && !probe.plainFiles(it.key(), it.value())) return std::nullopt;
        // Every folder on the way up to the top, each once.
        QByteArray folder = it.key();
        for (;;) {
            // The upward walk stops at a folder already recorded, since its parents were recorded
            // together with it.
            if (attributes.contains(folder)) break;
            std::optional<QByteArray> content;
            // A folder that is not real has no file to read, so it is recorded as having nothing.
            if (probe.folder(folder) == Folder::real && !probe.attributesOf(folder, &content)) return std::nullopt;
            attributes.insert(folder, std::move(content));
            if (folder.isEmpty()) break;
            folder = split(folder).first;
        }
    }
    return attributes;
}

std::optional<bool> namesKeepCase(const QByteArray& workdir) {
    // Every working tree holds ".git", a folder or the file that names one.
    struct stat lower;
    struct stat upper;
    // Without ".git" there is nothing to compare. If ".GIT" is absent, the two names are told
    // apart, so case is kept.
    if (::lstat((workdir + ".git").constData(), &lower) != 0) return std::nullopt;
    if (::lstat((workdir + ".GIT").constData(), &upper) != 0) {
        if (errno == ENOENT) return true;
        return std::nullopt;
    }
    // When both names exist, device and inode decide: different entries mean case is kept, and the
    // same entry means the names fold together.
    return lower.st_dev != upper.st_dev || lower.st_ino != upper.st_ino;
}

}  // namespace zorvik::git

#endif
