/*
 * Keeps large files as pointers in git and their content in a store below the common git
 * directory, at lfs/objects/xx/yy/<oid>. Working files are hashed with SHA-256 into a pointer (oid
 * and size), and the "filter" attribute decides which paths take part. indexedPointer reads a
 * pointer from the index without loading large blobs, and pointerInFile tells apart a working file
 * that still holds pointer text. Staging copies content into the store and adds the pointer to the
 * index, while the status and diff helpers compare working content with the indexed pointer.
 * Materializing writes stored objects into the working tree, and refreshReplacedEntries then
 * updates the index's stat data.
 */
#include "core/git/lfs/lfs_files.h"

#include "core/git/commit_support.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_lock.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/worktree/status_scanner.h"
#include "core/git/worktree/worktree_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <openssl/evp.h>

#include <optional>
#include <stdexcept>

namespace zorvik::git {

namespace {

constexpr unsigned kWorktreeModified = GIT_STATUS_WT_MODIFIED;  // 0x100
// The 1 MiB buffer bounds memory use when hashing a file of any size.
constexpr qint64 kHashChunk = 1024 * 1024;

QString workdirOf(git_repository* repo) {
    return fromUtf8(git_repository_workdir(repo));  // ends with "/"
}

[[noreturn]] void fileError(const QString& path, const QString& message) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, message).toStdString());
}

// Reads a small file whole; none when it is larger than a pointer can be.
std::optional<LfsPointer> pointerInFile(const QString& file) {
    QFile f(file);
    // The size is checked before opening, so content larger than a pointer is never read.
    if (f.size() > LfsPointer::maxSize) return std::nullopt;
    if (!f.open(QIODevice::ReadOnly)) fileError(file, f.errorString());
    return LfsPointer::tryParse(f.read(LfsPointer::maxSize + 1));
}

bool isRegularFile(const QString& file) {
    return entryType(file) == std::filesystem::file_type::regular;
}

// Owns the digest context; ctx is null when allocation failed, and hashFile checks for that.
struct EvpContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~EvpContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// The common directory is used, so all worktrees of one repository share one store.
QString lfsGitDir(git_repository* repo) {
    QString dir = fromUtf8(git_repository_commondir(repo));
    while (dir.endsWith(u'/') || dir.endsWith(u'\\')) dir.chop(1);
    return dir;
}

QString lfsObjectFile(const QString& gitDir, const QString& oid) {
    QString dir = gitDir;
    while (dir.endsWith(u'/') || dir.endsWith(u'\\')) dir.chop(1);
    // Two levels of two characters each spread the store out: an oid starting "abcd" lies at
    // lfs/objects/ab/cd/<oid>.
    return dir + QStringLiteral("/lfs/objects/") + oid.left(2) + u'/' + oid.mid(2, 2) + u'/' + oid;
}

bool isLfsPath(git_repository* repo, const QString& path) {
    const char* value = nullptr;
    check(git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.toUtf8().constData(),
                       "filter"));
    // An unset or unspecified attribute, or any filter other than "lfs", answers false.
    return GIT_ATTR_HAS_VALUE(value) && qstrcmp(value, "lfs") == 0;
}

// Bytes are counted as they are read, so the size matches exactly what was hashed; the hex digest
// of SHA-256 has 64 characters.
LfsPointer hashFile(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) fileError(file, f.errorString());
    EvpContext evp;
    if (!evp.ctx || EVP_DigestInit_ex(evp.ctx, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 nicht verfügbar");
    }
    QByteArray chunk(kHashChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = f.read(chunk.data(), kHashChunk);
        // read answers -1 on error and 0 at end of file.
        if (n < 0) fileError(file, f.errorString());
        if (n == 0) break;
        EVP_DigestUpdate(evp.ctx, chunk.constData(), size_t(n));
        total += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(evp.ctx, digest, &length);
    return LfsPointer{QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex()),
                      total};
}

// Answers none when there is no stage-0 entry, when the entry is no blob or is larger than a
// pointer can be, or when its text is not a pointer.
std::optional<LfsPointer> indexedPointer(git_repository* repo, git_index* index, const QString& path) {
    const git_index_entry* entry = git_index_get_bypath(index, path.toUtf8().constData(), 0);
    if (!entry) return std::nullopt;
    // Look at the size before loading: the index may hold a large file's full content.
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    Odb odb(rawOdb);
    size_t length = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    check(git_odb_read_header(&length, &type, odb.get(), &entry->id));
    // The header read gives type and size without inflating the object, so a large blob is never
    // loaded just to be rejected.
    if (type != GIT_OBJECT_BLOB || length > size_t(LfsPointer::maxSize)) return std::nullopt;
    git_blob* rawBlob = nullptr;
    check(git_blob_lookup(&rawBlob, repo, &entry->id));
    Blob blob(rawBlob);
    const auto size = git_blob_rawsize(blob.get());
    return LfsPointer::tryParse(
        QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())), qsizetype(size)));
}

