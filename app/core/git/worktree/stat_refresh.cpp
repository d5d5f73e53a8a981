#include "core/git/worktree/stat_refresh.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <openssl/evp.h>

#include <cstring>

namespace zorvik::git {

namespace {

constexpr unsigned kWorkingTreeBits = GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                      GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED | GIT_STATUS_WT_UNREADABLE |
                                      GIT_STATUS_CONFLICTED;

void putBigEndian32(char* at, uint32_t value) {
    at[0] = char(value >> 24);
    at[1] = char(value >> 16);
    at[2] = char(value >> 8);
    at[3] = char(value);
}

uint32_t bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// The stat data of one entry of an index file: ctime, mtime, dev and ino, then
// (after the mode, kept) uid, gid and size, each 32 bits in network order.
void patchStat(char* entry, const StatChange& change) {
    const git_index_entry& s = change.stat;
    putBigEndian32(entry + 0, uint32_t(s.ctime.seconds));
    putBigEndian32(entry + 4, s.ctime.nanoseconds);
    putBigEndian32(entry + 8, uint32_t(s.mtime.seconds));
    putBigEndian32(entry + 12, s.mtime.nanoseconds);
    putBigEndian32(entry + 16, s.dev);
    putBigEndian32(entry + 20, s.ino);
    putBigEndian32(entry + 28, s.uid);
    putBigEndian32(entry + 32, s.gid);
    putBigEndian32(entry + 36, change.smudge ? 0 : s.file_size);
}

}  // namespace

StatRefreshResult settleCandidates(std::vector<StatCandidate> candidates, const StatusMap& rows) {
    StatRefreshResult result;
    for (StatCandidate& c : candidates) {
        const unsigned bits = rows.bits(QString::fromUtf8(c.path)) & kWorkingTreeBits;
        if (bits == 0) {
            // The status read the file and found the entry's content.
            if (c.statEqual) {
                result.rewrite = true;  // racily clean and confirmed: a newer index ages it
            } else {
                result.changes.push_back({std::move(c.path), c.now, false});
            }
        } else if (c.statEqual && c.recorded.file_size != 0 && (bits & GIT_STATUS_WT_MODIFIED)) {
            // Racily clean stat data must not survive into a newer index, or the
            // change would go unseen: git writes such an entry with size 0.
            result.changes.push_back({std::move(c.path), c.recorded, true});
        }
    }
    return result;
}

bool writeStatChanges(const QString& from, const QString& to, const StatRefreshResult& result) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = in.readAll();
    in.close();
    constexpr qsizetype kHashSize = 20;
    constexpr qsizetype kFixed = 62;  // stat data, mode, object id, flags
    if (bytes.size() < 12 + kHashSize || !bytes.startsWith("DIRC")) return false;
    char* data = bytes.data();
    const uint32_t version = bigEndian32(data + 4);
    const uint32_t count = bigEndian32(data + 8);
    if (version < 2 || version > 4) return false;
    QHash<QByteArray, const StatChange*> wanted;
    for (const StatChange& change : result.changes) wanted.insert(change.path, &change);

    const qsizetype end = bytes.size() - kHashSize;
    qsizetype at = 12;
    QByteArray path;
    qsizetype applied = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kFixed > end) return false;
        const uint16_t flags = uint16_t((uchar(data[at + 60]) << 8) | uchar(data[at + 61]));
        qsizetype name = at + kFixed + ((version >= 3 && (flags & 0x4000)) ? 2 : 0);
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
            path.clear();
        }
        const void* nul = name < end ? std::memchr(data + name, 0, size_t(end - name)) : nullptr;
        if (!nul) return false;
        const qsizetype nameEnd = static_cast<const char*>(nul) - data;
        path.append(data + name, nameEnd - name);
        if (((flags >> 12) & 3) == 0) {
            const auto found = wanted.constFind(path);
            if (found != wanted.cend()) {
                patchStat(data + at, **found);
                ++applied;
            }
        }
        // Versions 2 and 3 pad each entry with NULs to a multiple of eight bytes.
        at = version == 4 ? nameEnd + 1 : at + ((nameEnd - at + 8) & ~qsizetype(7));
    }
    if (applied != qsizetype(result.changes.size())) return false;

    unsigned int length = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (EVP_Digest(data, size_t(end), digest, &length, EVP_sha1(), nullptr) != 1 || length != kHashSize) return false;
    std::memcpy(data + end, digest, kHashSize);
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return false;
    return out.commit();
}

}  // namespace zorvik::git
