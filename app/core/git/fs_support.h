#pragma once

// Conversions between Qt's path texts and std::filesystem, for the places where the
// engine needs what QFile lacks (type without following links, replacing renames).

#include <QString>

#include <filesystem>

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

}  // namespace zorvik::git
