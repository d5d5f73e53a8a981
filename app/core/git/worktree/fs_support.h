#pragma once

// Conversions between Qt's path texts and std::filesystem, for the places where the
// engine needs what QFile lacks (type without following links, replacing renames).

#include <git2.h>

#include <QString>

#include <filesystem>

#include <cerrno>
#include <cstdint>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zorvik::git {

inline std::filesystem::path toFsPath(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

// The type of the entry at `path` without following a link; not_found when there
// is none (never throws).
inline std::filesystem::file_type entryType(const QString& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(toFsPath(path), ec).type();
}

// What is at `path` without following a link: its type (not_found when nothing
// is, none when it cannot be looked at) and, for a file, how many names it has.
// One look where the platform has lstat.
struct EntryLook {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::uintmax_t names = 0;
};

inline EntryLook lookAt(const std::filesystem::path& path) {
    EntryLook look;
#ifdef _WIN32
    std::error_code ec;
    look.type = std::filesystem::symlink_status(path, ec).type();
    if (look.type == std::filesystem::file_type::regular) {
        look.names = std::filesystem::hard_link_count(path, ec);
        if (ec) look.names = 0;
    }
#else
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) look.type = std::filesystem::file_type::not_found;
        return look;
    }
    look.type = S_ISREG(st.st_mode)   ? std::filesystem::file_type::regular
                : S_ISDIR(st.st_mode) ? std::filesystem::file_type::directory
                : S_ISLNK(st.st_mode) ? std::filesystem::file_type::symlink
                                      : std::filesystem::file_type::unknown;
    look.names = std::uintmax_t(st.st_nlink);
#endif
    return look;
}

// Removes the file or link at `path`, never a folder. False when nothing was
// removed.
inline bool removeFileOnly(const std::filesystem::path& path) {
#ifdef _WIN32
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) return false;
    return std::filesystem::remove(path, ec) && !ec;
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

// Fills the stat fields of an index entry from the working file, as git does when
// it adds a file, so that an unchanged file is seen as unchanged without reading
// it. False when the file cannot be looked at.
inline bool fillIndexStat(git_index_entry& entry, const QString& path) {
#ifdef _WIN32
    // Only the size: without the times git and libgit2 look at the content once more.
    std::error_code ec;
    const auto size = std::filesystem::file_size(toFsPath(path), ec);
    if (ec) return false;
    entry.file_size = uint32_t(size);
    return true;
#else
    struct stat st;
    if (::lstat(path.toUtf8().constData(), &st) != 0) return false;
    entry.ctime.seconds = int32_t(st.st_ctim.tv_sec);
    entry.ctime.nanoseconds = uint32_t(st.st_ctim.tv_nsec);
    entry.mtime.seconds = int32_t(st.st_mtim.tv_sec);
    entry.mtime.nanoseconds = uint32_t(st.st_mtim.tv_nsec);
    entry.dev = uint32_t(st.st_dev);
    entry.ino = uint32_t(st.st_ino);
    entry.uid = uint32_t(st.st_uid);
    entry.gid = uint32_t(st.st_gid);
    entry.file_size = uint32_t(st.st_size);
    return true;
#endif
}

}  // namespace zorvik::git
