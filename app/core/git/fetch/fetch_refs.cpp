#include "core/git/fetch/fetch_refs.h"

#include "core/git/fetch/connected_fetch.h"
#include "core/git/fetch/excluded_refs.h"
#include "core/git/libgit2_support.h"
#include "core/git/repo_state.h"
#include "core/git/transport/fetch_negotiation.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/url_rules.h"

#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

constexpr const char* kTagRefspec = "refs/tags/*:refs/tags/*";

// A boolean of the configuration; none when unset or not a boolean.
std::optional<bool> configBool(git_config* config, const QByteArray& name) {
    int value = 0;
    if (git_config_get_bool(&value, config, name.constData()) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return value != 0;
}

QList<QByteArray> configuredRefspecs(git_remote* remote) {
    QList<QByteArray> specs;
    git_strarray configured{};
    if (git_remote_get_fetch_refspecs(&configured, remote) < 0) {
        git_error_clear();
        return specs;
    }
    for (size_t i = 0; i < configured.count; ++i) specs.append(QByteArray(configured.strings[i]));
    git_strarray_dispose(&configured);
    return specs;
}

// git follows tags only for a fetch that stores refs somewhere.
bool storesRefs(git_remote* remote) {
    const size_t count = git_remote_refspec_count(remote);
    for (size_t i = 0; i < count; ++i) {
        const git_refspec* refspec = git_remote_get_refspec(remote, i);
        if (git_refspec_direction(refspec) != GIT_DIRECTION_FETCH) continue;
        const char* dst = git_refspec_dst(refspec);
        if (dst && *dst) return true;
    }
    return false;
}

// How the refspecs fetch tags: not at all, only into refs/tags without "+"
// (as git's --tags does), or otherwise (forced, or stored elsewhere).
enum class TagRefspecs { none, unforcedInPlace, other };

TagRefspecs tagRefspecs(const QList<QByteArray>& specs) {
    TagRefspecs result = TagRefspecs::none;
    for (const QByteArray& text : specs) {
        git_refspec* refspec = nullptr;
        if (git_refspec_parse(&refspec, text.constData(), 1) < 0) {
            git_error_clear();
            continue;
        }
        const QByteArray src(git_refspec_src(refspec) ? git_refspec_src(refspec) : "");
        const QByteArray dst(git_refspec_dst(refspec) ? git_refspec_dst(refspec) : "");
        const bool tags = src.startsWith("refs/tags/") || git_refspec_src_matches(refspec, "refs/tags/x");
        const bool forced = git_refspec_force(refspec) != 0;
        git_refspec_free(refspec);
        if (!tags) continue;
        if (forced || src != dst) return TagRefspecs::other;
        result = TagRefspecs::unforcedInPlace;
    }
    return result;
}

using RefspecHandle = std::unique_ptr<git_refspec, decltype(&git_refspec_free)>;

std::vector<RefspecHandle> parsedRefspecs(const QList<QByteArray>& specs) {
    std::vector<RefspecHandle> parsed;
    for (const QByteArray& text : specs) {
        git_refspec* refspec = nullptr;
        if (git_refspec_parse(&refspec, text.constData(), 1) < 0) {
            git_error_clear();
            continue;
        }
        parsed.emplace_back(refspec, git_refspec_free);
    }
    return parsed;
}

// Where `refspec` stores the server's ref `name`; none when it does not take it
// or stores nothing.
std::optional<QByteArray> destinationOf(const git_refspec* refspec, const char* name) {
    const char* dst = git_refspec_dst(refspec);
    if (!dst || !*dst || !git_refspec_src_matches(refspec, name)) return std::nullopt;
    git_buf destination{};
    std::optional<QByteArray> result;
    if (git_refspec_transform(&destination, refspec, name) == 0) result = QByteArray(destination.ptr);
    git_buf_dispose(&destination);
    git_error_clear();
    return result;
}

bool peeledLine(const char* name) {
    const size_t length = std::strlen(name);
    return length >= 3 && std::strcmp(name + length - 3, "^{}") == 0;
}

// A ref here that git does not let the fetch move, and why, in git's words.
struct Rejection {
    QByteArray source;       // the server's name
    QByteArray destination;  // the ref here
    const char* reason;
};

// The refs here that `specs` would move where git refuses to; `heads`: the
// server's refs, whose objects are here now. A refspec without "+" moves a ref
// outside refs/tags only to a commit that descends from the one it holds
// ("non-fast-forward"), and, with `tagsInPlace` (tags fetched to their own names
// without "+"), no tag the server has at another object ("would clobber existing
// tag"). git updates the other refs and fails the fetch. libgit2 skips the first
// without a word (and moves it all the same where it updates the configured
// refspecs beside passed ones) and overwrites the second by a refspec.
QList<Rejection> rejectedUpdates(git_repository* repo, const QList<QByteArray>& specs, bool tagsInPlace,
                                 const git_remote_head* const* heads, size_t count) {
    const std::vector<RefspecHandle> refspecs = parsedRefspecs(specs);
    QList<Rejection> result;
    QSet<QByteArray> seen;
    for (size_t i = 0; i < count; ++i) {
        const char* name = heads[i]->name;
        int valid = 0;
        if (peeledLine(name) || git_reference_name_is_valid(&valid, name) < 0 || !valid) {
            git_error_clear();
            continue;
        }
        QList<QByteArray> unforced;
        QSet<QByteArray> forced;
        for (const RefspecHandle& refspec : refspecs) {
            const std::optional<QByteArray> destination = destinationOf(refspec.get(), name);
            if (!destination) continue;
            if (git_refspec_force(refspec.get())) {
                forced.insert(*destination);
            } else {
                unforced.append(*destination);
            }
        }
        for (const QByteArray& destination : unforced) {
            if (forced.contains(destination) || seen.contains(destination)) continue;
            seen.insert(destination);
            git_oid here;
            if (git_reference_name_to_id(&here, repo, destination.constData()) < 0) {
                git_error_clear();
                continue;
            }
            if (git_oid_equal(&here, &heads[i]->oid)) continue;
            if (destination.startsWith("refs/tags/")) {
                if (tagsInPlace && destination == name) {
                    result.append({QByteArray(name), destination, "would clobber existing tag"});
                }
                continue;
            }
            // Anything but commits is stored as it comes, as git stores it.
            const std::optional<git_oid> before = commitOf(repo, here);
            const std::optional<git_oid> after = commitOf(repo, heads[i]->oid);
            if (!before || !after || git_oid_equal(&*before, &*after)) continue;
            const int descends = git_graph_descendant_of(repo, &*after, &*before);
            git_error_clear();
            if (descends == 1) continue;
            result.append({QByteArray(name), destination, "non-fast-forward"});
        }
    }
    return result;
}

// A ref's name as git shows it in its report of the refs.
QByteArray shownName(const QByteArray& name) {
    for (const char* prefix : {"refs/heads/", "refs/tags/", "refs/remotes/"}) {
        if (name.startsWith(prefix)) return name.mid(qsizetype(std::strlen(prefix)));
    }
    return name;
}

[[noreturn]] void reportRejected(const QList<Rejection>& rejected) {
    QByteArray message = "some local refs could not be updated:";
    for (const Rejection& rejection : rejected) {
        message += "\n ! [rejected] " + shownName(rejection.source) + " -> " + shownName(rejection.destination) +
                   " (" + rejection.reason + ")";
    }
    throw GitOperationException(QString::fromUtf8(message));
}

// Whether `refspec` could store something below refs/heads.
bool mayStoreBranches(const git_refspec* refspec) {
    const char* dst = git_refspec_dst(refspec);
    if (!dst || !*dst) return false;
    const QByteArray destination(dst);
    const qsizetype star = destination.indexOf('*');
    if (star < 0) return destination.startsWith("refs/heads/");
    const QByteArray prefix = destination.left(star);
    return prefix.startsWith("refs/heads/") || QByteArray("refs/heads/").startsWith(prefix);
}

// git fetches into no branch that a worktree has checked out (or is rebasing):
// the files would stay behind, and the status would show the server's change
// reverted. It stops before it fetches anything, so the server's refs are listed
// here first, on the connection the download then goes on with.
void refuseCheckedOutBranches(git_repository* repo, git_remote* remote, const git_fetch_options& options,
                              const QList<QByteArray>& specs) {
    const std::vector<RefspecHandle> refspecs = parsedRefspecs(specs);
    if (std::none_of(refspecs.begin(), refspecs.end(),
                     [](const RefspecHandle& refspec) { return mayStoreBranches(refspec.get()); })) {
        return;
    }
    const QList<CheckedOutBranch> checkedOut = checkedOutBranches(repo);
    if (checkedOut.isEmpty()) return;
    git_remote_connect_options connect = GIT_REMOTE_CONNECT_OPTIONS_INIT;
    connect.callbacks = options.callbacks;
    connect.proxy_opts = options.proxy_opts;
    connect.follow_redirects = options.follow_redirects;
    connect.custom_headers = options.custom_headers;
    check(git_remote_connect_ext(remote, GIT_DIRECTION_FETCH, &connect));
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));
    for (size_t i = 0; i < count; ++i) {
        if (peeledLine(heads[i]->name)) continue;
        for (const RefspecHandle& refspec : refspecs) {
            const std::optional<QByteArray> destination = destinationOf(refspec.get(), heads[i]->name);
            if (!destination || !destination->startsWith("refs/heads/")) continue;
            for (const CheckedOutBranch& branch : checkedOut) {
                if (branch.name.toUtf8() != *destination) continue;
                git_remote_disconnect(remote);
                throw GitOperationException(QStringLiteral("refusing to fetch into branch '%1' checked out at '%2'")
                                                .arg(branch.name, branch.folder),
                                            GitErrorKind::other, {branch.name, branch.folder});
            }
        }
    }
}

