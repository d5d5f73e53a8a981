#include "core/git/index/index_model.h"
#include "core/git/index/checkin_attributes.h"

#include "core/git/git_errors.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/fs_support.h"
#include "core/git/index/index_file.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/working_stat.h"

#include <git2/sys/repository.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>

namespace zorvik::git {

namespace {

constexpr qsizetype kHashSize = kIndexHashSize;
constexpr qsizetype kFixed = kIndexEntryFixed;
constexpr quint16 kAssumeValid = 0x8000;
constexpr quint16 kExtended = 0x4000;
constexpr quint16 kStageMask = 0x3000;
constexpr quint16 kNameMask = 0x0fff;

quint32 be32(const char* p) { return indexBigEndian32(reinterpret_cast<const uchar*>(p)); }

// A reader over the bytes of one extension; every step checks the bounds.
struct Cursor {
    const char* at;
    const char* end;
};

std::unique_ptr<CacheTreeNode> readCacheTree(Cursor& c, int depth) {
    if (depth > 4096) return nullptr;
    const void* nul = std::memchr(c.at, 0, size_t(c.end - c.at));
    if (!nul) return nullptr;
    auto node = std::make_unique<CacheTreeNode>();
    node->name = QByteArray(c.at, static_cast<const char*>(nul) - c.at);
    c.at = static_cast<const char*>(nul) + 1;
    const void* lf = std::memchr(c.at, '\n', size_t(c.end - c.at));
    if (!lf) return nullptr;
    const QByteArray counts(c.at, static_cast<const char*>(lf) - c.at);
    c.at = static_cast<const char*>(lf) + 1;
    const qsizetype space = counts.indexOf(' ');
    if (space < 0) return nullptr;
    bool countOk = false;
    bool subtreesOk = false;
    node->entryCount = counts.left(space).toInt(&countOk);
    const int subtrees = counts.mid(space + 1).toInt(&subtreesOk);
    if (!countOk || !subtreesOk || subtrees < 0 || node->entryCount < -1) return nullptr;
    if (node->entryCount >= 0) {
        if (c.end - c.at < kHashSize) return nullptr;
        std::memcpy(node->id.id, c.at, kHashSize);
        c.at += kHashSize;
    }
    for (int i = 0; i < subtrees; ++i) {
        auto child = readCacheTree(c, depth + 1);
        if (!child) return nullptr;
        node->children.push_back(std::move(child));
    }
    return node;
}

void writeCacheTree(QByteArray& out, const CacheTreeNode& node) {
    out.append(node.name);
    out.append('\0');
    out.append(QByteArray::number(node.entryCount));
    out.append(' ');
    out.append(QByteArray::number(qsizetype(node.children.size())));
    out.append('\n');
    if (node.entryCount >= 0) out.append(reinterpret_cast<const char*>(node.id.id), kHashSize);
    for (const auto& child : node.children) writeCacheTree(out, *child);
}

// git's order of cached subtrees: shorter names first, then by bytes.
bool subtreeBefore(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.constData(), b.constData(), size_t(a.size())) < 0;
}

CacheTreeNode* childNamed(CacheTreeNode& node, const QByteArray& name) {
    for (auto& child : node.children) {
        if (child->name == name) return child.get();
    }
    return nullptr;
}

// git's varint of the index format 4 (each continuation byte counts one more).
void putVarint(QByteArray& out, quint64 value) {
    uchar bytes[16];
    int pos = int(sizeof bytes) - 1;
    bytes[pos] = uchar(value & 127);
    while (value >>= 7) bytes[--pos] = uchar(128 | (--value & 127));
    out.append(reinterpret_cast<const char*>(bytes + pos), qsizetype(sizeof bytes) - pos);
}

bool pathLess(const IndexModelEntry& e, const QByteArray& path) { return e.path < path; }

// The stat data, mode and id of the entry whose fixed part starts at `e`.
void readRecord(const char* e, IndexModelEntry& entry) {
    entry.stat = {be32(e), be32(e + 4), be32(e + 8), be32(e + 12), be32(e + 16),
                  be32(e + 20), be32(e + 28), be32(e + 32), be32(e + 36)};
    entry.mode = be32(e + 24);
    std::memcpy(entry.id.id, e + 40, kHashSize);
}

// A spelling of ".git" that Windows takes for the git folder: with trailing dots
// and spaces, an alternate stream, or by its short name.
bool ntfsDotGitPart(const char* at, const char* end) {
    const qsizetype size = end - at;
    if (size >= 4 && at[0] == '.' && qstrnicmp(at + 1, "git", 3) == 0) {
        at += 4;
    } else if (size >= 5 && qstrnicmp(at, "git~1", 5) == 0) {
        at += 5;
    } else {
        return false;
    }
    while (at < end && (*at == ' ' || *at == '.')) ++at;
    return at == end || *at == ':';
}

// Windows also takes a backslash for a folder's end.
bool ntfsDotGit(const QByteArray& name) {
    const char* end = name.constData() + name.size();
    for (const char* part = name.constData();;) {
        const char* separator = std::find(part, end, '\\');
        if (ntfsDotGitPart(part, separator)) return true;
        if (separator == end) return false;
        part = separator + 1;
    }
}

// macOS ignores these code points in names.
bool hfsIgnored(char32_t c) {
    return (c >= 0x200c && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x206a && c <= 0x206f) ||
           c == 0xfeff;
}

bool hfsDotGit(const QByteArray& name) {
    if (!name.contains('\xe2') && !name.contains('\xef')) return false;  // no ignored code point
    QString kept;
    for (const char32_t c : QString::fromUtf8(name).toUcs4()) {
        if (!hfsIgnored(c)) kept += QString::fromUcs4(&c, 1);
    }
    return kept.compare(QStringLiteral(".git"), Qt::CaseInsensitive) == 0;
}

// What git's fsck rejects in a tree entry name, none when it takes it. Besides "."
// and "..", every spelling of ".git" that Windows or macOS takes for the git
// folder counts, as git checks them on every platform.
std::optional<QString> nameProblem(const QByteArray& name) {
    if (name.isEmpty()) return QStringLiteral("empty name in the path");
    if (name == "." || name == "..") return QStringLiteral("\"%1\" in the path").arg(QString::fromUtf8(name));
    if (ntfsDotGit(name) || hfsDotGit(name)) {
        return QStringLiteral("\"%1\" names the git folder").arg(QString::fromUtf8(name));
    }
    return std::nullopt;
}

// The entry's path and git's words for what is wrong with it.
[[noreturn]] void refuseEntry(const QByteArray& path, const QString& problem) {
    const QString name = QString::fromUtf8(path);
    throw GitOperationException(
        QStringLiteral("Der Index-Eintrag %1 ist beschädigt (%2); auch git lehnt ihn ab. Es wurde nichts committet.")
            .arg(name, problem),
        GitErrorKind::brokenIndexEntry, {name, problem});
}

// git's checks of an entry before its tree is written (and what its fsck rejects
// in a tree): a name git takes, a mode of a file, link or submodule, an id that
// is not null and, but for a submodule's commit, is in the object store.
void checkEntry(git_odb* odb, const IndexModelEntry& entry, const QByteArray& name) {
    if (const auto problem = nameProblem(name)) refuseEntry(entry.path, *problem);
    const quint32 mode = entry.mode;
    if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != GIT_FILEMODE_LINK &&
        mode != GIT_FILEMODE_COMMIT) {
        refuseEntry(entry.path, QStringLiteral("invalid mode %1").arg(mode, 6, 8, QChar(u'0')));
    }
    if (git_oid_is_zero(&entry.id)) refuseEntry(entry.path, QStringLiteral("null object id"));
    if (mode != GIT_FILEMODE_COMMIT && !git_odb_exists(odb, &entry.id)) {
        refuseEntry(entry.path, QStringLiteral("object %1 is missing").arg(oidToString(&entry.id)));
    }
}

