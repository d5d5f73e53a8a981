/*
 * Holds the family-independent half of the hosting clients. That means sending an authorised
 * request through the shared HttpClient, turning transport failures and non-2xx statuses into
 * RemoteApiException, strict JSON decoding, retry hints and the paged repository listing. Families
 * plug in through virtual hooks such as _firstPage, _familyHeaders, _scopeHint, _rateLimited,
 * retryHint and parse. In listRepositories each page goes through send, which calls
 * _throwIfFailed, then _parsePage, which calls parse per item, then _nextPage for the following
 * address, at most maxPages times.
 */
#include "features/hosting/remote_api.h"

#include "core/async/task_future.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#ifndef ZORVIK_GITHUB_WEB_HOST
// Each host can be overridden by a definition at build time; these are the fallbacks.
#define ZORVIK_GITHUB_WEB_HOST "github.com"
#endif
#ifndef ZORVIK_GITHUB_API_HOST
#define ZORVIK_GITHUB_API_HOST "api.github.com"
#endif
#ifndef ZORVIK_GITLAB_WEB_HOST
#define ZORVIK_GITLAB_WEB_HOST "gitlab.com"
#endif

namespace zorvik {

QString publicGitHubWebHost() {
    return QStringLiteral(ZORVIK_GITHUB_WEB_HOST);
}

QString publicGitHubApiHost() {
    return QStringLiteral(ZORVIK_GITHUB_API_HOST);
}

QString publicGitLabWebHost() {
    return QStringLiteral(ZORVIK_GITLAB_WEB_HOST);
}

const RemoteApiException& tokenRejected() {
    // Built once on first call; since throw copies its operand, each throw tokenRejected() raises
    // a fresh copy.
    static const RemoteApiException rejected(
        RemoteErrorKind::unauthorized,
        QStringLiteral("Der Token wurde abgelehnt. Er ist falsch, abgelaufen oder widerrufen. "
                       "Trage unter „Zugangsdaten“ einen neuen ein."));
    return rejected;
}

namespace {

// Caps listRepositories at ten requests, so together with the per-page limit at most 10 × 100 =
// 1000 repositories are kept, however many next links the server sends.
constexpr int maxPages = 10;

}  // namespace

namespace detail {

std::optional<QString> _string(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    // An empty string counts as absent, so an empty description becomes none.
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

QString _cut(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars) return text;
    // Example: maxChars 5 and "abcdefg" keep "abcd" plus the ellipsis, five characters in all.
    qsizetype keep = maxChars - 1;
    // If the kept part would end on a high surrogate, the whole pair is dropped, giving one
    // character fewer instead of a broken pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

std::optional<RemoteRepo> _repoBase(const QJsonObject& json, const QString& fullNameKey, const QJsonValue& name,
                                    const QString& cloneUrlKey) {
    const QJsonValue fullName = json.value(fullNameKey);
    const QJsonValue cloneUrl = json.value(cloneUrlKey);
    // name arrives as a value because GitLab picks between two keys first. All three must be
    // strings, though empty strings pass.
    if (!fullName.isString() || !name.isString() || !cloneUrl.isString()) return std::nullopt;
    RemoteRepo repo;
    repo.fullName = fullName.toString();
    repo.name = name.toString();
    repo.cloneUrl = cloneUrl.toString();
    repo.description = _string(json, QStringLiteral("description"));
    if (repo.description) repo.description = _cut(*repo.description, RemoteApi::maxDescriptionChars);
    repo.isArchived = _flag(json, QStringLiteral("archived"));
    return repo;
}

bool _flag(const QJsonObject& json, const QString& key) {
    // Only the JSON literal true counts; the string "true", the number 1 and a missing key all
    // give false.
    return json.value(key) == QJsonValue(true);
}

std::optional<QDateTime> _date(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (!value.isString()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // An unparsable or empty string gives none rather than an invalid date.
    if (!date.isValid()) return std::nullopt;
    return date;
}

}  // namespace detail

RemoteApi::RemoteApi(std::shared_ptr<HttpClient> client, QString host, RemoteApiSettings settings)
    : client(std::move(client)), host(std::move(host)), _settings(std::move(settings)) {}

QUrl RemoteApi::_address(const QString& text) {
    return QUrl(text);
}

QCoro::Task<HttpResponse> RemoteApi::send(QByteArray method, QUrl url, QString token, std::optional<OrderedJson> body) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    // The token is used only in this request's header.
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    request.headers.append(_familyHeaders());
    request.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("Zorvik")));
    if (body) {
        // Content-Type is added only when a body is sent.
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = body->toJson();
    }
    HttpLimits limits;
    // The response timeout bounds both the wait for the first bytes and each pause between bytes;
    // the total timeout caps the whole exchange.
    limits.headTimeoutMs = _settings.responseTimeoutMs;
    limits.idleTimeoutMs = _settings.responseTimeoutMs;
    limits.totalTimeoutMs = _settings.requestTimeoutMs;

