#include "core/git/libgit2_git_service.h"

#include "core/git/commit_support.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_support.h"
#include "core/git/commit_facts.h"
#include "core/git/worktree/checkout_journal.h"
#include "core/git/worktree/checkout_smudge.h"
#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/nesting_limit.h"
#include "core/git/ref_routines.h"
#include "core/git/repo_state.h"
#include "core/git/index/checkin_attributes.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/index_model.h"
#include "core/git/worktree/status_scanner.h"
#include "core/git/index/working_stat.h"
#include "core/git/worktree/worktree_files.h"
#include "core/git/write_lane.h"
#include "core/git/worktree/link_safe_checkout.h"

#include <git2/sys/repository.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace zorvik {

using namespace zorvik::git;

namespace {

constexpr unsigned kRestorableFlags = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                      GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;  // 3840

// One path for libgit2 calls that take a pathspec; the text stays alive with it.
struct PathList {
    explicit PathList(const QStringList& paths) {
        for (const auto& p : paths) bytes.push_back(p.toUtf8());
        for (auto& b : bytes) pointers.push_back(b.data());
        array.strings = pointers.data();
        array.count = pointers.size();
    }
    std::vector<QByteArray> bytes;
    std::vector<char*> pointers;
    git_strarray array{};
};

QString workdirOf(git_repository* repo) {
    return fromUtf8(git_repository_workdir(repo));
}

Tree headTreeOrNone(git_repository* repo) {
    requireHeadObject(repo);
    if (git_repository_head_unborn(repo) == 1) return Tree();
    git_oid head;
    check(git_reference_name_to_id(&head, repo, "HEAD"));
    return treeOfCommit(repo, readCommitFacts(repo, head));
}

// Whether `file` is one of `paths` or lies below one of them (a path names a
// folder with or without its trailing "/").
bool coveredBy(const QSet<QString>& paths, const QString& file) {
    if (paths.contains(file)) return true;
    for (qsizetype slash = file.lastIndexOf(u'/'); slash > 0; slash = file.lastIndexOf(u'/', slash - 1)) {
        const QString parent = file.left(slash);
        if (paths.contains(parent) || paths.contains(parent + u'/')) return true;
    }
    return false;
}

// A file staged where a folder was replaces the folder: git takes every entry
// below it out, also those outside the sparse checkout, which no deletion in the
// working tree stands for. libgit2's adding looks for them from the wrong place
// in the index and finds them only when the file's name sorts first, so that
// both would stay, an index git refuses to commit. Conflict stages stay, as in
// git, which only replaces entries of the new one's stage.
void dropEntriesBelow(git_index* index, const char* path) {
    const QByteArray folder = QByteArray(path) + '/';
    size_t at = 0;
    if (git_index_find_prefix(&at, index, folder.constData()) == GIT_ENOTFOUND) {
        git_error_clear();
        return;
    }
    while (const git_index_entry* e = git_index_get_byindex(index, at)) {
        if (!QByteArray(e->path).startsWith(folder)) break;
        if (GIT_INDEX_ENTRY_STAGE(e) != 0) {
            ++at;
            continue;
        }
        const QByteArray below(e->path);
        check(git_index_remove(index, below.constData(), 0));
    }
}

// libgit2 takes a file it cannot reach by its whole path for a deleted one; such a
// file stays staged as it was, and the stage fails naming it.
void requireReachable(git_repository* repo, const char* path) {
    const std::string full = std::string(git_repository_workdir(repo)) + path;
    if (wholePathFits(full)) return;
    const auto now = workingStatAt(WorkingRoot(QFile::encodeName(workdirOf(repo))), QByteArray(path));
    if (now && now->kind == WorkingKind::missing) return;
    git_error_set_str(GIT_ERROR_OS, ("could not read '" + full + "': File name too long").c_str());
    check(-1);
}

// What git_index_add_all with GIT_INDEX_ADD_DISABLE_PATHSPEC_MATCH is meant to do,
// for many paths in one diff. libgit2 1.5 still treats a path of exactly "*" as
// "everything" there; the diff's path list is literal, so the changes are taken
// from it.
void addLiteral(git_repository* repo, git_index* index, const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QSet<QString> wanted(paths.cbegin(), paths.cend());
    PathList literal(paths);
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.pathspec = literal.array;
    options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED |
                    GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    git_diff* raw = nullptr;
    const int rc = git_diff_index_to_workdir(&raw, repo, index, &options);
    if (rc < 0) throwIfNestingLimit(fromUtf8(git_repository_workdir(repo)));
    check(rc);
    Diff diff(raw);
    const bool sparse = mayHoldSkipWorktree(index);
    const size_t count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (!coveredBy(wanted, fromUtf8(delta->new_file.path))) continue;
        // Outside the sparse checkout: absent on purpose, not deleted (git add skips it too).
        if (sparse && isSkipWorktree(index, delta->old_file.path)) continue;
        if (delta->status == GIT_DELTA_DELETED) {
            requireReachable(repo, delta->old_file.path);
            check(git_index_remove_bypath(index, delta->old_file.path));
        } else if (const QByteArray name(delta->new_file.path); name.endsWith('/')) {
            // An untracked folder the diff does not enter: a repository of its own,
            // staged by its checked-out commit as `git add` does.
            check(git_index_add_bypath(index, name.left(name.size() - 1).constData()));
        } else {
            check(git_index_add_bypath(index, delta->new_file.path));
            dropEntriesBelow(index, delta->new_file.path);
        }
    }
}

// Stages what needs a path of its own (gone files, folders, large files) and
// answers the paths left for one common addLiteral.
QStringList stageSpecialPaths(git_repository* repo, git_index* index, const QStringList& paths) {
    QStringList plain;
    for (const QString& path : paths) {
        const QString full = workdirOf(repo) + path;
        // A link counts as there even when its target is gone: it is staged as a link.
        if (entryType(full) == std::filesystem::file_type::not_found) {
            const int rc = git_index_remove(index, path.toUtf8().constData(), 0);
            if (rc == GIT_ENOTFOUND) {
                git_error_clear();  // neither in the working tree nor in the index: nothing to stage
                continue;
            }
            check(rc);
            continue;
        }
        if (path.endsWith(u'/')) {
            // Everything below the folder; its name is taken literally too.
            addLiteral(repo, index, {path});
            convertLfsFiles(repo, index, path);
            continue;
        }
        if (stageLfsFile(repo, index, path)) {
            dropEntriesBelow(index, path.toUtf8().constData());
        } else {
            plain.append(path);
        }
    }
    return plain;
}

