#include "core/git/libgit2_support.h"

#include "core/git/memory_config.h"
#include "core/git/transport/fetch_negotiation.h"
#include "core/git/transport/libssh_transport.h"
#include "core/git/transport/net_streams.h"
#include "core/git/worktree/filter_drivers.h"
#include "core/git/worktree/working_tree_encoding.h"
#include "core/git/index/index_file.h"
#include "core/git/worktree/worktree_probe.h"

#include <git2/sys/config.h>
#include <git2/sys/repository.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <initializer_list>
#include <map>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorvik::git {

void ensureLibgit2() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Like git, don't re-hash every object read from disk: packs are checked
        // when they arrive, zlib checks each object's data, and the extra SHA-1 of
        // every blob made blame and history several times slower than git.
        git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
        registerFilters();
        registerWorkingTreeEncoding();
        registerNetworkStreams();
        registerSshTransport();
        registerSteeredTransports();
#if defined(__GLIBC__)
        // Every walk, diff and status builds and frees tens of megabytes of small
        // objects. glibc hands the top of the heap back after each and faults it in
        // again for the next: on the branch list (one ahead/behind walk per tracking
        // branch) half the time went to page faults. Blocks below 32 MB come from the
        // heap, and a freed heap of up to 64 MB is kept for the next operation.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
    });
}

QString lastErrorMessage() {
    const git_error* e = git_error_last();
    return e && e->message ? withLongNamesCut(QString::fromUtf8(e->message)) : QString();
}

QString withLongNamesCut(const QString& text) {
    constexpr qsizetype longest = 120;  // longer quoted names are cut
    constexpr qsizetype head = 80;
    constexpr qsizetype tail = 30;
    QString result;
    qsizetype at = 0;
    while (at < text.size()) {
        const QChar c = text[at];
        if (c == u'\'' || c == u'"') {
            const qsizetype close = text.indexOf(c, at + 1);
            if (close > at && close - at - 1 > longest) {
                const QStringView name = QStringView(text).mid(at + 1, close - at - 1);
                result += c;
                result += name.left(head);
                result += u'…';
                result += name.right(tail);
                result += c;
                at = close + 1;
                continue;
            }
        }
        result += c;
        ++at;
    }
    return result;
}

void throwDriverFailure(int errorClass, const QString& message) {
    const DriverFailure* failure = lastDriverFailure();
    if (!failure) return;
    const QString path = QString::fromStdString(failure->path);
    // libgit2 passes the driver's words on, not always its class; words without the
    // path are another failure after the driver's (whose error was handled).
    if (errorClass != GIT_ERROR_FILTER && !message.contains(path)) return;
    const DriverFailure taken = *failure;
    clearDriverFailure();
    git_error_clear();
    if (taken.stopped) throw GitCancelledException();
    throw GitOperationException(message, GitErrorKind::filterFailed, {path, QString::fromStdString(taken.driver)});
}

int check(int rc) {
    if (rc < 0) {
        const git_error* e = git_error_last();
        const int klass = e ? e->klass : GIT_ERROR_NONE;
        QString message = lastErrorMessage();
        if (message.isEmpty()) message = QStringLiteral("libgit2 error %1").arg(rc);
        throwDriverFailure(klass, message);
        throw LibGit2Exception(rc, klass, message);
    }
    return rc;
}

void forEachConfigEntry(git_config* config, const std::function<bool(const QByteArray& name)>& wanted,
                        const std::function<void(const git_config_entry&)>& visit) {
    git_config_iterator* rawIterator = nullptr;
    check(git_config_iterator_new(&rawIterator, config));
    const ConfigIterator iterator(rawIterator);
    git_config_entry* entry = nullptr;
    int rc = 0;
    while ((rc = git_config_next(&entry, iterator.get())) == 0) {
        if (wanted(QByteArray(entry->name))) visit(*entry);
    }
    if (rc != GIT_ITEROVER) check(rc);
    git_error_clear();
}

namespace {

// A configuration name "<section>.<subsection>.<key>" of `section` and one of `keys`
// (libgit2 gives section and key in lower case): its subsection, else none.
std::optional<QByteArray> subsectionOf(const QByteArray& name, const QByteArray& section,
                                       std::initializer_list<QByteArray> keys) {
    if (!name.startsWith(section) || name.size() <= section.size() || name[section.size()] != '.') return std::nullopt;
    const QByteArray rest = name.mid(section.size() + 1);
    for (const QByteArray& key : keys) {
        if (rest.endsWith('.' + key)) return rest.left(rest.size() - key.size() - 1);
    }
    return std::nullopt;
}

// One "url.<base>.insteadOf" (or "pushInsteadOf") value; `group` is the place of
// the base's first appearance in the configuration.
struct Rewrite {
    QByteArray base;
    QByteArray prefix;
    int group;
};

// Rewrites grouped by base as git groups them: a base's values join the group it
// opened where it first appeared.
class Rewrites {
public:
    void add(const QByteArray& base, const QByteArray& prefix) {
        auto [at, added] = _groups.try_emplace(base, int(_groups.size()));
        _rewrites.push_back({base, prefix, at->second});
    }

