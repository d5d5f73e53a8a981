#include "core/git/transport/fetch_negotiation.h"

#include "core/git/fetch/excluded_refs.h"

#include "core/git/transport/have_negotiator.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/transport/unborn_head.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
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

QByteArray pktLine(const QByteArray& payload);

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
    bool rpc = false;      // one request per round (HTTP), or one connection for the whole talk
    QByteArray url;        // of the upload-pack service, for the rounds of a stateless negotiation
    QList<git_oid> advertised;  // the ids of the server's refs
    bool steered = false;  // the first haves of this transfer went out already
    // The negotiation ran here; libgit2's closing request ("done") still has to
    // be replaced by ours: `state` (what every request repeats: the wants, and
    // over HTTP the acknowledged commits) and the haves not yet sent.
    bool negotiated = false;
    QByteArray state;
    QByteArray pending;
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

thread_local bool followingTags = true;
thread_local QList<QByteArray> refsLeftOut;

struct SteeredStream {
    git_smart_subtransport_stream parent{};
    git_smart_subtransport_stream* inner = nullptr;
    SteeredSubtransport* owner = nullptr;
    // The ref advertisement is read whole and filtered before libgit2 sees it.
    bool filtering = false;
    // The answer libgit2 gets to its first round was made here: nothing is read
    // from the server on this stream until the closing request went out.
    bool answered = false;
    QByteArray received;  // advertisement read so far
    std::uint64_t advertisementLimit = networkLimits().advertisementBytes;
    AdvertisementScan scan;  // how far `received` is known to be whole pkt-lines
    QByteArray ready;     // filtered, still to hand out
    qsizetype handedOut = 0;  // of `ready`
};

// The ids of the refs in an advertisement (peeled entries included).
QList<git_oid> advertisedIds(const QByteArray& advertisement) {
    QList<PktLine> lines;
    QList<git_oid> ids;
    if (!splitPktLines(advertisement, lines)) return ids;
    for (const PktLine& line : lines) {
        if (line.length < 4 + GIT_OID_HEXSZ + 2) continue;
        const char* payload = advertisement.constData() + line.start + 4;
        if (payload[GIT_OID_HEXSZ] != ' ') continue;
        git_oid id;
        if (git_oid_fromstrn(&id, payload, GIT_OID_HEXSZ) < 0) {
            git_error_clear();
            continue;
        }
        if (!git_oid_is_zero(&id)) ids.append(id);
    }
    return ids;
}

// A server that answered in v2 while a probe runs (unborn_head.h) is asked with
// ls-refs what its HEAD names; libgit2 then gets the empty list of refs that v0
// gives for an empty repository. A failure of the question tells nothing.
int askForUnbornHead(SteeredStream* s, const QByteArray& advertisement, UnbornHeadProbe& probe) {
    QList<QByteArray> capabilities;
    if (!isVersion2Advertisement(advertisement, &capabilities)) return 1;
    // Over HTTP the v0 list begins with the service line, which v2 leaves out.
    s->ready = (s->owner->rpc ? pktLine("# service=git-upload-pack\n") + "0000" : QByteArray()) + "0000";
    const QByteArray request = unbornHeadRequest(capabilities);
    if (request.isEmpty()) return 0;
    SteeredSubtransport* t = s->owner;
    git_smart_subtransport_stream* stream = s->inner;
    git_smart_subtransport_stream* own = nullptr;
    if (t->rpc) {
        if (t->inner->action(&own, t->inner, t->url.constData(), GIT_SERVICE_UPLOADPACK) < 0) return 0;
        stream = own;
    }
    const std::unique_ptr<git_smart_subtransport_stream, void (*)(git_smart_subtransport_stream*)> freeOwn(
        own, [](git_smart_subtransport_stream* owned) {
            if (owned) owned->free(owned);
        });
    if (stream->write(stream, request.constData(), size_t(request.size())) < 0) return 0;
    QByteArray answer;
    // Read as libgit2 itself does, into 64 KiB (see negotiationRound).
    QByteArray buffer(65536, Qt::Uninitialized);
    while (!isWholeAnswer(answer)) {
        size_t got = 0;
        if (stream->read(stream, buffer.data(), size_t(buffer.size()), &got) < 0 || got == 0) return 0;
        if (std::uint64_t(answer.size()) + got > s->advertisementLimit) return 0;
        answer.append(buffer.constData(), qsizetype(got));
    }
    if (auto target = unbornHeadIn(answer)) probe.found(std::move(*target));
    return 0;
}