// A path this code can take literally: relative, with no empty, "." or ".."
// component and nothing inside the git folder. Anything else goes to libgit2,
// which knows the refusals.
bool plainPath(const QString& path) {
    if (path.isEmpty() || path.contains(QChar::ReplacementCharacter) || path.contains(u'\\')) return false;
    for (const auto& part : QStringView(path).split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u".." || part.compare(u".git", Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    return true;
}

// git never stages a path that lies beyond a symbolic link (a folder on its way,
// or the folder named with a trailing "/", turned into a link): it would read the
// link's target as that folder, or take the path for deleted. It refuses the
// path, naming it, and changes nothing. The one exception is the link itself
// staged in the same call (as `git add -A` does), or a folder above it: what lay
// below it is then gone from the index.
void requireNothingBeyondLinks(git_repository* repo, const QStringList& paths) {
    const QString workdir = workdirOf(repo);
    const QSet<QString> staged(paths.cbegin(), paths.cend());
    const auto linkStaged = [&](const QString& link) {
        if (staged.contains(link)) return true;
        const qsizetype slash = link.lastIndexOf(u'/');
        return slash > 0 && coveredBy(staged, link.left(slash));
    };
    for (const QString& path : paths) {
        QString trimmed = path;
        while (trimmed.endsWith(u'/')) trimmed.chop(1);
        const std::optional<QString> link = symbolicLinkIn(workdir, trimmed);
        if (!link || (*link == trimmed && trimmed == path) || linkStaged(*link)) continue;
        throw beyondLinkError(path);
    }
}

quint32 stagedMode(const WorkingStat& now, const IndexModelEntry* existing, bool fileMode) {
    if (now.kind == WorkingKind::link) return GIT_FILEMODE_LINK;
    if (fileMode) return now.executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    // Without trusted execute bits a file keeps the mode it was staged with.
    if (existing && (existing->mode & 0170000) == 0100000) return existing->mode;
    return GIT_FILEMODE_BLOB;
}

// Every folder on the way of `path` is a real folder, not a link to one (git never
// stages beyond a link); folders seen before are in `real`.
bool foldersAreReal(const WorkingRoot& root, const QByteArray& path, QSet<QByteArray>& real) {
    for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = path.left(slash);
        if (real.contains(folder)) continue;
        const auto kind = workingStatAt(root, folder);
        if (!kind || (kind->kind != WorkingKind::folder && kind->kind != WorkingKind::missing)) return false;
        real.insert(folder);
    }
    return true;
}

// A new path must not meet an entry as a file on its way or as a folder of its own
// name, nor lie in a folder that is a repository of its own: libgit2's path
// handles those.
bool newPathFits(const IndexModel& model, const WorkingRoot& root, const QByteArray& path) {
    if (model.hasEntriesBelow(path)) return false;
    for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = path.left(slash);
        if (model.find(folder)) return false;
        if (model.hasEntriesBelow(folder)) continue;
        const auto nested = workingStatAt(root, folder + "/.git");
        if (!nested || nested->kind != WorkingKind::missing) return false;
    }
    return true;
}

// No ".gitattributes" lies in the working tree's top folder or a folder on the way
// of `path`; folders seen without one are in `clear`.
bool noWorkingAttributes(const WorkingRoot& root, const QByteArray& path, QSet<QByteArray>& clear) {
    for (qsizetype slash = 0; slash >= 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray folder = path.left(slash);
        if (clear.contains(folder)) continue;
        const auto kind = workingStatAt(root, folder.isEmpty() ? QByteArray(".gitattributes") : folder + "/.gitattributes");
        if (!kind || kind->kind != WorkingKind::missing) return false;
        clear.insert(folder);
    }
    return true;
}

// The blob of a file or link that no filter applies to, written as git does: not
// again when the store has it. None for a file too large to read at once (libgit2
// streams it).
std::optional<git_oid> writePlainBlob(git_odb* odb, const WorkingRoot& root, const QByteArray& path, const WorkingStat& now) {
    constexpr size_t kMostInMemory = size_t(64) << 20;
    std::string content;
    if (!readWorkingContentAt(root, path.constData(), now.kind == WorkingKind::link, content, kMostInMemory)) {
        return std::nullopt;
    }
    git_oid id;
    check(git_odb_write(&id, odb, content.data(), content.size(), GIT_OBJECT_BLOB));
    return id;
}

// Stages `paths` with the engine's own index model: the changed files' blobs are
// written and their entries put in, gone files' entries taken out, the cached
// trees of their folders invalidated, and the index file written once. False, with
// the index file untouched, when the index or a path needs libgit2's path
// (conflicts, sparse or intent-to-add entries, folders, large files, submodules,
// unusual names).
bool stageWithOwnIndex(git_repository* repo, const QStringList& paths, IndexLock& lock) {
    auto model = loadRepositoryIndex(repo);
    if (!model) return false;
    git_config* rawConfig = nullptr;
    check(git_repository_config_snapshot(&rawConfig, repo));
    const Config config(rawConfig);
    int fileMode = 1;
    if (git_config_get_bool(&fileMode, config.get(), "core.filemode") < 0) git_error_clear();
    const StatRules statRules = statRulesOf(config.get());
    git_index* attributeIndex = useAttributeIndex(repo, *model);
    const WorkingRoot root(QFile::encodeName(workdirOf(repo)));
    if (!root.isOpen()) return false;
    const bool plainContent = withoutAttributeSources(repo, *model);
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);
    QSet<QByteArray> realFolders;
    QSet<QByteArray> attributeFree;
    struct Pending {
        IndexModelEntry entry;
        std::optional<git_oid> racilyClean;  // the entry's id, its stat data unchanged
        bool plain = false;
        WorkingStat now;
    };
    std::vector<Pending> pending;
    for (const QString& path : paths) {
        if (!plainPath(path)) return false;
        const QByteArray name = path.toUtf8();
        if (!foldersAreReal(root, name, realFolders)) return false;
        const auto now = workingStatAt(root, name);
        if (!now) return false;
        const IndexModelEntry* existing = model->find(name);
        if (existing && existing->mode == GIT_FILEMODE_COMMIT) return false;
        if (now->kind == WorkingKind::missing) {
            model->remove(name);  // neither there nor in the index: nothing to stage
            // git takes a deleted attribute file out of the index before it reads
            // the files after it, which its rules then no longer convert.
            if (isAttributesPath(name) && git_index_remove(attributeIndex, name.constData(), 0) < 0) git_error_clear();
            continue;
        }
        if (now->kind != WorkingKind::file && now->kind != WorkingKind::link) return false;
        const bool plain = plainContent && noWorkingAttributes(root, name, attributeFree);
        if (!plain && isLfsPath(repo, path)) return false;
        if (!existing) {
            int ignored = 0;
            check(git_ignore_path_is_ignored(&ignored, repo, name.constData()));
            if (ignored) continue;  // as a diff of untracked files, which leaves ignored ones out
            if (!newPathFits(*model, root, name)) return false;
        }
        Pending p;
        p.entry.stat = now->stat;
        p.entry.mode = stagedMode(*now, existing, fileMode != 0);
        p.entry.path = name;
        p.entry.settled = true;
        const bool statSame = existing && unchangedByStat(*existing, p.entry.mode, now->stat, statRules);
        // Unchanged stat data proves the content unless the file changed in the
        // index's own second.
        if (statSame && qint64(existing->stat.mtimeSeconds) < model->timestamp()) continue;
        // A file whose entry holds CRLF keeps it under automatic line ends, as with
        // git: the line-end filter looks for the CR in the entry.
        // An attribute file's own entry would bring back the rules its working file
        // hides.
        if (!plain && existing && now->kind == WorkingKind::file && !isAttributesPath(name)) {
            addToAttributeIndex(attributeIndex, *existing);
        }
        if (statSame) p.racilyClean = existing->id;
        p.plain = plain;
        p.now = *now;
        pending.push_back(std::move(p));
    }
    // Only once every path is known to be this code's are the blobs written: a
    // path left to libgit2 after a driver ran would run it again there.
    for (Pending& p : pending) {
        const auto blob = p.plain ? writePlainBlob(odb.get(), root, p.entry.path, p.now) : std::nullopt;
        if (blob) {
            p.entry.id = *blob;
        } else {
            check(createBlobFromWorkdir(&p.entry.id, repo, p.entry.path.constData()));
        }
        // A racily clean entry that holds the file's content stays as it was, as in git.
        if (p.racilyClean && git_oid_equal(&*p.racilyClean, &p.entry.id)) continue;
        model->put(std::move(p.entry));
    }
    writeRepositoryIndex(repo, *model, lock);
    return true;
}

