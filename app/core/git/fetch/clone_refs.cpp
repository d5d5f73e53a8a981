#include "core/git/fetch/clone_refs.h"

#include "core/git/libgit2_support.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zorvik::git {

namespace {

struct ClonedRef {
    std::string name;
    git_oid id;
};

// Every fetch refspec of `origin`, then the tags, which a clone takes all of.
std::vector<const git_refspec*> cloneRefspecs(git_remote* origin, git_refspec*& tags) {
    std::vector<const git_refspec*> mappings;
    const size_t count = git_remote_refspec_count(origin);
    for (size_t i = 0; i < count; ++i) {
        const git_refspec* refspec = git_remote_get_refspec(origin, i);
        if (git_refspec_direction(refspec) == GIT_DIRECTION_FETCH) mappings.push_back(refspec);
    }
    check(git_refspec_parse(&tags, "refs/tags/*:refs/tags/*", 1));
    mappings.push_back(tags);
    return mappings;
}

// The server's refs under the names the clone gives them, sorted as git sorts
// packed-refs (by bytes); a name the server lists twice keeps its first id.
std::vector<ClonedRef> clonedRefs(git_remote* origin) {
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    check(git_remote_ls(&heads, &count, origin));
    git_refspec* tags = nullptr;
    const std::vector<const git_refspec*> mappings = cloneRefspecs(origin, tags);
    const struct FreeTags {
        git_refspec* mapping;
        ~FreeTags() { git_refspec_free(mapping); }
    } freeTags{tags};

    std::vector<ClonedRef> refs;
    refs.reserve(count);
    git_buf destination = GIT_BUF_INIT;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name(heads[i]->name);
        if (name.size() >= 3 && name.substr(name.size() - 3) == "^{}") continue;
        for (const git_refspec* mapping : mappings) {
            if (!git_refspec_src_matches(mapping, heads[i]->name)) continue;
            if (git_refspec_transform(&destination, mapping, heads[i]->name) < 0) {
                git_buf_dispose(&destination);
                check(-1);
            }
            int valid = 0;
            // Names no ref may have are passed over, as a fetch passes them over.
            if (git_reference_name_is_valid(&valid, destination.ptr) == 0 && valid) {
                refs.push_back({std::string(destination.ptr, destination.size), heads[i]->oid});
            }
            git_error_clear();
            break;
        }
    }
    git_buf_dispose(&destination);
    std::stable_sort(refs.begin(), refs.end(),
                     [](const ClonedRef& a, const ClonedRef& b) { return a.name < b.name; });
    refs.erase(std::unique(refs.begin(), refs.end(),
                           [](const ClonedRef& a, const ClonedRef& b) { return a.name == b.name; }),
               refs.end());
    return refs;
}

// A ref that is a folder of another ("a" and "a/b") cannot exist beside it: git
// refuses the pair, and a packed-refs file holding both would mislead every reader.
void refuseFolderConflicts(const std::vector<ClonedRef>& refs) {
    std::unordered_set<std::string_view> names;
    names.reserve(refs.size());
    for (const ClonedRef& ref : refs) names.insert(ref.name);
    for (const ClonedRef& ref : refs) {
        const std::string_view name(ref.name);
        for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
            const std::string_view folder = name.substr(0, slash);
            if (!names.count(folder)) continue;
            const std::string message = "cannot lock ref '" + ref.name + "': '" + std::string(folder) +
                                        "' exists; cannot create '" + ref.name + "'";
            git_error_set_str(GIT_ERROR_REFERENCE, message.c_str());
            check(GIT_EEXISTS);
        }
    }
}

// What an annotated tag finally points at (through tags of tags); none for
// anything else, and for an object that is not here.
bool peeledTarget(git_repository* repo, git_odb* odb, const git_oid& id, git_oid& peeled) {
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb, &id) < 0) {
        git_error_clear();
        return false;
    }
    if (type != GIT_OBJECT_TAG) return false;
    git_object* tag = nullptr;
    if (git_object_lookup(&tag, repo, &id, GIT_OBJECT_TAG) < 0) {
        git_error_clear();
        return false;
    }
    const Object owned(tag);
    git_object* target = nullptr;
    if (git_object_peel(&target, tag, GIT_OBJECT_ANY) < 0) {
        git_error_clear();
        return false;
    }
    peeled = *git_object_id(target);
    git_object_free(target);
    return true;
}

