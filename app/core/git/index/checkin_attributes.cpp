/*
 * Keeps an index free, while a guard lives, of the attribute-file entries that regular working
 * files shadow. The constructor collects those stage-0 entries, leaving out `kept`, and removes
 * them. putBack re-adds each one whose path was not staged meanwhile, then empties the list, so
 * the destructor's own call does nothing after it.
 */
#include "core/git/index/checkin_attributes.h"

#include "core/git/libgit2_support.h"
#include "core/git/worktree/fs_support.h"

namespace zorvik::git {

bool isAttributesPath(const QByteArray& path) {
    return path == ".gitattributes" || path.endsWith("/.gitattributes");
}

bool workingAttributesHideIndexed(const QString& workdir, const QByteArray& path) {
    return entryType(workdir + QString::fromUtf8(path)) == std::filesystem::file_type::regular;
}

IndexedAttributesHidden::IndexedAttributesHidden(git_repository* repo, git_index* index, const QByteArray& kept)
    : _index(index) {
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    if (workdir.isEmpty()) return;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!e || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
        const QByteArray path(e->path);
        if (path == kept || !isAttributesPath(path) || !workingAttributesHideIndexed(workdir, path)) continue;
        _hidden.push_back({path, *e});
    }
    // The copied entry's path would otherwise point into the index's own entry, which the removal
    // below frees; it is repointed only once the vector has stopped growing.
    for (Hidden& h : _hidden) h.entry.path = h.path.constData();
    try {
        for (const Hidden& h : _hidden) check(git_index_remove(index, h.path.constData(), 0));
    } catch (...) {
        // A failed removal restores those already removed; entries not yet removed are still found
        // by path and skipped.
        putBack();
        throw;
    }
}

IndexedAttributesHidden::~IndexedAttributesHidden() {
    try {
        putBack();
    } catch (...) {
        // Only memory runs out here; the index is then not written.
    }
}

bool IndexedAttributesHidden::putBack() {
    bool any = false;
    for (const Hidden& h : _hidden) {
        if (git_index_get_bypath(_index, h.path.constData(), 0)) continue;  // staged meanwhile
        check(git_index_add(_index, &h.entry));
        any = true;
    }
    _hidden.clear();
    return any;
}

}  // namespace zorvik::git
