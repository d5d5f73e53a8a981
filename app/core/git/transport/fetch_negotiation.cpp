#include "core/git/transport/fetch_negotiation.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <queue>
#include <string>
#include <unordered_set>
#include <new>
#include <utility>

namespace zorvik::git {

namespace {

struct PktLine {
    qsizetype start = 0;
    qsizetype length = 0;  // of the whole line, length field included; 4 for a flush
};

// The pkt-lines of `request`; false when it is not one whole sequence of them.
bool splitPktLines(const QByteArray& request, QList<PktLine>& lines) {
    qsizetype at = 0;
    while (at < request.size()) {
        if (request.size() - at < 4) return false;
        bool ok = false;
        const int declared = request.mid(at, 4).toInt(&ok, 16);
        if (!ok) return false;
        const qsizetype length = declared == 0 ? 4 : declared;
        if (length < 4 || at + length > request.size()) return false;
        lines.append({at, length});
        at += length;
    }
    return true;
}

QByteArray haveLine(const QByteArray& id) {
    QByteArray line = "have " + id + '\n';
    return QByteArray::number(line.size() + 4, 16).rightJustified(4, '0') + line;
}

struct SteerContext {
    const git_smart_subtransport_definition* inner;
    git_repository* repo;
};

struct SteeredStream;

struct SteeredSubtransport {
    git_smart_subtransport parent{};
    git_smart_subtransport* inner = nullptr;
    git_repository* repo = nullptr;
    bool steered = false;  // the first haves of this transfer went out already
    // Stateful subtransports answer every action of one transfer with the same
    // stream, and libgit2 insists on getting the same one back.
    SteeredStream* current = nullptr;
    // The stream of a push. When libgit2 closes a stateful push it still asks
    // for the upload-pack stream to say goodbye on, and the subtransport hands
    // back the push's own stream: that one must come back unwrapped, or a
    // wrapper is made that nobody ever frees.
    git_smart_subtransport_stream* passedThrough = nullptr;
};

std::atomic<int> streamsAlive{0};

struct SteeredStream {
    git_smart_subtransport_stream parent{};
    git_smart_subtransport_stream* inner = nullptr;
    SteeredSubtransport* owner = nullptr;
    // The ref advertisement is read whole and filtered before libgit2 sees it.
    bool filtering = false;
    QByteArray received;  // advertisement read so far
    QByteArray ready;     // filtered, still to hand out
};

int streamRead(git_smart_subtransport_stream* stream, char* buffer, size_t size, size_t* read) {
    auto* s = reinterpret_cast<SteeredStream*>(stream);
    while (s->filtering) {
        const qsizetype length = advertisementLength(s->received);
        if (length >= 0) {
            s->ready = withoutUnstorableRefs(s->received.left(length)) + s->received.mid(length);
            s->received.clear();
            s->filtering = false;
            break;
        }
        char chunk[16384];
        size_t got = 0;
        const int rc = s->inner->read(s->inner, chunk, sizeof chunk, &got);
        if (rc < 0) return rc;
        if (got == 0) {  // ended early: libgit2 reports what it makes of it
            s->ready = std::exchange(s->received, QByteArray());
            s->filtering = false;
            break;
        }
        s->received.append(chunk, qsizetype(got));
    }
    if (!s->ready.isEmpty()) {
        const size_t n = std::min(size, size_t(s->ready.size()));
        std::memcpy(buffer, s->ready.constData(), n);
        s->ready.remove(0, qsizetype(n));
        *read = n;
        return 0;
    }
    return s->inner->read(s->inner, buffer, size, read);
}

int streamWrite(git_smart_subtransport_stream* stream, const char* buffer, size_t length) {
    auto* s = reinterpret_cast<SteeredStream*>(stream);
    SteeredSubtransport* t = s->owner;
    if (t->steered || !t->repo) return s->inner->write(s->inner, buffer, length);
    const QByteArray request = QByteArray::fromRawData(buffer, qsizetype(length));
    if (!request.contains("have ")) return s->inner->write(s->inner, buffer, length);
    t->steered = true;
    const int haves = int(request.count("have "));
    const QByteArray rewritten = withNewestHavesFirst(request, newestLocalCommits(t->repo, haves));
    return s->inner->write(s->inner, rewritten.constData(), size_t(rewritten.size()));
}

void streamFree(git_smart_subtransport_stream* stream) {
    auto* s = reinterpret_cast<SteeredStream*>(stream);
    if (s->owner->current == s) s->owner->current = nullptr;
    s->inner->free(s->inner);
    delete s;
    --streamsAlive;
}

int action(git_smart_subtransport_stream** out, git_smart_subtransport* subtransport, const char* url,
           git_smart_service_t service) {
    auto* t = reinterpret_cast<SteeredSubtransport*>(subtransport);
    git_smart_subtransport_stream* inner = nullptr;
    const int rc = t->inner->action(&inner, t->inner, url, service);
    if (rc < 0) return rc;
    // Pushes pass through untouched.
    if (service != GIT_SERVICE_UPLOADPACK && service != GIT_SERVICE_UPLOADPACK_LS) {
        t->passedThrough = inner;
        *out = inner;
        return rc;
    }
    if (inner == t->passedThrough) {
        *out = inner;
        return rc;
    }
    if (t->current && t->current->inner == inner) {
        *out = &t->current->parent;
        return rc;
    }
    auto* s = new (std::nothrow) SteeredStream;
    if (!s) {
        inner->free(inner);
        git_error_set_oom();
        return GIT_ERROR;
    }
    s->parent.subtransport = subtransport;
    s->parent.read = streamRead;
    s->parent.write = streamWrite;
    s->parent.free = streamFree;
    s->inner = inner;
    s->owner = t;
    s->filtering = service == GIT_SERVICE_UPLOADPACK_LS;
    t->current = s;
    ++streamsAlive;
    *out = &s->parent;
    return rc;
}

int closeSubtransport(git_smart_subtransport* subtransport) {
    auto* t = reinterpret_cast<SteeredSubtransport*>(subtransport);
    t->steered = false;
    t->passedThrough = nullptr;
    return t->inner->close(t->inner);
}

void freeSubtransport(git_smart_subtransport* subtransport) {
    auto* t = reinterpret_cast<SteeredSubtransport*>(subtransport);
    t->inner->free(t->inner);
    delete t;
}

int createSubtransport(git_smart_subtransport** out, git_transport* owner, void* param) {
    const auto* context = static_cast<const SteerContext*>(param);
    auto* t = new (std::nothrow) SteeredSubtransport;
    if (!t) {
        git_error_set_oom();
        return GIT_ERROR;
    }
    const int rc = context->inner->callback(&t->inner, owner, context->inner->param);
    if (rc < 0) {
        delete t;
        return rc;
    }
    t->repo = context->repo;
    t->parent.action = action;
    t->parent.close = closeSubtransport;
    t->parent.free = freeSubtransport;
    *out = &t->parent;
    return 0;
}

git_smart_subtransport_definition gitDefinition = {git_smart_subtransport_git, 0, nullptr};
git_smart_subtransport_definition httpDefinition = {git_smart_subtransport_http, 1, nullptr};

// Longest part of a ref name that can be stored: a loose ref is a file, and file
// names are at most this long on the systems git runs on.
constexpr qsizetype kLongestRefNamePart = 255;

bool storableRefName(const QByteArray& name) {
    for (const QByteArray& part : name.split('/')) {
        if (part.size() > kLongestRefNamePart) return false;
    }
    return true;
}

QByteArray pktLine(const QByteArray& payload) {
    return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + payload;
}

}  // namespace

qsizetype advertisementLength(const QByteArray& data) {
    qsizetype at = 0;
    bool first = true;
    bool serviceLine = false;
    while (data.size() - at >= 4) {
        bool ok = false;
        const int declared = data.mid(at, 4).toInt(&ok, 16);
        if (!ok) return data.size();  // not pkt-lines: leave it to libgit2
        if (declared == 0) {
            at += 4;
            if (serviceLine) {  // the flush after HTTP's service line; the refs follow
                serviceLine = false;
                continue;
            }
            return at;
        }
        if (declared < 4) return data.size();
        if (data.size() - at < declared) return -1;
        if (first && data.mid(at + 4, 10) == "# service=") serviceLine = true;
        first = false;
        at += declared;
    }
    return -1;
}

QByteArray withoutUnstorableRefs(const QByteArray& advertisement) {
    QList<PktLine> lines;
    if (!splitPktLines(advertisement, lines)) return advertisement;
    QByteArray result;
    result.reserve(advertisement.size());
    QByteArray capabilities;  // of a dropped line, for the next one kept
    bool dropped = false;
    for (const PktLine& line : lines) {
        const QByteArray whole = advertisement.mid(line.start, line.length);
        QByteArray payload = whole.mid(4);
        const qsizetype space = payload.indexOf(' ');
        const bool refLine = line.length > 4 && space == GIT_OID_HEXSZ && !payload.startsWith('#');
        if (!refLine) {
            if (line.length == 4 && !capabilities.isEmpty()) {
                result += pktLine(QByteArray(GIT_OID_HEXSZ, '0') + " capabilities^{}" + capabilities + '\n');
                capabilities.clear();
            }
            result += whole;
            continue;
        }
        qsizetype end = payload.indexOf('\0');
        if (end < 0) end = payload.endsWith('\n') ? payload.size() - 1 : payload.size();
        QByteArray name = payload.mid(space + 1, end - space - 1);
        if (name.endsWith("^{}")) name.chop(3);
        if (!storableRefName(name)) {
            dropped = true;
            if (payload.indexOf('\0') >= 0) {
                capabilities = payload.mid(end);
                if (capabilities.endsWith('\n')) capabilities.chop(1);
            }
            continue;
        }
        if (!capabilities.isEmpty()) {
            const qsizetype nameEnd = payload.endsWith('\n') ? payload.size() - 1 : payload.size();
            payload = payload.left(nameEnd) + capabilities + payload.mid(nameEnd);
            capabilities.clear();
            result += pktLine(payload);
            continue;
        }
        result += whole;
    }
    return dropped ? result : advertisement;
}

QByteArray withNewestHavesFirst(const QByteArray& request, const QList<QByteArray>& newest) {
    QList<PktLine> lines;
    if (!splitPktLines(request, lines)) return request;
    QList<qsizetype> haveAt;
    QList<QByteArray> own;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray payload = request.mid(lines[i].start + 4, lines[i].length - 4);
        if (!payload.startsWith("have ")) continue;
        haveAt.append(i);
        own.append(payload.mid(5).trimmed());
    }
    if (haveAt.isEmpty()) return request;
    QList<QByteArray> order;
    QSet<QByteArray> taken;
    for (const auto& list : {newest, own}) {
        for (const QByteArray& id : list) {
            if (order.size() == haveAt.size()) break;
            if (taken.contains(id)) continue;
            taken.insert(id);
            order.append(id);
        }
    }
    QByteArray result;
    result.reserve(request.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (next < haveAt.size() && haveAt[next] == i) {
            result += haveLine(order[next++]);
            continue;
        }
        result += request.mid(lines[i].start, lines[i].length);
    }
    return result;
}