int streamRead(git_smart_subtransport_stream* stream, char* buffer, size_t size, size_t* read) {
    auto* s = reinterpret_cast<SteeredStream*>(stream);
    while (s->filtering) {
        // Every read goes on where the last one stopped: an advertisement of many
        // refs arrives in many reads.
        const qsizetype length = s->scan.lengthIn(s->received);
        if (length >= 0 && UnbornHeadProbe::current() &&
            askForUnbornHead(s, s->received.left(length), *UnbornHeadProbe::current()) == 0) {
            git_error_clear();
            s->received.clear();
            s->filtering = false;
            break;
        }
        if (length >= 0) {
            if (advertisesShallowHistory(s->received.left(length))) {
                // libgit2 cannot take "shallow" lines and would fail on parsing
                // them as refs.
                git_error_set(GIT_ERROR_NET,
                              "the server's history is shallow (it lacks the parents of some of its commits): "
                              "fetching from a shallow repository is not supported");
                return GIT_ERROR;
            }
            s->ready = withoutUnstorableRefs(s->received.left(length), refsLeftOut);
            s->owner->advertised = advertisedIds(s->ready);
            s->ready += s->received.mid(length);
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
        if (std::uint64_t(s->received.size()) + got > s->advertisementLimit) {
            git_error_set(GIT_ERROR_NET,
                          "the server's list of refs does not end within %llu MiB; no repository has that many refs",
                          static_cast<unsigned long long>(s->advertisementLimit >> 20));
            return GIT_ERROR;
        }
        s->received.append(chunk, qsizetype(got));
    }
    if (s->handedOut < s->ready.size()) {
        const size_t n = std::min(size, size_t(s->ready.size() - s->handedOut));
        std::memcpy(buffer, s->ready.constData() + s->handedOut, n);
        s->handedOut += qsizetype(n);
        if (s->handedOut == s->ready.size()) {
            s->ready.clear();
            s->handedOut = 0;
        }
        *read = n;
        return 0;
    }
    if (s->answered) {
        *read = 0;
        return 0;
    }
    return s->inner->read(s->inner, buffer, size, read);
}

// git's schedule of rounds: 16 haves, then twice as many each time; over one
// connection the growth turns linear early, over HTTP (every request repeats the
// state) late.
int nextFlush(bool rpc, int count) {
    if (rpc) return count < 16384 ? count * 2 : count * 11 / 10;
    return count < 32 ? count * 2 : count + 32;
}

// Haves offered since the last acknowledgement after which git gives up, once
// something common is known.
constexpr int kMaxInVain = 256;

struct Ack {
    git_oid id;
    QByteArray status;  // "common", "ready", "continue"
};

// Whether the read that just failed over HTTP met the end of a body that the
// server ends by closing the connection (HTTP/1.0 without a length): libgit2 1.5's
// HTTP client reports that end as an error, "unexpected EOF", once its parser has
// taken the close as the end of the body. A body cut short within its chunks or
// before its declared length fails in the parser, with other words, and stays a
// failure.
bool endOfClosedBody() {
    const git_error* error = git_error_last();
    return error && error->klass == GIT_ERROR_HTTP && error->message &&
           std::strcmp(error->message, "unexpected EOF") == 0;
}

// Sends one round and reads the server's answer up to its NAK, handing each
// acknowledgement to `take` as it is read: a server may send any number of them.
// Over HTTP every round is a request of its own; over one connection the stream
// is the transfer's.
int negotiationRound(SteeredStream* s, const QByteArray& request, const std::function<void(const Ack&)>& take) {
    SteeredSubtransport* t = s->owner;
    git_smart_subtransport_stream* stream = s->inner;
    git_smart_subtransport_stream* own = nullptr;
    if (t->rpc) {
        const int rc = t->inner->action(&own, t->inner, t->url.constData(), GIT_SERVICE_UPLOADPACK);
        if (rc < 0) return rc;
        stream = own;
    }
    struct Free {
        git_smart_subtransport_stream* stream;
        ~Free() {
            if (stream) stream->free(stream);
        }
    } freeOwn{own};
    int rc = stream->write(stream, request.constData(), size_t(request.size()));
    if (rc < 0) return rc;
    QByteArray received;
    qsizetype at = 0;  // the lines before it are taken; dropped from the front only as a read comes in
    // libgit2's HTTP client drops what it read ahead (up to 16 KiB) beyond the
    // buffer it is given: read as libgit2 itself does, into 64 KiB.
    QByteArray buffer(65536, Qt::Uninitialized);
    char* chunk = buffer.data();
    const size_t chunkSize = size_t(buffer.size());
    bool nak = false;
    while (!nak) {
        // One whole pkt-line at the front?
        if (received.size() - at >= 4) {
            bool ok = false;
            const int declared = QByteArray::fromRawData(received.constData() + at, 4).toInt(&ok, 16);
            if (!ok || (declared != 0 && declared < 4)) {
                git_error_set(GIT_ERROR_NET, "invalid answer to the negotiation of a fetch");
                return GIT_ERROR;
            }
            const int length = declared == 0 ? 4 : declared;
            if (received.size() - at >= length) {
                QByteArray payload = received.mid(at + 4, length - 4);
                at += length;
                if (payload.endsWith('\n')) payload.chop(1);
                if (payload == "NAK") {
                    nak = true;
                } else if (payload.startsWith("ACK ") && payload.size() >= 4 + GIT_OID_HEXSZ) {
                    Ack ack{};
                    if (git_oid_fromstrn(&ack.id, payload.constData() + 4, GIT_OID_HEXSZ) < 0) return GIT_ERROR;
                    ack.status = payload.mid(4 + GIT_OID_HEXSZ).trimmed();
                    take(ack);
                } else if (payload.startsWith("ERR ")) {
                    git_error_set(GIT_ERROR_NET, "remote error: %s", payload.mid(4).constData());
                    return GIT_ERROR;
                } else {
                    git_error_set(GIT_ERROR_NET, "unexpected answer to the negotiation of a fetch");
                    return GIT_ERROR;
                }
                continue;
            }
        }
        size_t got = 0;
        rc = stream->read(stream, chunk, chunkSize, &got);
        if (rc < 0 && !(t->rpc && endOfClosedBody())) return rc;
        if (rc < 0 || got == 0) {
            git_error_set(GIT_ERROR_NET, "the server ended the negotiation of a fetch early");
            return GIT_ERROR;
        }
        received.remove(0, at);
        at = 0;
        received.append(chunk, qsizetype(got));
    }
    received.remove(0, at);
    if (t->rpc) {
        // The server ends its answer there; reading to the end leaves the
        // connection ready for the next request.
        size_t got = 0;
        do {
            rc = stream->read(stream, chunk, chunkSize, &got);
            if (rc < 0) {
                if (!endOfClosedBody()) return rc;
                git_error_clear();
                break;
            }
        } while (got > 0);
    } else if (!received.isEmpty()) {
        git_error_set(GIT_ERROR_NET, "unexpected answer to the negotiation of a fetch");
        return GIT_ERROR;
    }
    return 0;
}

// Whether `request` is libgit2's first round as this negotiation takes it over:
// want lines asking for multi_ack_detailed, a flush, have lines and a flush.
// `wants` gets the part up to the first flush.
bool firstRoundToTakeOver(const QByteArray& request, QByteArray& wants) {
    QList<PktLine> lines;
    if (!splitPktLines(request, lines) || lines.size() < 3) return false;
    if (lines.last().length != 4) return false;
    qsizetype flush = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray payload = request.mid(lines[i].start + 4, lines[i].length - 4);
        if (flush < 0) {
            if (lines[i].length == 4) {
                flush = i;
                continue;
            }
            if (!payload.startsWith("want ")) return false;
            if (i == 0 && !payload.contains(" multi_ack_detailed")) return false;
            continue;
        }
        if (i + 1 < lines.size() && !payload.startsWith("have ")) return false;
    }
    if (flush < 1) return false;
    wants = request.left(lines[flush].start + 4);
    return true;
}