struct Refspecs {
    std::vector<QByteArray> owned;
    std::vector<char*> pointers;
    git_strarray array{};

    explicit Refspecs(const QList<QByteArray>& specs) : owned(specs.begin(), specs.end()) {
        for (QByteArray& refspec : owned) pointers.push_back(refspec.data());
        array.strings = pointers.data();
        array.count = pointers.size();
    }
    const git_strarray* get() const { return owned.empty() ? nullptr : &array; }
};

// ---- FETCH_HEAD ------------------------------------------------------------------

// One line of FETCH_HEAD: a server's ref and whether a pull merges it.
struct FetchHeadEntry {
    QByteArray name;
    git_oid id;
    bool merge;
};

// The server's ref a refspec without a pattern names, found as git finds it:
// the name as given, then below refs/, refs/tags/, refs/heads/ and refs/remotes/.
const git_remote_head* namedHead(const QByteArray& source, const git_remote_head* const* heads, size_t count) {
    for (const char* rule : {"%1", "refs/%1", "refs/tags/%1", "refs/heads/%1", "refs/remotes/%1", "refs/remotes/%1/HEAD"}) {
        const QByteArray candidate = QByteArray(rule).replace("%1", source);
        for (size_t i = 0; i < count; ++i) {
            if (candidate == heads[i]->name) return heads[i];
        }
    }
    return nullptr;
}