// The folders a cone-mode sparse checkout takes whole, and those of which it takes
// only the files (the folders on the way to the former), read from
// "info/sparse-checkout" as git writes it.
struct SparseCone {
    QSet<QString> whole;
    QSet<QString> filesOnly;

    // Whether git would update the index for `path` (a file, or a folder with a
    // trailing "/"): a file in the top folder, in a folder on the way, or below a
    // folder taken whole.
    bool covers(const QString& path) const {
        const QString trimmed = withoutSlash(path);
        const bool folder = path.endsWith(u'/');
        QString parent = folder ? trimmed : trimmed.section(u'/', 0, -2);
        if (parent.isEmpty()) return true;
        if (filesOnly.contains(parent)) return true;
        for (;;) {
            if (whole.contains(parent)) return true;
            const qsizetype slash = parent.lastIndexOf(u'/');
            if (slash < 0) return false;
            parent.truncate(slash);
        }
    }

    static QString withoutSlash(QString path) {
        while (path.endsWith(u'/')) path.chop(1);
        return path;
    }
};

// The cone of `repo`'s sparse checkout; none without one in cone mode (patterns of
// other shapes are left to the entries' skip-worktree flags).
std::optional<SparseCone> sparseCone(git_repository* repo) {
    git_config* raw = nullptr;
    check(git_repository_config_snapshot(&raw, repo));
    const Config config(raw);
    int sparse = 0;
    int cone = 0;
    if (git_config_get_bool(&sparse, config.get(), "core.sparsecheckout") < 0) git_error_clear();
    if (git_config_get_bool(&cone, config.get(), "core.sparsecheckoutcone") < 0) git_error_clear();
    // git sparse-checkout keeps both in the worktree's own configuration, which
    // libgit2 does not read.
    const QByteArray worktreeFile = QByteArray(git_repository_path(repo)) + "config.worktree";
    git_config* rawWorktree = nullptr;
    if (QFile::exists(QString::fromUtf8(worktreeFile)) &&
        git_config_open_ondisk(&rawWorktree, worktreeFile.constData()) == 0) {
        const Config worktree(rawWorktree);
        if (git_config_get_bool(&sparse, worktree.get(), "core.sparsecheckout") < 0) git_error_clear();
        if (git_config_get_bool(&cone, worktree.get(), "core.sparsecheckoutcone") < 0) git_error_clear();
    }
    git_error_clear();
    if (!sparse || !cone) return std::nullopt;
    QFile file(fromUtf8(git_repository_path(repo)) + QStringLiteral("info/sparse-checkout"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringList positive;
    QSet<QString> negative;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw.trimmed());
        if (line.isEmpty() || line.startsWith(u'#') || line == u"/*" || line == u"!/*/") continue;
        if (line.startsWith(u"!/") && line.endsWith(u"/*/")) {
            negative.insert(line.mid(2, line.size() - 5));
        } else if (line.startsWith(u'/') && line.endsWith(u'/')) {
            positive.append(line.mid(1, line.size() - 2));
        } else {
            return std::nullopt;  // not a cone
        }
    }
    SparseCone result;
    for (const QString& folder : positive) {
        // git escapes the pattern's special characters with a backslash.
        QString name = folder;
        name.replace(QStringLiteral("\\"), QString());
        (negative.contains(folder) ? result.filesOnly : result.whole).insert(name);
    }
    return result;
}

// git refuses to update the index for a path outside the sparse checkout's cone
// (it names the path and leaves the index alone for it); so does this, before
// anything changes.
void requireInsideSparseCone(git_repository* repo, const QStringList& paths) {
    const auto cone = sparseCone(repo);
    if (!cone) return;
    for (const QString& path : paths) {
        if (cone->covers(path)) continue;
        throw GitOperationException(QStringLiteral("%1 liegt außerhalb des Sparse-Checkouts.").arg(path),
                                    GitErrorKind::outsideSparseCheckout, {path});
    }
}

// git stages a file added with intent (`git add -N`) as a new entry without the
// flag; libgit2 keeps the entry, and its flag, when the content is the empty
// blob it already names. Such entries of `paths` whose file is there go first.
void dropIntentToAdd(git_repository* repo, git_index* index, const QStringList& paths) {
    const QSet<QString> wanted(paths.cbegin(), paths.cend());
    const QString workdir = workdirOf(repo);
    std::vector<QByteArray> drop;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!e || !(e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
        const QString name = fromUtf8(e->path);
        if (!coveredBy(wanted, name) || entryType(workdir + name) == std::filesystem::file_type::not_found) continue;
        drop.emplace_back(e->path);
    }
    for (const QByteArray& path : drop) check(git_index_remove(index, path.constData(), 0));
}

