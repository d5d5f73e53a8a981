#include "core/git/index/index_file.h"
#include "core/git/index/checkin_attributes.h"

#include "core/git/index/working_stat.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace zorvik::git {

namespace {

quint32 bigEndian32(const char* p) { return indexBigEndian32(reinterpret_cast<const uchar*>(p)); }

constexpr int kDeepestCachedTree = 4096;  // as the engine's own reader

// A number of a cached-tree line, as git's strtol reads it: an optional "-", digits.
std::optional<qint64> treeNumber(const char*& at, const char* end, char stop) {
    const char* start = at;
    if (at < end && *at == '-') ++at;
    qint64 value = 0;
    const char* digits = at;
    while (at < end && *at >= '0' && *at <= '9') {
        value = value * 10 + (*at - '0');
        if (value > (qint64(1) << 31)) return std::nullopt;
        ++at;
    }
    if (at == digits || at >= end || *at != stop) return std::nullopt;
    ++at;
    return *start == '-' ? -value : value;
}

// The cached trees of a TREE extension, walked without recursion: each subtree a
// line counts must have room in the bytes that follow.
std::optional<QString> cachedTreeDamage(const char* at, const char* end) {
    std::vector<qint64> pending{1};  // subtrees still to read, per level
    while (!pending.empty()) {
        if (pending.back() == 0) {
            pending.pop_back();
            continue;
        }
        --pending.back();
        const void* nul = std::memchr(at, 0, size_t(end - at));
        if (!nul) return QStringLiteral("cached tree without its name");
        at = static_cast<const char*>(nul) + 1;
        const auto entries = treeNumber(at, end, ' ');
        const auto subtrees = treeNumber(at, end, '\n');
        if (!entries || !subtrees || *entries < -1 || *subtrees < 0) {
            return QStringLiteral("cached tree with a broken count");
        }
        if (*entries >= 0) {
            if (end - at < kIndexHashSize) return QStringLiteral("cached tree without its id");
            at += kIndexHashSize;
        }
        // Each subtree takes at least its name's end and "0 0\n".
        if (*subtrees > (end - at) / 5) {
            return QStringLiteral("a cached tree claims %1 subtrees in %2 bytes").arg(*subtrees).arg(end - at);
        }
        if (*subtrees > 0) {
            if (pending.size() > size_t(kDeepestCachedTree)) return QStringLiteral("cached trees nested too deep");
            pending.push_back(*subtrees);
        }
    }
    if (at != end) return QStringLiteral("bytes after the cached trees");
    return std::nullopt;
}

std::optional<QString> structureDamage(const char* data, qsizetype size) {
    if (std::memcmp(data, "DIRC", 4) != 0) return QStringLiteral("no index file signature");
    const quint32 version = bigEndian32(data + 4);
    if (version < 2 || version > 4) return QStringLiteral("unknown index version %1").arg(version);
    const quint32 count = bigEndian32(data + 8);
    if (qsizetype(count) > (size - 12 - kIndexHashSize) / kIndexEntryFixed) {
        return QStringLiteral("the header claims %1 entries in a file of %2 bytes").arg(count).arg(size);
    }
    const auto walk = walkIndexEntries(data, size, [](const RawIndexEntry&) { return true; });
    if (!walk) return QStringLiteral("damaged entries");
    qsizetype at = walk->extensions;
    while (at < walk->end) {
        if (walk->end - at < 8) return QStringLiteral("damaged extension header");
        const char* signature = data + at;
        const qsizetype length = bigEndian32(data + at + 4);
        const qsizetype body = at + 8;
        if (length > walk->end - body) return QStringLiteral("an extension longer than the file");
        for (int i = 0; i < 4; ++i) {
            if (signature[i] < 0x20 || signature[i] > 0x7e) return QStringLiteral("damaged extension signature");
        }
        if (std::memcmp(signature, "TREE", 4) == 0) {
            if (auto damage = cachedTreeDamage(data + body, data + body + length)) return damage;
        }
        at = body + length;
    }
    return std::nullopt;
}

struct Checked {
    qint64 size = -1;
    QDateTime modified;
    QDateTime changed;
    std::optional<QString> damage;
};

}  // namespace

