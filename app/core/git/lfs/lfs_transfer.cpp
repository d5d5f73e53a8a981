/*
 * Speaks the large-file batch protocol over LfsHttp and ties it into pull and push.
 * LfsClient::batch posts the wanted objects and maps each oid to an LfsTransfer: an https href,
 * headers and an optional verify step. download fetches each object into a .part file, checks its
 * size and SHA-256 and renames it into the object store; upload PUTs local objects and then calls
 * verify when one is given. uploadLfsObjects and Libgit2GitService::lfsPull find origin's address
 * and access and turn LfsException into GitOperationException through lfsFailure. lfsPull finally
 * replaces only those working files that still hold their pointer.
 */
#include "core/git/lfs/lfs_transfer.h"

#include "core/git/lfs/lfs_files.h"
#include "core/git/lfs/lfs_http.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/worktree_files.h"
#include "core/git/write_lane.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <filesystem>

namespace zorvik {

namespace git {

namespace {

const QString kMediaType = QStringLiteral("application/vnd.git-lfs+json");

// A header of the same name (in any case) is replaced by the later one.
void setHeader(LfsHeaders& headers, const QString& name, const QString& value) {
    // QMap keys compare case-sensitively, so names are matched by hand. Setting "Authorization" on
    // {"authorization": x} leaves only "Authorization".
    for (auto it = headers.begin(); it != headers.end();) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            it = headers.erase(it);
        else
            ++it;
    }
    headers.insert(name, value);
}

LfsHeaders jsonHeaders(const LfsHeaders& extra) {
    // The defaults come first, so a caller's Accept or Content-Type in any case replaces them.
    LfsHeaders headers{{QStringLiteral("Accept"), kMediaType}, {QStringLiteral("Content-Type"), kMediaType}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) setHeader(headers, it.key(), it.value());
    return headers;
}

}  // namespace

// Turns any JSON value into header text. 3.0 gives "3", 2.5 gives "2.5", arrays and objects give
// compact JSON, and an undefined value gives an empty string.
QString lfsJsonText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d);
    }
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return {};
    }
}

namespace {

// Anything but an object yields no headers; every value goes through lfsJsonText.
LfsHeaders headersOf(const QJsonValue& value) {
    LfsHeaders headers;
    if (!value.isObject()) return headers;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) headers.insert(it.key(), lfsJsonText(it.value()));
    return headers;
}

