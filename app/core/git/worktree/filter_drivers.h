#pragma once

// The filters git applies that libgit2 1.5 does not apply as git does.
//
// - Configured filter drivers: a path whose "filter" attribute names a driver with
//   "filter.<driver>.clean", ".smudge" or ".process" is converted by that command on
//   its way into the object store and on its way to the working tree, as git
//   converts it (the command through the shell in the working tree's top folder,
//   "%f" replaced by the quoted path; "process" through git's long-running filter
//   protocol, version 2). A driver that fails is an error naming it when
//   "filter.<driver>.required" is set, and leaves the content as it was otherwise.
//   The "lfs" driver stays with the engine's own large-file client.
// - "ident": libgit2's replaces only the first "$Id$" of a file; git's every one.
//
// Both are libgit2 filters, so that every checkout, blob from the working tree and
// hash of a working file libgit2 makes goes through them; the engine's own
// checkouts load the same filter lists.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

// Puts the filters in place in libgit2's registry. Once per process, after
// git_libgit2_init and before any other thread uses libgit2.
void registerFilters();

// While one lives on a thread, each long-running filter ("process") started on it
// serves every further file of its command, as git keeps one per command for its
// whole run; the outermost one stops them. Without one, a long-running filter
// serves one file.
class FilterProcessScope {
public:
    FilterProcessScope();
    ~FilterProcessScope();
    FilterProcessScope(const FilterProcessScope&) = delete;
    FilterProcessScope& operator=(const FilterProcessScope&) = delete;

private:
    bool _outermost;
};

// The blob git add stores for the working file `path` (relative to the working
// tree), written to the object store as git_blob_create_from_workdir writes it;
// but what the filters give reaches the store in pieces, through a temporary file
// when it is large, instead of being held whole. libgit2's error codes.
int createBlobFromWorkdir(git_oid* out, git_repository* repo, const char* path);

// The driver that failed this thread's operation: a required one that failed, or
// one a cancel stopped (DriverStop). An operation reports it as what it is, not as
// the libgit2 failure around it.
struct DriverFailure {
    std::string path;    // relative to the working tree
    std::string driver;  // the name in "filter.<driver>"
    bool stopped = false;
    // Where a checkout was writing it (libgit2 creates the file before it filters
    // the content); empty on the way into the store.
    std::string workingFile;
};

// The last failure on this thread, if any; FilterProcessScope starts each
// operation without one.
const DriverFailure* lastDriverFailure();
void clearDriverFailure();

// A driver that failed without being required: git goes on with the content as it
// was and prints an error for each file; the operation goes on too, and these tell
// the user afterwards. One per driver, however many files it failed on.
struct DriverWarning {
    std::string driver;  // the name in "filter.<driver>"
    size_t count = 0;    // files it failed on
    std::vector<std::string> files;  // the first few of them, relative to the working tree
};

// The warnings noted for the working tree at `workdir` since the last call, taken
// away; every operation's drivers note theirs there, whatever thread runs them.
std::vector<DriverWarning> takeDriverWarnings(const std::string& workdir);

// git's "ident" on the way into the store: every "$Id: ... $" (without a line
// break) becomes "$Id$".
std::string collapseIdent(const char* content, size_t size);

}  // namespace zorvik::git
