#include "core/git/fetch_refs.h"

#include "core/git/libgit2_support.h"

#include <QSet>

#include <cstring>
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
        const git_refspec* spec = git_remote_get_refspec(remote, i);
        if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH) continue;
        const char* dst = git_refspec_dst(spec);
        if (dst && *dst) return true;
    }
    return false;
}

// Whether one of the refspecs fetches tags with a "+".
bool forcesTags(const QList<QByteArray>& specs) {
    for (const QByteArray& text : specs) {
        git_refspec* spec = nullptr;
        if (git_refspec_parse(&spec, text.constData(), 1) < 0) {
            git_error_clear();
            continue;
        }
        const char* src = git_refspec_src(spec);
        const bool tags = git_refspec_force(spec) && ((src && QByteArray(src).startsWith("refs/tags/")) ||
                                                      git_refspec_src_matches(spec, "refs/tags/x"));
        git_refspec_free(spec);
        if (tags) return true;
    }
    return false;
}

struct Refspecs {
    std::vector<QByteArray> owned;
    std::vector<char*> pointers;
    git_strarray array{};

    explicit Refspecs(const QList<QByteArray>& specs) : owned(specs.begin(), specs.end()) {
        for (QByteArray& spec : owned) pointers.push_back(spec.data());
        array.strings = pointers.data();
        array.count = pointers.size();
    }
    const git_strarray* get() const { return owned.empty() ? nullptr : &array; }
};

}  // namespace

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

QList<QByteArray> tagsToFollow(git_repository* repo, const git_remote_head* const* heads, size_t count) {
    QList<QByteArray> result;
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
        if (git_odb_exists(odb.get(), &heads[i]->oid)) continue;
        if (!peeled || !git_odb_exists(odb.get(), peeled)) continue;
        git_oid existing;
        const int rc = git_reference_name_to_id(&existing, repo, name.constData());
        git_error_clear();
        if (rc != GIT_ENOTFOUND) continue;
        int valid = 0;
        if (git_reference_name_is_valid(&valid, name.constData()) < 0 || !valid) {
            git_error_clear();
            continue;
        }
        result.append(name);
    }
    return result;
}

void fetchFollowingTags(git_repository* repo, git_remote* remote, const git_fetch_options& options) {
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
    // libgit2 stores tags in one of two ways: as it follows them, never
    // updating one that exists (what git does for a refspec without "+"), or
    // as the refspecs say, where it also overwrites tags for a refspec without
    // "+". So the first unless a refspec forces tags.
    git_fetch_options first = options;
    if (forcesTags(specs.isEmpty() ? configuredRefspecs(remote) : specs)) {
        first.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    } else if (tagOption == GIT_REMOTE_DOWNLOAD_TAGS_ALL) {
        first.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_AUTO;
    }
    const Refspecs passed(specs);
    check(git_remote_fetch(remote, passed.get(), &first, nullptr));

    if (tagOption != GIT_REMOTE_DOWNLOAD_TAGS_AUTO || !storesRefs(remote)) return;
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, remote));
    const QList<QByteArray> tags = tagsToFollow(repo, heads, count);
    if (tags.isEmpty()) return;

    // The second round brings only the tag objects: the commits they point at
    // are common. It leaves FETCH_HEAD, pruning and the other tags alone.
    QList<QByteArray> follow;
    for (const QByteArray& tag : tags) follow.append(tag + ':' + tag);
    git_fetch_options second = options;
    second.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
    second.prune = GIT_FETCH_NO_PRUNE;
    second.update_fetchhead = 0;
    const Refspecs followSpecs(follow);
    check(git_remote_fetch(remote, followSpecs.get(), &second, nullptr));
}

}  // namespace zorvik::git