QByteArray hexOf(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return QByteArray(hex);
}

// Negotiates as the git program does, in rounds of its own, and answers
// libgit2's first round so that it closes the talk next: one acknowledgement
// (libgit2 stops at the first one) and a NAK.
int negotiate(SteeredStream* s, const QByteArray& wants) {
    SteeredSubtransport* t = s->owner;
    HaveNegotiator negotiator(t->repo, t->advertised);
    QByteArray state = wants;
    QByteArray batch;
    int count = 0;
    int flushAt = 16;
    int inVain = 0;
    bool gotContinue = false;
    bool gotReady = false;
    std::optional<git_oid> answer;
    while (const std::optional<git_oid> id = negotiator.next()) {
        if (!answer) answer = *id;
        batch += haveLine(hexOf(*id));
        ++inVain;
        if (++count < flushAt) continue;
        const QByteArray request = state + batch + "0000";
        batch.clear();
        if (!t->rpc) state.clear();
        flushAt = nextFlush(t->rpc, count);
        const int rc = negotiationRound(s, request, [&](const Ack& ack) {
            const bool wasCommon = negotiator.acknowledge(ack.id);
            if (t->rpc && ack.status == "common" && !wasCommon) {
                // Every later request tells the server again what is common.
                state += haveLine(hexOf(ack.id));
                inVain = 0;
            } else if (!t->rpc || ack.status != "common") {
                inVain = 0;
            }
            gotContinue = true;
            if (ack.status == "ready") gotReady = true;
        });
        if (rc < 0) return rc;
        if (gotReady || (gotContinue && inVain > kMaxInVain)) break;
    }
    t->negotiated = true;
    t->state = state;
    t->pending = batch;
    s->answered = true;
    s->handedOut = 0;
    s->ready = pktLine("ACK " + hexOf(answer ? *answer : git_oid{}) + " common\n") + pktLine("NAK\n");
    return 0;
}

