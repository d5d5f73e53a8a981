/*
 * Supports asking a server which branch an unborn HEAD points at, using protocol v2's ls-refs. An
 * UnbornHeadProbe marks the current thread, so the plain stream's first write adds version=2 to a
 * git-daemon request line. isVersion2Advertisement checks that the server answered in v2 and
 * collects its capabilities, and unbornHeadRequest builds the ls-refs command from them.
 * isWholeAnswer tells when the reply has arrived up to its flush, and unbornHeadIn takes the
 * branch named by the reply's unborn HEAD line.
 */
#include "core/git/transport/unborn_head.h"

#include <git2.h>

#include <QList>

namespace zorvik::git {

namespace {

// The innermost probe on this thread; probes nest through each one's saved predecessor.
thread_local UnbornHeadProbe* tProbe = nullptr;

// The length prefix counts its own 4 hex digits: "symrefs\n" (8 bytes) becomes "000csymrefs\n".
QByteArray pktLine(const QByteArray& payload) {
    return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + payload;
}

// One pkt-line read from `data` at `at`: its payload (without a final line end),
// or a special packet (flush 0, delimiter 1, response end 2) as `special`.
// False when `data` holds no whole, well-formed line there.
bool readPkt(const QByteArray& data, qsizetype& at, QByteArray& payload, int& special) {
    // Also false when fewer bytes than the announced length have arrived, so a caller can wait for
    // more. Length 3 is not a valid packet.
    if (data.size() - at < 4) return false;
    bool ok = false;
    const int length = data.mid(at, 4).toInt(&ok, 16);
    if (!ok) return false;
    if (length < 4) {
        if (length == 3) return false;
        special = length;
        at += 4;
        return true;
    }
    if (data.size() - at < length) return false;
    special = -1;
    payload = data.mid(at + 4, length - 4);
    if (payload.endsWith('\n')) payload.chop(1);
    at += length;
    return true;
}

}  // namespace

UnbornHeadProbe::UnbornHeadProbe() : _saved(tProbe) {
    tProbe = this;
}

UnbornHeadProbe::~UnbornHeadProbe() {
    tProbe = _saved;
}

UnbornHeadProbe* UnbornHeadProbe::current() {
    return tProbe;
}

// Returns the line unchanged unless it is exactly one data packet of the form "git-upload-pack
// <path>\0host=<host>\0".
QByteArray withVersion2Parameter(const QByteArray& requestLine) {
    QByteArray payload;
    int special = 0;
    qsizetype at = 0;
    if (!readPkt(requestLine, at, payload, special) || special >= 0 || at != requestLine.size()) return requestLine;
    if (!payload.startsWith("git-upload-pack ") || !payload.endsWith('\0') || !payload.contains(QByteArray("\0host=", 6))) {
        return requestLine;
    }
    // The extra parameters follow a second NUL after the host, as git sends them.
    return pktLine(payload + '\0' + "version=2" + '\0');
}

// Over HTTP the reply starts with a "# service=" line and a flush before the version line, which
// is skipped here.
bool isVersion2Advertisement(const QByteArray& advertisement, QList<QByteArray>* capabilities) {
    qsizetype at = 0;
    QByteArray payload;
    int special = 0;
    if (!readPkt(advertisement, at, payload, special)) return false;
    if (special < 0 && payload.startsWith("# service=")) {
        // HTTP's service line and its flush.
        if (!readPkt(advertisement, at, payload, special) || special != 0) return false;
        if (!readPkt(advertisement, at, payload, special)) return false;
    }
    if (special >= 0 || payload != "version 2") return false;
    QList<QByteArray> lines;
    for (;;) {
        if (!readPkt(advertisement, at, payload, special)) return false;
        if (special == 0) break;
        // A delimiter or response end before the flush means this is not a v2 capability list.
        if (special > 0) return false;
        lines.append(payload);
    }
    if (capabilities) *capabilities = lines;
    return true;
}

// A capability "ls-refs=" carries space-separated features; only an offered "unborn" is asked for.
// Returns an empty request when ls-refs is not offered.
QByteArray unbornHeadRequest(const QList<QByteArray>& capabilities) {
    bool lsRefs = false;
    bool unborn = false;
    for (const QByteArray& capability : capabilities) {
        if (capability == "ls-refs") lsRefs = true;
        if (capability.startsWith("ls-refs=")) {
            lsRefs = true;
            unborn = capability.mid(8).split(' ').contains("unborn");
        }
    }
    if (!lsRefs) return {};
    // The "0001" delimiter separates the command from its arguments, and the final "0000" ends the
    // request.
    QByteArray request = pktLine("command=ls-refs\n") + "0001" + pktLine("symrefs\n");
    // git's upload-pack refuses an argument it did not offer.
    if (unborn) request += pktLine("unborn\n");
    return request + pktLine("ref-prefix HEAD\n") + "0000";
}

bool isWholeAnswer(const QByteArray& answer) {
    qsizetype at = 0;
    QByteArray payload;
    int special = 0;
    while (readPkt(answer, at, payload, special)) {
        if (special == 0) return true;
    }
    return false;
}

// Only a target under refs/heads/ that is a valid reference name is taken; with several, the last
// one wins. The libgit2 error is cleared because the validity check may set one.
std::optional<std::string> unbornHeadIn(const QByteArray& answer) {
    qsizetype at = 0;
    QByteArray payload;
    int special = 0;
    std::optional<std::string> found;
    while (readPkt(answer, at, payload, special)) {
        if (special == 0) return found;
        if (special > 0) return std::nullopt;
        const QList<QByteArray> fields = payload.split(' ');
        if (fields.size() < 3 || fields[0] != "unborn" || fields[1] != "HEAD") continue;
        for (const QByteArray& attribute : fields.mid(2)) {
            if (!attribute.startsWith("symref-target:")) continue;
            const QByteArray name = attribute.mid(14);
            int valid = 0;
            if (name.startsWith("refs/heads/") && name.size() <= 4096 && !name.contains('\0') &&
                git_reference_name_is_valid(&valid, name.constData()) == 0 && valid) {
                found = name.toStdString();
            }
            git_error_clear();
        }
    }
    return std::nullopt;  // no closing flush: the answer is not whole
}

}  // namespace zorvik::git