// Only an https URL with a host is accepted; any other href drops the whole action.
std::optional<QUrl> httpsUrl(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

// An action whose href is not accepted yields none. A verify step that fails the same check is
// simply left out rather than reported.
std::optional<LfsTransfer> transferOf(const QJsonValue& action, std::optional<LfsTransfer> verify = std::nullopt) {
    if (!action.isObject()) return std::nullopt;
    const QJsonObject object = action.toObject();
    const auto href = httpsUrl(object.value(QStringLiteral("href")));
    if (!href) return std::nullopt;
    LfsTransfer transfer{*href, headersOf(object.value(QStringLiteral("header"))), nullptr};
    if (verify) transfer.verify = std::make_shared<const LfsTransfer>(std::move(*verify));
    return transfer;
}

// The batch request body, keys in the order servers have always seen them.
QByteArray batchBody(const QString& operation, const QList<LfsPointer>& pointers) {
    // The operation is JSON-escaped by encoding a one-element array and cutting off the brackets:
    // ["upload"] becomes "upload". Each oid is inserted as it is, without escaping.
    QByteArray body = "{\"operation\":" + QJsonDocument(QJsonArray{operation}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                      ",\"transfers\":[\"basic\"],\"objects\":[";
    for (qsizetype i = 0; i < pointers.size(); ++i) {
        if (i > 0) body += ',';
        body += "{\"oid\":\"" + pointers[i].oid.toLatin1() + "\",\"size\":" + QByteArray::number(pointers[i].size) + '}';
    }
    return body + "]}";
}

QUrl withPath(const QUrl& base, const QString& suffix) {
    QUrl url = base;
    url.setPath(base.path(QUrl::FullyEncoded) + suffix, QUrl::TolerantMode);
    return url;
}

bool objectExists(const QString& gitDir, const QString& oid) {
    return QFileInfo::exists(lfsObjectFile(gitDir, oid));
}

// When the lookup succeeds, the URL comes straight from libgit2's remote.
QString originUrl(git_repository* repo) {
    if (const std::optional<RemoteAddresses> origin = remoteAddressesOf(repo, "origin")) return origin->url;
    // libgit2's words for a missing remote.
    git_remote* raw = nullptr;
    check(git_remote_lookup(&raw, repo, "origin"));
    Remote remote(raw);
    return fromUtf8(git_remote_url(remote.get()));
}

}  // namespace

// Only the authorisation flag carries over as an error kind; every other failure becomes other.
GitOperationException lfsFailure(const LfsException& e) {
    return GitOperationException(e.message(), e.authFailed() ? GitErrorKind::authFailed : GitErrorKind::other);
}

std::optional<QUrl> LfsClient::endpointFor(const QString& url) {
    const QUrl uri(url.trimmed(), QUrl::StrictMode);
    if (!uri.isValid() || uri.scheme() != QLatin1String("https") || uri.host().isEmpty()) return std::nullopt;
    QString path = uri.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/')) path.chop(1);
    if (!path.endsWith(QLatin1String(".git"))) path += QStringLiteral(".git");
    QUrl endpoint;
    endpoint.setScheme(QStringLiteral("https"));
    endpoint.setHost(uri.host());
    if (uri.port() != -1) endpoint.setPort(uri.port());
    endpoint.setPath(path + QStringLiteral("/info/lfs"), QUrl::TolerantMode);
    return endpoint;
}

// Only token credentials produce a header: Basic with base64 of "username:token". Any other kind,
// or null, gives none.
std::optional<LfsHeaders> LfsClient::authorization(const GitCredentials* credentials) {
    const auto* token = dynamic_cast<const TokenCredentials*>(credentials);
    if (!token) return std::nullopt;
    const QByteArray pair = (token->username() + u':' + token->token()).toUtf8();
    return LfsHeaders{{QStringLiteral("Authorization"), QStringLiteral("Basic ") + QString::fromLatin1(pair.toBase64())}};
}

QMap<QString, LfsTransfer> LfsClient::batch(const QUrl& endpoint, const QList<LfsPointer>& pointers,
                                            const LfsHeaders& headers, const QString& operation) {
    const HttpReply reply = _http.send("POST", withPath(endpoint, QStringLiteral("/objects/batch")),
                                       jsonHeaders(headers), batchBody(operation, pointers));
    // 401 and 403 are flagged as authorisation failures, so lfsFailure reports them as authFailed.
    if (reply.status == 401 || reply.status == 403)
        throw LfsException(QStringLiteral("Der LFS-Server lehnt die Anmeldung ab."), true);
    if (reply.status == 404) throw LfsException(QStringLiteral("Der Server kennt kein LFS für dieses Repository."));
    if (reply.status != 200)
        throw LfsException(QStringLiteral("Der LFS-Server antwortet mit Fehler %1.").arg(reply.status));

    const QString unreadable = QStringLiteral("Die Antwort des LFS-Servers ist nicht lesbar.");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) throw LfsException(unreadable);
    const QJsonValue objects = document.object().value(QStringLiteral("objects"));
    if (!objects.isArray()) throw LfsException(unreadable);

    QMap<QString, LfsTransfer> transfers;
    // Elements without a string oid are skipped, and one object error fails the whole batch. An
    // object without a usable action for this operation is absent from the map: for upload that
    // means skip it, for download it becomes an error later.
    for (const QJsonValue& element : objects.toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject object = element.toObject();
        const QJsonValue oid = object.value(QStringLiteral("oid"));
        if (!oid.isString()) continue;
        const QJsonValue failure = object.value(QStringLiteral("error"));
        if (failure.isObject()) {
            const QJsonObject e = failure.toObject();
            const QString reason = e.contains(QStringLiteral("message")) ? lfsJsonText(e.value(QStringLiteral("message")))
                                                                         : lfsJsonText(e.value(QStringLiteral("code")));
            throw LfsException(QStringLiteral("Der LFS-Server meldet zu %1: %2").arg(oid.toString(), reason));
        }
        const QJsonObject actions = object.value(QStringLiteral("actions")).toObject();
        // verify is attached whatever the operation; only put uses it.
        auto transfer = transferOf(actions.value(operation), transferOf(actions.value(QStringLiteral("verify"))));
        if (transfer) transfers.insert(oid.toString(), std::move(*transfer));
    }
    return transfers;
}

