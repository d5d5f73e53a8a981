#include "core/git/worktree/index_status.h"
#include "core/git/index/checkin_attributes.h"

#ifndef _WIN32

#include "core/git/libgit2_support.h"
#include "core/git/index/index_file.h"
#include "core/git/index/index_refresh.h"
#include "core/git/worktree/nesting_limit.h"
#include "core/git/index/working_stat.h"

#include <git2/sys/repository.h>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zorvik::git {

namespace {

constexpr qsizetype kHashSize = kIndexHashSize;
constexpr qsizetype kFixed = kIndexEntryFixed;
constexpr size_t kEntriesPerThread = 4096;
constexpr unsigned kMostThreads = 4;

quint32 be32(const uchar* p) { return indexBigEndian32(p); }

// ---- the index file

struct Entry {
    const uchar* raw;  // the entry in the file: stat data, mode, id, flags
    size_t path;       // offset of its NUL-terminated path in Parsed::paths()
};

struct Parsed {
    std::vector<Entry> entries;  // in the file's order, which is byte order of paths
    std::vector<char> arena;     // the paths of a version 4 index, which shares prefixes
    const char* base = nullptr;  // where Entry::path counts from
    QByteArray rootTree;         // the cached tree of the root when valid; else empty

    const char* path(const Entry& e) const { return base + e.path; }
};

// The root's line "<entries> <subtrees>" counts `entries`.
bool rootCounts(const QByteArray& line, size_t entries) {
    bool ok = false;
    const qlonglong counted = line.left(line.indexOf(' ')).toLongLong(&ok);
    return ok && counted >= 0 && quint64(counted) == entries;
}

// What a TREE extension says of the root: its id when valid, else nothing. A
// root that counts other than `entries` entries does not describe them.
QByteArray validRootOf(const uchar* body, quint32 length, size_t entries) {
    const char* text = reinterpret_cast<const char*>(body);
    const char* newline = length > 1 ? static_cast<const char*>(std::memchr(text, '\n', length)) : nullptr;
    if (!newline || text[0] != 0 || text[1] == '-') return {};  // '-': invalidated
    if (!rootCounts(QByteArray(text + 1, newline - text - 1), entries)) return {};
    const size_t id = size_t(newline - text) + 1;
    if (id + kHashSize > length) return {};
    return QByteArray(text + id, kHashSize);
}

// True when an entry is a file and also the folder of later entries ("lnk" and
// "lnk/x"): no tree holds both, so no cached tree describes such an index.
bool fileAndFolder(const Parsed& parsed) {
    std::vector<std::string_view> open;  // earlier paths that later ones may lie below
    for (const Entry& e : parsed.entries) {
        const std::string_view path = parsed.path(e);
        while (!open.empty() && !path.starts_with(open.back())) open.pop_back();
        if (!open.empty() && path.size() > open.back().size() && path[open.back().size()] == '/') return true;
        open.push_back(path);
    }
    return false;
}

// None for an index this reading does not cover (the caller then takes libgit2's
// way, which also reports a damaged file).
std::optional<Parsed> parseIndex(const uchar* data, qsizetype size) {
    Parsed parsed;
    if (size >= 12) parsed.entries.reserve(std::min<size_t>(be32(data + 8), size_t(size / kFixed)));
    const bool prefixed = size >= 8 && be32(data + 4) == 4;
    std::vector<char>& arena = parsed.arena;
    size_t previous = 0;  // version 4: where the previous path starts in the arena
    size_t previousLength = 0;
    const auto walk = walkIndexEntries(reinterpret_cast<const char*>(data), size, [&](const RawIndexEntry& e) {
        // Assumed unchanged, a conflict stage, extended flags: libgit2's to judge.
        if ((e.flags & 0x8000) || ((e.flags >> 12) & 3) != 0 || (e.flags & 0x4000)) return false;
        const quint32 mode = be32(e.raw + 24);
        if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != GIT_FILEMODE_LINK) {
            return false;  // submodules and anything odd
        }
        if (!prefixed) {
            // The path lies NUL-terminated in the file itself.
            parsed.entries.push_back({e.raw, size_t(e.name - reinterpret_cast<const char*>(data))});
            return true;
        }
        const size_t keep = previousLength - size_t(e.strip);
        const size_t suffix = size_t(e.nameLength);
        const size_t start = arena.size();
        arena.resize(start + keep + suffix + 1);
        std::memmove(arena.data() + start, arena.data() + previous, keep);
        std::memcpy(arena.data() + start + keep, e.name, suffix);
        arena[start + keep + suffix] = 0;
        parsed.entries.push_back({e.raw, start});
        previous = start;
        previousLength = keep + suffix;
        return true;
    });
    if (!walk) return std::nullopt;
    parsed.base = prefixed ? arena.data() : reinterpret_cast<const char*>(data);
    qsizetype at = walk->extensions;
    const qsizetype end = walk->end;
    while (at + 8 <= end) {
        const quint32 length = be32(data + at + 4);
        const qsizetype next = at + 8 + qsizetype(length);
        if (next > end) return std::nullopt;
        const char* signature = reinterpret_cast<const char*>(data + at);
        if (std::memcmp(signature, "TREE", 4) == 0) {
            parsed.rootTree = validRootOf(data + at + 8, length, parsed.entries.size());
        } else if (std::memcmp(signature, "REUC", 4) != 0 && std::memcmp(signature, "EOIE", 4) != 0 &&
                   std::memcmp(signature, "IEOT", 4) != 0 && std::memcmp(signature, "UNTR", 4) != 0) {
            // Split or sparse index, monitor data, anything new. The untracked
            // cache only spares git a walk this status makes anyway.
            return std::nullopt;
        }
        at = next;
    }
    if (at != end) return std::nullopt;
    if (fileAndFolder(parsed)) return std::nullopt;  // libgit2's to report, as git does
    return parsed;
}

