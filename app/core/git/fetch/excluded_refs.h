#pragma once

// Negative refspecs ("^refs/heads/skip*" in remote.<name>.fetch): git leaves out
// the refs they match; libgit2 1.5 does not know them and refuses to look up a
// remote that has one ("not a valid refspec"). The remote is looked up without
// them, and the fetch keeps the refs they match as they were. Engine-internal.

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <vector>

namespace zorvik::git {

class ConfigSwapped;

// The patterns of the negative refspecs of remote `name` (without the "^").
QList<QByteArray> negativeRefspecs(git_repository* repo, const char* name);

// While it lives, the repository reads its configuration without the negative
// refspecs of remote `name` and with the addresses of every remote empty. libgit2
// looks remotes up again on its own (the upstream of a branch, as it writes
// FETCH_HEAD): such a lookup must not meet a negative refspec, and with an address
// to rewrite it passes over the whole configuration for "insteadOf", keeping
// memory with every entry (lookupRemote). Those lookups read refspecs only.
class QuietLookups {
public:
    QuietLookups(git_repository* repo, const char* name);
    ~QuietLookups();
    QuietLookups(const QuietLookups&) = delete;
    QuietLookups& operator=(const QuietLookups&) = delete;

private:
    std::unique_ptr<ConfigSwapped> _swapped;
};

// git_remote_lookup, reading the remote's negative refspecs past libgit2, and its
// addresses (after "insteadOf" and "pushInsteadOf") in the engine's own pass over
// the configuration: libgit2's passes keep memory with every entry.
Remote lookupRemote(git_repository* repo, const char* name);

// Whether `refName` (a server's ref) is one of those a negative refspec leaves out.
bool leftOut(const QList<QByteArray>& patterns, const char* refName);

// What git_remote_prune removes after a download with the refspecs `active`,
// except the refs whose name on the server one of `patterns` leaves out: the
// server's listing says nothing about those (the fetch took them out of it), and
// git keeps them. Symbolic refs stay, as with libgit2.
void pruneKeepingLeftOut(git_remote* remote, const std::vector<const git_refspec*>& active,
                         const QList<QByteArray>& patterns, const git_remote_callbacks* callbacks);

}  // namespace zorvik::git