// What "branch.<current>.merge" names, when the branch checked out here (born or
// not) merges from `remote`.
QList<QByteArray> mergedByCurrentBranch(git_repository* repo, const char* remote) {
    QList<QByteArray> merges;
    git_reference* rawHead = nullptr;
    if (!remote || git_reference_lookup(&rawHead, repo, "HEAD") < 0) {
        git_error_clear();
        return merges;
    }
    const Reference head(rawHead);
    const char* target = git_reference_symbolic_target(head.get());
    if (!target || std::strncmp(target, "refs/heads/", 11) != 0) return merges;
    git_config* rawConfig = nullptr;
    if (git_repository_config_snapshot(&rawConfig, repo) < 0) {
        git_error_clear();
        return merges;
    }
    const Config config(rawConfig);
    const QByteArray section = "branch." + QByteArray(target + 11);
    git_buf from = GIT_BUF_INIT;
    const bool same = git_config_get_string_buf(&from, config.get(), (section + ".remote").constData()) == 0 &&
                      QByteArray(from.ptr) == remote;
    git_buf_dispose(&from);
    git_error_clear();
    if (!same) return merges;
    git_config_iterator* rawIterator = nullptr;
    if (git_config_multivar_iterator_new(&rawIterator, config.get(), (section + ".merge").constData(), nullptr) < 0) {
        git_error_clear();
        return merges;
    }
    const ConfigIterator iterator(rawIterator);
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, iterator.get()) == 0) {
        if (entry->value && *entry->value) merges.append(QByteArray(entry->value));
    }
    git_error_clear();
    return merges;
}