// ---- settings that change how a file is compared

struct Settings {
    StatRules rules;  // git's, where libgit2 has its own
    bool trustCtime = true;
    bool fileMode = true;
    bool lineEndings = false;  // core.autocrlf converts without attributes
    bool usable = true;
};

Settings settingsOf(git_repository* repo) {
    Settings s;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        s.usable = false;
        return s;
    }
    auto read = [raw](const char* name, bool fallback) {
        int v = fallback;
        if (git_config_get_bool(&v, raw, name) < 0) {
            git_error_clear();
            return fallback;
        }
        return v != 0;
    };
    s.trustCtime = read("core.trustctime", true);
    s.rules = statRulesOf(raw);
    s.fileMode = read("core.filemode", true);
    git_buf autocrlf = GIT_BUF_INIT;
    if (git_config_get_string_buf(&autocrlf, raw, "core.autocrlf") == 0) {
        s.lineEndings = std::strcmp(autocrlf.ptr, "false") != 0;
    } else {
        git_error_clear();
    }
    git_buf_dispose(&autocrlf);
    // Names that differ in case or normal form only, and links stored as files:
    // libgit2 has rules of its own for these.
    if (read("core.ignorecase", false) || read("core.precomposeunicode", false) || !read("core.symlinks", true)) {
        s.usable = false;
    }
    git_config_free(raw);
    return s;
}

bool exists(const QByteArray& file) {
    struct stat st;
    return ::stat(file.constData(), &st) == 0;
}

// True when an attributes file outside the working tree may apply: the
// repository's info/attributes, core.attributesFile or the user's and the
// system's default ones, where libgit2's search paths name them.
bool attributesOutsideTree(git_repository* repo) {
    if (exists(QByteArray(git_repository_commondir(repo)) + "info/attributes")) return true;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return true;
    }
    git_buf named = GIT_BUF_INIT;
    const bool configured = git_config_get_path(&named, raw, "core.attributesfile") == 0;
    git_error_clear();
    git_buf_dispose(&named);
    git_config_free(raw);
    if (configured) return true;
    const std::pair<int, const char*> defaults[] = {{GIT_CONFIG_LEVEL_XDG, "attributes"},
                                                    {GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"}};
    for (const auto& [level, name] : defaults) {
        git_buf paths = GIT_BUF_INIT;
        if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &paths) < 0) {
            git_error_clear();
            return true;
        }
        const QList<QByteArray> folders = QByteArray(paths.ptr ? paths.ptr : "").split(':');
        git_buf_dispose(&paths);
        for (const QByteArray& folder : folders) {
            if (!folder.isEmpty() && exists(folder + '/' + name)) return true;
        }
    }
    return false;
}

