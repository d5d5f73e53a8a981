#include "core/git/index/working_stat.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace zorvik::git {

std::optional<WorkingStat> workingStat(const QByteArray& file) {
    WorkingStat result;
    struct stat st;
    if (::lstat(file.constData(), &st) != 0) {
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

IndexStat indexStatOf(const struct ::stat& st) {
    return {quint32(st.st_ctim.tv_sec), quint32(st.st_ctim.tv_nsec), quint32(st.st_mtim.tv_sec),
            quint32(st.st_mtim.tv_nsec),  quint32(st.st_dev),       quint32(st.st_ino),
            quint32(st.st_uid),           quint32(st.st_gid),       quint32(st.st_size)};
}

bool workingId(git_repository* repo, const QByteArray& full, const char* rel, bool link, bool mayFilter, git_oid& id) {
    if (link) {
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
    if (git_filter_list_load(&rawFilters, repo, nullptr, rel, GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) < 0) {
        return false;
    }
    if (!rawFilters) return git_odb_hashfile(&id, full.constData(), GIT_OBJECT_BLOB) == 0;
    const std::unique_ptr<git_filter_list, decltype(&git_filter_list_free)> filters(rawFilters, git_filter_list_free);
    git_buf out = GIT_BUF_INIT;
    const bool read = git_filter_list_apply_to_file(&out, filters.get(), repo, rel) == 0 &&
                      git_odb_hash(&id, out.ptr, out.size, GIT_OBJECT_BLOB) == 0;
    git_buf_dispose(&out);
    return read;
}

bool unreadableFile(const QByteArray& full) {
    const int fd = ::open(full.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

}  // namespace zorvik::git

#endif