// Writes the trees below `node` for the entries [from, to) of `entries` that lie in
// the folder `prefix` (empty or ending with "/"), as git's cache-tree update does:
// a subtree with a known id is taken as it is.
class TreeWriter {
public:
    TreeWriter(const std::vector<IndexModelEntry>& entries, git_odb* odb) : _entries(entries), _odb(odb) {}

    // Answers the position after the folder's last entry.
    size_t update(CacheTreeNode& node, size_t from, const QByteArray& prefix) {
        size_t end = from;
        while (end < _entries.size() && _entries[end].path.startsWith(prefix)) ++end;
        if (cachedTreeHolds(node, end - from)) return end;

        std::vector<std::unique_ptr<CacheTreeNode>> children;
        QByteArray tree;
        size_t at = from;
        while (at < end) {
            const IndexModelEntry& e = _entries[at];
            const QByteArray rest = e.path.mid(prefix.size());
            const qsizetype slash = rest.indexOf('/');
            if (slash < 0) {
                checkEntry(_odb, e, rest);
                appendTreeEntry(tree, e.mode, rest, e.id);
                ++at;
                continue;
            }
            const QByteArray name = rest.left(slash);
            checkFolder(from, at, prefix, name, e.path);
            std::unique_ptr<CacheTreeNode> child;
            for (auto& old : node.children) {
                if (old && old->name == name) child = std::move(old);
            }
            if (!child) {
                child = std::make_unique<CacheTreeNode>();
                child->name = name;
            }
            at = update(*child, at, prefix + name + '/');
            appendTreeEntry(tree, GIT_FILEMODE_TREE, name, child->id);
            children.push_back(std::move(child));
        }
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return subtreeBefore(a->name, b->name); });
        node.children = std::move(children);
        node.entryCount = int(end - from);
        check(git_odb_write(&node.id, _odb, tree.constData(), size_t(tree.size()), GIT_OBJECT_TREE));
        return end;
    }