// The lines git writes for a fetch with `specs`, in its order: what each refspec
// takes (one line per ref stored here), then the tags the fetch followed (made
// by it: not in `tagsBefore`). Marked for merging: what the current branch
// merges from this remote; without such a branch, the ref of a first refspec
// without a pattern; without any refspec, the server's HEAD.
QList<FetchHeadEntry> fetchHeadEntries(git_repository* repo, git_remote* remote, const QList<QByteArray>& specs,
                                       const git_remote_head* const* heads, size_t count,
                                       const std::optional<QSet<QByteArray>>& tagsBefore) {
    const QList<QByteArray> merges = mergedByCurrentBranch(repo, git_remote_name(remote));
    QList<FetchHeadEntry> entries;
    QSet<QByteArray> destinations;
    const std::vector<RefspecHandle> refspecs = parsedRefspecs(specs);
    for (size_t r = 0; r < refspecs.size(); ++r) {
        const git_refspec* refspec = refspecs[r].get();
        const auto add = [&](const git_remote_head* head, bool merge) {
            if (const std::optional<QByteArray> destination = destinationOf(refspec, head->name)) {
                if (destinations.contains(*destination)) return;
                destinations.insert(*destination);
            }
            entries.append({QByteArray(head->name), head->oid, merge});
        };
        const QByteArray source(git_refspec_src(refspec) ? git_refspec_src(refspec) : "");
        if (source.contains('*')) {
            for (size_t i = 0; i < count; ++i) {
                if (!std::strchr(heads[i]->name, '^') && git_refspec_src_matches(refspec, heads[i]->name)) add(heads[i], false);
            }
        } else if (const git_remote_head* head = namedHead(source, heads, count)) {
            add(head, r == 0 && merges.isEmpty());
        }
    }
    for (const QByteArray& merged : merges) {
        bool found = false;
        for (FetchHeadEntry& entry : entries) {
            if (entry.name != merged) continue;
            entry.merge = found = true;
            break;
        }
        if (found) continue;
        if (const git_remote_head* head = namedHead(merged, heads, count)) entries.append({merged, head->oid, true});
    }
    if (refspecs.empty() && merges.isEmpty()) {
        if (const git_remote_head* head = namedHead("HEAD", heads, count)) entries.append({"HEAD", head->oid, true});
    }
    if (!tagsBefore) return entries;
    QSet<QByteArray> listed;
    for (const FetchHeadEntry& entry : entries) listed.insert(entry.name);
    for (size_t i = 0; i < count; ++i) {
        const QByteArray name(heads[i]->name);
        if (!name.startsWith("refs/tags/") || peeledLine(heads[i]->name) || listed.contains(name) ||
            tagsBefore->contains(name)) {
            continue;
        }
        git_oid here;
        const bool made = git_reference_name_to_id(&here, repo, name.constData()) == 0 && git_oid_equal(&here, &heads[i]->oid);
        git_error_clear();
        if (!made) continue;
        listed.insert(name);
        entries.append({name, heads[i]->oid, false});
    }
    return entries;
}

// The address as git writes it into FETCH_HEAD: without user information (a
// password stays in the configuration), trailing slashes and ".git".
QByteArray fetchHeadAddress(git_remote* remote) {
    const char* url = git_remote_url(remote);
    QByteArray shown = url_rules::anonymized(QString::fromUtf8(url ? url : "")).toUtf8();
    while (shown.endsWith('/')) shown.chop(1);
    if (shown.size() > 5 && shown.endsWith(".git")) shown.chop(4);
    return shown;
}

void writeFetchHead(git_repository* repo, git_remote* remote, const QList<FetchHeadEntry>& entries) {
    const QByteArray address = fetchHeadAddress(remote);
    QByteArray text;
    for (const bool merge : {true, false}) {
        for (const FetchHeadEntry& entry : entries) {
            if (entry.merge != merge) continue;
            QByteArray note;
            if (entry.name != "HEAD") {
                QByteArray what = entry.name;
                QByteArray kind;
                for (const auto& [prefix, named] : {std::pair{"refs/heads/", "branch "}, std::pair{"refs/tags/", "tag "},
                                                    std::pair{"refs/remotes/", "remote-tracking branch "}}) {
                    if (!entry.name.startsWith(prefix)) continue;
                    what = entry.name.mid(qsizetype(std::strlen(prefix)));
                    kind = named;
                    break;
                }
                note = kind + '\'' + what + "' of ";
            }
            text += oidToString(&entry.id).toLatin1() + '\t' + (merge ? "" : "not-for-merge") + '\t' + note + address + '\n';
        }
    }
    const QString path = QString::fromUtf8(git_repository_path(repo)) + QStringLiteral("FETCH_HEAD");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw GitOperationException(QStringLiteral("cannot open '%1': %2").arg(path, file.errorString()));
    }
}