int LfsClient::download(const Cancelled& cancelled, const GitCredentials* credentials, const QUrl& endpoint,
                        const QString& gitDir, const std::optional<LfsHeaders>& headers, const Progress& progress,
                        const QList<LfsPointer>& pointers) {
    QList<LfsPointer> wanted;
    QSet<QString> seen;
    for (const LfsPointer& pointer : pointers) {
        // Duplicates and objects already stored are skipped. Pointers A, A, B with B on disk leave
        // wanted as [A].
        if (seen.contains(pointer.oid) || objectExists(gitDir, pointer.oid)) continue;
        seen.insert(pointer.oid);
        wanted.append(pointer);
    }
    if (wanted.isEmpty()) return 0;
    qint64 total = 0;
    for (const LfsPointer& pointer : wanted) total += pointer.size;
    // Headers from access discovery win over credentials; with neither, the batch goes without
    // authorisation.
    const LfsHeaders sent = headers ? *headers : authorization(credentials).value_or(LfsHeaders{});
    const QMap<QString, LfsTransfer> transfers = batch(endpoint, wanted, sent, QStringLiteral("download"));

    qint64 done = 0;
    for (const LfsPointer& pointer : wanted) {
        // Checked between objects; within an object the sink checks on every chunk.
        if (cancelled && cancelled()) throw GitCancelledException();
        const auto transfer = transfers.constFind(pointer.oid);
        if (transfer == transfers.cend())
            throw LfsException(QStringLiteral("Der LFS-Server liefert keinen Download für %1.").arg(pointer.oid));
        // Progress counts bytes across all objects: the declared sizes of finished objects plus
        // the bytes of the current one.
        fetch(*transfer, pointer, lfsObjectFile(gitDir, pointer.oid), cancelled, [&](qint64 n) {
            if (progress) progress(done + n, total);
        });
        // Advanced by the declared size, which the check in fetch has already matched to the bytes
        // written.
        done += pointer.size;
        if (progress) progress(done, total);
    }
    return int(wanted.size());
}

// The object is written under a .part name and renamed only after size and hash match, so the
// final file never appears half-written or unverified.
void LfsClient::fetch(const LfsTransfer& transfer, const LfsPointer& pointer, const QString& file,
                      const Cancelled& cancelled, const std::function<void(qint64)>& progress) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile part(file + QStringLiteral(".part"));
    // Truncate overwrites a .part left behind by an earlier attempt.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw LfsException(QStringLiteral("Die Datei %1 lässt sich nicht anlegen: %2").arg(part.fileName(), part.errorString()));
    }
    auto discard = [&part] {
        part.close();
        part.remove();
    };
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 written = 0;
    int status = 0;
    try {
        // A throw in the sink ends the request, and LfsHttp rethrows it here.
        status = _http.get(transfer.href, transfer.headers, [&](const QByteArray& chunk) {
            if (cancelled && cancelled()) throw GitCancelledException();
            if (part.write(chunk) != chunk.size()) {
                throw LfsException(QStringLiteral("Die Datei %1 lässt sich nicht schreiben: %2")
                                       .arg(part.fileName(), part.errorString()));
            }
            hash.addData(chunk);
            written += chunk.size();
            if (progress) progress(written);
        }, cancelled);
        if (!part.flush()) {
            throw LfsException(QStringLiteral("Die Datei %1 lässt sich nicht schreiben: %2")
                                   .arg(part.fileName(), part.errorString()));
        }
    } catch (...) {
        discard();
        throw;
    }
    // The sink only gets the body of a 200 reply, so the part file is empty here.
    if (status != 200) {
        discard();
        throw LfsException(QStringLiteral("Der Download von %1 schlägt mit Fehler %2 fehl.").arg(pointer.oid).arg(status));
    }
    part.close();
    // toHex gives lower-case digits, matching the only form tryParse accepts for an oid.
    if (written != pointer.size || QString::fromLatin1(hash.result().toHex()) != pointer.oid) {
        part.remove();
        throw LfsException(
            QStringLiteral("Die geladene Datei %1 ist beschädigt (falsche Größe oder Prüfsumme).").arg(pointer.oid));
    }
    std::error_code error;
    // The error_code overload turns a failed rename into an LfsException rather than a
    // filesystem_error.
    std::filesystem::rename(std::filesystem::path(part.fileName().toStdU16String()),
                            std::filesystem::path(file.toStdU16String()), error);
    if (error) {
        part.remove();
        throw LfsException(QStringLiteral("Die Datei %1 lässt sich nicht ablegen: %2")
                               .arg(file, QString::fromLocal8Bit(error.message().c_str())));
    }
}