// Cheap checks come first: no working directory, no root .gitattributes, or one without
// "filter=lfs" each answer an empty list without opening the index.
QList<std::pair<QString, LfsPointer>> pendingLfsFiles(git_repository* repo) {
    QList<std::pair<QString, LfsPointer>> result;
    const QString workdir = workdirOf(repo);
    if (workdir.isEmpty()) return result;
    QFile attributes(workdir + QStringLiteral(".gitattributes"));
    if (!attributes.exists()) return result;
    if (!attributes.open(QIODevice::ReadOnly)) fileError(attributes.fileName(), attributes.errorString());
    if (!attributes.readAll().contains("filter=lfs")) return result;

    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    Index index(rawIndex);
    const size_t count = git_index_entrycount(index.get());
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        // Conflicted entries, stages 1 to 3, are skipped.
        if (!entry || git_index_entry_stage(entry) != 0) continue;
        const QString path = fromUtf8(entry->path);
        if (!isLfsPath(repo, path)) continue;
        const QString file = workdir + path;
        // A link is never pending: its target may lie anywhere.
        if (!isRegularFile(file)) continue;
        if (const auto pointer = pointerInFile(file)) result.append({path, *pointer});
    }
    return result;
}

// Rebuilds both texts from the hunk lines: context lines go to both sides, removed lines only to
// the old side, and added lines only to the new side. The result is treated as a pointer diff only
// when some line equals the version line, and each side may still fail to parse and stay none.
std::optional<LfsDiff> lfsDiffOfHunks(const QList<DiffHunk>& hunks) {
    const QString version = QString::fromLatin1(LfsPointer::versionLine());
    bool hasVersion = false;
    QStringList oldLines;
    QStringList newLines;
    for (const auto& hunk : hunks) {
        for (const auto& line : hunk.lines) {
            if (line.text == version) hasVersion = true;
            if (line.kind != DiffLineKind::added) oldLines.append(line.text);
            if (line.kind != DiffLineKind::removed) newLines.append(line.text);
        }
    }
    if (!hasVersion) return std::nullopt;
    return LfsDiff{LfsPointer::tryParse(oldLines.join(u'\n').toUtf8()),
                   LfsPointer::tryParse(newLines.join(u'\n').toUtf8())};
}

// Answers none when the path is no LFS path, no regular file, or still pointer text, and also when
// the index holds real content. The old side is none only when the index has no entry for the
// path.
std::optional<LfsDiff> lfsWorkdirChange(git_repository* repo, git_index* index, const QString& path) {
    if (!isLfsPath(repo, path)) return std::nullopt;
    const QString file = workdirOf(repo) + path;
    if (!isRegularFile(file)) return std::nullopt;
    if (pointerInFile(file)) return std::nullopt;  // no content yet: the text diff applies
    const auto indexed = indexedPointer(repo, index, path);
    if (!indexed && git_index_get_bypath(index, path.toUtf8().constData(), 0)) {
        return std::nullopt;  // the index holds the content itself, not a pointer
    }
    return LfsDiff{indexed, hashFile(file)};
}

// Only candidates are hashed: worktree-modified, readable, not a directory key ending in "/", and
// an LFS path. A candidate whose content matches its indexed pointer loses the modified bit; with
// no candidates the map comes back unchanged.
StatusMap withoutLfsContentChanges(git_repository* repo, const StatusMap& map) {
    QStringList candidates;
    for (const auto& entry : map.entries()) {
        // A file that may not be read stays listed as changed, as git lists it.
        if ((entry.bits & kWorktreeModified) && !(entry.bits & GIT_STATUS_WT_UNREADABLE) && !entry.key.endsWith(u'/') &&
            isLfsPath(repo, entry.key)) {
            candidates.append(entry.key);
        }
    }
    if (candidates.isEmpty()) return map;

    StatusMap corrected = map;
    git_index* rawIndex = nullptr;
    check(git_repository_index(&rawIndex, repo));
    Index index(rawIndex);
    const QString workdir = workdirOf(repo);
    for (const auto& path : candidates) {
        const auto pointer = indexedPointer(repo, index.get(), path);
        if (!pointer) continue;
        const QFileInfo info(workdir + path);
        // Sizes are compared first, so a file whose size differs is never hashed.
        if (!info.exists() || info.size() != pointer->size) continue;
        if (hashFile(info.filePath()) != *pointer) continue;
        const unsigned bits = corrected.bits(path) & ~kWorktreeModified;
        if (bits == 0) {
            corrected.remove(path);
        } else {
            corrected.setBits(path, bits);
        }
    }
    return corrected;
}

