#include "core/git/worktree/stat_refresh.h"

#include "core/git/index/index_file.h"
#include "core/git/index/working_stat.h"

#include <QHash>

#include <algorithm>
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


// The stat data of one entry of an index file: ctime, mtime, dev and ino, then
// (after the mode, kept) uid, gid and size, each 32 bits in network order.

}  // namespace

int readRacilyClean(git_repository* repo, const std::vector<StatCandidate>& candidates, StatusMap& rows) {
    const char* workdir = git_repository_workdir(repo);
    std::vector<StatusMap::Entry> added;  // rows the status did not list
    for (const StatCandidate& c : candidates) {
        if (!c.trustedByStatus || !workdir) continue;
        const QByteArray full = QByteArray(workdir) + c.path;
        const auto st = workingStat(full);
        git_oid id;
        unsigned found = 0;
        if (!st || !workingId(repo, full, c.path.constData(), st->kind == WorkingKind::link, true, id)) {
            // As libgit2's status and git list a file they may not read.
            if (!unreadableFile(full)) return -1;
            found = GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_UNREADABLE;
        } else if (!git_oid_equal(&id, &c.recorded.id)) {
            found = GIT_STATUS_WT_MODIFIED;
        }
        if (found == 0) continue;
        const QString key = QString::fromUtf8(c.path);
        if (rows.contains(key)) {
            rows.setBits(key, rows.bits(key) | found);
        } else {
            added.push_back({key, found});
        }
    }
    if (added.empty()) return 0;
    // libgit2 lists its rows in byte order of their paths, and so do these.
    std::vector<StatusMap::Entry> all = rows.entries();
    all.insert(all.end(), added.begin(), added.end());
    std::stable_sort(all.begin(), all.end(), [](const StatusMap::Entry& a, const StatusMap::Entry& b) {
        return a.key.toUtf8() < b.key.toUtf8();
    });
    StatusMap sorted;
    for (const StatusMap::Entry& e : all) sorted.insert(e.key, e.bits);
    rows = std::move(sorted);
    return 0;
}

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
        } else if ((c.statEqual || c.racyForGit) && c.recorded.file_size != 0 && (bits & GIT_STATUS_WT_MODIFIED)) {
            // Racily clean stat data must not survive into a newer index, or the
            // change would go unseen: git writes such an entry with size 0.
            result.changes.push_back({std::move(c.path), c.recorded, true});
        }
    }
    return result;
}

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

std::optional<std::vector<StatChangePlace>> statChangePlaces(const QByteArray& bytes, const StatRefreshResult& result) {
    constexpr qsizetype kHashSize = 20;
    if (bytes.size() < 12 + kHashSize || !bytes.startsWith("DIRC")) return std::nullopt;
    std::vector<StatChangePlace> places;
    places.reserve(result.changes.size());
    // Entries whose place the caller knows go there, the others are found by path.
    QHash<QByteArray, const StatChange*> wanted;
    for (const StatChange& change : result.changes) {
        if (change.offset < 0) {
            wanted.insert(change.path, &change);
        } else {
            if (change.offset < 12 || change.offset + 62 > bytes.size() - kHashSize) return std::nullopt;
            places.push_back({change.offset, &change});
        }
    }
    if (!wanted.isEmpty()) {
        qsizetype applied = 0;
        const bool read = forEachIndexEntry(bytes.constData(), bytes.size(), [&](const IndexFileEntry& e) {
            if (((e.flags >> 12) & 3) != 0) return;
            const auto found = wanted.constFind(e.path);
            if (found == wanted.cend()) return;
            places.push_back({e.offset, *found});
            ++applied;
        });
        if (!read || applied != wanted.size()) return std::nullopt;
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const StatChangePlace& a, const StatChangePlace& b) { return a.offset < b.offset; });
    return places;
}

bool patchStatChanges(QByteArray& bytes, const StatRefreshResult& result) {
    const auto places = statChangePlaces(bytes, result);
    if (!places) return false;
    char* data = bytes.data();
    for (const StatChangePlace& place : *places) patchStat(data + place.offset, *place.change);
    return true;
}

}  // namespace zorvik::git