// Sets an extended flag (intent to add, skip-worktree) on an entry about to be
// added. libgit2 writes an entry's extended flags only when the entry is marked
// as having them; it marks them itself on writing an index of version 2 or 3, not
// of version 4 (feature.manyFiles), where the flag would be lost.
void setExtendedFlag(git_index_entry& entry, uint16_t flag) {
    entry.flags_extended |= flag;
    entry.flags |= GIT_INDEX_ENTRY_EXTENDED;
}

// git_reset_default with literal paths: index entries take HEAD's version, paths
// that HEAD lacks leave the index.
void resetPaths(git_repository* repo, git_index* index, const QStringList& paths) {
    const Tree target = headTreeOrNone(repo);
    PathList literal(paths);
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.pathspec = literal.array;
    // A link that replaced a file (or the other way) is one change: as a deletion
    // and an addition of one path, the second would undo the first.
    options.flags = GIT_DIFF_REVERSE | GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* raw = nullptr;
    check(git_diff_tree_to_index(&raw, repo, target.get(), index, &options));
    Diff diff(raw);
    const size_t count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        const int conflict = git_index_conflict_remove(index, delta->old_file.path);
        if (conflict == GIT_ENOTFOUND) {
            git_error_clear();
        } else {
            check(conflict);
        }
        if (delta->status == GIT_DELTA_DELETED) {
            // Gone already when HEAD's file of that name took the folder's place.
            const int removed = git_index_remove(index, delta->old_file.path, 0);
            if (removed == GIT_ENOTFOUND) {
                git_error_clear();
            } else {
                check(removed);
            }
        } else {
            git_index_entry entry{};
            entry.mode = delta->new_file.mode;
            git_oid_cpy(&entry.id, &delta->new_file.id);
            entry.path = delta->new_file.path;
            // An entry outside the sparse checkout stays outside it, as with git reset.
            if (isSkipWorktree(index, delta->new_file.path)) setExtendedFlag(entry, GIT_INDEX_ENTRY_SKIP_WORKTREE);
            check(git_index_add(index, &entry));
        }
    }
}

// True when the exact bytes of `name` are an entry of the working tree, the index or
// HEAD's tree.
bool namesAnEntry(git_repository* repo, git_index* index, const QString& name) {
    const QByteArray bytes = name.toUtf8();
    if (entryType(workdirOf(repo) + name) != std::filesystem::file_type::not_found) return true;
    if (git_index_get_bypath(index, bytes.constData(), 0)) return true;
    const Tree head = headTreeOrNone(repo);
    git_tree_entry* raw = nullptr;
    if (head && git_tree_entry_bypath(&raw, head.get(), bytes.constData()) == 0) {
        git_tree_entry_free(raw);
        return true;
    }
    git_error_clear();
    return false;
}

QString withoutTrailingSlash(QString path) {
    while (path.endsWith(u'/')) path.chop(1);
    return path;
}

// The refusals below come before anything changes, so that no path of a call is
// answered with success when nothing was done to it.

// A name whose bytes were not UTF-8 reaches us with U+FFFD in their place; it names
// no file, and acting on it could only be a guess.
void requireDecodableName(git_repository* repo, git_index* index, const QString& path) {
    const QString name = withoutTrailingSlash(path);
    if (name.contains(QChar::ReplacementCharacter) && !namesAnEntry(repo, index, name)) {
        throw GitOperationException(QStringLiteral("Der Dateiname von %1 ist kein gültiges UTF-8.").arg(path),
                                    GitErrorKind::undecodablePath, {path});
    }
}

// A file outside the sparse checkout is neither staged nor restored, as with git.
// A folder that now stands in its place is the working tree's, and git stages it.
void requireInsideSparseCheckout(git_repository* repo, git_index* index, const QString& path) {
    const QString trimmed = withoutTrailingSlash(path);
    const QByteArray name = trimmed.toUtf8();
    if (mayHoldSkipWorktree(index) && isSkipWorktree(index, name.constData()) &&
        entryType(workdirOf(repo) + trimmed) != std::filesystem::file_type::directory) {
        throw GitOperationException(QStringLiteral("%1 liegt außerhalb des Sparse-Checkouts.").arg(path),
                                    GitErrorKind::outsideSparseCheckout, {path});
    }
}

void requireActionable(git_repository* repo, git_index* index, const QString& path) {
    requireInsideSparseCheckout(repo, index, path);
    requireDecodableName(repo, index, path);
}

bool isInvalidPath(const QString& workdir, const QString& path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(u'/') || path.startsWith(u'\\')) {
        return true;
    }
    const QString root = QDir::cleanPath(workdir);
    const QString joined = QDir::cleanPath(root + u'/' + path);
    return !joined.startsWith(root + u'/');
}

// A folder that holds a ".git" at any depth, links not followed.
bool containsRepository(const QString& folder) {
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() == QStringLiteral(".git")) return true;
    }
    return false;
}

QString baseNameOf(const QString& path) {
    QString trimmed = path;
    while (trimmed.endsWith(u'/')) trimmed.chop(1);
    return QFileInfo(trimmed).fileName();
}

void deleteEntity(const QString& path) {
    std::error_code ec;
    const auto fsPath = toFsPath(path);
    switch (std::filesystem::symlink_status(fsPath, ec).type()) {
    case std::filesystem::file_type::directory: std::filesystem::remove_all(fsPath, ec); break;
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::none: return;
    default: std::filesystem::remove(fsPath, ec); break;  // a link goes, its target stays
    }
    if (ec) {
        const QString name = baseNameOf(path);
        const QString reason = QString::fromLocal8Bit(ec.message());
        throw GitOperationException(QStringLiteral("%1 konnte nicht gelöscht werden: %2").arg(name, reason),
                                    GitErrorKind::deleteFailed, {name, reason});
    }
}

// Moves the large files whose index entry is a pointer out of `restore`, after
// checking that each can be written: its object is in the store and no link is on
// its way. Nothing has changed when this fails.
QList<std::pair<QString, LfsPointer>> takeLargeFiles(git_repository* repo, QStringList& restore) {
    QList<std::pair<QString, LfsPointer>> largeFiles;
    if (restore.isEmpty()) return largeFiles;
    const Index index = repositoryIndex(repo);
    const QString workdir = workdirOf(repo);
    const QString gitDir = lfsGitDir(repo);
    QStringList linked;
    for (auto it = restore.begin(); it != restore.end();) {
        const QString& path = *it;
        const auto pointer = isLfsPath(repo, path) ? indexedPointer(repo, index.get(), path) : std::nullopt;
        if (!pointer) {
            ++it;
            continue;
        }
        if (!QFileInfo::exists(lfsObjectFile(gitDir, pointer->oid))) {
            throw GitOperationException(
                QStringLiteral("Der Inhalt von %1 fehlt im lokalen LFS-Speicher.").arg(path),
                GitErrorKind::lfsObjectMissing, {path});
        }
        if (linkOnTheWay(workdir, path)) linked.append(path);
        largeFiles.append({path, *pointer});
        it = restore.erase(it);
    }
    if (!linked.isEmpty()) throw linkedPathError(linked);
    return largeFiles;
}