    // git's rule: the longest matching prefix; of equal ones the first of the
    // group that appeared first. None when no prefix matches.
    std::optional<QByteArray> apply(const QByteArray& url) const {
        const Rewrite* best = nullptr;
        for (const Rewrite& rewrite : _rewrites) {
            if (rewrite.prefix.isEmpty() || !url.startsWith(rewrite.prefix)) continue;
            if (!best || rewrite.prefix.size() > best->prefix.size() ||
                (rewrite.prefix.size() == best->prefix.size() && rewrite.group < best->group)) {
                best = &rewrite;
            }
        }
        if (!best) return std::nullopt;
        return best->base + url.mid(best->prefix.size());
    }

private:
    std::map<QByteArray, int> _groups;
    std::vector<Rewrite> _rewrites;
};

}  // namespace

QList<RemoteAddresses> remoteAddresses(git_repository* repo) {
    git_config* rawConfig = nullptr;
    check(git_repository_config_snapshot(&rawConfig, repo));
    const Config config(rawConfig);
    struct Found {
        QList<QByteArray> urls;
        QList<QByteArray> pushUrls;
    };
    std::map<QByteArray, Found> remotes;
    Rewrites insteadOf, pushInsteadOf;
    // The entries come from the lowest level to the highest, each file in its
    // order, the order in which git reads them.
    forEachConfigEntry(
        config.get(), [](const QByteArray&) { return true; },
        [&](const git_config_entry& entry) {
            const QByteArray name(entry.name);
            const QByteArray value(entry.value ? entry.value : "");
            if (const auto remote = subsectionOf(name, "remote", {"url"})) {
                Found& found = remotes[*remote];
                if (!value.isEmpty()) found.urls.append(value);
            } else if (const auto pushRemote = subsectionOf(name, "remote", {"pushurl"})) {
                Found& found = remotes[*pushRemote];
                if (!value.isEmpty()) found.pushUrls.append(value);
            } else if (const auto base = subsectionOf(name, "url", {"insteadof"})) {
                if (entry.value) insteadOf.add(*base, value);
            } else if (const auto pushBase = subsectionOf(name, "url", {"pushinsteadof"})) {
                if (entry.value) pushInsteadOf.add(*pushBase, value);
            }
        });
    const auto rewrittenBy = [](const Rewrites& rewrites, const QByteArray& url) {
        return QString::fromUtf8(rewrites.apply(url).value_or(url));
    };
    QList<RemoteAddresses> result;
    for (const auto& [name, found] : remotes) {
        int valid = 0;
        if (git_remote_name_is_valid(&valid, name.constData()) < 0 || !valid) {
            git_remote* raw = nullptr;
            check(git_remote_lookup(&raw, repo, name.constData()));  // fails with libgit2's words
            git_remote_free(raw);
        }
        RemoteAddresses addresses{name, {}, {}, {}};
        // git fetches from the first address and pushes to every push address:
        // the "pushurl" values, else the addresses a "pushInsteadOf" rewrites,
        // else every address.
        QStringList ownPushUrls;
        for (const QByteArray& pushUrl : found.pushUrls) ownPushUrls.append(rewrittenBy(insteadOf, pushUrl));
        if (ownPushUrls.isEmpty()) {
            for (const QByteArray& url : found.urls) {
                if (const auto push = pushInsteadOf.apply(url)) ownPushUrls.append(QString::fromUtf8(*push));
            }
        }
        QStringList urls;
        for (const QByteArray& url : found.urls) urls.append(rewrittenBy(insteadOf, url));
        if (!urls.isEmpty()) addresses.url = urls.first();
        if (!ownPushUrls.isEmpty()) addresses.pushUrl = ownPushUrls.first();
        addresses.pushUrls = ownPushUrls.isEmpty() ? urls : ownPushUrls;
        result.append(addresses);
    }
    return result;
}

std::optional<RemoteAddresses> remoteAddressesOf(git_repository* repo, const QByteArray& name) {
    for (RemoteAddresses& addresses : remoteAddresses(repo)) {
        if (addresses.name == name) return std::move(addresses);
    }
    return std::nullopt;
}

