#pragma once

// The stat data of one working file as git records it in the index, and its
// content as the index would store it. The platform seam: working_stat_posix.cpp
// uses lstat; elsewhere there is none, and the callers keep libgit2's path.

#include "core/git/index/index_model.h"

#include <git2.h>

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace zorvik::git {

enum class WorkingKind { missing, file, link, folder, other };

struct WorkingStat {
    WorkingKind kind = WorkingKind::missing;
    bool executable = false;  // the owner's execute bit, which git records
    IndexStat stat;
};

// `file` is the full path in the file system's encoding. None on a platform
// without lstat.
std::optional<WorkingStat> workingStat(const QByteArray& file);

// The working tree's folder, open for the calls below that take a path relative to
// it: a path that fits below the working tree is then read however long the
// working tree's own path is, as git reads it. Not open where there is no lstat.
class WorkingRoot {
public:
    explicit WorkingRoot(const QByteArray& workdir);
    ~WorkingRoot();
    WorkingRoot(const WorkingRoot&) = delete;
    WorkingRoot& operator=(const WorkingRoot&) = delete;
    bool isOpen() const { return _fd >= 0; }
    int fd() const { return _fd; }

private:
    int _fd = -1;
};

// workingStat of `rel` below the open `root`.
std::optional<WorkingStat> workingStatAt(const WorkingRoot& root, const QByteArray& rel);

// The whole content of the file or link `rel` below `root` (a link's target for a
// link); false when it cannot be read or a file holds more than `most` bytes.
bool readWorkingContentAt(const WorkingRoot& root, const char* rel, bool link, std::string& content,
                          size_t most = SIZE_MAX);

// Whether libgit2's calls, which take the whole path, can reach `full`.
bool wholePathFits(const std::string& full);

// The longest name (bytes) the file system of the folder `folder` takes; none
// where that cannot be asked.
std::optional<size_t> longestNameIn(const std::string& folder);

// The stat data git records of lstat's answer (on a platform with lstat).
IndexStat indexStatOf(const struct ::stat& st);

// The blob id of the working file or link `full` (the full path; `rel` is its
// path in the working tree of `repo`), after the filters its attributes name (line
// endings, clean filters) as libgit2's diff hashes it; `mayFilter` false hashes it
// as it is, where no filter can apply. False on error, and where there is no lstat.
bool workingId(git_repository* repo, const QByteArray& full, const char* rel, bool link, bool mayFilter, git_oid& id);

// True when this process may not read the file `full` (its content cannot be
// compared); false elsewhere.
bool unreadableFile(const QByteArray& full);

// workingId and unreadableFile of `rel` below the working tree's folder, open as
// `rootFd`: every call takes the path relative to it, so a path that fits below
// the working tree is read however long the working tree's own path is, as git
// reads it.
bool workingIdAt(git_repository* repo, int rootFd, const char* rel, bool link, bool mayFilter, git_oid& id);
bool unreadableFileAt(int rootFd, const char* rel);

}  // namespace zorvik::git