void restoreLargeFiles(git_repository* repo, const QList<std::pair<QString, LfsPointer>>& largeFiles) {
    if (largeFiles.isEmpty()) return;
    materializeLfsFiles(repo, largeFiles);
    QStringList paths;
    for (const auto& entry : largeFiles) paths.append(entry.first);
    refreshReplacedEntries(repo, paths);
}

// The entries of `paths` added with intent only.
std::vector<QByteArray> intentToAddAmong(git_repository* repo, const QStringList& paths) {
    std::vector<QByteArray> found;
    const Index index = repositoryIndex(repo);
    if (!mayHoldSkipWorktree(index.get())) return found;  // no room for the flag either
    for (const QString& path : paths) {
        const QByteArray name = path.toUtf8();
        const git_index_entry* e = git_index_get_bypath(index.get(), name.constData(), 0);
        if (e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) found.push_back(name);
    }
    return found;
}

// git's checkout of an entry added with intent writes its (empty) content and the
// entry stays added with intent; libgit2's drops the flag where it records the
// file's stat data, which would stage the empty file.
void keepIntentToAdd(git_index* index, const std::vector<QByteArray>& paths) {
    for (const QByteArray& path : paths) {
        const git_index_entry* e = git_index_get_bypath(index, path.constData(), 0);
        if (!e || (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) continue;
        git_index_entry entry = *e;
        setExtendedFlag(entry, GIT_INDEX_ENTRY_INTENT_TO_ADD);
        check(git_index_add(index, &entry));
    }
}

// Whether the working entry at `full` differs from `entry` in what git compares
// before it reads a file: its size, modification time and kind.
bool statDiffers(const git_index_entry& entry, const QString& full) {
    const auto type = entryType(full);
    git_index_entry now{};
    if (type == std::filesystem::file_type::not_found || !fillIndexStat(now, full)) return true;
    if ((type == std::filesystem::file_type::symlink) != (entry.mode == GIT_FILEMODE_LINK)) return true;
    return now.file_size != entry.file_size || now.mtime.seconds != entry.mtime.seconds ||
           now.mtime.nanoseconds != entry.mtime.nanoseconds;
}

void discardPaths(git_repository* repo, const QStringList& paths) {
    const QString workdir = workdirOf(repo);
    {
        const Index index = repositoryIndex(repo);
        for (const auto& path : paths) {
            if (!isInvalidPath(workdir, path)) requireActionable(repo, index.get(), path);
        }
    }
    // Through the index held under the lock (a copy libgit2 can read also where
    // git skipped the hash).
    const StatusMap map = scanStatus(repo, false);
    // A driver the scan ran, stopped by a cancel, stops the discard: the rows it
    // left out are not known to be unchanged.
    if (const auto& stop = DriverStop::current(); stop && stop->stopped()) throw GitCancelledException();
    const Index current = repositoryIndex(repo);
    QStringList restore;
    QStringList remove;
    QSet<QString> taken;
    const auto take = [&](const QString& path, unsigned bits) {
        if (taken.contains(path)) return;
        taken.insert(path);
        if (bits & GIT_STATUS_CONFLICTED) {
            throw GitOperationException(path + QStringLiteral(" hat einen Konflikt. Bitte zuerst den Konflikt lösen."),
                                        GitErrorKind::hasConflict, {path});
        }
        if (bits & GIT_STATUS_WT_NEW) {
            QString full = workdir + path;
            while (full.endsWith(u'/')) full.chop(1);  // an untracked folder's key ends with "/"
            if (entryType(full) == std::filesystem::file_type::directory && containsRepository(full)) {
                throw GitOperationException(
                    path + QStringLiteral(" enthält ein eigenes Git-Repository und wird nicht gelöscht."),
                    GitErrorKind::nestedRepo, {path});
            }
            remove.append(full);
        } else if (bits & (kRestorableFlags | kStatusIntentToAdd)) {
            restore.append(path);
        }
        // Changes only in the index stay: discarding never unstages.
    };
    for (const auto& requested : paths) {
        if (isInvalidPath(workdir, requested)) {
            throw GitOperationException(QStringLiteral("Ungültiger Pfad: ") + requested, GitErrorKind::invalidPath,
                                        {requested});
        }
        QString path = requested;
        while (path.endsWith(u'/') && !map.contains(path)) path.chop(1);
        bool matched = false;
        if (map.contains(path)) {
            take(path, map.bits(path));
            matched = true;
        }
        // A folder: as `git checkout -- <folder>`, everything below it, also where
        // a link or a file has taken the folder's place.
        const QString folder = path.endsWith(u'/') ? path : path + u'/';
        const QByteArray folderBytes = folder.toUtf8();
        size_t position = 0;
        const bool tracksFolder = git_index_find_prefix(&position, current.get(), folderBytes.constData()) == 0;
        if (!tracksFolder) git_error_clear();
        if (tracksFolder || entryType(workdir + path) == std::filesystem::file_type::directory) {
            for (const StatusMap::Entry& row : map.entries()) {
                if (row.key.startsWith(folder) && row.key != path) {
                    take(row.key, row.bits);
                    matched = true;
                }
            }
        }
        if (matched) continue;
        // A file in an untracked folder: the folder's row stands for it.
        bool inUntracked = false;
        for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
            const QString above = path.left(slash + 1);
            if (map.contains(above) && (map.bits(above) & GIT_STATUS_WT_NEW)) {
                inUntracked = true;
                break;
            }
        }
        if (inUntracked && entryType(workdir + path) != std::filesystem::file_type::not_found) {
            take(path, GIT_STATUS_WT_NEW);
            continue;
        }
        const QByteArray name = path.toUtf8();
        if (const git_index_entry* entry = git_index_get_bypath(current.get(), name.constData(), 0)) {
            // Tracked without a row of its own: unchanged, or a file the scan could
            // not read through its driver. git writes it back whenever its stat
            // data differ from the entry's, without reading it.
            if (statDiffers(*entry, workdir + path)) restore.append(path);
            continue;
        }
        // Neither tracked nor there (gone since the row was shown): nothing to undo.
    }
    // Large files come back with their content from the object store, as a pull
    // writes them; libgit2's checkout would write the pointer text.
    const QList<std::pair<QString, LfsPointer>> largeFiles = takeLargeFiles(repo, restore);
    // What goes is kept until the discard is through: a discard stopped half-way
    // puts it back.
    CheckoutJournal kept(repo);
    // After the refusals, and before the restore: an untracked file in the place of
    // a folder being restored must not take the restored folder with it.
    for (const auto& full : remove) {
        if (!kept.keep(full.mid(workdir.size()).toStdString(), CheckoutJournal::Keep::move)) deleteEntity(full);
    }
    if (!restore.isEmpty()) {
        // git writes every file back without reading it, whatever its stat data or
        // a clean driver say, and never through a link; each file keeps a second
        // name in the journal until the discard is through, so that a stop at any
        // moment finds every file as it was or as the index has it.
        const std::vector<QByteArray> intended = intentToAddAmong(repo, restore);
        std::vector<std::string> restored;
        restored.reserve(size_t(restore.size()));
        for (const QString& path : restore) restored.push_back(path.toStdString());
        writeFromIndex(repo, restored);
        const Index index = repositoryIndex(repo);
        keepIntentToAdd(index.get(), intended);
        check(git_index_write(index.get()));
    }
    restoreLargeFiles(repo, largeFiles);
}

