#include "core/git/index/index_refresh.h"

#include "core/git/git_errors.h"
#include "core/git/sha1.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/own_index_writes.h"
#include "core/git/write_lane.h"

#include <git2/sys/repository.h>

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvik::git {

namespace {

// libgit2 stores a refreshed entry as the working tree sees it, which drops the
// extended flags and the assume-valid bit, and a conflicted path would lose its
// stages; such indexes are not refreshed.
bool refreshable(git_index* index) {
    if (git_index_has_conflicts(index)) return false;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (entry && (entry->flags_extended != 0 || (entry->flags & GIT_INDEX_ENTRY_VALID))) return false;
    }
    return true;
}

const QString kPrivateTag = QStringLiteral("zorvik-refresh");

QByteArray readWhole(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QByteArray tailOf(const QByteArray& bytes) {
    constexpr qsizetype kChecksumSize = 20;
    return bytes.size() >= kChecksumSize ? bytes.right(kChecksumSize) : QByteArray();
}

// Puts what `write` writes into the lock file (the index the status read, `read`,
// with the stat data of a refresh and nothing else) in place of the index under
// its lock, when the index holds `read` still.
void publishUnderLock(git_repository* repo, const QString& indexFile, const QByteArray& read,
                      const std::function<bool(QFile&)>& write) {
    const WriteLaneAttempt lane(repo);
    if (!lane.held()) return;
    const auto lock = IndexLock::tryTake(indexFile);
    if (!lock) return;  // somebody else holds it
    // Under the lock nobody changes the index; it must still be the file the
    // status read, or the new file would undo somebody's change.
    if (read.isEmpty() || !lock->indexHolds(read)) return;
    std::optional<IndexIdentity> written;
    try {
        lock->commitWith(write, [&](const QString& lockFile) {
            // Noted before the rename, whose event a watcher may look at at once.
            written = readIndexIdentity(lockFile);
            if (written) OwnIndexWrites::note(*written, tailOf(read));
        });
    } catch (const LibGit2Exception&) {
        if (written) OwnIndexWrites::forget(*written);
    }
}

quint32 bigEndian32(const uchar* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }

constexpr qint64 kHashSize = 20;

// Where the extensions of an index file start and where its TREE extension (the
// cached trees) lies, if it has one.
struct IndexLayout {
    qint64 extensions = 0;
    qint64 treeBegin = -1;
    qint64 treeEnd = -1;
};

std::optional<IndexLayout> layoutOf(const uchar* data, qint64 size) {
    if (size < 12 + kHashSize || std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
    const quint32 version = bigEndian32(data + 4);
    const quint32 entries = bigEndian32(data + 8);
    if (version < 2 || version > 4) return std::nullopt;
    const qint64 end = size - kHashSize;
    qint64 at = 12;
    for (quint32 i = 0; i < entries; ++i) {
        // ctime, mtime, dev, ino, mode, uid, gid, size, object id, flags
        constexpr qint64 kFixed = 62;
        if (at + kFixed > end) return std::nullopt;
        const quint16 flags = quint16((data[at + 60] << 8) | data[at + 61]);
        qint64 path = at + kFixed + ((version >= 3 && (flags & 0x4000)) ? 2 : 0);
        if (version == 4) {
            while (path < end && (data[path] & 0x80)) ++path;  // prefix length, a varint
            ++path;
        }
        const void* nul = path < end ? std::memchr(data + path, 0, size_t(end - path)) : nullptr;
        if (!nul) return std::nullopt;
        const qint64 afterPath = static_cast<const uchar*>(nul) - data + 1;
        // Versions 2 and 3 pad each entry with NULs to a multiple of eight bytes.
        at = version == 4 ? afterPath : at + (((afterPath - 1 - at) + 8) & ~qint64(7));
    }
    IndexLayout layout;
    layout.extensions = at;
    while (at + 8 <= end) {
        const qint64 next = at + 8 + bigEndian32(data + at + 4);
        if (next > end) return std::nullopt;
        if (std::memcmp(data + at, "TREE", 4) == 0) {
            layout.treeBegin = at;
            layout.treeEnd = next;
        }
        at = next;
    }
    return at == end ? std::optional(layout) : std::nullopt;
}

// The root of the index's cached trees when that root is valid, read from the
// index file itself: libgit2 keeps it to itself. None for anything unexpected.
// `counted`: the number of entries the root says it holds.
std::optional<QByteArray> cachedRootTree(const QByteArray& bytes, qint64& counted) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    const auto layout = layoutOf(data, size);
    if (!layout || layout->treeBegin < 0) return std::nullopt;
    // The root comes first: an empty path, "<entries> <subtrees>\n", its id.
    const qint64 body = layout->treeBegin + 8;
    const char* text = reinterpret_cast<const char*>(data + body);
    const qint64 length = layout->treeEnd - body;
    const char* newline = length > 1 ? static_cast<const char*>(std::memchr(text, '\n', size_t(length))) : nullptr;
    if (!newline || text[0] != 0 || text[1] == '-') return std::nullopt;  // '-': invalidated
    const qint64 id = body + (newline - text) + 1;
    if (id + kHashSize > layout->treeEnd) return std::nullopt;
    bool ok = false;
    const QByteArray line(text + 1, newline - text - 1);
    counted = line.left(line.indexOf(' ')).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(data + id), kHashSize);
}

// Whether cached trees can describe `index` at all: the root counts every entry,
// and no entry is a file and the folder of others ("lnk" and "lnk/x"), which no
// tree holds.
bool describedByCachedRoot(git_index* index, qint64 counted) {
    const size_t count = git_index_entrycount(index);
    if (counted < 0 || size_t(counted) != count) return false;
    std::vector<std::string_view> open;  // earlier paths that later ones may lie below
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!e) return false;
        const std::string_view path(e->path);
        while (!open.empty() && !path.starts_with(open.back())) open.pop_back();
        if (!open.empty() && path.size() > open.back().size() && path[open.back().size()] == '/') return false;
        open.push_back(path);
    }
    return true;
}