QString oidToString(const git_oid* oid) {
    char buffer[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buffer, sizeof buffer, oid);
    return QString::fromLatin1(buffer);
}

git_oid oidFromString(const QString& hex) {
    git_oid oid;
    const QByteArray bytes = hex.toLatin1();
    check(git_oid_fromstrn(&oid, bytes.constData(), size_t(bytes.size())));
    return oid;
}

QDateTime toLocalDateTime(const git_time& time) {
    return QDateTime::fromSecsSinceEpoch(time.time, Qt::UTC).toLocalTime();
}

namespace {

// The user that owns the repository's folder: its git folder when there is one.
QString folderOwner(const QString& path) {
    const QFileInfo gitFolder(QDir(path).filePath(QStringLiteral(".git")));
    const QFileInfo info = gitFolder.exists() ? gitFolder : QFileInfo(path);
    const QString name = info.owner();
    return name.isEmpty() ? QString::number(info.ownerId()) : name;
}

}  // namespace

namespace {

// The driver stops of the operations running now, by repository.
struct RunningDrivers {
    std::mutex mutex;
    std::vector<std::pair<QString, std::weak_ptr<DriverStop>>> stops;
};

RunningDrivers& runningDrivers() {
    static auto* running = new RunningDrivers;
    return *running;
}

QString repositoryKey(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

void stopEveryOperation() {
    std::vector<std::shared_ptr<DriverStop>> all;
    {
        RunningDrivers& running = runningDrivers();
        const std::lock_guard guard(running.mutex);
        for (const auto& entry : running.stops) {
            if (auto stop = entry.second.lock()) all.push_back(std::move(stop));
        }
    }
    for (const auto& stop : all) stop->stop();
}

void listDrivers(const QString& path, const std::shared_ptr<DriverStop>& stop) {
    // A program that ends (its window closed) while an operation waits on a
    // driver: the workers are waited for at exit, and would wait for the driver.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(stopEveryOperation); });
    RunningDrivers& running = runningDrivers();
    const QString key = repositoryKey(path);
    const std::lock_guard guard(running.mutex);
    auto& stops = running.stops;
    stops.erase(std::remove_if(stops.begin(), stops.end(), [](const auto& entry) { return entry.second.expired(); }),
                stops.end());
    const bool listed = std::any_of(stops.begin(), stops.end(), [&](const auto& entry) {
        return entry.first == key && entry.second.lock() == stop;
    });
    if (!listed) stops.emplace_back(key, stop);
}

void listDriversOf(const QString& path) {
    if (const std::shared_ptr<DriverStop>& stop = DriverStop::current()) listDrivers(path, stop);
}

}  // namespace

std::shared_ptr<DriverStop> listedDriverStop(const QString& path) {
    auto stop = std::make_shared<DriverStop>();
    listDrivers(path, stop);
    return stop;
}

void cancelDriversIn(const QString& path) {
    const QString key = repositoryKey(path);
    std::vector<std::shared_ptr<DriverStop>> matching;
    {
        RunningDrivers& running = runningDrivers();
        const std::lock_guard guard(running.mutex);
        for (const auto& [repo, weak] : running.stops) {
            if (repo != key) continue;
            if (auto stop = weak.lock()) matching.push_back(std::move(stop));
        }
    }
    for (const auto& stop : matching) stop->stop();
}

void matchNamesByteForByte(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return;
    // A configuration or a value that cannot be read is left for libgit2 to
    // report where it reads it.
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repo) < 0) {
        git_error_clear();
        return;
    }
    const Config config(raw);
    int ignoreCase = 0;
    if (git_config_get_bool(&ignoreCase, config.get(), "core.ignorecase") < 0) {
        git_error_clear();
        return;
    }
    if (!ignoreCase || namesKeepCase(QByteArray(workdir)) != true) return;
    auto entries = std::make_shared<std::vector<StoredConfigEntry>>();
    entries->push_back({"core.ignorecase", "false", true, 0, GIT_CONFIG_LEVEL_APP});
    git_config_backend* layer = newMemoryConfig(std::move(entries));
    if (const int added = git_config_add_backend(config.get(), layer, GIT_CONFIG_LEVEL_APP, repo, 0); added < 0) {
        layer->free(layer);
        check(added);
    }
    // Set again only to drop what libgit2 may have read of the setting so far.
    check(git_repository_set_config(repo, config.get()));
}