// ---- one entry against its file

enum class Verdict : uchar { clean, deleted, typeChange, modified, uncertain, refuse };

struct Looked {
    size_t position;
    Verdict verdict;
    bool statEqual;  // uncertain only: racily clean, the stat data is the recorded one
    struct stat st;
    // uncertain only: git, which compares times to the second, takes the file for
    // unchanged by its stat data, and the entry is racily clean for git (changed in
    // the second the index was written or later). Found changed, it is smudged.
    bool racyForGit = false;
};

bool sameTime(const uchar* recorded, const timespec& ts) {
    return be32(recorded) == quint32(ts.tv_sec) && be32(recorded + 4) == quint32(ts.tv_nsec);
}

// What libgit2's diff decides from stat data alone (see its maybe_modified), but
// for entries racily clean to the second, which git reads and so does this.
Verdict judge(const uchar* e, const struct stat& st, const Settings& s, const timespec& indexTime, bool& statEqual,
              bool& racyForGit) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return Verdict::refuse;  // a folder or stranger
    const quint32 recordedMode = be32(e + 24);
    quint32 mode = S_ISLNK(st.st_mode) ? GIT_FILEMODE_LINK
                   : (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE
                                            : GIT_FILEMODE_BLOB;
    if (!s.fileMode && mode != GIT_FILEMODE_LINK && recordedMode != GIT_FILEMODE_LINK) mode = recordedMode;
    if ((mode == GIT_FILEMODE_LINK) != (recordedMode == GIT_FILEMODE_LINK)) return Verdict::typeChange;
    const quint32 recordedSize = be32(e + 36);
    if (mode != recordedMode) return Verdict::modified;
    if (recordedSize != quint32(st.st_size)) {
        // A smudged entry (size 0, written racily) is read whatever its size.
        return recordedSize == 0 ? Verdict::uncertain : Verdict::modified;
    }
    statEqual = sameTime(e + 8, st.st_mtim) && (!s.trustCtime || sameTime(e, st.st_ctim)) &&
                be32(e + 20) == quint32(st.st_ino) && be32(e + 28) == quint32(st.st_uid) &&
                be32(e + 32) == quint32(st.st_gid);
    // Written in the second of the index or after it, equal stat data does not
    // prove equal content (git's racily clean entries). libgit2 compares to the
    // nanosecond and takes an entry from earlier in that second for unchanged; git,
    // which compares to the second, reads it, and so must the status: an index
    // written later would hide such a change from git for good.
    const bool racy = qint32(indexTime.tv_sec) <= qint32(st.st_mtim.tv_sec);
    if (statEqual && !racy) return Verdict::clean;
    // git's own comparison (read-cache.c without USE_NSEC): seconds only, and racy
    // when the entry's time is not before the index's second.
    const IndexStat recorded{be32(e),      be32(e + 4),  be32(e + 8),  be32(e + 12), be32(e + 16),
                             be32(e + 20), be32(e + 28), be32(e + 32), be32(e + 36)};
    racyForGit = sameStatForGit(recorded, indexStatOf(st), s.rules) && qint32(indexTime.tv_sec) <= qint32(be32(e + 8));
    return Verdict::uncertain;
}

// Every path relative to the working tree's folder `rootFd`, as git reads them.
void lookAt(const Parsed& index, size_t from, size_t to, int rootFd, const Settings& s, const timespec& indexTime,
            std::vector<Looked>& out) {
    for (size_t i = from; i < to; ++i) {
        const Entry& e = index.entries[i];
        Looked looked{i, Verdict::clean, false, {}};
        if (::fstatat(rootFd, index.path(e), &looked.st, AT_SYMLINK_NOFOLLOW) != 0) {
            looked.verdict = (errno == ENOENT || errno == ENOTDIR) ? Verdict::deleted : Verdict::refuse;
        } else {
            looked.verdict = judge(e.raw, looked.st, s, indexTime, looked.statEqual, looked.racyForGit);
        }
        if (looked.verdict != Verdict::clean) out.push_back(looked);
        if (looked.verdict == Verdict::refuse) return;
    }
}