// The tags here, before a fetch that follows tags; none when it follows none.
std::optional<QSet<QByteArray>> tagsHere(git_repository* repo, bool following) {
    if (!following) return std::nullopt;
    QSet<QByteArray> names;
    git_reference_iterator* rawIterator = nullptr;
    check(git_reference_iterator_glob_new(&rawIterator, repo, "refs/tags/*"));
    const std::unique_ptr<git_reference_iterator, decltype(&git_reference_iterator_free)> iterator(
        rawIterator, git_reference_iterator_free);
    const char* name = nullptr;
    while (git_reference_next_name(&name, iterator.get()) == 0) names.insert(QByteArray(name));
    git_error_clear();
    return names;
}

}  // namespace

namespace {

// Stops at the first boolean setting of `config` that is not one, in git's
// words. git reads the core settings for every command, and the remotes' for any
// that looks one up (a clone too); the settings of the fetch and the submodules
// it recurses into only in a fetch (`fetching`), and a clone's of the pack it
// receives only in a clone. The core ones here are those the
// engine or libgit2 reads in a transfer and in the checkout of a clone or a pull.
void refuseBadBooleans(git_config* config, bool fetching) {
    static const QByteArray coreKeys[] = {"core.logallrefupdates", "core.bare", "core.filemode", "core.symlinks",
                                          "core.ignorecase", "core.precomposeunicode", "core.protecthfs",
                                          "core.protectntfs", "core.fsyncobjectfiles", "core.sparsecheckout",
                                          "core.sparsecheckoutcone", "core.trustctime"};
    static const QByteArray fetchKeys[] = {"fetch.prune", "fetch.prunetags", "fetch.showforcedupdates",
                                           "fetch.writecommitgraph", "fetch.recursesubmodules", "submodule.recurse"};
    // Read where a pack is received and stored, which every clone does.
    static const QByteArray cloneKeys[] = {"fetch.fsckobjects", "transfer.fsckobjects", "fetch.writecommitgraph"};
    static const QByteArray remoteKeys[] = {".prune", ".prunetags", ".skipfetchall", ".skipdefaultupdate"};
    forEachConfigEntry(
        config,
        [fetching](const QByteArray& name) {
            if (std::find(std::begin(coreKeys), std::end(coreKeys), name) != std::end(coreKeys)) return true;
            if (fetching && std::find(std::begin(fetchKeys), std::end(fetchKeys), name) != std::end(fetchKeys)) {
                return true;
            }
            if (!fetching && std::find(std::begin(cloneKeys), std::end(cloneKeys), name) != std::end(cloneKeys)) {
                return true;
            }
            if (!name.startsWith("remote.")) return false;
            const QByteArray rest = name.mid(7);
            return std::any_of(std::begin(remoteKeys), std::end(remoteKeys),
                               [&](const QByteArray& key) { return rest.endsWith(key); });
        },
        [](const git_config_entry& entry) {
            int parsed = 0;
            // A name without a value is "true" to git as to libgit2.
            if (!entry.value || git_config_parse_bool(&parsed, entry.value) == 0) return;
            git_error_clear();
            const QByteArray key(entry.name);
            const QString value = QString::fromUtf8(entry.value);
            // Words besides the booleans that these two take.
            if (key == "core.logallrefupdates" && value.compare(u"always", Qt::CaseInsensitive) == 0) return;
            if (key == "fetch.recursesubmodules") {
                if (value == u"on-demand") return;
                throw GitOperationException(QStringLiteral("bad fetch.recursesubmodules argument: %1").arg(value),
                                            GitErrorKind::other, {value});
            }
            const QString name = QString::fromUtf8(entry.name);
            // git names the setting with its section and key in lower case.
            const qsizetype firstDot = name.indexOf(u'.');
            const qsizetype lastDot = name.lastIndexOf(u'.');
            const QString shown = name.left(firstDot).toLower() + name.mid(firstDot, lastDot - firstDot) +
                                  name.mid(lastDot).toLower();
            throw GitOperationException(QStringLiteral("bad boolean config value '%1' for '%2'").arg(value, shown),
                                        GitErrorKind::other, {value, shown});
        });
}

}  // namespace

