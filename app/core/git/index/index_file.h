#pragma once

// Reading git's index file directly, where loading the whole index through
// libgit2 (every entry parsed, the file hashed with a collision-detecting SHA-1)
// costs more than the work at hand: the walk over its entries that the stat
// refresh patches, and a narrow index of one path for a one-file diff.

#include "core/git/libgit2_support.h"

#include <QByteArray>

#include <cstring>
#include <functional>
#include <optional>

namespace zorvik::git {

constexpr qsizetype kIndexHashSize = 20;
constexpr qsizetype kIndexEntryFixed = 62;  // stat data, mode, object id, flags

inline quint32 indexBigEndian32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

// One entry as the walk meets it in the file, before its path is put together.
struct RawIndexEntry {
    const uchar* raw = nullptr;  // stat data, mode, object id, flags (and extended flags)
    quint16 flags = 0;
    const char* name = nullptr;  // the entry's own bytes of its path
    qsizetype nameLength = 0;
    // Version 4: the bytes to take off the end of the previous path before `name`
    // is appended to it; the walk has checked that there are that many.
    qsizetype strip = 0;
};

// Where the walk over the entries ended: the extensions lie from `extensions` to
// `end` (the start of the trailing checksum).
struct IndexWalk {
    quint32 version = 0;
    qsizetype extensions = 0;
    qsizetype end = 0;
};

// Walks the entries of the index file in `bytes` (versions 2 to 4) in the file's
// order; `visit` returns false for an entry its caller does not take. None when
// the bytes are not such an index or `visit` refused an entry.
template <class Visit>
std::optional<IndexWalk> walkIndexEntries(const char* bytes, qsizetype size, Visit&& visit) {
    const auto* data = reinterpret_cast<const uchar*>(bytes);
    if (size < 12 + kIndexHashSize || std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
    const quint32 version = indexBigEndian32(data + 4);
    const quint32 count = indexBigEndian32(data + 8);
    const qsizetype end = size - kIndexHashSize;
    if (version < 2 || version > 4 || qsizetype(count) > end / kIndexEntryFixed) return std::nullopt;
    qsizetype at = 12;
    qsizetype previousLength = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (at + kIndexEntryFixed > end) return std::nullopt;
        RawIndexEntry entry;
        entry.raw = data + at;
        entry.flags = quint16((entry.raw[60] << 8) | entry.raw[61]);
        qsizetype name = at + kIndexEntryFixed + (version >= 3 && (entry.flags & 0x4000) ? 2 : 0);
        if (version == 4) {
            // The bytes to take off the end of the previous path, in git's varint.
            if (name >= end) return std::nullopt;
            uchar c = data[name++];
            quint64 strip = c & 127;
            while (c & 128) {
                if (name >= end || strip > (quint64(1) << 40)) return std::nullopt;
                c = data[name++];
                strip = ((strip + 1) << 7) | (c & 127);
            }
            if (strip > quint64(previousLength)) return std::nullopt;
            entry.strip = qsizetype(strip);
        }
        const void* nul = name < end ? std::memchr(data + name, 0, size_t(end - name)) : nullptr;
        if (!nul) return std::nullopt;
        const qsizetype nameEnd = static_cast<const uchar*>(nul) - data;
        entry.name = bytes + name;
        entry.nameLength = nameEnd - name;
        previousLength = (version == 4 ? previousLength - entry.strip : 0) + entry.nameLength;
        if (!visit(entry)) return std::nullopt;
        // Versions 2 and 3 pad each entry with NULs to a multiple of eight bytes.
        at = version == 4 ? nameEnd + 1 : at + ((nameEnd - at + 8) & ~qsizetype(7));
    }
    return IndexWalk{version, at, end};
}

// Why the index file at `file` is one git refuses while libgit2 would first take
// on work the file only claims: libgit2 reads and hashes the whole file, then
// reserves room for every entry the header counts and every subtree a cached-tree
// line counts, and recurses once per level of cached trees. A few hundred bytes
// thus cost gigabytes, a large sparse file minutes, a FIFO hangs. Checked here
// on the file's structure alone (each step bounded by the bytes there are): the
// header, the entries, the extensions up to the checksum, the cached trees. None
// when the file is missing or holds together; libgit2 reports the rest.
std::optional<QString> indexFileDamage(const QString& file);

// Fails with a libgit2-style error when indexFileDamage names something: `repo`'s
// index file must not reach libgit2.
void requireSoundIndexFile(git_repository* repo);

// One entry as it lies in the file: its offset (the stat data comes first), its
// flags and its whole path.
struct IndexFileEntry {
    qsizetype offset = 0;
    quint16 flags = 0;
    bool extended = false;  // carries extended flags (intent to add, skip-worktree)
    const QByteArray& path;
};

// Calls `visit` for every entry of the index file in `data` (versions 2 to 4, in
// the order of the file). False when the bytes are not such an index.
bool forEachIndexEntry(const char* data, qsizetype size, const std::function<void(const IndexFileEntry&)>& visit);

// An index of its own holding only the entry of `path` (stage 0) and the entries
// of the ".gitattributes" files on its way, read from `repo`'s index file. The
// entry keeps its stat data, which a diff against it trusts as one against the
// whole index would, unless it is racily clean: then its stat data is cleared and
// the diff reads the working file (the narrow index has no time of its own that
// libgit2 could judge by). None when the file is missing or not understood, or
// when `path` is conflicted or carries extended flags: the caller then loads the
// whole index.
std::optional<Index> narrowIndex(git_repository* repo, const QByteArray& path);

}  // namespace zorvik::git
