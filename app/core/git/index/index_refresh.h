#pragma once

// Writing refreshed stat data back, as git's status does: a file whose time
// changed but whose content did not is read once, and the index then remembers
// its new stat data, so that the next status need not read it again.
//
// libgit2 refreshes only by writing the repository's index file itself, and it
// neither locks the index before reading it nor checks that the file is still the
// one it read. So the repository is given a private copy of its index (a hard
// link to the same file) for the status; libgit2 writes its refresh there, and
// the copy's content replaces the index only under the index's lock, when nobody
// else holds that lock or the repository's write lane and the index still holds
// the bytes that were read. Anything else leaves the index alone: the refresh is
// only lost. An index that git wrote without its hash (index.skipHash), which
// libgit2 cannot read, is given to libgit2 as a copy with the hash; the index is
// written back with its hash unless index.skipHash asks for none.

#include "core/git/libgit2_support.h"
#include "core/git/worktree/stat_refresh.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zorvik::git {

// The index file of `repo`; empty when it has none.
QString indexFileOf(git_repository* repo);
// HEAD's tree id as raw bytes; empty without a first commit.
QByteArray headTreeId(git_repository* repo);

// Writes the stat data of `result` into the index file, whose bytes the status
// read as `read`: under the index's lock and the repository's write lane, when
// both are free and the file holds exactly those bytes still (a checksum alone
// proves nothing where git skips it). A refresh that cannot be written safely is
// only lost.
void writeStatRefresh(git_repository* repo, const QString& indexFile, const QByteArray& read,
                      const StatRefreshResult& result);

// Removes the private copies of `repo`'s index that a process killed during its
// status left behind (once per repository and process).
void removeLeftoverCopies(git_repository* repo);

class IndexRefresh {
public:
    // Gives `repo` the private copy of its index. Null when there is nothing to
    // refresh safely: no index file yet, an index with conflicts or with entries
    // whose flags libgit2's refresh would drop (sparse checkout, intent to add,
    // assumed unchanged; unless the index has no hash, which libgit2 reads only
    // from the copy: such a refresh is never published).
    static std::unique_ptr<IndexRefresh> attach(git_repository* repo);
    ~IndexRefresh();

    IndexRefresh(const IndexRefresh&) = delete;
    IndexRefresh& operator=(const IndexRefresh&) = delete;

    // What an own refresh (stat_refresh.h) found, written at publish().
    void keepStatChanges(StatRefreshResult changes) { _own = std::move(changes); }

    // After the status: when libgit2 refreshed entries, or an own refresh found
    // stat data to write, the copy becomes the index under the conditions above.
    // Never throws.
    void publish();

    // The index's cached tree, valid to its root, is HEAD's tree: the index holds
    // nothing staged, and the status need not compare HEAD with the index.
    bool matchesHead() const { return _matchesHead; }

    // Another name for the private copy, for a second repository handle that scans
    // part of the tree: libgit2 replaces the file it writes, so each handle needs a
    // name of its own. Removed with this object; empty when no link can be made.
    QString linkCopy();

private:
    IndexRefresh(git_repository* repo, QString indexFile, QString copyFile, QByteArray loaded);
    void restoreCachedTrees(QByteArray& after) const;

    git_repository* _repo;
    QString _indexFile;
    QString _copyFile;
    QByteArray _loaded;          // the index file's bytes when the copy was made
    QByteArray _loadedChecksum;  // the copy's last 20 bytes then, as libgit2 read it
    bool _matchesHead = false;
    bool _publishable = true;
    std::vector<QString> _links;
    std::optional<StatRefreshResult> _own;
};

}  // namespace zorvik::git