bool stageLfsFile(git_repository* repo, git_index* index, const QString& path) {
    if (!isLfsPath(repo, path)) return false;
    const QString file = workdirOf(repo) + path;
    if (!isRegularFile(file)) return false;
    if (pointerInFile(file)) return false;  // staged unchanged by the caller

    const LfsPointer pointer = hashFile(file);
    const auto object = toFsPath(lfsObjectFile(lfsGitDir(repo), pointer.oid));
    // An existing object is not copied again, since the same oid means the same content. Copying
    // to ".part" and then renaming keeps a partly written copy from ever standing under the
    // object's final name.
    if (!std::filesystem::exists(object)) {
        std::filesystem::create_directories(object.parent_path());
        auto part = object;
        part += ".part";
        std::filesystem::copy_file(toFsPath(file), part, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(part, object);
    }

    const QByteArray text = pointer.toText();
    const QByteArray pathUtf8 = path.toUtf8();
    git_index_entry entry{};
    entry.mode = GIT_FILEMODE_BLOB;
    entry.path = pathUtf8.constData();
    const int rc = git_index_add_from_buffer(index, &entry, text.constData(), size_t(text.size()));
    if (rc < 0) {
        throw GitOperationException(
            QStringLiteral("Der Pointer für %1 lässt sich nicht vormerken (Code %2).").arg(path).arg(rc));
    }
    // libgit2 records the pointer's length as the file's size, so git would take the
    // working file for modified until it is touched again. Record the working file's
    // stat data instead, as git-lfs's own add leaves it.
    if (const git_index_entry* added = git_index_get_bypath(index, pathUtf8.constData(), 0)) {
        // The copy keeps the pointer's blob id and mode; its path is pointed at the local buffer,
        // and fillIndexStat takes size and times from the working file.
        git_index_entry withStat = *added;
        withStat.path = pathUtf8.constData();
        // When fillIndexStat fails, the entry keeps the values libgit2 recorded.
        if (fillIndexStat(withStat, file)) check(git_index_add(index, &withStat));
    }
    return true;
}

// Paths are collected first and converted afterwards, because staging changes the index being
// iterated. Entries already holding a pointer are left alone, and an empty prefix matches every
// path.
void convertLfsFiles(git_repository* repo, git_index* index, const QString& prefix) {
    QStringList paths;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!entry || git_index_entry_stage(entry) != 0) continue;
        const QString path = fromUtf8(entry->path);
        if (path.startsWith(prefix) && isLfsPath(repo, path)) paths.append(path);
    }
    for (const auto& path : paths) {
        if (!indexedPointer(repo, index, path)) stageLfsFile(repo, index, path);
    }
}

QList<LfsPointer> lfsPointersToPush(git_repository* repo, const QString& tip) {
    git_revwalk* rawWalk = nullptr;
    check(git_revwalk_new(&rawWalk, repo));
    RevWalk walk(rawWalk);
    check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL));
    const git_oid tipId = oidFromString(tip);
    check(git_revwalk_push(walk.get(), &tipId));
    check(git_revwalk_hide_glob(walk.get(), "refs/remotes/origin/*"));

    QList<LfsPointer> pointers;
    QHash<QString, qsizetype> positions;
    git_oid id;
    int rc = 0;
    while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
        git_commit* rawCommit = nullptr;
        check(git_commit_lookup(&rawCommit, repo, &id));
        Commit commit(rawCommit);
        git_tree* rawTree = nullptr;
        check(git_commit_tree(&rawTree, commit.get()));
        Tree tree(rawTree);
        Tree parentTree;
        if (git_commit_parentcount(commit.get()) > 0) {
            git_commit* rawParent = nullptr;
            check(git_commit_parent(&rawParent, commit.get(), 0));
            Commit parent(rawParent);
            git_tree* rawParentTree = nullptr;
            check(git_commit_tree(&rawParentTree, parent.get()));
            parentTree.reset(rawParentTree);
        }
        git_diff* rawDiff = nullptr;
        check(git_diff_tree_to_tree(&rawDiff, repo, parentTree.get(), tree.get(), nullptr));
        Diff diff(rawDiff);
        const size_t deltas = git_diff_num_deltas(diff.get());
        for (size_t i = 0; i < deltas; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
            if (delta->status == GIT_DELTA_DELETED) continue;
            // A submodule's recorded commit is no blob and never a pointer.
            if (delta->new_file.mode == GIT_FILEMODE_COMMIT) continue;
            git_blob* rawBlob = nullptr;
            check(git_blob_lookup(&rawBlob, repo, &delta->new_file.id));
            Blob blob(rawBlob);
            const auto size = git_blob_rawsize(blob.get());
            if (size > git_object_size_t(LfsPointer::maxSize)) continue;
            const auto pointer = LfsPointer::tryParse(
                QByteArray(static_cast<const char*>(git_blob_rawcontent(blob.get())), qsizetype(size)));
            if (!pointer) continue;
            // A repeated oid keeps its first position in the list but takes the pointer found
            // later.
            const auto found = positions.constFind(pointer->oid);
            if (found != positions.cend()) {
                pointers[*found] = *pointer;
            } else {
                positions.insert(pointer->oid, pointers.size());
                pointers.append(*pointer);
            }
        }
    }
    // GIT_ITEROVER is the normal end of the walk; any other code goes to check.
    if (rc != GIT_ITEROVER) check(rc);
    return pointers;
}

