#pragma once

// Where local branches' upstreams live, read from one configuration snapshot without
// libgit2's remote lookup. The answer is libgit2's own (git_branch_upstream_name):
// the last value of branch.<name>.remote and .merge, "." for a local upstream,
// otherwise the merge ref through the first fetch refspec of that remote whose
// source matches it, where the remote is one libgit2's lookup would open.
//
// Why not ask libgit2: its remote lookup matches every configuration entry against
// its URL rewriting patterns (about 100 ms with 3,000 entries), and libgit2 1.5 with
// PCRE2 10.41 or later loses the match data of every entry that does not match (about
// 20 KB each), so every status and listing would keep memory for good. The same holds
// for its pattern-filtered configuration iterators: entries are filtered here.

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <map>
#include <optional>
#include <vector>

namespace zorvik::git {

class UpstreamTable {
public:
    explicit UpstreamTable(git_repository* repo);

    // The full name of the upstream ref of local branch `name`, or empty.
    QByteArray upstreamName(const QByteArray& name);

private:
    struct Entry {
        QByteArray remote, merge;
    };
    using Refspec = Handle<git_refspec, git_refspec_free>;
    // A remote's fetch refspecs in configuration order; none where libgit2's remote
    // lookup fails: an invalid name, neither url nor pushurl set, a fetch or push
    // value that is no refspec, or an unreadable prune setting.
    struct RemoteSpecs {
        std::vector<Refspec> fetch;
        QList<QByteArray> leftOut;  // the negative refspecs' patterns, without the "^"
    };

    std::optional<QList<QByteArray>> values(const QByteArray& key) const;
    bool present(const QByteArray& key) const;
    bool readableBool(const QByteArray& key, bool* absent) const;
    RemoteSpecs openRemote(const QByteArray& name) const;
    const RemoteSpecs& remoteSpecs(const QByteArray& name);

    Config _config;
    QHash<QByteArray, Entry> _entries;
    std::map<QByteArray, RemoteSpecs> _remotes;
};

// The upstream ref of the local branch `branch` as git_branch_upstream finds it;
// null when it has none or it cannot be read.
Reference branchUpstream(git_repository* repo, git_reference* branch);

}  // namespace zorvik::git
