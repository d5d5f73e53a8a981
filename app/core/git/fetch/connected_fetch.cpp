#include "core/git/fetch/connected_fetch.h"

#include "core/git/fetch/excluded_refs.h"
#include "core/git/libgit2_support.h"
#include "core/git/pack/connectivity.h"
#include "core/git/reflog_words.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::git {

namespace {

using RefspecHandle = std::unique_ptr<git_refspec, decltype(&git_refspec_free)>;

// The refspecs the download used: the ones passed, else the remote's own.
std::vector<const git_refspec*> activeRefspecs(git_remote* remote, const git_strarray* passed,
                                               std::vector<RefspecHandle>& owned) {
    std::vector<const git_refspec*> mappings;
    if (passed && passed->count > 0) {
        for (size_t i = 0; i < passed->count; ++i) {
            git_refspec* parsed = nullptr;
            if (git_refspec_parse(&parsed, passed->strings[i], 1) < 0) {
                git_error_clear();
                continue;
            }
            owned.emplace_back(parsed, git_refspec_free);
            mappings.push_back(parsed);
        }
        return mappings;
    }
    const size_t count = git_remote_refspec_count(remote);
    for (size_t i = 0; i < count; ++i) {
        const git_refspec* mapping = git_remote_get_refspec(remote, i);
        if (git_refspec_direction(mapping) == GIT_DIRECTION_FETCH) mappings.push_back(mapping);
    }
    return mappings;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// What the update of the refs will point somewhere: every listed ref a refspec
// takes, and the tags the tag option takes (following takes only those whose
// object is here).
std::vector<git_oid> tipsToWrite(git_repository* repo, git_remote* remote, const git_strarray* passed,
                                 git_remote_autotag_option_t tags, const git_remote_head* const* heads,
                                 size_t count) {
    std::vector<RefspecHandle> owned;
    const std::vector<const git_refspec*> mappings = activeRefspecs(remote, passed, owned);
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);
    std::vector<git_oid> tips;
    for (size_t i = 0; i < count; ++i) {
        const char* name = heads[i]->name;
        const size_t length = std::strlen(name);
        if (length >= 3 && std::strcmp(name + length - 3, "^{}") == 0) continue;
        bool taken = false;
        for (const git_refspec* mapping : mappings) {
            if (git_refspec_src_matches(mapping, name)) {
                taken = true;
                break;
            }
        }
        if (!taken && startsWith(name, "refs/tags/")) {
            taken = tags == GIT_REMOTE_DOWNLOAD_TAGS_ALL ||
                    (tags == GIT_REMOTE_DOWNLOAD_TAGS_AUTO && git_odb_exists(odb.get(), &heads[i]->oid));
        }
        if (taken) tips.push_back(heads[i]->oid);
    }
    return tips;
}

[[noreturn]] void refuse(const std::string& fault, git_remote* remote, ReceivingFor purpose) {
    std::string message = fault;
    if (purpose == ReceivingFor::fetch) {
        const char* url = git_remote_url(remote);
        message += std::string("\n") + (url ? url : "the remote") + " did not send all necessary objects";
    }
    git_error_set_str(GIT_ERROR_ODB, message.c_str());
    check(GIT_ENOTFOUND);
    std::abort();  // check threw
}

struct Disconnect {
    git_remote* remote;
    ~Disconnect() { git_remote_disconnect(remote); }
};

// No ref leads into what a failed or refused transfer brought: it goes again, and
// the next transfer asks for it anew.
struct Unchecked {
    ReceivedPacks* packs;
    bool passed = false;
    ~Unchecked() {
        if (!passed) packs->discard();
    }
};

// Removes what the server no longer has before the refs are written, as git
// prunes: a branch renamed into a folder of its old name ("feat" to "feat/x")
// can only be written once the old ref is gone.
void pruneIfAsked(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                  git_remote_callbacks* callbacks) {
    git_repository* repo = git_remote_owner(remote);
    bool prune = false;
    if (options.prune == GIT_FETCH_PRUNE) {
        prune = true;
    } else if (options.prune == GIT_FETCH_PRUNE_UNSPECIFIED) {
        prune = git_remote_prune_refs(remote) != 0;
    }
    if (!prune) return;
    const QList<QByteArray> negatives = negativeRefspecs(repo, git_remote_name(remote));
    if (negatives.isEmpty()) {
        check(git_remote_prune(remote, callbacks));
        return;
    }
    std::vector<RefspecHandle> owned;
    pruneKeepingLeftOut(remote, activeRefspecs(remote, refspecs, owned), negatives, callbacks);
}

// The refs the update of the refs wrote, seen through libgit2's callback after
// each one; the caller's own callback still sees every ref (and may stop them).
struct WrittenRefs {
    struct Written {
        QByteArray name;
        git_oid before;
        git_oid after;
    };
    const git_remote_callbacks* forwarded;
    std::vector<Written> refs;