private:
    // A cached subtree stands for its folder only when it counts the folder's
    // entries and its id names a tree in the store.
    bool cachedTreeHolds(const CacheTreeNode& node, size_t entries) const {
        if (node.entryCount < 0 || size_t(node.entryCount) != entries) return false;
        size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (git_odb_read_header(&size, &type, _odb, &node.id) < 0) {
            git_error_clear();
            return false;
        }
        return type == GIT_OBJECT_TREE;
    }

    // A folder's name is one git takes, and no file of the same name lies among
    // the folder's earlier entries (git: "You have both lnk and lnk/x").
    void checkFolder(size_t from, size_t at, const QByteArray& prefix, const QByteArray& name,
                     const QByteArray& path) const {
        if (const auto problem = nameProblem(name)) refuseEntry(path, *problem);
        const QByteArray file = prefix + name;
        const auto begin = _entries.begin() + std::ptrdiff_t(from);
        const auto end = _entries.begin() + std::ptrdiff_t(at);
        const auto it = std::lower_bound(begin, end, file, pathLess);
        if (it != end && it->path == file) {
            refuseEntry(path, QStringLiteral("both %1 and %2 are in the index")
                                  .arg(QString::fromUtf8(file), QString::fromUtf8(path)));
        }
    }

    static void appendTreeEntry(QByteArray& tree, quint32 mode, const QByteArray& name, const git_oid& id) {
        tree.append(QByteArray::number(mode, 8));
        tree.append(' ');
        tree.append(name);
        tree.append('\0');
        tree.append(reinterpret_cast<const char*>(id.id), kHashSize);
    }

    const std::vector<IndexModelEntry>& _entries;
    git_odb* _odb;
};

}  // namespace

