#pragma once

#include "core/json/ordered_json.h"
#include "core/net/http_client.h"
#include "features/hosting/change_request.h"
#include "features/hosting/remote_api_exception.h"
#include "features/hosting/remote_provider.h"
#include "features/hosting/remote_repo.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zorvik {

// The public services' host names, deployment settings supplied with the build.
QString publicGitHubWebHost();
QString publicGitHubApiHost();
QString publicGitLabWebHost();

// What a client takes from its surroundings; the defaults are the product's.
struct RemoteApiSettings {
    QString githubWebHost = publicGitHubWebHost();
    QString githubApiHost = publicGitHubApiHost();
    // To the start of a response, and after it between two received bytes.
    int responseTimeoutMs = 30000;
    // The whole request, body included: a server that trickles a byte now and then
    // never trips the limit above, and must not hold a listing forever.
    int requestTimeoutMs = 120000;
    // The clock that GitHub's reset time is measured against.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
};

// The REST client of one hosting family for one host ("name" or "name:port", put
// into every address unchanged). The token is handed to each call and never kept.
// Failures are RemoteApiException values with finished German messages.
class RemoteApi : public ChangeRequestApi {
public:
    RemoteApi(std::shared_ptr<HttpClient> client, QString host, RemoteApiSettings settings = {});
    virtual ~RemoteApi() = default;

    virtual RemoteProvider provider() const = 0;
    // "GitHub", "GitLab" or "Gitea", as the messages name the family.
    QString familyName() const { return provider().label(); }

    // One request with the family's headers; the response when its status is 2xx.
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, QString token,
                                   std::optional<OrderedJson> body = std::nullopt);
    // The body as strict UTF-8 JSON (any value at the top).
    QJsonValue decode(const HttpResponse& response) const;
    // Status 429 or a "retry-after" header.
    bool isRateLimited(const HttpResponse& response) const;
    // "in 30 Sekunden", "in etwa 2 Minuten", "gleich" or none. A wait beyond
    // maxRetryWaitSeconds is taken as that long: no service asks for more, and the
    // message must stay readable whatever a header says.
    static constexpr qint64 maxRetryWaitSeconds = 3600;
    virtual std::optional<QString> retryHint(const HttpResponse& response) const;

    // All repositories of the token's account, at most ten pages.
    QCoro::Task<RemoteRepoList> listRepositories(QString token);
    // One repository object of the family's listing; none when it lacks a required field.
    virtual std::optional<RemoteRepo> parse(const QJsonObject& json) const = 0;

    QCoro::Task<QList<ChangeRequest>> listChangeRequests(QString token, QString repoPath,
                                                         ChangeRequestFilter filter) override;
    QCoro::Task<ChangeRequest> createChangeRequest(QString token, QString repoPath, NewChangeRequest request) override;
    // One request object of the family; none when a required field is missing or of
    // another type.
    virtual std::optional<ChangeRequest> _parseChangeRequest(const QJsonObject& json) const = 0;

    const std::shared_ptr<HttpClient> client;
    const QString host;

    // What a server's text may take in a message or a listing; longer ones are cut
    // with an ellipsis.
    static constexpr int maxErrorDetailChars = 300;
    static constexpr int maxDescriptionChars = 1000;

protected:
    static constexpr int _pageSize = 100;

    virtual QUrl _firstPage() const = 0;
    virtual HttpHeaders _familyHeaders() const = 0;
    virtual QString _scopeHint() const = 0;
    // Whether the status table treats the response as rate limited.
    virtual bool _rateLimited(const HttpResponse& response) const { return isRateLimited(response); }

    void _throwIfFailed(const HttpResponse& response) const;
    std::optional<QString> _errorDetail(const HttpResponse& response) const;
    std::optional<QUrl> _nextPage(const HttpResponse& response, const QUrl& current) const;
    QList<RemoteRepo> _parsePage(const HttpResponse& response) const;
    // Parses an address built as text.
    static QUrl _address(const QString& text);
    [[noreturn]] void _unexpectedShape() const;

    virtual QUrl _changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const = 0;
    virtual QUrl _newChangeRequestAddress(const QString& repoPath) const = 0;
    virtual OrderedJson _newChangeRequestBody(const NewChangeRequest& request) const = 0;
    // The repository path with each segment percent-encoded and the slashes kept: a
    // "?" or "#" in a name stays part of the name.
    static QString _encodedSegments(const QString& repoPath);
    // "open", "closed" or "all".
    static QString _stateQuery(ChangeRequestFilter filter);

    const RemoteApiSettings _settings;
};

namespace detail {
// A field that is a non-empty string; anything else is absent.
std::optional<QString> _string(const QJsonObject& json, const QString& key);
// `text` cut to at most `maxChars` characters, the last of them an ellipsis, and
// never between the halves of a surrogate pair.
QString _cut(const QString& text, qsizetype maxChars);
// The fields every family reads alike: the three required strings (none when one
// is not a string), the description and the archived flag.
std::optional<RemoteRepo> _repoBase(const QJsonObject& json, const QString& fullNameKey, const QJsonValue& name,
                                    const QString& cloneUrlKey);
// A field that is the JSON value true.
bool _flag(const QJsonObject& json, const QString& key);
// A field that is a string holding an ISO 8601 date-time, with or without offset.
std::optional<QDateTime> _date(const QJsonObject& json, const QString& key);
// The fields every family reads alike: the number and the three required strings
// under the family's keys (none when one is missing or of another type), and the
// update time. State, author and draft flag are the family's.
std::optional<ChangeRequest> _changeRequestBase(const QJsonObject& json, const QString& numberKey,
                                                const QString& webUrlKey);
// "ref" of the object `key`; none when either is missing or of another type.
std::optional<QString> _refOf(const QJsonObject& json, const QString& key);
// A string field of the object `key`, as _string reads it.
std::optional<QString> _nestedString(const QJsonObject& json, const QString& objectKey, const QString& key);
// A field that is present and not null.
bool _present(const QJsonObject& json, const QString& key);
}  // namespace detail

}  // namespace zorvik