    static int record(const char* name, const git_oid* before, const git_oid* after, void* payload) {
        auto* self = static_cast<WrittenRefs*>(payload);
        self->refs.push_back({QByteArray(name), *before, *after});
        const git_remote_callbacks* next = self->forwarded;
        return next->update_tips ? next->update_tips(name, before, after, next->payload) : 0;
    }
};

// The server's name of the ref written as `destination`: a tag libgit2 followed
// keeps its name.
QByteArray sourceOf(git_remote* remote, const git_strarray* refspecs, const QByteArray& destination) {
    std::vector<RefspecHandle> owned;
    for (const git_refspec* mapping : activeRefspecs(remote, refspecs, owned)) {
        if (!git_refspec_dst_matches(mapping, destination.constData())) continue;
        git_buf source{};
        QByteArray result;
        if (git_refspec_rtransform(&source, mapping, destination.constData()) == 0) result = QByteArray(source.ptr);
        git_buf_dispose(&source);
        git_error_clear();
        if (!result.isEmpty()) return result;
    }
    return destination;
}

// How git's fetch words the move of a ref in its reflog: by the server's name
// for a ref that is new (or no commit), else by whether it fast-forwarded.
const char* howMoved(git_repository* repo, const QByteArray& source, const WrittenRefs::Written& ref) {
    const bool existed = !git_oid_is_zero(&ref.before);
    if (existed && ref.name.startsWith("refs/tags/")) return "updating tag";
    const std::optional<git_oid> before = existed ? commitOf(repo, ref.before) : std::nullopt;
    const std::optional<git_oid> after = commitOf(repo, ref.after);
    if (!before || !after) {
        if (source.startsWith("refs/tags/")) return "storing tag";
        if (source.startsWith("refs/heads/")) return "storing head";
        return "storing ref";
    }
    if (git_oid_equal(&*before, &*after)) return "fast-forward";
    const int descends = git_graph_descendant_of(repo, &*after, &*before);
    git_error_clear();
    return descends == 1 ? "fast-forward" : "forced-update";
}

// libgit2 gives every ref of one update the same reflog message; git names how
// each moved. The newest entry, when it is the update's, gets git's words.
void relabelNewest(git_repository* repo, const QByteArray& name, const git_oid& now, const std::string& written,
                   const std::string& label) {
    rewordReflog(repo, name.constData(), 1, [&](const git_reflog_entry* entry) {
        const char* message = git_reflog_entry_message(entry);
        const std::string before = message ? message : "";
        return git_oid_equal(git_reflog_entry_id_new(entry), &now) && before == written ? label : before;
    });
}

}  // namespace

std::string reflogAction(git_remote* remote, const char* reflog) {
    if (reflog) return reflog;
    return std::string("fetch ") + (git_remote_name(remote) ? git_remote_name(remote) : git_remote_url(remote));
}

std::optional<git_oid> commitOf(git_repository* repo, const git_oid& id) {
    git_object* raw = nullptr;
    if (git_object_lookup(&raw, repo, &id, GIT_OBJECT_ANY) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const Object object(raw);
    git_object* peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    const git_oid result = *git_object_id(peeled);
    git_object_free(peeled);
    return result;
}

void downloadConnected(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                       ReceivingFor purpose, ReceivedPacks* received) {
    git_repository* repo = git_remote_owner(remote);
    std::optional<ReceivedPacks> fetched;
    if (!received) received = &fetched.emplace(repo, ReceivedPacks::Indexer::libgit2);
    Unchecked unchecked{received};
    {
        const Disconnect disconnect{remote};
        check(git_remote_download(remote, refspecs, &options));
    }
    const git_remote_autotag_option_t tags = options.download_tags == GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED
                                                 ? git_remote_autotag(remote)
                                                 : options.download_tags;
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));
    const bool walkHistory = !received->linksChecked();
    if (const auto fault = disconnection(repo, tipsToWrite(repo, remote, refspecs, tags, heads, count), walkHistory)) {
        refuse(*fault, remote, purpose);
    }
    unchecked.passed = true;
}

void fetchConnected(git_remote* remote, const git_strarray* refspecs, const git_fetch_options& options,
                    const char* reflog, ReceivingFor purpose, const KeptRefs& kept) {
    git_repository* repo = git_remote_owner(remote);
    git_remote_callbacks callbacks = options.callbacks;
    downloadConnected(remote, refspecs, options, purpose);
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));

    // libgit2 may move (or make) what must stay; it is put back before anyone
    // reads it.
    QList<std::pair<QByteArray, std::optional<git_oid>>> keep;
    if (kept) {
        for (const QByteArray& name : kept(heads, count)) {
            git_oid here;
            if (git_reference_name_to_id(&here, repo, name.constData()) == 0) {
                keep.append({name, here});
            } else {
                keep.append({name, std::nullopt});
            }
            git_error_clear();
        }
    }
    pruneIfAsked(remote, refspecs, options, &callbacks);
    const std::string message = reflogAction(remote, reflog);
    WrittenRefs written{&callbacks, {}};
    git_remote_callbacks recording;
    git_remote_init_callbacks(&recording, GIT_REMOTE_CALLBACKS_VERSION);
    recording.update_tips = WrittenRefs::record;
    recording.payload = &written;
    int updated = 0;
    {
        const QuietLookups quiet(repo, git_remote_name(remote));
        updated = git_remote_update_tips(remote, &recording, options.update_fetchhead, options.download_tags,
                                         message.c_str());
    }
    for (const WrittenRefs::Written& ref : written.refs) {
        if (git_oid_is_zero(&ref.after)) continue;
        const QByteArray source = sourceOf(remote, refspecs, ref.name);
        relabelNewest(repo, ref.name, ref.after, message, message + ": " + howMoved(repo, source, ref));
    }
    for (const auto& [name, id] : keep) {
        git_oid now;
        const bool exists = git_reference_name_to_id(&now, repo, name.constData()) == 0;
        git_error_clear();
        if (!id) {
            if (exists) check(git_reference_remove(repo, name.constData()));
            continue;
        }
        if (exists && git_oid_equal(&now, &*id)) continue;
        git_reference* restored = nullptr;
        check(git_reference_create(&restored, repo, name.constData(), &*id, 1, message.c_str()));
        git_reference_free(restored);
    }
    check(updated);
}

}  // namespace zorvik::git