std::optional<IndexModel> IndexModel::load(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const qsizetype size = f.size();
    if (size < 12 + kHashSize) return std::nullopt;
    const char* data = reinterpret_cast<const char*>(f.map(0, size));
    if (!data) return std::nullopt;

    IndexModel model;
    model._timestamp = QFileInfo(f).lastModified().toSecsSinceEpoch();
    model._entries.reserve(
        size_t(std::min<qsizetype>(indexBigEndian32(reinterpret_cast<const uchar*>(data) + 8), size / kFixed)));
    const bool prefixed = indexBigEndian32(reinterpret_cast<const uchar*>(data) + 4) == 4;
    QByteArray previous;
    const auto walk = walkIndexEntries(data, size, [&](const RawIndexEntry& raw) {
        if (raw.flags & (kAssumeValid | kExtended | kStageMask)) return false;
        IndexModelEntry entry;
        // The kept start of the previous path and this entry's own end, in one allocation.
        const qsizetype keep = prefixed ? previous.size() - raw.strip : 0;
        entry.path = QByteArray(keep + raw.nameLength, Qt::Uninitialized);
        std::memcpy(entry.path.data(), previous.constData(), size_t(keep));
        std::memcpy(entry.path.data() + keep, raw.name, size_t(raw.nameLength));
        if (entry.path.isEmpty() || (!model._entries.empty() && !(model._entries.back().path < entry.path))) {
            return false;  // out of order or twice: libgit2 reports it
        }
        readRecord(reinterpret_cast<const char*>(raw.raw), entry);
        previous = entry.path;
        model._entries.push_back(std::move(entry));
        return true;
    });
    if (!walk) return std::nullopt;
    model._version = walk->version;
    qsizetype at = walk->extensions;
    const qsizetype end = walk->end;

    while (at < end) {
        if (end - at < 8) return std::nullopt;
        const QByteArray signature(data + at, 4);
        const qsizetype length = be32(data + at + 4);
        const qsizetype body = at + 8;
        if (length > end - body) return std::nullopt;
        if (signature == "TREE") {
            Cursor c{data + body, data + body + length};
            model._tree = length > 0 ? readCacheTree(c, 0) : nullptr;
            if (length > 0 && (!model._tree || c.at != c.end)) return std::nullopt;
        } else if (signature[0] < 'A' || signature[0] > 'Z' || signature == "REUC" || signature == "FSMN") {
            // Required by the format ("link", "sdir"), or kept by git with content
            // this code does not maintain.
            return std::nullopt;
        }
        // Any other optional extension is one git ignores and does not write back,
        // or a cache git rebuilds when it is missing: the untracked cache (which a
        // staged file would leave stale) and the entry offsets (which change with
        // every entry).
        at = body + length;
    }
    return model;
}

namespace {

std::vector<IndexModelEntry>::iterator findIn(std::vector<IndexModelEntry>& entries, const QByteArray& path) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), path, pathLess);
    return it != entries.end() && it->path == path ? it : entries.end();
}

bool anyBelow(const std::vector<IndexModelEntry>& entries, const QByteArray& prefix) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), prefix, pathLess);
    return it != entries.end() && it->path.startsWith(prefix);
}

}  // namespace

const IndexModelEntry* IndexModel::find(const QByteArray& path) const {
    for (auto* list : {&_entries, &_added}) {
        const auto it = findIn(*list, path);
        if (it != list->end()) return &*it;
    }
    return nullptr;
}

bool IndexModel::hasEntriesBelow(const QByteArray& path) const {
    const QByteArray prefix = path + '/';
    return anyBelow(_entries, prefix) || anyBelow(_added, prefix);
}

void IndexModel::put(IndexModelEntry entry) {
    invalidate(entry.path);
    for (auto* list : {&_entries, &_added}) {
        const auto it = findIn(*list, entry.path);
        if (it != list->end()) {
            *it = std::move(entry);
            return;
        }
    }
    const auto at = std::lower_bound(_added.begin(), _added.end(), entry.path, pathLess);
    _added.insert(at, std::move(entry));
}

bool IndexModel::remove(const QByteArray& path) {
    for (auto* list : {&_entries, &_added}) {
        const auto it = findIn(*list, path);
        if (it == list->end()) continue;
        invalidate(path);
        list->erase(it);
        return true;
    }
    return false;
}

void IndexModel::settle() const {
    if (_added.empty()) return;
    std::vector<IndexModelEntry> merged;
    merged.reserve(_entries.size() + _added.size());
    std::merge(std::make_move_iterator(_entries.begin()), std::make_move_iterator(_entries.end()),
               std::make_move_iterator(_added.begin()), std::make_move_iterator(_added.end()),
               std::back_inserter(merged), [](const IndexModelEntry& a, const IndexModelEntry& b) {
                   return a.path < b.path;
               });
    _entries = std::move(merged);
    _added.clear();
}