struct HunkFilter {
    size_t wanted = 0;
    size_t seen = 0;
};

int onlyWantedHunk(const git_diff_hunk*, void* payload) {
    auto* filter = static_cast<HunkFilter*>(payload);
    return filter->seen++ == filter->wanted ? 0 : 1;  // positive: skip this hunk
}

// The diff of one file between the index and the working tree, or between HEAD and
// the index. Only this file: libgit2 applies deleted deltas to the index whatever the
// hunk callback says, so other files must not be part of the diff.
Diff fileDiffForHunks(git_repository* repo, git_index* index, const QString& file, bool staged, bool reverse) {
    PathList literal({file});
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.pathspec = literal.array;
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    if (reverse) options.flags |= GIT_DIFF_REVERSE;
    git_diff* raw = nullptr;
    if (staged) {
        const Tree head = headTreeOrNone(repo);
        check(git_diff_tree_to_index(&raw, repo, head.get(), index, &options));
    } else {
        const int rc = git_diff_index_to_workdir(&raw, repo, index, &options);
    if (rc < 0) throwIfNestingLimit(fromUtf8(git_repository_workdir(repo)));
    check(rc);
    }
    return Diff(raw);
}

// The hunks before the file's own and the file's patch (none when it has no change).
struct FilePatch {
    size_t hunksBefore = 0;
    Patch patch;
    const git_diff_delta* delta = nullptr;
};

FilePatch findFilePatch(git_diff* diff, const QString& file) {
    const QByteArray wantedPath = file.toUtf8();
    FilePatch found;
    const size_t count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < count; ++i) {
        git_patch* rawPatch = nullptr;
        check(git_patch_from_diff(&rawPatch, diff, i));
        Patch patch(rawPatch);
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (wantedPath == delta->new_file.path || wantedPath == delta->old_file.path) {
            found.patch = std::move(patch);
            found.delta = delta;
            return found;
        }
        found.hunksBefore += patch ? git_patch_num_hunks(patch.get()) : 0;
    }
    return found;
}

[[noreturn]] void hunkGone() {
    throw GitOperationException(QStringLiteral("Der Block ist nicht mehr da. Die Datei hat sich geändert."),
                                GitErrorKind::hunkGone);
}

// libgit2 1.5 aborts the process when it builds the patch of an empty working file
// that a filter converts (line ends under core.autocrlf or text=auto). A file
// emptied in the working tree has one hunk, which removes every line: staging it
// stages the empty file in `index`, without that patch, and leaves the write to the
// caller. False for any other change.
bool stageEmptiedFileHunk(git_repository* repo, git_index* index, git_diff* diff, const QString& file, int hunkIndex,
                          const QByteArray& identity) {
    const QByteArray wanted = file.toUtf8();
    const git_diff_delta* delta = nullptr;
    for (size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (wanted == d->new_file.path) delta = d;
    }
    if (!delta || delta->status != GIT_DELTA_MODIFIED) return false;
    const auto working = toFsPath(workdirOf(repo) + file);
    std::error_code ec;
    if (std::filesystem::symlink_status(working, ec).type() != std::filesystem::file_type::regular || ec ||
        std::filesystem::file_size(working, ec) != 0 || ec) {
        return false;
    }
    const git_index_entry* entry = git_index_get_bypath(index, wanted.constData(), 0);
    if (!entry) return false;
    git_blob* rawBlob = nullptr;
    check(git_blob_lookup(&rawBlob, repo, &entry->id));
    const Blob blob(rawBlob);
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    git_patch* rawPatch = nullptr;
    check(git_patch_from_blob_and_buffer(&rawPatch, blob.get(), entry->path, "", 0, entry->path, &options));
    const Patch patch(rawPatch);
    if (hunkIndex != 0 || git_patch_num_hunks(patch.get()) != 1 || hunkIdentity(patch.get(), 0) != identity) hunkGone();
    // As `git apply --cached` leaves it: the new content, no stat data.
    git_index_entry staged{};
    staged.mode = entry->mode;
    staged.path = wanted.constData();
    check(git_blob_create_from_buffer(&staged.id, repo, "", 0));
    check(git_index_add(index, &staged));
    return true;
}

