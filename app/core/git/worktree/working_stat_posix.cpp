/*
 * Describes one path from lstat, so a link is reported as itself, never as its target. A failed
 * lstat still gives a result, whose kind separates an absent entry from one that cannot be
 * examined.
 */
#include "core/git/worktree/working_stat.h"

#ifndef _WIN32

#include <sys/stat.h>

#include <cerrno>

namespace zorvik::git {

std::optional<WorkingStat> workingStat(const QByteArray& file) {
    WorkingStat result;
    struct stat st;
    if (::lstat(file.constData(), &st) != 0) {
        // ENOTDIR counts as missing: a file standing where a folder on the way should be means the
        // entry itself is not there.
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
    // Each field is cut to 32 bits, the width the index keeps; a file of 4 GiB plus 10 bytes
    // records size 10.
    result.stat = {quint32(st.st_ctim.tv_sec), quint32(st.st_ctim.tv_nsec), quint32(st.st_mtim.tv_sec),
                   quint32(st.st_mtim.tv_nsec),  quint32(st.st_dev),       quint32(st.st_ino),
                   quint32(st.st_uid),           quint32(st.st_gid),       quint32(st.st_size)};
    return result;
}

}  // namespace zorvik::git

#endif