std::optional<QString> indexFileDamage(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) return std::nullopt;
    // Opening a FIFO would block.
    if (!info.isFile()) return QStringLiteral("%1 is not a regular file").arg(file);
    // Size and times of the file opened: a writer may rename a new index into
    // place meanwhile.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;  // libgit2 says why
    const qint64 size = f.size();
    const QDateTime modified = f.fileTime(QFileDevice::FileModificationTime);
    const QDateTime changed = f.fileTime(QFileDevice::FileMetadataChangeTime);
    // Checked once per version of the file: the repository is opened for every operation.
    static std::mutex mutex;
    static QHash<QString, Checked> checked;
    {
        const std::lock_guard lock(mutex);
        const auto it = checked.constFind(file);
        if (it != checked.constEnd() && it->size == size && it->modified == modified && it->changed == changed) {
            return it->damage;
        }
    }
    std::optional<QString> damage;
    if (size >= 12 + kIndexHashSize) {
        const uchar* data = f.map(0, size);
        if (!data) return std::nullopt;
        damage = structureDamage(reinterpret_cast<const char*>(data), size);
    }
    const std::lock_guard lock(mutex);
    if (checked.size() > 64) checked.clear();
    checked.insert(file, Checked{size, modified, changed, damage});
    return damage;
}

void requireSoundIndexFile(git_repository* repo) {
    if (git_repository_is_bare(repo)) return;
    git_buf buf = GIT_BUF_INIT;
    if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX) < 0) {
        git_error_clear();
        return;
    }
    const QString file = QString::fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    if (const auto damage = indexFileDamage(file)) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_INDEX, QStringLiteral("index file damaged: %1").arg(*damage));
    }
}

bool forEachIndexEntry(const char* data, qsizetype size, const std::function<void(const IndexFileEntry&)>& visit) {
    const bool prefixed = size >= 8 && indexBigEndian32(reinterpret_cast<const uchar*>(data) + 4) == 4;
    QByteArray path;
    return walkIndexEntries(data, size, [&](const RawIndexEntry& e) {
        if (prefixed) {
            path.chop(e.strip);
        } else {
            path.resize(0);  // keeps the buffer: one allocation for all entries
        }
        path.append(e.name, e.nameLength);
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
    // The index's own time, taken before the file is opened: where another index
    // replaces it meanwhile, an older time only makes more entries racily clean.
    const auto indexStat = workingStat(QFile::encodeName(file.fileName()));
    if (!file.open(QIODevice::ReadOnly) || file.size() < 12 + kIndexHashSize) return std::nullopt;
    const qsizetype size = file.size();
    const char* data = reinterpret_cast<const char*>(file.map(0, size));
    if (!data) return std::nullopt;

    // The checksum is not verified, as git does not verify it when it reads the
    // index: hashing the whole file cost more than the rest of a one-file diff.
    // A file that does not parse goes to libgit2, which reports what is wrong.

    const QString workdir = QString::fromUtf8(git_repository_workdir(repo));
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
        // The working file's diff reads the attributes as git add does.
        if (!wanted && workingAttributesHideIndexed(workdir, e.path)) return;
        if (((e.flags >> 12) & 3) != 0 || (wanted && e.extended)) {
            if (wanted) refused = true;
            return;
        }
        // Stat data equal to the file's proves its content unchanged, as the whole
        // index's diff and the status take it, unless the entry is racily clean:
        // its file changed in the second the index was written or later. git
        // compares times to the second there, libgit2 to the nanosecond; the second
        // takes in both. Without the index's time nothing is trusted.
        const qint32 recordedSecond = qint32(bigEndian32(data + e.offset + 8));
        const bool racy = !indexStat || indexStat->kind != WorkingKind::file ||
                          qint32(indexStat->stat.mtimeSeconds) <= recordedSecond;
        found.push_back({e.path, e.offset, wanted && racy});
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