// Objects missing from the store are skipped without error, and each written file keeps the index
// entry's executable bit. Paths blocked by a link are collected and reported in one exception
// after the others were written.
int materializeLfsFiles(git_repository* repo, const QList<std::pair<QString, LfsPointer>>& files) {
    const QString gitDir = lfsGitDir(repo);
    const QString workdir = workdirOf(repo);
    const Index index = repositoryIndex(repo);
    int count = 0;
    QStringList skipped;
    for (const auto& [path, pointer] : files) {
        const QString object = lfsObjectFile(gitDir, pointer.oid);
        if (!QFileInfo::exists(object)) continue;
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.toUtf8().constData(), 0);
        const bool executable = entry && entry->mode == GIT_FILEMODE_BLOB_EXECUTABLE;
        if (writeWorkingFile(workdir, path, WorkingFileSource::file(object), executable) ==
            WorkingFileWrite::blockedByLink) {
            skipped.append(path);
            continue;
        }
        ++count;
    }
    if (!skipped.isEmpty()) throw linkedPathError(skipped);
    return count;
}

// The index lock is taken through IndexWrite; when it is held elsewhere or the index cannot be
// opened, the function returns quietly.
void refreshReplacedEntries(git_repository* repo, const QStringList& paths) {
    if (paths.isEmpty()) return;
    // Only spares the next status a read of the files: where the index's lock is
    // held elsewhere, the refresh is left out.
    std::optional<IndexWrite> write;
    try {
        write.emplace(repo);
    } catch (const LibGit2Exception&) {
        git_error_clear();
        return;
    }
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) < 0) {
        git_error_clear();
        return;
    }
    Index index(raw);
    const QDir workdir(fromUtf8(git_repository_workdir(repo)));
    bool changed = false;
    for (const QString& path : paths) {
        const QByteArray name = path.toUtf8();
        const git_index_entry* entry = git_index_get_bypath(index.get(), name.constData(), 0);
        const QFileInfo info(workdir.filePath(path));
        if (!entry || !info.exists()) continue;
        git_index_entry copy = *entry;
        copy.path = name.constData();
        copy.file_size = uint32_t(info.size());
        // Only milliseconds survive: 1700000000123 ms gives 1700000000 s and 123000000 ns.
        const qint64 ms = info.lastModified().toMSecsSinceEpoch();
        copy.mtime.seconds = int32_t(ms / 1000);
        copy.mtime.nanoseconds = uint32_t((ms % 1000) * 1000000);
        if (git_index_add(index.get(), &copy) == 0) changed = true;
    }
    // A failed write clears libgit2's error, so no stale error message reaches later calls.
    if (changed && git_index_write(index.get()) < 0) git_error_clear();
    git_error_clear();
    write->keepAfterFailure();  // best effort: a failing write only loses the refresh
}

}  // namespace zorvik::git

namespace zorvik {

// Answers the number of working files that still hold pointers, computed on the repository at
// `path` and delivered as a future.
QFuture<int> Libgit2GitService::lfsPending(const QString& path) const {
    return git::onRepo(path, [](git_repository* repo) -> int {
        return int(git::pendingLfsFiles(repo).size());
    });
}

}  // namespace zorvik