    QFuture<HttpResponse> fetching = client->fetch(request, limits);
    HttpResponse response;
    try {
        HttpResponse received = co_await fetching;
        response = std::move(received);
    } catch (const HttpTransportError& error) {
        const QString family = familyName();
        // Each transport failure kind becomes a RemoteApiException naming the host or family:
        // network for the connection kinds, unexpected for an oversized answer.
        switch (error.kind()) {
        case HttpTransportError::Kind::timedOut:
            throw RemoteApiException(RemoteErrorKind::network,
                                     family + QStringLiteral(" (") + host + QStringLiteral(") antwortet nicht rechtzeitig."));
        case HttpTransportError::Kind::unreachable:
            throw RemoteApiException(RemoteErrorKind::network,
                                     family + QStringLiteral(" (") + host +
                                         QStringLiteral(") ist nicht erreichbar. Bitte Netzwerk und Host prüfen."));
        case HttpTransportError::Kind::tlsHandshake:
            throw RemoteApiException(RemoteErrorKind::network, QStringLiteral("Die sichere Verbindung zu ") + host +
                                                                   QStringLiteral(" ließ sich nicht aufbauen."));
        case HttpTransportError::Kind::client:
            throw RemoteApiException(RemoteErrorKind::network, QStringLiteral("Die Anfrage an ") + host +
                                                                   QStringLiteral(" ist gescheitert: ") +
                                                                   error.clientMessage());
        case HttpTransportError::Kind::tooLarge:
            throw RemoteApiException(RemoteErrorKind::unexpected,
                                     family + QStringLiteral(" hat eine zu große Antwort geschickt."));
        }
        // A kind not listed in the switch is rethrown unchanged.
        throw;
    }
    // Only a 2xx response leaves send as a value; every other status throws here.
    _throwIfFailed(response);
    co_return response;
}