void refuseBadFetchSettings(git_repository* repo) {
    git_config* raw = nullptr;
    check(git_repository_config_snapshot(&raw, repo));
    const Config config(raw);
    refuseBadBooleans(config.get(), true);
}

void refuseBadCloneSettings() {
    git_config* raw = nullptr;
    check(git_config_open_default(&raw));
    const Config settings(raw);
    git_config* rawSnapshot = nullptr;
    check(git_config_snapshot(&rawSnapshot, settings.get()));
    const Config snapshot(rawSnapshot);
    refuseBadBooleans(snapshot.get(), false);
}

QList<QByteArray> fetchRefspecs(git_repository* repo, git_remote* remote) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) < 0) {
        git_error_clear();
        return {};
    }
    const Config config(raw);
    const char* name = git_remote_name(remote);
    std::optional<bool> pruneTags;
    if (name) pruneTags = configBool(config.get(), "remote." + QByteArray(name) + ".prunetags");
    if (!pruneTags) pruneTags = configBool(config.get(), "fetch.prunetags");
    if (!pruneTags.value_or(false)) return {};
    QList<QByteArray> specs = configuredRefspecs(remote);
    if (!specs.contains(kTagRefspec)) specs.append(kTagRefspec);
    return specs;
}

QList<FollowedTag> tagsToFollow(git_repository* repo, const git_remote_head* const* heads, size_t count) {
    QList<FollowedTag> result;
    git_odb* rawOdb = nullptr;
    if (git_repository_odb(&rawOdb, repo) < 0) {
        git_error_clear();
        return result;
    }
    const Odb odb(rawOdb);
    QSet<QByteArray> seen;
    for (size_t i = 0; i < count; ++i) {
        const QByteArray name(heads[i]->name);
        if (!name.startsWith("refs/tags/") || name.endsWith("^{}")) continue;
        if (seen.contains(name)) continue;
        seen.insert(name);
        // The server lists a tag's peeled target right after it.
        const git_oid* peeled = nullptr;
        if (i + 1 < count && QByteArray(heads[i + 1]->name) == name + "^{}") peeled = &heads[i + 1]->oid;
        const bool present = git_odb_exists(odb.get(), &heads[i]->oid) != 0;
        if (!present && (!peeled || !git_odb_exists(odb.get(), peeled))) continue;
        int valid = 0;
        if (git_reference_name_is_valid(&valid, name.constData()) < 0 || !valid) {
            git_error_clear();
            continue;
        }
        git_oid existing;
        const int rc = git_reference_name_to_id(&existing, repo, name.constData());
        git_error_clear();
        if (rc != GIT_ENOTFOUND) continue;
        result.append({name, heads[i]->oid, present});
    }
    return result;
}

namespace {

// Takes the tags git follows after the fetch of `heads`: libgit2 takes only
// those whose objects arrived.
void followTags(git_repository* repo, git_remote* remote, const git_fetch_options& options, const char* reflog,
                const git_remote_head* const* heads, size_t count) {
    QList<QByteArray> follow;
    const std::shared_ptr<TransferAbort> transfer = TransferScope::current();
    for (const FollowedTag& tag : tagsToFollow(repo, heads, count)) {
        if (transfer->cancelled()) throw LibGit2Exception(GIT_EUSER, GIT_ERROR_NONE, QStringLiteral("cancelled"));
        if (!tag.present) {
            follow.append(tag.name + ':' + tag.name);
            continue;
        }
        // Here already (libgit2 follows such tags itself unless a refspec for
        // tags took over): only the ref is missing. One made meanwhile stays.
        git_reference* made = nullptr;
        const int rc = git_reference_create(&made, repo, tag.name.constData(), &tag.id, 0,
                                            (reflogAction(remote, reflog) + ": storing tag").c_str());
        git_reference_free(made);
        if (rc != GIT_EEXISTS) check(rc);
        git_error_clear();
    }
    if (follow.isEmpty()) return;

    // The second round brings only the tag objects: the commits they point at
    // are common. It leaves FETCH_HEAD, pruning and the other tags alone.
    git_fetch_options second = options;
    second.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    second.prune = GIT_FETCH_NO_PRUNE;
    second.update_fetchhead = 0;
    const Refspecs followSpecs(follow);
    {
        const TagFollowing following(false);
        fetchConnected(remote, followSpecs.get(), second, reflog, ReceivingFor::fetch);
    }
}

}  // namespace