// The hunk staged (or unstaged) in `index`, the repository's, while the attribute
// files the working tree hides are out of it. True where the result is not yet
// written; git_apply writes it itself.
bool putHunkInIndex(git_repository* repo, git_index* index, const QString& file, int hunkIndex,
                    const QByteArray& identity, bool reverse) {
    const Diff diff = fileDiffForHunks(repo, index, file, reverse, reverse);
    if (!reverse && stageEmptiedFileHunk(repo, index, diff.get(), file, hunkIndex, identity)) return true;
    const FilePatch match = findFilePatch(diff.get(), file);
    if (!match.delta) {
        throw GitOperationException(QStringLiteral("Zu dieser Datei gibt es keine Änderung mehr."),
                                    GitErrorKind::noChange);
    }
    if (match.delta->status != GIT_DELTA_MODIFIED) {
        throw GitOperationException(
            QStringLiteral("Nur geänderte Dateien lassen sich blockweise bearbeiten. Neue, gelöschte und "
                           "umbenannte Dateien gehen nur ganz."),
            GitErrorKind::hunkOnlyModified);
    }
    const size_t matchHunks = match.patch ? git_patch_num_hunks(match.patch.get()) : 0;
    if (hunkIndex < 0 || size_t(hunkIndex) >= matchHunks) hunkGone();
    // The identity is taken from the diff as it is shown (HEAD to index for staged
    // changes), not from the reversed diff that unstaging applies.
    if (reverse) {
        const Diff shown = fileDiffForHunks(repo, index, file, true, false);
        const FilePatch shownPatch = findFilePatch(shown.get(), file);
        if (!shownPatch.patch || git_patch_num_hunks(shownPatch.patch.get()) != matchHunks ||
            hunkIdentity(shownPatch.patch.get(), size_t(hunkIndex)) != identity) {
            hunkGone();
        }
    } else if (hunkIdentity(match.patch.get(), size_t(hunkIndex)) != identity) {
        hunkGone();
    }

    HunkFilter filter{match.hunksBefore + size_t(hunkIndex), 0};
    git_apply_options applyOptions;
    git_apply_options_init(&applyOptions, GIT_APPLY_OPTIONS_VERSION);
    applyOptions.hunk_cb = onlyWantedHunk;
    applyOptions.payload = &filter;
    // git_apply writes the index itself (through an index writer on the repository's
    // index, the one held here); a second write would only hash the whole file again.
    check(git_apply(repo, diff.get(), GIT_APPLY_LOCATION_INDEX, &applyOptions));
    return false;
}

void applyHunk(git_repository* repo, const QString& file, int hunkIndex, const QByteArray& identity, bool reverse) {
    const Index index = repositoryIndex(repo);
    // The working file's patch is read through the filters as git reads them. An
    // index file written without the hidden entries would have the next commit
    // delete those attribute files: however the hunk went in, the index is written
    // once they are back (again after git_apply's own write).
    IndexedAttributesHidden asGitReads(repo, index.get(), file.toUtf8());
    const bool unwritten = putHunkInIndex(repo, index.get(), file, hunkIndex, identity, reverse);
    if (asGitReads.putBack() || unwritten) check(git_index_write(index.get()));
}

// An index file of its own beside `lock`'s index, made for one file's hunk: it
// holds that file's entry and the ".gitattributes" entries on its way that git
// reads (so that attribute lookups and the line-end filter answer as git's) and
// is `repo`'s index while it lives. libgit2 diffs against it and git_apply writes
// its result there; loading the whole index into libgit2 instead (and hashing it
// with the collision-detecting SHA-1 on reading and again on writing) cost
// several times what git's `apply --cached` takes.
class HunkIndex {
public:
    HunkIndex(git_repository* repo, const QString& indexFile) : _repo(repo) {
        static const QString tag = QStringLiteral("zorvik-hunk");
        removeLeftoverPrivateFiles(indexFile, tag);
        QFile reserved;
        if (!createPrivateFile(indexFile, tag, reserved)) {
            throw LibGit2Exception(GIT_ERROR, GIT_ERROR_OS,
                                   QStringLiteral("failed to create index beside '%1': %2")
                                       .arg(indexFile, reserved.errorString()));
        }
        // The name is taken; libgit2 starts an empty index under it and writes the
        // file itself (through its own lock file).
        _file = reserved.fileName();
        reserved.close();
        QFile::remove(_file);
        git_index* raw = nullptr;
        check(git_index_open(&raw, _file.toUtf8().constData()));
        _index.reset(raw);
        check(git_repository_set_index(repo, raw));
        check(git_index_set_caps(raw, GIT_INDEX_CAPABILITY_FROM_OWNER));
    }
    ~HunkIndex() {
        git_repository_set_index(_repo, nullptr);
        for (const QString& name : {_file, _file + QStringLiteral(".lock")}) {
            std::error_code ec;
            std::filesystem::remove(toFsPath(name), ec);
        }
    }
    HunkIndex(const HunkIndex&) = delete;
    HunkIndex& operator=(const HunkIndex&) = delete;

    git_index* get() const { return _index.get(); }

    // `entry` as the whole index holds it; without its stat data when `trusted` is
    // false, so that a diff reads the file (this index has no time of its own that
    // libgit2 could judge a racily clean entry by).
    void add(const IndexModelEntry& entry, bool trusted) {
        git_index_entry e{};
        if (trusted) {
            const IndexStat& st = entry.stat;
            e.ctime = {int32_t(st.ctimeSeconds), st.ctimeNanoseconds};
            e.mtime = {int32_t(st.mtimeSeconds), st.mtimeNanoseconds};
            e.dev = st.dev;
            e.ino = st.ino;
            e.uid = st.uid;
            e.gid = st.gid;
            e.file_size = st.size;
        }
        e.mode = entry.mode;
        e.id = entry.id;
        e.path = entry.path.constData();
        check(git_index_add(_index.get(), &e));
    }

private:
    git_repository* _repo;
    QString _file;
    Index _index;
};

// applyHunk on the engine's model of the index: libgit2 sees only the file's entry
// (HunkIndex), and the entry it leaves there goes into the model, which is written
// once under `lock` with git's smudging of racily clean entries (writeRepositoryIndex).
// False, with nothing written, where the index or the file needs libgit2's whole
// index: then nothing was looked at either.
bool applyHunkWithOwnIndex(git_repository* repo, const QString& file, int hunkIndex, const QByteArray& identity,
                           bool reverse, IndexLock& lock) {
    if (!plainPath(file)) return false;
    auto model = loadRepositoryIndex(repo);
    if (!model) return false;
    const QByteArray name = file.toUtf8();
    const IndexModelEntry* entry = model->find(name);
    // A missing entry, a link or a submodule gets libgit2's answer.
    if (!entry || (entry->mode & 0170000) != 0100000) return false;
    HunkIndex narrow(repo, lock.indexFile());
    const QString workdir = workdirOf(repo);
    for (qsizetype slash = 0; slash >= 0; slash = name.indexOf('/', slash + 1)) {
        const QByteArray attributes = name.left(slash) + (slash > 0 ? "/" : "") + ".gitattributes";
        const IndexModelEntry* rules = attributes == name ? nullptr : model->find(attributes);
        if (rules && !workingAttributesHideIndexed(workdir, attributes)) narrow.add(*rules, true);
    }
    narrow.add(*entry, !racilyClean(*entry, model->timestamp()));
    applyHunk(repo, file, hunkIndex, identity, reverse);
    const git_index_entry* result = git_index_get_bypath(narrow.get(), name.constData(), 0);
    if (!result) return false;  // not reached: only modified files take a hunk
    IndexModelEntry staged;
    // As git apply --cached leaves it: what libgit2 wrote, no stat data.
    staged.stat = {uint32_t(result->ctime.seconds), result->ctime.nanoseconds, uint32_t(result->mtime.seconds),
                   result->mtime.nanoseconds, result->dev, result->ino, result->uid, result->gid, result->file_size};
    staged.mode = result->mode;
    staged.id = result->id;
    staged.path = name;
    model->put(std::move(staged));
    writeRepositoryIndex(repo, *model, lock);
    return true;
}