Repository ignoreRulesView(git_repository* repo) {
    git_config* raw = nullptr;
    check(git_repository_config(&raw, repo));
    const Config config(raw);
    git_config_entry* rawEntry = nullptr;
    if (git_config_get_entry(&rawEntry, config.get(), "core.ignorecase") < 0) {
        git_error_clear();
        return {};
    }
    // The layer is the only configuration of the application's level.
    const bool layered = rawEntry->level == GIT_CONFIG_LEVEL_APP;
    git_config_entry_free(rawEntry);
    if (!layered) return {};
    // Opened just before, it opens again; if not, the layered rules still answer.
    git_repository* plain = nullptr;
    if (git_repository_open_ext(&plain, git_repository_workdir(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
        git_error_clear();
        return {};
    }
    return Repository(plain);
}

void releaseRepositoryState(git_repository* repo) {
    check(git_repository__cleanup(repo));
    matchNamesByteForByte(repo);
}

Repository openRepository(const QString& path) {
    listDriversOf(path);
    git_repository* repo = nullptr;
    const int rc = git_repository_open(&repo, path.toUtf8().constData());
    if (rc < 0) {
        // libgit2 1.5 reports a folder of another user as a missing configuration
        // value "safe.directory"; later versions have a code of their own for it.
        const QString message = lastErrorMessage();
        if (rc == GIT_EOWNER || message.contains(QStringLiteral("safe.directory"))) {
            const QString folder = QDir::toNativeSeparators(path);
            const QString owner = folderOwner(path);
            throw GitOperationException(
                QStringLiteral("Der Ordner %1 gehört einem anderen Benutzer (%2); git arbeitet darin erst nach "
                               "\"git config --global --add safe.directory\".").arg(folder, owner),
                GitErrorKind::repoNotOwned, {folder, owner});
        }
        // The one boolean libgit2 reads as it opens, worded without its name; git
        // stops every command on it in its own words.
        static const QRegularExpression notBoolean(QStringLiteral("^failed to parse '(.*)' as a boolean value$"));
        if (const QRegularExpressionMatch bad = notBoolean.match(message); bad.hasMatch()) {
            const QString value = bad.captured(1);
            const QString key = QStringLiteral("core.bare");
            throw GitOperationException(QStringLiteral("bad boolean config value '%1' for '%2'").arg(value, key),
                                        GitErrorKind::other, {value, key});
        }
        check(rc);
    }
    Repository opened(repo);
    matchNamesByteForByte(opened.get());
    // A hostile index would make libgit2 reserve gigabytes or read for minutes
    // wherever it loads the index.
    requireSoundIndexFile(opened.get());
    return opened;
}

ProgressRelay::ProgressRelay(ProgressCallback callback)
    : _callback(std::move(callback)), _context(new QObject) {}

ProgressRelay::~ProgressRelay() {
    // The last owner may be a worker thread; the context belongs to the caller's.
    if (_context) _context->deleteLater();
}

void ProgressRelay::post(const GitProgress& progress) {
    if (!_callback || _closed.load()) return;
    {
        std::lock_guard lock(_mutex);
        _pending = progress;
        if (_scheduled) return;
        _scheduled = true;
    }
    auto self = shared_from_this();
    QMetaObject::invokeMethod(_context, [self] { self->deliver(); }, Qt::QueuedConnection);
}

void ProgressRelay::deliver() {
    std::optional<GitProgress> value;
    {
        std::lock_guard lock(_mutex);
        value = std::exchange(_pending, std::nullopt);
        _scheduled = false;
    }
    if (value && !_closed.load() && _callback) _callback(*value);
}

void ProgressRelay::close() {
    _closed.store(true);
}

bool reportProgress(const TransferControl& control, const git_indexer_progress* stats) {
    control.report(stats->received_objects, stats->total_objects, qint64(stats->received_bytes));
    return control.cancelled();
}

QByteArray hunkIdentity(git_patch* patch, size_t hunk) {
    const git_diff_hunk* header = nullptr;
    size_t lineCount = 0;
    check(git_patch_get_hunk(&header, &lineCount, patch, hunk));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(header->header, qsizetype(header->header_len)));
    for (size_t l = 0; l < lineCount; ++l) {
        const git_diff_line* line = nullptr;
        check(git_patch_get_line_in_hunk(&line, patch, hunk, l));
        const char origin = line->origin;
        hash.addData(QByteArrayView(&origin, 1));
        hash.addData(QByteArrayView(line->content, qsizetype(line->content_len)));
        hash.addData(QByteArrayView("\0", 1));
    }
    return hash.result();
}

Tree treeOf(const git_commit* commit) {
    git_tree* raw = nullptr;
    check(git_commit_tree(&raw, commit));
    return Tree(raw);
}

}  // namespace zorvik::git