void RemoteApi::_throwIfFailed(const HttpResponse& response) const {
    const int status = response.status;
    // The order of checks matters. 401 is reported as a rejected token even when rate-limit
    // headers are present. The rate-limit test precedes 403 and 404, so a limited 403 reads as "Zu
    // viele Anfragen".
    if (status >= 200 && status <= 299) return;
    // A redirect is not followed but reported as a host problem.
    if (status >= 300 && status <= 399) {
        throw RemoteApiException(RemoteErrorKind::unexpected,
                                 host + QStringLiteral(" leitet die Anfrage um. Bitte den Host im Profil prüfen."));
    }
    if (status == 401) throw tokenRejected();
    if (_rateLimited(response)) {
        const std::optional<QString> hint = retryHint(response);
        QString message = QStringLiteral("Zu viele Anfragen an ") + familyName() + QStringLiteral(".");
        message += hint ? QStringLiteral(" Bitte ") + *hint + QStringLiteral(" noch einmal versuchen.")
                        : QStringLiteral(" Bitte später noch einmal versuchen.");
        throw RemoteApiException(RemoteErrorKind::rateLimited, message);
    }
    if (status == 403) {
        throw RemoteApiException(RemoteErrorKind::forbidden,
                                 QStringLiteral("Der Token hat nicht die nötigen Rechte. ") + _scopeHint());
    }
    if (status == 404) {
        throw RemoteApiException(RemoteErrorKind::unexpected, QStringLiteral("Die Schnittstelle von ") + familyName() +
                                                                  QStringLiteral(" wurde unter ") + host +
                                                                  QStringLiteral(" nicht gefunden. Ist der Host richtig?"));
    }
    // Any other status, such as 422 or 500, quotes what the server said after the code, or ends
    // with a full stop when no detail is readable.
    const std::optional<QString> detail = _errorDetail(response);
    throw RemoteApiException(RemoteErrorKind::unexpected,
                             familyName() + QStringLiteral(" antwortet mit einem Fehler (Code ") +
                                 QString::number(status) + QStringLiteral(")") +
                                 (detail ? QStringLiteral(": ") + *detail : QStringLiteral(".")));
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        // The second-byte bounds narrow for lead bytes whose full range would allow overlong forms
        // (E0, F0), surrogates (ED) or values above U+10FFFF (F4). C0, C1 and F5 to FF are
        // rejected as leads.
        unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        // The length test short-circuits before p[1] is read, so a sequence cut off at the end of
        // the body is rejected without reading past it.
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

// Strict UTF-8 JSON with any value at the top; none when either step fails.
std::optional<QJsonValue> parseJson(const QByteArray& body) {
    // Malformed UTF-8 anywhere in the body makes the whole body unreadable.
    if (!isStrictUtf8(body)) return std::nullopt;
    const QByteArray trimmed = body.trimmed();
    QJsonParseError error{};
    // Only the leading character decides the path; the untrimmed body is what gets parsed.
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError) return std::nullopt;
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    // QJsonDocument takes only an object or a list at the top: wrap a scalar in one.
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "\n]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().at(0);
}

}  // namespace

std::optional<QString> RemoteApi::_errorDetail(const HttpResponse& response) const {
    const std::optional<QJsonValue> value = parseJson(response.body);
    if (!value || !value->isObject()) return std::nullopt;
    const QJsonObject json = value->toObject();
    QStringList collected;
    QJsonValue lead = json.value(QStringLiteral("message"));
    // "error" is read only when "message" is missing or null.
    if (lead.isUndefined() || lead.isNull()) lead = json.value(QStringLiteral("error"));
    if (lead.isString() && !lead.toString().isEmpty()) {
        collected.append(lead.toString());
    } else if (lead.isArray()) {
        const QJsonArray items = lead.toArray();
        for (const QJsonValue& item : items) {
            if (item.isString()) collected.append(item.toString());
        }
    }
    // Example: {"message":"Validation Failed","errors":[{"message":"x"}]} collects "Validation
    // Failed" and "x", joined as "Validation Failed x".
    const QJsonValue errors = json.value(QStringLiteral("errors"));
    if (errors.isArray()) {
        const QJsonArray items = errors.toArray();
        for (const QJsonValue& item : items) {
            if (item.isString()) {
                collected.append(item.toString());
            } else if (item.isObject() && item.toObject().value(QStringLiteral("message")).isString()) {
                collected.append(item.toObject().value(QStringLiteral("message")).toString());
            }
        }
    }
    if (collected.isEmpty()) return std::nullopt;
    // A server may send a whole report; the message shows its beginning.
    QString joined;
    for (const QString& piece : collected) {
        if (!joined.isEmpty()) joined += u' ';
        joined += piece;
        // Joining stops once past the limit, so a long list is not joined in full before _cut
        // trims it to 300 characters.
        if (joined.size() > maxErrorDetailChars) break;
    }
    return detail::_cut(joined, maxErrorDetailChars);
}

QJsonValue RemoteApi::decode(const HttpResponse& response) const {
    const std::optional<QJsonValue> value = parseJson(response.body);
    // Any failure, including an empty body, becomes the unreadable-answer error.
    if (!value) {
        throw RemoteApiException(RemoteErrorKind::unexpected,
                                 familyName() + QStringLiteral(" hat eine unlesbare Antwort geschickt."));
    }
    return *value;
}

void RemoteApi::_unexpectedShape() const {
    throw RemoteApiException(RemoteErrorKind::unexpected,
                             familyName() + QStringLiteral(" hat eine unerwartete Antwort geschickt."));
}

