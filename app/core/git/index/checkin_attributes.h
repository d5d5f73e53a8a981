#pragma once

// The attributes of content on its way into the index, read as `git add` reads
// them: from each folder's ".gitattributes" in the working tree, and from the
// index's copy only where the working tree has none there (a sparse checkout).
// libgit2 1.5 reads both and applies the rules of either, so that a rule taken
// out of the working file still converts what is staged; none of its filter
// options leaves the index out. Every path that stages working content, or
// compares it with the index, lets libgit2 see an index without the copies the
// working files hide.

#include <git2.h>

#include <QByteArray>
#include <QString>

#include <vector>

namespace zorvik::git {

// Whether `path` names an attribute file (".gitattributes" in some folder).
bool isAttributesPath(const QByteArray& path);

// Whether git reads the working tree's file at `path` (an attribute file,
// relative to `workdir`) instead of the index's copy: a file is there. A link is
// not read (git opens in-tree attribute files without following links).
bool workingAttributesHideIndexed(const QString& workdir, const QByteArray& path);

// While it lives, the attribute files' entries of `index` (the repository's own)
// that working files hide are out of it, but for `kept` (the file a hunk is taken
// from, which must stay an entry to be diffed). putBack() returns them, as they
// were, where no entry of their path was made meanwhile, and answers whether it
// did; the index is written only after that. The destructor puts them back too.
class IndexedAttributesHidden {
public:
    IndexedAttributesHidden(git_repository* repo, git_index* index, const QByteArray& kept = {});
    ~IndexedAttributesHidden();
    IndexedAttributesHidden(const IndexedAttributesHidden&) = delete;
    IndexedAttributesHidden& operator=(const IndexedAttributesHidden&) = delete;

    bool putBack();

private:
    struct Hidden {
        QByteArray path;
        git_index_entry entry;
    };
    git_index* _index;
    std::vector<Hidden> _hidden;
};

}  // namespace zorvik::git
