#pragma once

// libgit2's git_remote_fetch in its steps (download, update of the refs, pruning),
// with git's check between the first two: every object the refs to be written
// lead to must be here, or no ref moves. A server that leaves out a parent, a
// tree or a blob, or whose tag names its object as the wrong kind, fails the
// transfer as it fails git's. Engine-internal.

#include "core/git/pack/received_pack.h"

#include <git2.h>

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>
#include <string>

namespace zorvik::git {

// How a failed check is worded: git's clone and git's fetch say it differently.
enum class ReceivingFor { clone, fetch };

// Refs (full names) that must keep the value they have here whatever the update
// of the refs does; chosen from the server's refs once they are listed.
using KeptRefs = std::function<QList<QByteArray>(const git_remote_head* const* heads, size_t count)>;

// As git_remote_fetch(remote, refspecs, &options, reflog), and throws
// LibGit2Exception on failure. Each ref written gets git's reflog message:
// `reflog` (git's reflog action; null: "fetch <remote>") and how it moved
// ("fetch origin: fast-forward", "pull: storing head"). A transfer refused by
// the check takes back the pack it brought (received_pack.h).
void fetchConnected(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                    const char* reflog, ReceivingFor purpose, const KeptRefs& kept = {});

// Its first half: the download and the check, for a caller that writes the refs
// itself (the clone). Throws as fetchConnected does. `received`: what takes the
// pack, when not libgit2's indexer; when its pack was found to hold everything
// its objects name (the clone's own indexer checks that), only the tips are
// looked at.
void downloadConnected(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                       ReceivingFor purpose, ReceivedPacks* received = nullptr);

// git's reflog action for a fetch of `remote`: `reflog` when given, else
// "fetch <remote>".
std::string reflogAction(git_remote* remote, const char* reflog);

// The commit `id` leads to (through tags); none for anything else and for what
// is not here.
std::optional<git_oid> commitOf(git_repository* repo, const git_oid& id);

}  // namespace zorvik::git
