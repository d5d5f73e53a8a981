/*
 * Reads git's index file straight from a memory mapping of it. forEachIndexEntry walks the entries
 * through walkIndexEntries, rebuilds each whole path (a version 4 index drops a prefix shared with
 * the previous path) and hands the visitor each entry's offset, flags and path. narrowIndex uses
 * that walk to pick the one wanted path and the ".gitattributes" files of its folders, then builds
 * a new libgit2 index from their raw mode, id and, except for the wanted path, stat data.
 */
#include "core/git/worktree/index_file.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zorvik::git {

namespace {

quint32 bigEndian32(const char* p) { return indexBigEndian32(reinterpret_cast<const uchar*>(p)); }

}  // namespace

bool forEachIndexEntry(const char* data, qsizetype size, const std::function<void(const IndexFileEntry&)>& visit) {
    // A version field (bytes 4 to 7) of 4 means each path is stored as a count of bytes to drop
    // from the previous path plus a suffix.
    const bool prefixed = size >= 8 && indexBigEndian32(reinterpret_cast<const uchar*>(data) + 4) == 4;
    QByteArray path;
    return walkIndexEntries(data, size, [&](const RawIndexEntry& e) {
        if (prefixed) {
            // For example, previous "src/a.c" with strip 3 and name "b.h" gives "src/b.h".
            path.chop(e.strip);
        } else {
            path.resize(0);  // keeps the buffer: one allocation for all entries
        }
        path.append(e.name, e.nameLength);
        // Bytes 62 and 63 follow the 40 bytes of stat data, the 20-byte id and the 2 flag bytes;
        // the entry counts as extended only when they are not zero.
        const bool extended = (e.flags & 0x4000) && (e.raw[62] | e.raw[63]) != 0;
        visit(IndexFileEntry{qsizetype(e.raw - reinterpret_cast<const uchar*>(data)), e.flags, extended, path});
        return true;
    }).has_value();
}

std::optional<Index> narrowIndex(git_repository* repo, const QByteArray& path) {
    git_buf buf = GIT_BUF_INIT;
    if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    QFile file(QString::fromUtf8(buf.ptr));
    git_buf_dispose(&buf);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 12 + kIndexHashSize) return std::nullopt;
    const qsizetype size = file.size();
    const char* data = reinterpret_cast<const char*>(file.map(0, size));
    if (!data) return std::nullopt;

    // The checksum is not verified, as git does not verify it when it reads the
    // index: hashing the whole file cost more than the rest of a one-file diff.
    // A file that does not parse goes to libgit2, which reports what is wrong.

    // ".gitattributes" of every folder on the way, the top folder's first.
    std::vector<QByteArray> attributes = {QByteArrayLiteral(".gitattributes")};
    // For "a/b/c.txt" this adds "a/.gitattributes" and "a/b/.gitattributes"; a leading slash at
    // position 0 ends the loop at once.
    for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1)) {
        attributes.push_back(path.left(slash) + QByteArrayLiteral("/.gitattributes"));
    }
    struct Found {
        QByteArray path;
        qsizetype offset;
        bool clearStat;
    };
    std::vector<Found> found;
    bool refused = false;
    const bool read = forEachIndexEntry(data, size, [&](const IndexFileEntry& e) {
        const bool wanted = e.path == path;
        if (!wanted && std::find(attributes.begin(), attributes.end(), e.path) == attributes.end()) return;
        // Stage bits 12 and 13 mark conflict entries: an attributes file in conflict is left out,
        // while the wanted path in conflict or with extended flags refuses the whole narrow index.
        if (((e.flags >> 12) & 3) != 0 || (wanted && e.extended)) {
            if (wanted) refused = true;
            return;
        }
        found.push_back({e.path, e.offset, wanted});
    });
    if (!read || refused) return std::nullopt;

    git_index* raw = nullptr;
    if (git_index_new(&raw) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    Index index(raw);
    for (const Found& f : found) {
        const char* e = data + f.offset;
        git_index_entry entry{};
        if (!f.clearStat) {
            entry.ctime = {int32_t(bigEndian32(e)), bigEndian32(e + 4)};
            entry.mtime = {int32_t(bigEndian32(e + 8)), bigEndian32(e + 12)};
            entry.dev = bigEndian32(e + 16);
            entry.ino = bigEndian32(e + 20);
            entry.uid = bigEndian32(e + 28);
            entry.gid = bigEndian32(e + 32);
            entry.file_size = bigEndian32(e + 36);
        }
        // The mode sits at offset 24, between ino and uid, which is why uid starts at 28.
        entry.mode = bigEndian32(e + 24);
        std::memcpy(entry.id.id, e + 40, GIT_OID_RAWSZ);
        entry.path = f.path.constData();
        if (git_index_add(index.get(), &entry) < 0) {
            git_error_clear();
            return std::nullopt;
        }
    }
    return index;
}

}  // namespace zorvik::git