// As git's cache_tree_invalidate_path: every folder on the way loses its id, and a
// cached folder of the path's own name (a folder replaced by a file) goes.
void IndexModel::invalidate(const QByteArray& path) {
    CacheTreeNode* node = _tree.get();
    qsizetype start = 0;
    while (node) {
        node->entryCount = -1;
        const qsizetype slash = path.indexOf('/', start);
        if (slash < 0) {
            const QByteArray leaf = path.mid(start);
            auto& children = node->children;
            const auto it = std::find_if(children.begin(), children.end(),
                                         [&](const auto& child) { return child->name == leaf; });
            if (it != children.end()) children.erase(it);
            return;
        }
        node = childNamed(*node, path.mid(start, slash - start));
        start = slash + 1;
    }
}

git_oid IndexModel::writeTree(git_odb* odb) {
    if (!_tree) _tree = std::make_unique<CacheTreeNode>();
    settle();
    TreeWriter(_entries, odb).update(*_tree, 0, QByteArray());
    return _tree->id;
}

void IndexModel::smudgeRacilyClean(const std::function<bool(const IndexModelEntry&)>& changedBehindStat) {
    if (_timestamp == 0) return;
    settle();
    for (IndexModelEntry& e : _entries) {
        if (e.settled || !racilyClean(e, _timestamp)) continue;
        if (changedBehindStat(e)) e.stat.size = 0;
    }
}

QByteArray IndexModel::serialize() const {
    settle();
    // Without extended flags (which load refuses) git writes version 3 as 2.
    const quint32 version = _version == 3 ? 2 : _version;
    QByteArray tree;
    if (_tree) writeCacheTree(tree, *_tree);
    // Written through a pointer into a buffer of the largest size: appending a
    // million small pieces to a QByteArray costs more than the hashing.
    qsizetype most = 12 + (_tree ? 8 + tree.size() : 0) + kHashSize;
    for (const IndexModelEntry& e : _entries) most += kFixed + 16 + e.path.size() + 8;
    QByteArray out(most, Qt::Uninitialized);
    char* p = out.data();
    const auto put = [&p](quint32 v) {
        p[0] = char(v >> 24);
        p[1] = char(v >> 16);
        p[2] = char(v >> 8);
        p[3] = char(v);
        p += 4;
    };
    std::memcpy(p, "DIRC", 4);
    p += 4;
    put(version);
    put(quint32(_entries.size()));
    const QByteArray* previous = nullptr;
    for (const IndexModelEntry& e : _entries) {
        const IndexStat& st = e.stat;
        for (quint32 v : {st.ctimeSeconds, st.ctimeNanoseconds, st.mtimeSeconds, st.mtimeNanoseconds, st.dev, st.ino,
                          e.mode, st.uid, st.gid, st.size}) {
            put(v);
        }
        std::memcpy(p, e.id.id, kHashSize);
        p += kHashSize;
        const quint16 flags = quint16(std::min<qsizetype>(e.path.size(), kNameMask));
        *p++ = char(flags >> 8);
        *p++ = char(flags & 0xff);
        if (version == 4) {
            qsizetype common = 0;
            if (previous) {
                const qsizetype shorter = std::min(previous->size(), e.path.size());
                const char* a = previous->constData();
                const char* b = e.path.constData();
                while (common < shorter && a[common] == b[common]) ++common;
            }
            QByteArray varint;
            putVarint(varint, quint64((previous ? previous->size() : 0) - common));
            std::memcpy(p, varint.constData(), size_t(varint.size()));
            p += varint.size();
            std::memcpy(p, e.path.constData() + common, size_t(e.path.size() - common));
            p += e.path.size() - common;
            *p++ = '\0';
            previous = &e.path;
        } else {
            // NUL-padded to a multiple of eight bytes, at least one NUL.
            const qsizetype padded = ((kFixed + e.path.size() + 8) & ~qsizetype(7)) - kFixed;
            std::memcpy(p, e.path.constData(), size_t(e.path.size()));
            std::memset(p + e.path.size(), 0, size_t(padded - e.path.size()));
            p += padded;
        }
    }
    if (_tree) {
        std::memcpy(p, "TREE", 4);
        p += 4;
        put(quint32(tree.size()));
        std::memcpy(p, tree.constData(), size_t(tree.size()));
        p += tree.size();
    }
    p += kHashSize;
    out.truncate(p - out.constData());
    if (!sealIndex(out, _skipHash)) {
        throw LibGit2Exception(GIT_ERROR, GIT_ERROR_SHA, QStringLiteral("SHA-1 is not available"));
    }
    return out;
}

}  // namespace zorvik::git