QList<QByteArray> newestLocalCommits(git_repository* repo, int count) {
    // A walk by commit date that stops after `count` commits. libgit2's sorted
    // revwalk would first walk the whole history (any sorting makes it a limited
    // walk): most of a fetch's time in a long history.
    struct Queued {
        git_time_t time;
        git_commit* commit;
        bool operator<(const Queued& other) const { return time < other.time; }
    };
    std::priority_queue<Queued> queue;
    std::unordered_set<std::string> seen;
    auto enqueue = [&](const git_oid& id) {
        if (!seen.insert(std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ)).second) return;
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repo, &id) < 0) {
            git_error_clear();
            return;
        }
        queue.push({git_commit_time(commit), commit});
    };
    git_reference_iterator* refs = nullptr;
    if (git_reference_iterator_glob_new(&refs, repo, "refs/*") == 0) {
        git_reference* ref = nullptr;
        while (git_reference_next(&ref, refs) == 0) {
            git_object* peeled = nullptr;
            if (git_reference_peel(&peeled, ref, GIT_OBJECT_COMMIT) == 0) {
                enqueue(*git_object_id(peeled));
                git_object_free(peeled);
            }
            git_reference_free(ref);
        }
        git_reference_iterator_free(refs);
    }
    git_error_clear();

    QList<QByteArray> ids;
    char hex[GIT_OID_HEXSZ + 1];
    while (!queue.empty()) {
        git_commit* commit = queue.top().commit;
        queue.pop();
        if (ids.size() < count) {
            ids.append(QByteArray(git_oid_tostr(hex, sizeof hex, git_commit_id(commit))));
            if (ids.size() < count) {
                const unsigned parents = git_commit_parentcount(commit);
                for (unsigned i = 0; i < parents; ++i) enqueue(*git_commit_parent_id(commit, i));
            }
        }
        git_commit_free(commit);
    }
    return ids;
}

int steeredStreamsAlive() {
    return streamsAlive.load();
}

int steeredSmartTransport(git_transport** out, git_remote* owner, void* param) {
    // libgit2 creates the subtransport inside git_transport_smart and keeps
    // nothing of the definition, so one on the stack carries this remote's
    // repository to it.
    SteerContext context{static_cast<const git_smart_subtransport_definition*>(param),
                         owner ? git_remote_owner(owner) : nullptr};
    git_smart_subtransport_definition definition{createSubtransport, context.inner->rpc, &context};
    return git_transport_smart(out, owner, &definition);
}

void registerSteeredTransports() {
    git_transport_register("git", steeredSmartTransport, &gitDefinition);
    git_transport_register("http", steeredSmartTransport, &httpDefinition);
    git_transport_register("https", steeredSmartTransport, &httpDefinition);
}

}  // namespace zorvik::git