// ---- the untracked walk

struct Walk {
    git_repository* repo;
    const Parsed& index;
    int rootFd;  // the working tree's folder: every path is read relative to it
    std::vector<std::pair<QByteArray, unsigned>> rows;
    bool refused = false;
    bool attributesFile = false;  // a ".gitattributes" in a folder with tracked files

    bool ignored(const std::string& rel) {
        int ignoredFlag = 0;
        if (git_ignore_path_is_ignored(&ignoredFlag, repo, rel.c_str()) < 0) {
            git_error_clear();
            refused = true;
        }
        return ignoredFlag != 0;
    }

    // The first entry in [lo, hi) whose path is not below `key`.
    size_t lowerBound(size_t lo, size_t hi, const char* key) const {
        const auto begin = index.entries.begin() + qsizetype(lo);
        const auto end = index.entries.begin() + qsizetype(hi);
        return size_t(std::lower_bound(begin, end, key, [this](const Entry& e, const char* k) {
                          return std::strcmp(index.path(e), k) < 0;
                      }) - index.entries.begin());
    }

    bool below(size_t at, size_t hi, const std::string& prefix) const {
        return at < hi && std::strncmp(index.path(index.entries[at]), prefix.c_str(), prefix.size()) == 0;
    }

    // Tracked paths below the file or link `rel`: lstat of them would follow a link.
    bool entriesBelow(const std::string& rel, size_t lo, size_t hi) const {
        const std::string inner = rel + '/';
        return below(lowerBound(lo, hi, inner.c_str()), hi, inner);
    }

    struct Name {
        uint32_t at;      // its key in Listing::keys: the name, with "/" after a folder's
        uint32_t length;
        bool folder;
        bool other;  // neither file, link nor folder
    };
    struct Listing {
        std::string keys;  // NUL-terminated keys, one after another
        std::vector<Name> names;  // in the index's order
        const char* key(const Name& n) const { return keys.data() + n.at; }
        std::string_view view(const Name& n) const { return {key(n), n.length}; }
    };