void removeQuietly(const QString& file) {
    std::error_code ec;
    std::filesystem::remove(toFsPath(file), ec);
}

}  // namespace

QString indexFileOf(git_repository* repo) {
    git_buf buf = GIT_BUF_INIT;
    if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) < 0) {
        git_error_clear();
        return {};
    }
    const QString path = QString::fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    return path;
}

QByteArray headTreeId(git_repository* repo) {
    git_oid commitId;
    if (git_reference_name_to_id(&commitId, repo, "HEAD") < 0) {
        git_error_clear();
        return {};
    }
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &commitId) < 0) {
        git_error_clear();
        return {};
    }
    const Commit commit(raw);
    return QByteArray(reinterpret_cast<const char*>(git_commit_tree_id(commit.get())->id), GIT_OID_RAWSZ);
}

void removeLeftoverCopies(git_repository* repo) {
    const QString indexFile = indexFileOf(repo);
    if (!indexFile.isEmpty()) removeLeftoverPrivateFiles(indexFile, kPrivateTag);
}

void writeStatRefresh(git_repository* repo, const QString& indexFile, const QByteArray& read,
                      const StatRefreshResult& result) {
    if (result.changes.empty() && !result.rewrite) return;
    const auto places = statChangePlaces(read, result);
    if (!places) return;
    // Written straight from `read` with the changed entries patched on the way:
    // a copy of a large index to patch would double the status's memory.
    const bool skipHash = skipHashConfigured(repo);
    publishUnderLock(repo, indexFile, read, [&](QFile& file) {
        Sha1 hash;
        const auto put = [&](const char* data, qint64 size) {
            if (!skipHash) hash.update(data, size_t(size));
            return file.write(data, size) == size;
        };
        qint64 at = 0;
        size_t next = 0;
        while (next < places->size()) {
            const qint64 offset = (*places)[next].offset;
            char entry[62];
            std::memcpy(entry, read.constData() + offset, sizeof(entry));
            for (; next < places->size() && (*places)[next].offset == offset; ++next) {
                patchStat(entry, *(*places)[next].change);
            }
            if (!put(read.constData() + at, offset - at) || !put(entry, sizeof(entry))) return false;
            at = offset + qint64(sizeof(entry));
        }
        if (!put(read.constData() + at, read.size() - kHashSize - at)) return false;
        uint8_t sum[kHashSize] = {};  // git's "index.skipHash": zeros
        if (!skipHash) hash.finish(sum);
        return file.write(reinterpret_cast<const char*>(sum), kHashSize) == kHashSize;
    });
}

