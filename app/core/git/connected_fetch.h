#pragma once

// libgit2's git_remote_fetch in its steps (download, update of the refs, pruning),
// with git's check between the first two: every object the refs to be written
// lead to must be here, or no ref moves. A server that leaves out a parent, a
// tree or a blob, or whose tag names its object as the wrong kind, fails the
// transfer as it fails git's. Engine-internal.

#include <git2.h>

#include <QByteArray>
#include <QList>

#include <functional>

namespace zorvik::git {

// How a failed check is worded: git's clone and git's fetch say it differently.
enum class ReceivingFor { clone, fetch };

// Refs (full names) that must keep the value they have here whatever the update
// of the refs does; chosen from the server's refs once they are listed.
using KeptRefs = std::function<QList<QByteArray>(const git_remote_head* const* heads, size_t count)>;

// As git_remote_fetch(remote, refspecs, &options, reflog), and throws
// LibGit2Exception on failure. `packChecked`, when it holds true after the
// download: the pack that arrived was found to hold everything its objects name
// (the clone's own indexer checks that), so only the tips are looked at.
void fetchConnected(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                    const char* reflog, ReceivingFor purpose, const KeptRefs& kept = {},
                    const bool* packChecked = nullptr);

// Its first half: the download and the check, for a caller that writes the refs
// itself (the clone). Throws as fetchConnected does.
void downloadConnected(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                       ReceivingFor purpose, const bool* packChecked = nullptr);

}  // namespace zorvik::git
