#pragma once

// A clone in the steps git's own clone takes: a new repository, the remote
// "origin", one fetch of every branch and tag, and HEAD set where the server's
// HEAD points. libgit2's git_clone takes the same steps but gives up when the
// server's HEAD names something other than a branch (a tag, say), where git
// detaches HEAD at that commit; and the pack it receives is indexed by our own
// indexer, which resolves deltas on several threads (see pack_indexer.h).

#include "core/git/libgit2_support.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace zorvik::git {

// Asked when the server's repository is empty: the full name of the branch its
// HEAD names, or none when the server does not tell.
using UnbornHeadQuestion = std::function<std::optional<std::string>(git_remote* origin)>;

// Clones `url` into `path` (a new folder or an empty one), then runs `checkout`
// (if any) on the new repository. On failure whatever the clone made is removed
// again, the folder itself only when the clone created it, and the failure is
// thrown; a failed checkout leaves the repository unless the transfer of this
// thread (TransferScope) was cancelled. A cancel is honoured in every step: the
// clone then fails as cancelled, even after its last step.
// An empty repository's HEAD names the branch `askUnbornHead` answers, as git's
// clone names it; without an answer the name of a new repository's.
Repository cloneRepository(const QString& url, const QString& path, const git_fetch_options& fetchOptions,
                           const std::function<void(git_repository*)>& checkout = {},
                           const UnbornHeadQuestion& askUnbornHead = {});

// The branch the HEAD of an empty repository names on the server, asked in
// protocol v2 over a connection of its own (unborn_head.h) with the callbacks,
// proxy, headers and redirects of `options`; none when the server answers in
// v0 or the question fails.
std::optional<std::string> unbornHeadOnServer(git_remote* origin, const git_fetch_options& options);

// Points HEAD of a freshly fetched repository where `origin`'s HEAD points, as
// git's clone does: a branch of the fetched ones becomes the local branch that
// tracks it; anything else (a tag, a reference outside the fetched ones) leaves
// HEAD detached at its commit; a server without HEAD leaves the initial branch
// unborn, tracking its namesake.
void settleClonedHead(git_repository* repo, git_remote* origin, const char* reflogMessage);

}  // namespace zorvik::git