namespace zorvik::git {

namespace {

QString indexFileOf(git_repository* repo) {
    git_buf buf = GIT_BUF_INIT;
    check(git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_INDEX));
    const QString file = QString::fromUtf8(buf.ptr);
    git_buf_dispose(&buf);
    return file;
}

bool configTrue(git_config* config, const char* key, bool fallback) {
    int value = fallback ? 1 : 0;
    if (git_config_get_bool(&value, config, key) < 0) git_error_clear();
    return value != 0;
}

bool configSet(git_config* config, const char* key) {
    git_buf buf = GIT_BUF_INIT;
    const bool set = git_config_get_string_buf(&buf, config, key) == 0;
    git_error_clear();
    int value = 0;
    // Any value but an explicit false turns the feature on in git.
    const bool on = set && !(git_config_parse_bool(&value, buf.ptr) == 0 && value == 0);
    git_error_clear();
    git_buf_dispose(&buf);
    return on;
}

// The empty blob's id, which a racily smudged entry of size 0 may rightly hold.
bool isEmptyBlob(const git_oid& id) {
    static const git_oid empty = [] {
        git_oid oid;
        git_oid_fromstr(&oid, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
        return oid;
    }();
    return git_oid_equal(&id, &empty);
}

// Whether a racily clean entry's working file has the entry's stat data and other
// content (git's ce_smudge_racily_clean_entry): the entry is then smudged. The
// settings that the comparison takes are read once, for all entries of a write.
class RacyCheck {
public:
    explicit RacyCheck(git_repository* repo) : _repo(repo), _workdir(QString::fromUtf8(git_repository_workdir(repo))) {
        git_config* raw = nullptr;
        check(git_repository_config_snapshot(&raw, repo));
        const Config config(raw);
        _fileMode = configTrue(config.get(), "core.filemode", true);
        _rules = statRulesOf(config.get());
    }

    bool changedBehindStat(const IndexModelEntry& e) const {
        const QString file = _workdir + QString::fromUtf8(e.path);
        const auto now = workingStat(QFile::encodeName(file));
        if (!now) return true;  // no stat data to compare here: smudged, which is always safe
        const bool link = (e.mode & 0170000) == GIT_FILEMODE_LINK;
        if (now->kind != (link ? WorkingKind::link : WorkingKind::file)) return false;
        // Without trusted execute bits only the content and the stat data count.
        const quint32 mode = link || !_fileMode ? e.mode
                             : now->executable ? quint32(GIT_FILEMODE_BLOB_EXECUTABLE)
                                               : quint32(GIT_FILEMODE_BLOB);
        if (!unchangedByStat(e, mode, now->stat, _rules)) return false;  // changed, or smudged already
        git_oid id;
        if (link) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(toFsPath(file), ec).string();
            if (ec || git_odb_hash(&id, target.data(), target.size(), GIT_OBJECT_BLOB) < 0) {
                git_error_clear();
                return true;  // unreadable now: never trust the stat data
            }
        } else if (git_repository_hashfile(&id, _repo, file.toUtf8().constData(), GIT_OBJECT_BLOB, nullptr) < 0) {
            git_error_clear();
            return true;
        }
        return !git_oid_equal(&id, &e.id);
    }

private:
    git_repository* _repo;
    QString _workdir;
    bool _fileMode = true;
    StatRules _rules;
};

}  // namespace

