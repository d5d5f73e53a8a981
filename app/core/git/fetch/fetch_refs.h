#pragma once

// What a fetch does with the refs besides what libgit2 does on its own, read from
// the repository's configuration as the git program reads it. Engine-internal.

#include <git2.h>

#include <QByteArray>
#include <QList>

namespace zorvik::git {

// Stops with git's words ("bad boolean config value 'maybe' for 'fetch.prune'")
// when a boolean setting git's fetch reads (for any remote, as git reads them
// all) is not a boolean; libgit2 ignores some of them and names others its own way.
// The settings are those of the fetch, the submodules it would recurse into, and
// the core ones a transfer or a pull's checkout reads here.
void refuseBadFetchSettings(git_repository* repo);

// The same for a clone, in the user's and the system's settings (a new repository
// has none of its own): git's clone stops on the core settings and those of any
// remote, before it makes anything.
void refuseBadCloneSettings();

// The refspecs a fetch of `remote` uses when its configured ones are not enough:
// with pruneTags (remote.<name>.pruneTags, else fetch.pruneTags) git fetches as if
// refs/tags/*:refs/tags/* were configured too, so that pruning also removes the
// tags the server no longer has. Empty: the configured refspecs as they stand.
QList<QByteArray> fetchRefspecs(git_repository* repo, git_remote* remote);

// Fetches `remote` with `options` (libgit2's git_remote_fetch, with the refspecs
// above; with the tag option --tags as if refs/tags/*:refs/tags/* were
// configured; an existing tag is updated only by a refspec with "+"), then
// follows tags as git does by default: libgit2 only takes tags whose objects
// arrived, git also every tag on the server whose target is here now (a new tag
// on a commit fetched before), in a second round that brings the tag objects. Only with the default tag option (not
// remote.<name>.tagOpt --no-tags or --tags) and a configured refspec that stores
// refs; tags that exist here are left as they are. Refs git would not move (a
// branch that did not fast-forward, a tag it would clobber) stay, the others are
// updated, and the fetch then fails with git's report of them. A refspec that
// stores into a branch a worktree has checked out fails the fetch before it
// fetches anything, unless `intoCheckedOut` (a pull's fetch, which git lets move
// it: the pull then brings the working tree along). `reflog`: git's reflog
// action for the refs it writes (null: "fetch <remote>"; a pull's is "pull").
void fetchFollowingTags(git_repository* repo, git_remote* remote, const git_fetch_options& options,
                        const char* reflog = nullptr, bool intoCheckedOut = false);

struct FollowedTag {
    QByteArray name;
    git_oid id;
    bool present;  // the object is here: only the ref is missing
};

// The tags the automatic following takes after a fetch: refs/tags/* names on the
// server that do not exist here and whose object or peeled target is here.
// `heads`: the server's refs as git_remote_ls lists them.
QList<FollowedTag> tagsToFollow(git_repository* repo, const git_remote_head* const* heads, size_t count);

}  // namespace zorvik::git