    // The names of a folder in the index's order; none (and refused) when it cannot
    // be read.
    std::optional<Listing> list(const std::string& rel) {
        const int fd = ::openat(rootFd, rel.empty() ? "." : rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            if (fd >= 0) ::close(fd);
            refused = true;
            return std::nullopt;
        }
        Listing listing;
        while (const dirent* d = ::readdir(dir)) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
            }
            const bool folder = type == DT_DIR;
            Name name{uint32_t(listing.keys.size()), uint32_t(std::strlen(n) + (folder ? 1 : 0)), folder,
                      !folder && type != DT_REG && type != DT_LNK};
            listing.keys += n;
            if (folder) listing.keys += '/';
            listing.keys += '\0';
            listing.names.push_back(name);
        }
        ::closedir(dir);
        std::sort(listing.names.begin(), listing.names.end(),
                  [&listing](const Name& a, const Name& b) { return std::strcmp(listing.key(a), listing.key(b)) < 0; });
        return listing;
    }

    // libgit2 reads working trees only so many folders deep and fails beyond; its
    // status says so, with the folder named.
    bool tooDeep(int depth) {
        if (depth + 1 < kLibgit2FolderDepth) return false;
        refused = true;
        return true;
    }

    static bool isGitFolder(std::string_view key) { return key == ".git/" || key == ".git"; }

    // True when the untracked folder `prefix` ("a/b/") holds a file that is not
    // ignored: libgit2 lists it then as one row, and not when it holds nothing or
    // ignored files only.
    bool holdsUntracked(const std::string& prefix, int depth) {
        if (tooDeep(depth)) return false;
        const auto listing = list(prefix);
        if (!listing) return false;
        for (const Name& n : listing->names) {
            if (isGitFolder(listing->view(n)) || n.other) {
                refused = true;  // a nested repository or a special file
                return false;
            }
        }
        for (const Name& n : listing->names) {
            const std::string rel = prefix + listing->key(n);
            if (ignored(n.folder ? rel.substr(0, rel.size() - 1) : rel) || refused) continue;
            if (!n.folder || holdsUntracked(rel, depth + 1)) return true;
            if (refused) return false;
        }
        return false;
    }

    // The folder `prefix` ("" or "a/b/"), whose tracked entries are [lo, hi). The
    // names and the entries are both in the index's order: one merge of the two.
    void folder(const std::string& prefix, size_t lo, size_t hi, int depth) {
        if (tooDeep(depth)) return;
        const auto listing = list(prefix);
        if (!listing) return;
        const size_t skip = prefix.size();
        auto rest = [&](size_t at) { return index.path(index.entries[at]) + skip; };
        size_t at = lo;
        for (const Name& n : listing->names) {
            if (refused) return;
            const char* key = listing->key(n);
            if (isGitFolder(listing->view(n))) {
                if (prefix.empty()) continue;
                refused = true;
                return;
            }
            // Entries before this name have no file of that name (deleted ones).
            while (at < hi && std::strcmp(rest(at), key) < 0) ++at;
            if (n.folder) {
                if (at < hi && std::strncmp(rest(at), key, n.length) == 0) {
                    size_t end = at + 1;
                    while (end < hi && std::strncmp(rest(end), key, n.length) == 0) ++end;
                    folder(prefix + key, at, end, depth + 1);
                    at = end;
                } else {
                    // A tracked file of this name is now a folder: the entry's own
                    // look refuses.
                    const std::string rel = prefix + key;
                    if (!ignored(rel.substr(0, rel.size() - 1)) && holdsUntracked(rel, depth + 1)) {
                        rows.emplace_back(QByteArray::fromStdString(rel), GIT_STATUS_WT_NEW);
                    }
                }
                continue;
            }
            if (std::strcmp(key, ".gitattributes") == 0) attributesFile = true;
            if (at < hi && std::strcmp(rest(at), key) == 0) {  // tracked
                if (entriesBelow(prefix + key, lo, hi)) {
                    refused = true;  // a file and a folder of one name: libgit2 reads no further
                    return;
                }
                continue;
            }
            // Tracked paths below an untracked file or link: libgit2 does not follow
            // the link, and lstat of those paths would.
            const std::string rel = prefix + key;
            const std::string inner = rel + '/';
            if (below(lowerBound(lo, hi, inner.c_str()), hi, inner)) {
                refused = true;
                return;
            }
            if (n.other) {
                refused = true;
                return;
            }
            if (!ignored(rel)) rows.emplace_back(QByteArray::fromStdString(rel), GIT_STATUS_WT_NEW);
        }
    }
};

bool addEntry(git_index* index, const Parsed& parsed, const Entry& e) {
    git_index_entry entry{};
    const uchar* raw = e.raw;
    entry.ctime = {qint32(be32(raw)), be32(raw + 4)};
    entry.mtime = {qint32(be32(raw + 8)), be32(raw + 12)};
    entry.dev = be32(raw + 16);
    entry.ino = be32(raw + 20);
    entry.mode = be32(raw + 24);
    entry.uid = be32(raw + 28);
    entry.gid = be32(raw + 32);
    entry.file_size = be32(raw + 36);
    std::memcpy(entry.id.id, raw + 40, GIT_OID_RAWSZ);
    entry.path = parsed.path(e);
    return git_index_add(index, &entry) == 0;
}

bool isAttributesFile(const char* path) {
    const size_t length = std::strlen(path);
    constexpr size_t kName = sizeof(".gitattributes") - 1;
    return length >= kName && std::strcmp(path + length - kName, ".gitattributes") == 0 &&
           (length == kName || path[length - kName - 1] == '/');
}