StatRules statRulesOf(git_config* config) {
    StatRules rules;
    rules.trustCtime = configTrue(config, "core.trustctime", true);
    git_buf value = GIT_BUF_INIT;
    if (git_config_get_string_buf(&value, config, "core.checkstat") == 0) {
        // git knows "default" and "minimal" in any case, and keeps its rules for anything else.
        if (qstricmp(value.ptr, "minimal") == 0) rules.checkStat = false;
    }
    git_error_clear();
    git_buf_dispose(&value);
    return rules;
}

bool sameStatForGit(const IndexStat& recorded, const IndexStat& now, const StatRules& rules) {
    if (recorded.mtimeSeconds != now.mtimeSeconds || recorded.size != now.size) return false;
    if (!rules.checkStat) return true;
    return (!rules.trustCtime || recorded.ctimeSeconds == now.ctimeSeconds) && recorded.ino == now.ino &&
           recorded.uid == now.uid && recorded.gid == now.gid;
}

bool unchangedByStat(const IndexModelEntry& entry, quint32 mode, const IndexStat& now, const StatRules& rules) {
    return entry.mode == mode && sameStatForGit(entry.stat, now, rules) &&
           (entry.stat.size != 0 || isEmptyBlob(entry.id));
}

bool racilyClean(const IndexModelEntry& entry, qint64 indexSeconds) {
    // git compares these times to the second (read-cache.c without USE_NSEC): to
    // the nanosecond fewer entries would count, and a change in the index's
    // second but before its instant would stay hidden from git.
    return indexSeconds != 0 && entry.mode != GIT_FILEMODE_COMMIT && qint64(entry.stat.mtimeSeconds) >= indexSeconds;
}

std::vector<IndexModelEntry> racilyCleanEntries(const QByteArray& bytes, qint64 indexSeconds) {
    std::vector<IndexModelEntry> racy;
    if (indexSeconds == 0) return racy;
    // Most entries are older than the index: their time and mode are read where
    // they lie, and only a racy one's path is put together (a version 4 index
    // keeps the previous path for the next).
    const char* data = bytes.constData();
    const bool prefixed = bytes.size() >= 8 && be32(data + 4) == 4;
    QByteArray path;
    walkIndexEntries(data, bytes.size(), [&](const RawIndexEntry& e) {
        if (prefixed) {
            path.chop(e.strip);
            path.append(e.name, e.nameLength);
        }
        const char* record = reinterpret_cast<const char*>(e.raw);
        // A conflict's stages are never smudged.
        if (e.flags & kStageMask || qint64(be32(record + 8)) < indexSeconds) return true;
        IndexModelEntry entry;
        readRecord(record, entry);
        if (!racilyClean(entry, indexSeconds)) return true;
        entry.path = prefixed ? path : QByteArray(e.name, e.nameLength);
        racy.push_back(std::move(entry));
        return true;
    });
    return racy;
}

bool smudgeCarriedOver(git_repository* repo, QByteArray& bytes, const std::vector<IndexModelEntry>& racy) {
    if (racy.empty()) return false;
    QHash<QByteArray, const IndexModelEntry*> byPath;
    for (const IndexModelEntry& e : racy) byPath.insert(e.path, &e);
    std::vector<std::pair<qsizetype, const IndexModelEntry*>> carried;
    forEachIndexEntry(bytes.constData(), bytes.size(), [&](const IndexFileEntry& e) {
        if (e.flags & kStageMask) return;
        const IndexModelEntry* before = byPath.value(e.path);
        if (!before) return;
        // An entry the writer changed holds what it just took from the file (as
        // git's "up to date" entries), or no stat data at all.
        IndexModelEntry now;
        readRecord(bytes.constData() + e.offset, now);
        if (now.stat == before->stat && now.mode == before->mode && git_oid_equal(&now.id, &before->id)) {
            carried.emplace_back(e.offset, before);
        }
    });
    if (carried.empty()) return false;
    const RacyCheck check(repo);
    char* data = bytes.data();
    bool smudged = false;
    for (const auto& [offset, entry] : carried) {
        if (!check.changedBehindStat(*entry)) continue;
        std::memset(data + offset + 36, 0, 4);  // the size
        smudged = true;
    }
    return smudged;
}