int streamWrite(git_smart_subtransport_stream* stream, const char* buffer, size_t length) {
    auto* s = reinterpret_cast<SteeredStream*>(stream);
    SteeredSubtransport* t = s->owner;
    QByteArray withoutTags;
    if (!followingTags) {
        withoutTags = withoutIncludeTag(QByteArray::fromRawData(buffer, qsizetype(length)));
        buffer = withoutTags.constData();
        length = size_t(withoutTags.size());
    }
    if (t->negotiated) {
        // libgit2 closes the talk: ours goes out instead, and from here on the
        // server's answer (the last acknowledgement, then the pack) is libgit2's.
        // Anything else (the goodbye of a transfer that failed) passes as it is.
        t->negotiated = false;
        s->answered = false;
        if (!QByteArray::fromRawData(buffer, qsizetype(length)).endsWith("0009done\n")) {
            return s->inner->write(s->inner, buffer, length);
        }
        const QByteArray closing = std::exchange(t->state, QByteArray()) + std::exchange(t->pending, QByteArray()) +
                                   pktLine("done\n");
        return s->inner->write(s->inner, closing.constData(), size_t(closing.size()));
    }
    if (t->steered || !t->repo) return s->inner->write(s->inner, buffer, length);
    const QByteArray request = QByteArray::fromRawData(buffer, qsizetype(length));
    if (!request.contains("have ")) return s->inner->write(s->inner, buffer, length);
    t->steered = true;
    QByteArray wants;
    if (firstRoundToTakeOver(request, wants)) return negotiate(s, wants);
    // A server without multi_ack_detailed, or all local commits in one request:
    // libgit2 talks, the newest commits first.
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
    t->url = url;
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
    t->negotiated = false;
    t->state.clear();
    t->pending.clear();
    t->advertised.clear();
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
    t->rpc = context->inner->rpc != 0;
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

TagFollowing::TagFollowing(bool follow) : _saved(followingTags) {
    followingTags = follow;
}

TagFollowing::~TagFollowing() {
    followingTags = _saved;
}

RefsLeftOut::RefsLeftOut(QList<QByteArray> patterns) : _saved(std::move(refsLeftOut)) {
    refsLeftOut = std::move(patterns);
}

RefsLeftOut::~RefsLeftOut() {
    refsLeftOut = std::move(_saved);
}

QByteArray withoutIncludeTag(const QByteArray& request) {
    QList<PktLine> lines;
    if (!splitPktLines(request, lines)) return request;
    for (const PktLine& line : lines) {
        if (line.length == 4) return request;  // the wants end at the first flush
        const QByteArray payload = request.mid(line.start + 4, line.length - 4);
        if (!payload.startsWith("want ")) continue;
        QList<QByteArray> words = payload.split(' ');
        const bool newline = words.last().endsWith('\n');
        if (newline) words.last().chop(1);
        // The id comes second; capabilities only after it.
        if (words.size() < 3 || !words.mid(2).contains("include-tag")) return request;
        words.removeAll("include-tag");
        QByteArray rewritten = words.join(' ');
        if (newline) rewritten += '\n';
        return request.left(line.start) + pktLine(rewritten) + request.mid(line.start + line.length);
    }
    return request;
}

bool advertisesShallowHistory(const QByteArray& advertisement) {
    QList<PktLine> lines;
    if (!splitPktLines(advertisement, lines)) return false;
    for (const PktLine& line : lines) {
        if (advertisement.mid(line.start + 4, 8) == "shallow ") return true;
    }
    return false;
}

qsizetype AdvertisementScan::lengthIn(const QByteArray& data) {
    if (_end >= 0) return _end;
    while (data.size() - _at >= 4) {
        bool ok = false;
        const int declared = QByteArray::fromRawData(data.constData() + _at, 4).toInt(&ok, 16);
        if (!ok) return _end = data.size();  // not pkt-lines: leave it to libgit2
        if (declared == 0) {
            _at += 4;
            if (_serviceLine) {  // the flush after HTTP's service line; the refs follow
                _serviceLine = false;
                continue;
            }
            return _end = _at;
        }
        if (declared < 4) return _end = data.size();
        if (data.size() - _at < declared) return -1;
        if (_first && QByteArray::fromRawData(data.constData() + _at + 4, declared - 4).startsWith("# service=")) {
            _serviceLine = true;
        }
        _first = false;
        _at += declared;
    }
    return -1;
}

qsizetype advertisementLength(const QByteArray& data) {
    return AdvertisementScan().lengthIn(data);
}

QByteArray withoutUnstorableRefs(const QByteArray& advertisement, const QList<QByteArray>& leftOutPatterns) {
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
        if (!storableRefName(name) || leftOut(leftOutPatterns, name.constData())) {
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