git_index_entry statOf(const struct stat& st) {
    git_index_entry e{};
    e.ctime = {qint32(st.st_ctim.tv_sec), quint32(st.st_ctim.tv_nsec)};
    e.mtime = {qint32(st.st_mtim.tv_sec), quint32(st.st_mtim.tv_nsec)};
    e.dev = quint32(st.st_dev);
    e.ino = quint32(st.st_ino);
    e.uid = quint32(st.st_uid);
    e.gid = quint32(st.st_gid);
    e.file_size = quint32(st.st_size);
    return e;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

git_index_entry recordedStatOf(const uchar* raw) {
    git_index_entry e{};
    e.ctime = {qint32(be32(raw)), be32(raw + 4)};
    e.mtime = {qint32(be32(raw + 8)), be32(raw + 12)};
    e.dev = be32(raw + 16);
    e.ino = be32(raw + 20);
    e.uid = be32(raw + 28);
    e.gid = be32(raw + 32);
    e.file_size = be32(raw + 36);
    return e;
}

}  // namespace

std::optional<IndexStatus> indexStatus(git_repository* repo) {
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    const char* workdirText = git_repository_workdir(repo);
    if (!workdirText || git_repository_head_unborn(repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const Settings settings = settingsOf(repo);
    if (!settings.usable) return std::nullopt;

    IndexStatus result;
    result.indexFile = indexFileOf(repo);
    if (result.indexFile.isEmpty()) return std::nullopt;
    result.source = std::make_shared<QFile>(result.indexFile);
    QFile& file = *result.source;
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    struct stat indexStat;
    if (::fstat(file.handle(), &indexStat) != 0 || indexStat.st_size < 12 + kHashSize) return std::nullopt;
    const qsizetype size = qsizetype(indexStat.st_size);
    const uchar* data = file.map(0, size);
    if (!data) return std::nullopt;
    result.read = QByteArray::fromRawData(reinterpret_cast<const char*>(data), size);
    const auto parsed = parseIndex(data, size);
    // With the index's cached root equal to HEAD's tree, nothing is staged; else
    // libgit2 compares HEAD with the index.
    if (!parsed || parsed->rootTree.isEmpty() || parsed->rootTree != headTreeId(repo)) return std::nullopt;
    // A tree that cannot be read is libgit2's to report, as its status would.
    git_oid rootId;
    std::memcpy(rootId.id, parsed->rootTree.constData(), GIT_OID_RAWSZ);
    git_tree* rootTree = nullptr;
    if (git_tree_lookup(&rootTree, repo, &rootId) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    git_tree_free(rootTree);

    // Attribute lookups (filters, large files) read ".gitattributes" from the
    // index too: a small index of those entries spares loading the whole one.
    // It holds only those git reads, where the working tree has no such file
    // (checkin_attributes.h); an entry added for its CR keeps to that too.
    const QString workdir = QString::fromUtf8(workdirText);
    const auto hidden = [&](const char* path) {
        return isAttributesFile(path) && workingAttributesHideIndexed(workdir, QByteArray(path));
    };
    git_index* rawSmall = nullptr;
    if (git_index_new(&rawSmall) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const Index small(rawSmall);
    bool hasAttributesFile = false;
    for (const Entry& e : parsed->entries) {
        if (!isAttributesFile(parsed->path(e))) continue;
        hasAttributesFile = true;
        if (hidden(parsed->path(e))) continue;
        if (!addEntry(small.get(), *parsed, e)) {
            git_error_clear();
            return std::nullopt;
        }
    }
    if (git_repository_set_index(repo, small.get()) < 0 || git_index_set_caps(small.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) < 0) {
        git_error_clear();
        git_repository_set_index(repo, nullptr);
        return std::nullopt;
    }
    auto refuse = [repo]() -> std::optional<IndexStatus> {
        git_error_clear();
        git_repository_set_index(repo, nullptr);
        return std::nullopt;
    };

    // Every entry's file looked at on several threads, while this one walks the
    // folders for untracked files.
    const int rootFd = ::open(workdirText, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return refuse();
    // Closed after the threads below are joined, on every path.
    const auto closeRoot = [rootFd] { ::close(rootFd); };
    const std::unique_ptr<decltype(closeRoot), void (*)(decltype(closeRoot)*)> rootCloser(
        &closeRoot, [](decltype(closeRoot)* close) { (*close)(); });
    const size_t count = parsed->entries.size();
    const unsigned threads = unsigned(std::clamp<size_t>(
        count / kEntriesPerThread, 1, std::max(1u, std::min(kMostThreads, std::thread::hardware_concurrency()))));
    std::vector<std::vector<Looked>> looked(threads);
    std::vector<std::thread> workers;
    // Joined on every path, also when the walk throws.
    const auto joinAll = [&workers] {
        for (auto& worker : workers) {
            if (worker.joinable()) worker.join();
        }
    };
    const std::unique_ptr<decltype(joinAll), void (*)(decltype(joinAll)*)> joiner(&joinAll, [](auto* join) { (*join)(); });
    const size_t share = (count + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            lookAt(*parsed, std::min(count, t * share), std::min(count, (t + 1) * share), rootFd, settings,
                   indexStat.st_mtim, looked[t]);
        });
    }
    const Repository rules = ignoreRulesView(repo);
    Walk walk{rules ? rules.get() : repo, *parsed, rootFd, {}, false, false};
    walk.folder(std::string(), 0, count, 0);
    joinAll();
    if (walk.refused) return refuse();

    // Without attributes anywhere and without core.autocrlf no filter applies, and
    // the file is hashed as it is, without an attribute lookup per file.
    result.attributes = hasAttributesFile || walk.attributesFile || attributesOutsideTree(repo);
    const bool mayFilter = settings.lineEndings || result.attributes;
    std::vector<std::pair<QByteArray, unsigned>> rows = std::move(walk.rows);
    for (const auto& part : looked) {
        for (const Looked& l : part) {
            const Entry& e = parsed->entries[l.position];
            const char* path = parsed->path(e);
            switch (l.verdict) {
            case Verdict::refuse: return refuse();
            case Verdict::clean: break;
            case Verdict::deleted: rows.emplace_back(path, GIT_STATUS_WT_DELETED); break;
            case Verdict::typeChange: rows.emplace_back(path, GIT_STATUS_WT_TYPECHANGE); break;
            case Verdict::modified: rows.emplace_back(path, GIT_STATUS_WT_MODIFIED); break;
            case Verdict::uncertain: {
                // The line-end filter keeps a file's CRLF when the entry holds a CR:
                // it looks the entry up in the repository's (small) index.
                if (mayFilter && !S_ISLNK(l.st.st_mode) && !hidden(path) && !addEntry(small.get(), *parsed, e)) {
                    return refuse();
                }
                git_oid id;
                if (!workingIdAt(repo, rootFd, path, S_ISLNK(l.st.st_mode), mayFilter, id)) {
                    if (!unreadableFileAt(rootFd, path)) return refuse();
                    // As git: listed as changed, the other files as they are.
                    rows.emplace_back(path, GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_UNREADABLE);
                    break;
                }
                const qsizetype offset = e.raw - data;
                if (std::memcmp(id.id, e.raw + 40, GIT_OID_RAWSZ) == 0) {
                    if (!l.statEqual) {
                        result.refresh.changes.push_back({QByteArray(path), statOf(l.st), false, offset});
                    } else if (before(l.st.st_mtim, started)) {
                        // Racily clean and confirmed: an index written now ages it. One
                        // from the future stays racy whatever is written.
                        result.refresh.rewrite = true;
                    }
                } else {
                    rows.emplace_back(path, GIT_STATUS_WT_MODIFIED);
                    // Racily clean stat data must not survive into a newer index, or
                    // the change would go unseen: git writes such an entry with size 0.
                    if ((l.statEqual || l.racyForGit) && be32(e.raw + 36) != 0) {
                        result.refresh.changes.push_back({QByteArray(path), recordedStatOf(e.raw), true, offset});
                    }
                }
                break;
            }
            }
        }
    }

    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.first.constData(), b.first.constData()) < 0; });
    // The large-file correction looks up the modified files' entries.
    for (const auto& [path, bits] : rows) {
        if (!(bits & GIT_STATUS_WT_MODIFIED)) continue;
        const size_t at = walk.lowerBound(0, count, path.constData());
        if (at < count && !hidden(path.constData()) && !addEntry(small.get(), *parsed, parsed->entries[at])) return refuse();
    }
    for (const auto& [path, bits] : rows) result.rows.insert(QString::fromUtf8(path), bits);
    return result;
}

}  // namespace zorvik::git

#endif