bool RemoteApi::isRateLimited(const HttpResponse& response) const {
    // Any retry-after header counts, whatever the status. _throwIfFailed only asks this for
    // non-2xx responses.
    return response.status == 429 || response.header("retry-after").has_value();
}

std::optional<QString> RemoteApi::retryHint(const HttpResponse& response) const {
    const std::optional<QByteArray> header = response.header("retry-after");
    if (!header) return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = QString::fromLatin1(header->trimmed());
    // Only the delta-seconds form is read; any other value gives none, so the message falls back
    // to "später".
    if (!digits.match(text).hasMatch()) return std::nullopt;
    // Digits beyond what a number holds are a wait far beyond the limit too.
    bool ok = false;
    qint64 seconds = text.toLongLong(&ok);
    // Examples: "45" gives "in 45 Sekunden", and 89 is the last count shown in seconds. "150"
    // gives (150 + 59) / 60 = 3, so "in etwa 3 Minuten". Anything over 3600, or too many digits
    // for qint64, becomes 3600, shown as "in etwa 60 Minuten".
    if (!ok || seconds > maxRetryWaitSeconds) seconds = maxRetryWaitSeconds;
    if (seconds < 90) return QStringLiteral("in %1 Sekunden").arg(seconds);
    return QStringLiteral("in etwa %1 Minuten").arg((seconds + 59) / 60);
}

std::optional<QUrl> RemoteApi::_nextPage(const HttpResponse& response, const QUrl& current) const {
    const std::optional<QByteArray> link = response.header("link");
    if (!link) return std::nullopt;
    static const QRegularExpression next(QStringLiteral("<([^>]+)>\\s*;\\s*rel=\"?next\"?"));
    const QRegularExpressionMatch match = next.match(QString::fromUtf8(*link));
    if (!match.hasMatch()) return std::nullopt;
    // A relative link resolves against the current page. A next page on another scheme, host or
    // port would receive the token through send, so it aborts the listing. The default of 443
    // makes an explicit ":443" equal to no port.
    const QUrl address = current.resolved(QUrl(match.captured(1)));
    if (address.scheme() != QLatin1String("https") || address.host() != current.host() ||
        address.port(443) != current.port(443)) {
        throw RemoteApiException(RemoteErrorKind::unexpected,
                                 familyName() + QStringLiteral(" verweist auf einen anderen Host. Aus "
                                                               "Sicherheitsgründen wird die Anfrage abgebrochen."));
    }
    return address;
}

QList<RemoteRepo> RemoteApi::_parsePage(const HttpResponse& response) const {
    const QJsonValue value = decode(response);
    // A top value that is not a list throws; items that are not objects, or that parse rejects,
    // are skipped silently.
    if (!value.isArray()) _unexpectedShape();
    QList<RemoteRepo> repos;
    // A page holds at most what was asked for; a server that sends more gets no
    // more room for it.
    const QJsonArray items = value.toArray();
    for (qsizetype i = 0; i < items.size() && i < _pageSize; ++i) {
        const QJsonValue item = items.at(i);
        if (!item.isObject()) continue;
        std::optional<RemoteRepo> repo = parse(item.toObject());
        if (repo) repos.append(std::move(*repo));
    }
    return repos;
}

QCoro::Task<RemoteRepoList> RemoteApi::listRepositories(QString token) {
    RemoteRepoList result;
    std::optional<QUrl> page = _firstPage();
    int fetched = 0;
    // fetched counts requests, so at most maxPages are sent even if next links never end.
    while (page && fetched < maxPages) {
        const QUrl current = *page;
        QCoro::Task<HttpResponse> sending = send("GET", current, token);
        // A failing page throws out of the coroutine, and the pages read before it are not
        // returned.
        const HttpResponse response = co_await sending;
        ++fetched;
        result.repos.append(_parsePage(response));
        page = _nextPage(response, current);
    }
    // truncated is true only when the page limit stopped the loop with a next address still
    // pending.
    result.truncated = page.has_value();
    co_return result;
}

}  // namespace zorvik