void fetchFollowingTags(git_repository* repo, git_remote* remote, const git_fetch_options& options,
                        const char* reflog, bool intoCheckedOut) {
    const git_remote_autotag_option_t tagOption = options.download_tags == GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED
                                                      ? git_remote_autotag(remote)
                                                      : options.download_tags;
    QList<QByteArray> specs = fetchRefspecs(repo, remote);
    if (tagOption == GIT_REMOTE_DOWNLOAD_TAGS_ALL) {
        // git's --tags: all tags as by refs/tags/*:refs/tags/*, which, unforced,
        // leaves tags that exist here alone.
        if (specs.isEmpty()) specs = configuredRefspecs(remote);
        if (!specs.contains(kTagRefspec)) specs.append(kTagRefspec);
    }
    // libgit2 stores tags in one of two ways: as it follows them (in place,
    // never updating one that exists: what git does for a refspec without "+"),
    // or as the refspecs say, where it also overwrites tags for a refspec
    // without "+". So the first unless a refspec forces tags or stores them
    // elsewhere.
    git_fetch_options first = options;
    switch (tagRefspecs(specs.isEmpty() ? configuredRefspecs(remote) : specs)) {
    case TagRefspecs::none:
        break;
    case TagRefspecs::unforcedInPlace:
        // --tags as following does it; --no-tags stays: it follows nothing else.
        if (tagOption == GIT_REMOTE_DOWNLOAD_TAGS_ALL) first.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_AUTO;
        break;
    case TagRefspecs::other:
        first.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
        break;
    }
    const Refspecs passed(specs);
    const QList<QByteArray> activeSpecs = specs.isEmpty() ? configuredRefspecs(remote) : specs;
    const RefsLeftOut leftOutRefs(negativeRefspecs(repo, git_remote_name(remote)));
    if (!intoCheckedOut) refuseCheckedOutBranches(repo, remote, first, activeSpecs);
    // Chosen before the update of the refs, which may move them (with --no-tags
    // libgit2 stores tags as the refspec says, "+" or not).
    QList<Rejection> rejected;
    const bool tagsInPlace = tagRefspecs(activeSpecs) == TagRefspecs::unforcedInPlace;
    const KeptRefs kept = [&](const git_remote_head* const* listed, size_t listedCount) {
        rejected = rejectedUpdates(repo, activeSpecs, tagsInPlace, listed, listedCount);
        QList<QByteArray> names;
        for (const Rejection& rejection : rejected) names.append(rejection.destination);
        return names;
    };
    // FETCH_HEAD is written here once the tags are followed, as git writes it.
    const bool writesFetchHead = first.update_fetchhead != 0;
    first.update_fetchhead = 0;
    const bool followsTags = tagOption == GIT_REMOTE_DOWNLOAD_TAGS_AUTO && storesRefs(remote);
    const std::optional<QSet<QByteArray>> tagsBefore = tagsHere(repo, followsTags && writesFetchHead);
    {
        // Only git's default follows tags into the pack.
        const TagFollowing following(tagOption == GIT_REMOTE_DOWNLOAD_TAGS_AUTO);
        fetchConnected(remote, passed.get(), first, reflog, ReceivingFor::fetch, kept);
    }
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));
    if (followsTags) {
        followTags(repo, remote, options, reflog, heads, count);
        // The second round listed the server's refs anew.
        check(git_remote_ls(&heads, &count, remote));
    }
    if (writesFetchHead) writeFetchHead(repo, remote, fetchHeadEntries(repo, remote, activeSpecs, heads, count, tagsBefore));
    // Reported once the fetch has done the rest, as git does.
    if (!rejected.isEmpty()) reportRejected(rejected);
}

}  // namespace zorvik::git