void appendHex(QByteArray& out, const git_oid& id) {
    char hex[GIT_OID_HEXSZ];
    git_oid_fmt(hex, &id);
    out.append(hex, GIT_OID_HEXSZ);
}

[[noreturn]] void cancelledWriting() {
    throw LibGit2Exception(GIT_EUSER, GIT_ERROR_NONE, QStringLiteral("cancelled"));
}

}  // namespace

void writeClonedRefs(git_repository* repo, git_remote* origin, const std::function<bool()>& cancelled) {
    const std::vector<ClonedRef> refs = clonedRefs(origin);
    if (refs.empty()) return;
    refuseFolderConflicts(refs);
    git_odb* rawOdb = nullptr;
    check(git_repository_odb(&rawOdb, repo));
    const Odb odb(rawOdb);

    // Under git's lock name, so that a git program at work in the new
    // repository waits for the file as it waits for its own.
    const QString path = QString::fromUtf8(git_repository_commondir(repo)) + QStringLiteral("packed-refs");
    QFile lock(path + QStringLiteral(".lock"));
    if (!lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QByteArray message = "could not lock packed-refs: " + lock.errorString().toUtf8();
        git_error_set_str(GIT_ERROR_OS, message.constData());
        check(GIT_ELOCKED);
    }
    const auto abandon = [&lock] {
        lock.close();
        lock.remove();
    };
    // The trailing blank belongs to the header: readers look for each trait
    // between blanks.
    QByteArray chunk = "# pack-refs with: peeled fully-peeled sorted \n";
    constexpr qsizetype kChunk = 1 << 20;
    chunk.reserve(kChunk + 512);
    size_t written = 0;
    bool failed = false;
    for (const ClonedRef& ref : refs) {
        appendHex(chunk, ref.id);
        chunk += ' ';
        chunk.append(ref.name.data(), qsizetype(ref.name.size()));
        chunk += '\n';
        git_oid peeled;
        if (peeledTarget(repo, odb.get(), ref.id, peeled)) {
            chunk += '^';
            appendHex(chunk, peeled);
            chunk += '\n';
        }
        if ((++written & 1023) == 0 && cancelled && cancelled()) {
            abandon();
            cancelledWriting();
        }
        if (chunk.size() >= kChunk) {
            failed = lock.write(chunk) != chunk.size();
            if (failed) break;
            chunk.clear();
        }
    }
    if (failed || lock.write(chunk) != chunk.size() || !lock.flush()) {
        const QByteArray message = "could not write packed-refs: " + lock.errorString().toUtf8();
        abandon();
        git_error_set_str(GIT_ERROR_OS, message.constData());
        check(-1);
    }
    lock.close();
    if (cancelled && cancelled()) {
        lock.remove();
        cancelledWriting();
    }
    if (!QFile::rename(lock.fileName(), path)) {
        lock.remove();
        git_error_set_str(GIT_ERROR_OS, "could not write packed-refs");
        check(-1);
    }
}

void logClonedSymbolicRef(git_repository* repo, const char* name, const char* message) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, name) < 0) {
        git_error_clear();
        return;
    }
    git_signature* rawSignature = nullptr;
    // libgit2's own reflogs fall back to this when no identity is configured.
    if (git_signature_default(&rawSignature, repo) < 0) {
        git_error_clear();
        check(git_signature_now(&rawSignature, "unknown", "unknown"));
    }
    const Signature signature(rawSignature);
    git_reflog* rawLog = nullptr;
    check(git_reflog_read(&rawLog, repo, name));
    const std::unique_ptr<git_reflog, decltype(&git_reflog_free)> log(rawLog, git_reflog_free);
    check(git_reflog_append(log.get(), &id, signature.get(), message));
    check(git_reflog_write(log.get()));
}

}  // namespace zorvik::git
