#pragma once

// The refs a clone takes from the server, written as git's clone writes them: every
// remote-tracking branch and tag into one packed-refs file (sorted, each annotated
// tag with its peeled commit), none of them loose and none with a reflog. A loose
// ref and a reflog per ref (libgit2's way) cost two files each: a server with
// 100,000 refs left hundreds of megabytes and took ten times git's time.

#include <git2.h>

#include <functional>

namespace zorvik::git {

// Writes the refs that `origin`'s fetch refspecs and all of its tags map the
// server's advertisement (git_remote_ls, after git_remote_download) onto, into the
// packed-refs of `repo`, which holds no refs yet. `cancelled` is asked while the
// file is written; when it turns true nothing is left behind (the lock file is
// removed) and libgit2's error is thrown.
void writeClonedRefs(git_repository* repo, git_remote* origin, const std::function<bool()>& cancelled);

// Starts the reflog of the symbolic ref `name` (origin's HEAD, which a clone makes
// pointing at one of the refs above) with one entry from nothing to what it
// resolves to, as git's clone logs it; libgit2 logs no symbolic ref but HEAD.
// Nothing when `name` resolves to nothing.
void logClonedSymbolicRef(git_repository* repo, const char* name, const char* message);

}  // namespace zorvik::git
