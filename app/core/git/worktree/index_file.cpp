#include "core/git/worktree/index_file.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zorvik::git {

namespace {

constexpr qsizetype kHashSize = 20;
constexpr qsizetype kFixed = 62;  // stat data, mode, object id, flags

quint32 bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

}  // namespace

bool forEachIndexEntry(const char* data, qsizetype size, const std::function<void(const IndexFileEntry&)>& visit) {
    if (size < 12 + kHashSize || std::memcmp(data, "DIRC", 4) != 0) return false;
    const quint32 version = bigEndian32(data + 4);
    const quint32 count = bigEndian32(data + 8);
    if (version < 2 || version > 4) return false;
    const qsizetype end = size - kHashSize;
    qsizetype at = 12;
    QByteArray path;
    for (quint32 i = 0; i < count; ++i) {
        if (at + kFixed > end) return false;
        const quint16 flags = quint16((uchar(data[at + 60]) << 8) | uchar(data[at + 61]));
        const bool extended = version >= 3 && (flags & 0x4000);
        qsizetype name = at + kFixed + (extended ? 2 : 0);
        if (version == 4) {
            // The bytes to take off the end of the previous path, in git's varint.
            if (name >= end) return false;
            uchar c = uchar(data[name++]);
            quint64 strip = c & 127;
            while (c & 128) {
                if (name >= end || strip > (quint64(1) << 40)) return false;
                c = uchar(data[name++]);
                strip = ((strip + 1) << 7) | (c & 127);
            }
            if (strip > quint64(path.size())) return false;
            path.chop(qsizetype(strip));
        } else {
            path.resize(0);  // keeps the buffer: one allocation for all entries
        }
        const void* nul = name < end ? std::memchr(data + name, 0, size_t(end - name)) : nullptr;
        if (!nul) return false;
        const qsizetype nameEnd = static_cast<const char*>(nul) - data;
        path.append(data + name, nameEnd - name);
        visit(IndexFileEntry{at, flags, extended && (uchar(data[at + 62]) | uchar(data[at + 63])) != 0, path});
        // Versions 2 and 3 pad each entry with NULs to a multiple of eight bytes.
        at = version == 4 ? nameEnd + 1 : at + ((nameEnd - at + 8) & ~qsizetype(7));
    }
    return true;
}

std::optional<Index> narrowIndex(git_repository* repo, const QByteArray& path) {
    git_buf buf = GIT_BUF_INIT;
    if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    QFile file(QString::fromUtf8(buf.ptr));
    git_buf_dispose(&buf);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 12 + kHashSize) return std::nullopt;
    const qsizetype size = file.size();
    const char* data = reinterpret_cast<const char*>(file.map(0, size));
    if (!data) return std::nullopt;

    // The checksum is not verified, as git does not verify it when it reads the
    // index: hashing the whole file cost more than the rest of a one-file diff.
    // A file that does not parse goes to libgit2, which reports what is wrong.

    // ".gitattributes" of every folder on the way, the top folder's first.
    std::vector<QByteArray> attributes = {QByteArrayLiteral(".gitattributes")};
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