// One hunk staged or unstaged under the index's lock, held from the read to the write.
void changeHunk(git_repository* repo, const QString& file, int hunkIndex, const QByteArray& identity, bool reverse) {
    if (!reverse) requireNothingBeyondLinks(repo, {file});
    const auto lock = lockWorkingIndex(repo);
    if (applyHunkWithOwnIndex(repo, file, hunkIndex, identity, reverse, *lock)) return;
    PrivateIndex privateIndex(repo, *lock);
    applyHunk(repo, file, hunkIndex, identity, reverse);
    privateIndex.commit();
}

// The working tree's .gitignore, refused when it is a link (it could point
// anywhere outside the working tree).
QString gitignoreFile(const QString& path) {
    const QString file = QDir(path).filePath(QStringLiteral(".gitignore"));
    if (entryType(file) == std::filesystem::file_type::symlink) {
        throw GitOperationException(
            QStringLiteral(".gitignore ist ein symbolischer Link und wird weder gelesen noch geschrieben."),
            GitErrorKind::invalidPath, {QStringLiteral(".gitignore")});
    }
    return file;
}

[[noreturn]] void fileError(const QString& file, const QString& message) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(file, message).toStdString());
}

}  // namespace

QFuture<void> Libgit2GitService::stage(const QString& path, const QStringList& files) const {
    return onOwnWorkerFor(path, [path, files] {
        Repository first = openRepository(path);
        const WriteLane lane(first.get(), WriteLane::IndexNotLoaded{});
        // Held from the read to the write, as git holds it: a change another
        // program makes meanwhile waits, or waits for it, and is never undone.
        const auto lock = lockWorkingIndex(first.get());
        requireInsideSparseCone(first.get(), files);
        requireNothingBeyondLinks(first.get(), files);
        try {
            if (stageWithOwnIndex(first.get(), files, *lock)) return;
            Repository repo = openRepository(path);
            PrivateIndex privateIndex(repo.get(), *lock);
            const Index index = repositoryIndex(repo.get());
            for (const auto& file : files) requireActionable(repo.get(), index.get(), file);
            dropIntentToAdd(repo.get(), index.get(), files);
            {
                IndexedAttributesHidden asGitReads(repo.get(), index.get());
                addLiteral(repo.get(), index.get(), stageSpecialPaths(repo.get(), index.get(), files));
                asGitReads.putBack();
            }
            // Written once, after every path succeeded: a failure leaves the index file as it was.
            check(git_index_write(index.get()));
            privateIndex.commit();
        } catch (const LibGit2Exception&) {
            // As git: a file that may not be read cannot be staged, and is named.
            requireReadableFiles(first.get(), files);
            throw;
        }
    });
}

QFuture<void> Libgit2GitService::unstage(const QString& path, const QStringList& files) const {
    return onOwnWorkerFor(path, [path, files] {
        Repository repo = openRepository(path);
        const WriteLane lane(repo.get(), WriteLane::IndexNotLoaded{});
        if (files.isEmpty()) return;
        const auto lock = lockWorkingIndex(repo.get());
        PrivateIndex privateIndex(repo.get(), *lock);
        const Index index = repositoryIndex(repo.get());
        for (const auto& file : files) requireDecodableName(repo.get(), index.get(), file);
        resetPaths(repo.get(), index.get(), files);
        check(git_index_write(index.get()));
        privateIndex.commit();
    });
}

QFuture<void> Libgit2GitService::discard(const QString& path, const QStringList& files) const {
    return onOwnWorkerFor(path, [path, files] {
        Repository repo = openRepository(path);
        const WriteLane lane(repo.get(), WriteLane::IndexNotLoaded{});
        // As `git checkout -- <path>`: the lock is held from the index's read to its
        // write, and the files are written under it, so that a change another
        // program stages meanwhile is neither undone nor overwritten.
        IndexWrite write(repo.get());
        discardPaths(repo.get(), files);
        write.commit();
    });
}

QFuture<void> Libgit2GitService::stageHunk(const QString& path, const QString& file, int hunkIndex,
                                            const QByteArray& hunkIdentity) const {
    return onOwnWorkerFor(path, [path, file, hunkIndex, hunkIdentity] {
        Repository repo = openRepository(path);
        const WriteLane lane(repo.get(), WriteLane::IndexNotLoaded{});
        changeHunk(repo.get(), file, hunkIndex, hunkIdentity, false);
    });
}

QFuture<void> Libgit2GitService::unstageHunk(const QString& path, const QString& file, int hunkIndex,
                                              const QByteArray& hunkIdentity) const {
    return onOwnWorkerFor(path, [path, file, hunkIndex, hunkIdentity] {
        Repository repo = openRepository(path);
        const WriteLane lane(repo.get(), WriteLane::IndexNotLoaded{});
        changeHunk(repo.get(), file, hunkIndex, hunkIdentity, true);
    });
}

QFuture<QString> Libgit2GitService::readGitignore(const QString& path) const {
    return runOnCaller([path]() -> QString {
        const QString file = gitignoreFile(path);
        QFile f(file);
        if (!f.exists()) return QString();
        if (!f.open(QIODevice::ReadOnly)) fileError(file, f.errorString());
        return QString::fromUtf8(f.readAll());
    });
}

QFuture<void> Libgit2GitService::writeGitignore(const QString& path, const QString& text) const {
    return runOnCaller([path, text] {
        const QString file = gitignoreFile(path);
        if (text.trimmed().isEmpty()) {
            if (QFile::exists(file) && !QFile::remove(file)) fileError(file, QStringLiteral("nicht löschbar"));
            return;
        }
        QByteArray bytes = text.toUtf8();
        if (!bytes.endsWith('\n')) bytes += '\n';
        if (writeWorkingFile(path, QStringLiteral(".gitignore"), WorkingFileSource::bytes(bytes)) ==
            WorkingFileWrite::blockedByLink) {
            gitignoreFile(path);  // it turned into a link meanwhile: the same refusal
            throw linkedPathError({QStringLiteral(".gitignore")});
        }
    });
}

}  // namespace zorvik