// Only objects present in the local store are offered; unlike download there is no check for
// duplicates.
int LfsClient::upload(const GitCredentials* credentials, const QUrl& endpoint, const QString& gitDir,
                      const std::optional<LfsHeaders>& headers, const QList<LfsPointer>& pointers) {
    QList<LfsPointer> present;
    for (const LfsPointer& pointer : pointers) {
        if (objectExists(gitDir, pointer.oid)) present.append(pointer);
    }
    if (present.isEmpty()) return 0;
    const LfsHeaders sent = headers ? *headers : authorization(credentials).value_or(LfsHeaders{});
    const QMap<QString, LfsTransfer> transfers = batch(endpoint, present, sent, QStringLiteral("upload"));
    int count = 0;
    for (const LfsPointer& pointer : present) {
        const auto transfer = transfers.constFind(pointer.oid);
        if (transfer == transfers.cend()) continue;  // the server has it already
        put(*transfer, pointer, lfsObjectFile(gitDir, pointer.oid));
        ++count;
    }
    return count;
}

void LfsClient::put(const LfsTransfer& transfer, const LfsPointer& pointer, const QString& file) {
    QFile object(file);
    if (!object.open(QIODevice::ReadOnly)) {
        throw LfsException(QStringLiteral("Die Datei %1 lässt sich nicht lesen: %2").arg(file, object.errorString()));
    }
    // Without a type of our own the HTTP stack would declare a form body.
    LfsHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream")}};
    // Headers from the server's action replace the default Content-Type when they name one.
    for (auto it = transfer.headers.cbegin(); it != transfer.headers.cend(); ++it) setHeader(headers, it.key(), it.value());
    const int status = _http.put(transfer.href, headers, &object, pointer.size);
    // Any 2xx status counts as a stored object.
    if (status < 200 || status > 299) {
        throw LfsException(QStringLiteral("Der Upload von %1 schlägt mit Fehler %2 fehl.").arg(pointer.oid).arg(status));
    }
    if (!transfer.verify) return;
    // The verify body names the same oid and size that were sent in the batch.
    const QByteArray body = "{\"oid\":\"" + pointer.oid.toLatin1() + "\",\"size\":" + QByteArray::number(pointer.size) + '}';
    const HttpReply reply = _http.send("POST", transfer.verify->href, jsonHeaders(transfer.verify->headers), body);
    if (reply.status < 200 || reply.status > 299) {
        throw LfsException(QStringLiteral("Der Server bestätigt %1 nicht (Fehler %2).").arg(pointer.oid).arg(reply.status));
    }
}

// ---- Repository-level transfers ------------------------------------------------------