std::unique_ptr<IndexRefresh> IndexRefresh::attach(git_repository* repo) {
    const QString indexFile = indexFileOf(repo);
    // A lock held now would most likely still be held at the end.
    if (indexFile.isEmpty() || !QFileInfo::exists(indexFile) || QFileInfo::exists(indexFile + QStringLiteral(".lock"))) {
        return nullptr;
    }
    QString copyFile = privateLink(indexFile, indexFile, kPrivateTag);
    if (copyFile.isEmpty()) return nullptr;
    QByteArray loaded = readWhole(copyFile);
    std::unique_ptr<IndexRefresh> refresh(new IndexRefresh(repo, indexFile, copyFile, loaded));
    if (hashSkipped(loaded)) {
        // libgit2 reads only an index with its hash: the copy gets one.
        QByteArray sealed = loaded;
        QFile file;
        if (!sealIndex(sealed, false) || !createPrivateFile(indexFile, kPrivateTag, file)) return nullptr;
        refresh->_links.push_back(refresh->_copyFile);  // the link is not needed, removed with the object
        refresh->_copyFile = file.fileName();
        if (file.write(sealed) != sealed.size() || !file.flush()) return nullptr;
        file.close();
        copyFile = refresh->_copyFile;
        refresh->_loadedChecksum = tailOf(sealed);
    }
    if (refresh->_loadedChecksum.isEmpty()) return nullptr;

    git_index* raw = nullptr;
    if (git_index_open(&raw, copyFile.toUtf8().constData()) < 0) {
        git_error_clear();
        return nullptr;  // the status reads the index itself and reports what is wrong with it
    }
    const Index index(raw);
    if (!refreshable(index.get())) {
        // libgit2 cannot read the index itself: the status reads the copy, and its
        // refresh stays there.
        if (!hashSkipped(refresh->_loaded)) return nullptr;
        refresh->_publishable = false;
    }
    if (git_repository_set_index(repo, index.get()) < 0) {
        git_error_clear();
        return nullptr;
    }
    // An index handed over this way does not take core.filemode, core.symlinks and
    // core.ignorecase from its owner by itself.
    if (git_index_set_caps(index.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
        git_error_clear();
        git_repository_set_index(repo, nullptr);
        return nullptr;
    }
    // The copy is the file libgit2 loaded and stays so until the status ends.
    qint64 counted = -1;
    const auto cachedRoot = cachedRootTree(refresh->_loaded, counted);
    refresh->_matchesHead =
        cachedRoot && *cachedRoot == headTreeId(repo) && describedByCachedRoot(index.get(), counted);
    return refresh;
}

IndexRefresh::IndexRefresh(git_repository* repo, QString indexFile, QString copyFile, QByteArray loaded)
    : _repo(repo),
      _indexFile(std::move(indexFile)),
      _copyFile(std::move(copyFile)),
      _loaded(std::move(loaded)),
      _loadedChecksum(tailOf(_loaded)) {}

IndexRefresh::~IndexRefresh() {
    removeQuietly(_copyFile);
    for (const QString& link : _links) removeQuietly(link);
}

QString IndexRefresh::linkCopy() {
    const QString link = privateLink(_copyFile, _indexFile, kPrivateTag);
    if (link.isEmpty()) return {};
    _links.push_back(link);
    return link;
}

void IndexRefresh::restoreCachedTrees(QByteArray& after) const {
    // libgit2 drops the cached trees above every entry it refreshes, although only
    // stat data changed; without them the next status compares HEAD with the
    // index again, and rebuilding them through libgit2 reads every object below.
    // The entries' content is what it was, so the cached trees of the index that
    // was read still hold: they replace those of the copy.
    const QByteArray& before = _loaded;
    const auto* beforeData = reinterpret_cast<const uchar*>(before.constData());
    const auto* afterData = reinterpret_cast<const uchar*>(after.constData());
    const auto beforeLayout = layoutOf(beforeData, before.size());
    const auto afterLayout = layoutOf(afterData, after.size());
    if (!beforeLayout || beforeLayout->treeBegin < 0 || !afterLayout) return;
    const qint64 cut = afterLayout->treeBegin >= 0 ? afterLayout->treeBegin : afterLayout->extensions;
    const qint64 resume = afterLayout->treeBegin >= 0 ? afterLayout->treeEnd : afterLayout->extensions;
    QByteArray merged = after.left(cut);
    merged += before.mid(beforeLayout->treeBegin, beforeLayout->treeEnd - beforeLayout->treeBegin);
    merged += after.mid(resume);  // the remaining extensions and the old hash, sealed anew
    after = std::move(merged);
}

void IndexRefresh::publish() {
    if (!_publishable) return;
    QByteArray bytes = readWhole(_copyFile);
    const QByteArray written = tailOf(bytes);
    if (written.isEmpty()) return;
    if (written != _loadedChecksum) {
        // libgit2 wrote its refresh into the copy.
        if (_matchesHead) restoreCachedTrees(bytes);
    } else {
        // The copy is still the index that was read: an own refresh patches it.
        if (!_own || (_own->changes.empty() && !_own->rewrite)) return;  // nothing was refreshed
        bytes = _loaded;
        bytes.detach();
        if (!patchStatChanges(bytes, *_own)) return;
    }
    publishUnderLock(_repo, _indexFile, _loaded, [&](QFile& file) {
        return sealIndex(bytes, skipHashConfigured(_repo)) && file.write(bytes) == bytes.size();
    });
}

}  // namespace zorvik::git
