/*
 * Gives diffs a bare handle that reads attributes without touching the working tree, and checks,
 * for each set of paths, that its answers would match. bareAttributeView opens the handle on the
 * same git folder and sets the repository's own index object on it. attributesReadAlike then takes
 * the working-tree ".gitattributes" files that plainAttributeFiles reports along the paths. It
 * compares each one with the index entry by hashing its bytes as a blob.
 */
#include "core/git/worktree/attribute_view.h"

#include "core/git/worktree/worktree_probe.h"

#include <git2/sys/repository.h>

namespace zorvik::git {

Repository bareAttributeView(git_repository* repo) {
    if (git_repository_is_bare(repo) || git_repository_is_worktree(repo) || !git_repository_workdir(repo)) return {};
    // Where the working tree cannot be read plainly at all, no path would pass.
    if (!plainAttributeFiles(QByteArray(git_repository_workdir(repo)), {})) return {};
    // On a file system that ignores case the real path may spell a folder unlike
    // the tree does; the lookups are then not shown to agree.
    git_config* rawConfig = nullptr;
    if (git_repository_config_snapshot(&rawConfig, repo) < 0) {
        git_error_clear();
        return {};
    }
    const Config config(rawConfig);
    int ignoreCase = 0;
    const int rc = git_config_get_bool(&ignoreCase, config.get(), "core.ignorecase");
    git_error_clear();
    // A missing core.ignorecase counts as false; any other read error refuses the view, just as a
    // true value does.
    if ((rc < 0 && rc != GIT_ENOTFOUND) || ignoreCase) return {};
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repo) < 0) {
        git_error_clear();
        return {};
    }
    Index index(rawIndex);
    git_repository* raw = nullptr;
    if (git_repository_open_bare(&raw, git_repository_path(repo)) < 0) {
        git_error_clear();
        return {};
    }
    Repository view(raw);
    // From here the bare handle reads the index's ".gitattributes" from the very index object the
    // working repository uses.
    if (git_repository_set_index(view.get(), index.get()) < 0) {
        git_error_clear();
        return {};
    }
    return view;
}

bool attributesReadAlike(git_repository* repo, git_repository* view, const QList<QByteArray>& paths) {
    const auto files = plainAttributeFiles(QByteArray(git_repository_workdir(repo)), paths);
    if (!files) return false;
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, view) < 0) {
        git_error_clear();
        return false;
    }
    Index index(rawIndex);
    for (auto it = files->cbegin(); it != files->cend(); ++it) {
        // The key is a folder relative to the working tree, empty for the top one: "" gives
        // ".gitattributes", "src" gives "src/.gitattributes".
        const QByteArray name = it.key().isEmpty() ? QByteArray(".gitattributes") : it.key() + "/.gitattributes";
        const git_index_entry* entry = git_index_get_bypath(index.get(), name.constData(), 0);
        QByteArray rules;
        // A file present in the working tree must be exactly the index's blob, shown by equal
        // object IDs.
        if (it.value()) {
            if (!entry) return false;
            git_oid id;
            if (git_odb_hash(&id, it.value()->constData(), size_t(it.value()->size()), GIT_OBJECT_BLOB) < 0 ||
                !git_oid_equal(&id, &entry->id)) {
                git_error_clear();
                return false;
            }
            rules = *it.value();
        } else if (entry && it.key().isEmpty()) {
            git_blob* rawBlob = nullptr;
            if (git_blob_lookup(&rawBlob, view, &entry->id) < 0) {
                git_error_clear();
                return false;
            }
            const Blob blob(rawBlob);
            rules = QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                               qsizetype(git_blob_rawsize(blob.get())));
        }
        // This is a plain substring test: any "[attr]" in the top rules refuses the view.
        if (it.key().isEmpty() && rules.contains("[attr]")) return false;
    }
    return true;
}

}  // namespace zorvik::git