void uploadLfsObjects(git_repository* repo, const QString& tip, const GitCredentials* credentials,
                      const LfsLimits& limits) {
    // With no local object to push there is no network traffic at all.
    const QString gitDir = lfsGitDir(repo);
    QList<LfsPointer> pointers;
    for (const LfsPointer& pointer : lfsPointersToPush(repo, tip)) {
        if (objectExists(gitDir, pointer.oid)) pointers.append(pointer);
    }
    if (pointers.isEmpty()) return;
    // Created, used and destroyed on this thread, within this call.
    LfsHttp http(limits.replyHead);
    const QString url = originUrl(repo);
    try {
        LfsDiscoveryOptions discovery;
        // The sshCommand limit bounds access discovery; the LfsHttp above uses replyHead.
        discovery.timeLimit = limits.sshCommand;
        const LfsAccess access = lfsAccessFor(url, credentials, QStringLiteral("upload"), discovery);
        LfsClient(http).upload(credentials, access.endpoint, gitDir, access.headers, pointers);
    } catch (const LfsException& e) {
        throw lfsFailure(e);
    }
}

namespace {

// The working file still holds exactly this pointer.
bool stillPointer(git_repository* repo, const QString& path, const LfsPointer& pointer) {
    const char* workdir = git_repository_workdir(repo);
    // A repository without a working directory has no file to check.
    if (!workdir) return false;
    QFile file(QDir(fromUtf8(workdir)).filePath(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Reading one byte more than maxSize tells a longer file apart without reading all of it.
    const QByteArray text = file.read(LfsPointer::maxSize + 1);
    if (text.size() > LfsPointer::maxSize) return false;
    const auto found = LfsPointer::tryParse(text);
    return found && *found == pointer;
}

}  // namespace

}  // namespace git

using namespace git;

QFuture<int> Libgit2GitService::lfsPull(const QString& path, GitCredentialsPtr credentials, CancelTokenPtr cancel,
                                        ProgressCallback progress) const {
    return runWithProgress(std::move(progress), std::move(cancel),
                           [path, credentials](const TransferControl& control) -> int {
        QList<std::pair<QString, LfsPointer>> pending;
        QString gitDir;
        QString url;
        {
            // This handle lives only in this block, so it is not held during the download.
            Repository repo = openRepository(path);
            pending = pendingLfsFiles(repo.get());
            if (pending.isEmpty()) return 0;
            gitDir = lfsGitDir(repo.get());
            url = originUrl(repo.get());
        }
        QList<LfsPointer> pointers;
        for (const auto& entry : pending) pointers.append(entry.second);
        try {
            LfsHttp http;
            const LfsAccess access = lfsAccessFor(url, credentials.get(), QStringLiteral("download"));
            // Progress reports only the bytes done; the total from download is dropped.
            LfsClient(http).download([&control] { return control.cancelled(); }, credentials.get(), access.endpoint,
                                     gitDir, access.headers,
                                     [&control](qint64 done, qint64) { control.report(0, 0, done); }, pointers);
        } catch (const LfsException& e) {
            throw lfsFailure(e);
        }
        // The download may have taken long: a file edited meanwhile is no longer the
        // pointer that was pending and keeps the user's content.
        Repository repo = openRepository(path);
        // The lane is held from here to the end of the lambda, over every replacement and the
        // index refresh.
        const WriteLane lane(repo.get());
        int replaced = 0;
        QStringList paths;
        QStringList linked;
        for (const auto& entry : pending) {
            if (!stillPointer(repo.get(), entry.first, entry.second)) continue;
            try {
                // A result of 0 means the file was not replaced, so it does not count.
                if (materializeLfsFiles(repo.get(), {entry}) == 0) continue;
            } catch (const GitOperationException& e) {
                // A link on the way: this file stays as it is, the others go on.
                if (e.kind() != GitErrorKind::linkedPath) throw;
                linked << entry.first;
                continue;
            }
            ++replaced;
            paths << entry.first;
        }
        // Runs before the linked-path error is thrown, so the files already replaced are recorded.
        refreshReplacedEntries(repo.get(), paths);
        if (!linked.isEmpty()) throw linkedPathError(linked);
        // The count covers only working files actually replaced, not the objects downloaded.
        return replaced;
    });
}

}  // namespace zorvik
