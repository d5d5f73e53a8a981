// The shared half of listing and creating change requests; the family classes give
// the addresses, the request body and the parsing of one request object.
#include "features/hosting/remote_api.h"

#include <QJsonArray>

namespace zorvik {

namespace {

// Cap on the requests one listing returns, counted after parsing, so entries that were skipped do
// not use it up.
constexpr int maxShown = 50;

}  // namespace

namespace detail {

// A key counts as present only when it holds a non-null value: a missing key and an explicit null
// both give false, so "merged_at": null reads as not merged.
bool _present(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    return !value.isUndefined() && !value.isNull();
}

// Reads json[key].ref, so {"head": {"ref": "feature"}} gives "feature"; a missing or non-object
// key or a non-string ref gives nothing, and the request parser then drops the entry.
std::optional<QString> _refOf(const QJsonObject& json, const QString& key) {
    const QJsonValue object = json.value(key);
    if (!object.isObject()) return std::nullopt;
    const QJsonValue ref = object.toObject().value(QStringLiteral("ref"));
    if (!ref.isString()) return std::nullopt;
    return ref.toString();
}

// One level of object lookup, with the inner read left to _string; for example user.login as the
// author.
std::optional<QString> _nestedString(const QJsonObject& json, const QString& objectKey, const QString& key) {
    const QJsonValue object = json.value(objectKey);
    if (!object.isObject()) return std::nullopt;
    return _string(object.toObject(), key);
}

std::optional<ChangeRequest> _changeRequestBase(const QJsonObject& json, const QString& numberKey,
                                                const QString& webUrlKey) {
    const QJsonValue number = json.value(numberKey);
    const QJsonValue title = json.value(QStringLiteral("title"));
    const QJsonValue webUrl = json.value(webUrlKey);
    if (!number.isDouble() || !title.isString() || !webUrl.isString()) return std::nullopt;
    const double value = number.toDouble();
    // The number must be a whole JSON number within the int range: 12 passes, while 12.5, -1 and
    // 3e9 give nothing. The round trip through qint64 is what rejects fractions.
    if (value != double(qint64(value)) || value < 0 || value > 2147483647.0) return std::nullopt;
    ChangeRequest request;
    request.number = int(value);
    request.title = title.toString();
    request.webUrl = webUrl.toString();
    // Only number, title, address and update time are filled here; the family parser adds
    // branches, state, author and the draft mark.
    request.updatedAt = _date(json, QStringLiteral("updated_at"));
    return request;
}

}  // namespace detail

// Encodes each segment on its own and joins them with literal slashes: "group/sub/my repo" becomes
// "group/sub/my%20repo" and keeps its separators.
QString RemoteApi::_encodedSegments(const QString& repoPath) {
    QStringList segments = repoPath.split(u'/');
    for (QString& segment : segments) segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(u'/');
}

QString RemoteApi::_stateQuery(ChangeRequestFilter filter) {
    switch (filter) {
    case ChangeRequestFilter::open: return QStringLiteral("open");
    case ChangeRequestFilter::closed: return QStringLiteral("closed");
    case ChangeRequestFilter::all: return QStringLiteral("all");
    }
    // Reached only for a value outside the three enumerators.
    return QStringLiteral("all");
}

QCoro::Task<QList<ChangeRequest>> RemoteApi::listChangeRequests(QString token, QString repoPath,
                                                                ChangeRequestFilter filter) {
    QCoro::Task<HttpResponse> sending = send("GET", _changeRequestsAddress(repoPath, filter), token);
    const HttpResponse response = co_await sending;
    const QJsonValue value = decode(response);
    // Any reply other than a JSON array goes to _unexpectedShape.
    if (!value.isArray()) _unexpectedShape();
    QList<ChangeRequest> requests;
    const QJsonArray items = value.toArray();
    for (const QJsonValue& item : items) {
        // The reply may hold more than the cap, so the loop stops once maxShown requests are kept.
        if (requests.size() == maxShown) break;
        if (!item.isObject()) continue;
        // Entries that are not objects or do not parse are skipped, so a single odd entry does not
        // fail the whole listing.
        std::optional<ChangeRequest> request = _parseChangeRequest(item.toObject());
        if (request) requests.append(std::move(*request));
    }
    co_return requests;
}

QCoro::Task<ChangeRequest> RemoteApi::createChangeRequest(QString token, QString repoPath, NewChangeRequest request) {
    QCoro::Task<HttpResponse> sending =
        send("POST", _newChangeRequestAddress(repoPath), token, _newChangeRequestBody(request));
    const HttpResponse response = co_await sending;
    const QJsonValue value = decode(response);
    if (!value.isObject()) _unexpectedShape();
    // Uses the same parser as the listing, but here a reply that does not parse goes to
    // _unexpectedShape instead of being skipped.
    std::optional<ChangeRequest> created = _parseChangeRequest(value.toObject());
    if (!created) _unexpectedShape();
    co_return *created;
}

}  // namespace zorvik