std::optional<IndexModel> loadRepositoryIndex(git_repository* repo) {
    if (git_repository_is_bare(repo)) return std::nullopt;
    git_config* raw = nullptr;
    check(git_repository_config_snapshot(&raw, repo));
    const Config config(raw);
    // An untracked cache (core.untrackedCache, feature.manyFiles) is dropped on
    // writing, which git answers by making it again.
    if (configTrue(config.get(), "core.ignorecase", false) || !configTrue(config.get(), "core.symlinks", true) ||
        configTrue(config.get(), "core.splitindex", false) || configSet(config.get(), "core.fsmonitor") ||
        configTrue(config.get(), "index.sparse", false) || configSet(config.get(), "core.sharedrepository")) {
        return std::nullopt;
    }
    auto model = IndexModel::load(indexFileOf(repo));
    if (model) model->setSkipHash(skipHashConfigured(repo));
    return model;
}

void addToAttributeIndex(git_index* index, const IndexModelEntry& e) {
    git_index_entry entry{};
    entry.mode = e.mode;
    entry.id = e.id;
    entry.path = e.path.constData();
    check(git_index_add(index, &entry));
}

git_index* useAttributeIndex(git_repository* repo, const IndexModel& model) {
    git_index* raw = nullptr;
    check(git_index_new(&raw));
    const Index index(raw);
    const QString workdir = fromUtf8(git_repository_workdir(repo));
    for (const IndexModelEntry& e : model.entries()) {
        if (!isAttributesPath(e.path) || workingAttributesHideIndexed(workdir, e.path)) continue;
        addToAttributeIndex(index.get(), e);
    }
    check(git_repository_set_index(repo, index.get()));
    return index.get();  // the repository holds it
}

bool withoutAttributeSources(git_repository* repo, const IndexModel& model) {
    for (const IndexModelEntry& e : model.entries()) {
        if (e.path == ".gitattributes" || e.path.endsWith("/.gitattributes")) return false;
    }
    return withoutAttributesBeyondTheTree(repo);
}

bool withoutAttributesBeyondTheTree(git_repository* repo) {
    git_config* raw = nullptr;
    check(git_repository_config_snapshot(&raw, repo));
    const Config config(raw);
    git_buf value = GIT_BUF_INIT;
    for (const char* key : {"core.attributesfile", "core.autocrlf"}) {
        const bool set = git_config_get_string_buf(&value, config.get(), key) == 0;
        git_error_clear();
        int on = 1;
        const bool off = set && git_config_parse_bool(&on, value.ptr) == 0 && on == 0;
        git_error_clear();
        git_buf_dispose(&value);
        if (set && !off) return false;
    }
    QStringList files = {QString::fromUtf8(git_repository_commondir(repo)) + QStringLiteral("info/attributes")};
    // The folders libgit2 looks in for the system's and the user's attributes.
    for (const auto& [level, name] : {std::pair{GIT_CONFIG_LEVEL_SYSTEM, "/gitattributes"},
                                      std::pair{GIT_CONFIG_LEVEL_XDG, "/attributes"}}) {
        git_buf paths = GIT_BUF_INIT;
        if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &paths) < 0) {
            git_error_clear();
            return false;
        }
        const QString list = QString::fromUtf8(paths.ptr);
        git_buf_dispose(&paths);
        for (const QString& folder : list.split(QChar(GIT_PATH_LIST_SEPARATOR), Qt::SkipEmptyParts)) {
            files.append(folder + QLatin1String(name));
        }
    }
    for (const QString& file : files) {
        const auto kind = workingStat(QFile::encodeName(file));
        if (!kind || kind->kind != WorkingKind::missing) return false;
    }
    return true;
}

void writeRepositoryIndex(git_repository* repo, IndexModel& model, IndexLock& lock) {
    const RacyCheck racy(repo);
    git_index* attributes = nullptr;
    model.smudgeRacilyClean([&](const IndexModelEntry& e) {
        if (!attributes) attributes = useAttributeIndex(repo, model);  // the filters must not load the whole index
        if ((e.mode & 0170000) != GIT_FILEMODE_LINK) addToAttributeIndex(attributes, e);
        return racy.changedBehindStat(e);
    });
    lock.commit(model.serialize());
}

}  // namespace zorvik::git
