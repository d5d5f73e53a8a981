#pragma once

#include "support/loopback_https_server.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

namespace zorvik::test {

class TestCa;

// One repository of a fake account; the fake turns it into the whole object its
// service sends.
struct FakeRepo {
    QString owner = QStringLiteral("alice");  // on GitLab the namespace path, groups included
    QString name;
    QString description;  // empty: null
    bool isPrivate = false;
    bool isFork = false;
    bool isArchived = false;
    QDateTime pushedAt;   // invalid: null (GitHub only)
    QDateTime updatedAt;  // also GitLab's last activity; invalid: null
    QStringList removed;  // fields left out of the object
    QJsonObject changed;  // fields set to other values (or added)
};

// One pull or merge request of the fake's repository; the fake turns it into the
// object its service sends.
struct FakeChangeRequest {
    int number = 1;
    QString title;
    QString source = QStringLiteral("feature");
    QString target = QStringLiteral("main");
    QString state = QStringLiteral("open");  // "open", "closed" or "merged"
    bool draft = false;
    QString author = QStringLiteral("alice");
    QDateTime updatedAt;  // invalid: null
    QStringList removed;  // fields left out of the object
    QJsonObject changed;  // fields set to other values (or added)
};

// `count` repositories "repo-0001" ... of one owner, newest first.
QList<FakeRepo> numberedRepos(int count, const QString& owner = QStringLiteral("alice"));

// The loopback fake of one hosting service's REST interface: an account's
// repositories, listed with the service's paging, object shapes and headers, behind
// a bearer token. Reached by any host name that its certificate holds (see
// HostingNetwork). Every request is recorded.
class FakeHostingApi : public QObject {
    Q_OBJECT
public:
    using Request = LoopbackHttpsServer::Request;
    using Response = LoopbackHttpsServer::Response;

    QString token = QStringLiteral("secret-token");
    QList<FakeRepo> repos;
    // The one repository with pull or merge requests, its requests (most recently
    // updated first) and the number the next created one gets. Created requests are
    // echoed and put in front of the list.
    QString changeRequestRepo = QStringLiteral("alice/app");
    QList<FakeChangeRequest> changeRequests;
    int nextNumber = 12;
    // Answers instead of the fake when it gives a response.
    std::function<std::optional<Response>(const Request&)> intercept;
    // Edits the fake's own answer (a link header, say) before it goes out.
    std::function<void(const Request&, Response&)> rewrite;

    quint16 port() const { return _server->port(); }
    QList<Request> requests() const { return _server->requests(); }
    // The targets (path and query) of the requests, in order.
    QList<QByteArray> targets() const { return _server->requestedPaths(); }

    // The requests of a state query as the service selects them.
    QList<FakeChangeRequest> selected(const QString& state) const;
    // The whole object of one request as the service sends it.
    virtual QJsonObject changeRequestJson(const FakeChangeRequest& request, const QString& webHost) const = 0;

    // The whole object of one repository as the service sends it; `webHost` is the
    // service's web host (with port) that its addresses name.
    QJsonObject repoJson(const FakeRepo& repo, int index, const QString& webHost) const;
    virtual QByteArray repoText(const FakeRepo& repo, int index, const QString& webHost) const = 0;

protected:
    FakeHostingApi(const QStringList& names, const TestCa* ca, QObject* parent);
    virtual Response answer(const Request& request) = 0;

    bool authorized(const Request& request) const;
    static Response json(int status, const QByteArray& body);
    // The repositories of one page, 1-based, as a JSON list.
    QByteArray pageBody(int page, int perPage, const QString& webHost) const;
    // The list of `requests` as JSON text, with each one's removals and changes applied.
    QByteArray changeRequestList(const QList<FakeChangeRequest>& requests, const QString& webHost) const;
    QByteArray changeRequestText(const FakeChangeRequest& request, const QString& webHost) const;
    // Answers a listing or creation of the request repository; none for other paths.
    // `repo` is the repository the request named (decoded), `listing` a GET, else a POST.
    std::optional<Response> changeRequestAnswer(const Request& request, const QString& repo, bool listing);
    // A created request from the body of a POST; none when the body is unusable.
    virtual std::optional<FakeChangeRequest> fromBody(const QJsonObject& body) const = 0;
    // GitLab's "closed" leaves merged requests out; GitHub's and Gitea's include them.
    bool closedIncludesMerged = true;
    // The state values a listing accepts; others are refused with 422.
    QStringList knownStates{QStringLiteral("open"), QStringLiteral("closed"), QStringLiteral("all")};
    // The listing address of another page: `base` + the request's query with "page" replaced.
    static QByteArray pageLink(const QByteArray& base, const QUrlQuery& query, int page, bool sortKeys);

private:
    std::unique_ptr<LoopbackHttpsServer> _server;
};

// GitHub: /user/repos on the API host, or below /api/v3 on a self-hosted server;
// page/per_page (default 30, at most 100), "Link" with rel="next", "last", "prev", "first".
class FakeGitHubApi : public FakeHostingApi {
public:
    explicit FakeGitHubApi(const QStringList& names, const TestCa* ca = nullptr, QObject* parent = nullptr)
        : FakeHostingApi(names, ca, parent) {}
    QByteArray repoText(const FakeRepo& repo, int index, const QString& webHost) const override;

    QJsonObject changeRequestJson(const FakeChangeRequest& request, const QString& webHost) const override;

protected:
    Response answer(const Request& request) override;
    std::optional<FakeChangeRequest> fromBody(const QJsonObject& body) const override;
};

// GitLab: /api/v4/projects; page/per_page (default 20, at most 100), "Link",
// "x-next-page", "x-page", "x-per-page", "x-prev-page", "x-total", "x-total-pages".
class FakeGitLabApi : public FakeHostingApi {
public:
    explicit FakeGitLabApi(const QStringList& names, const TestCa* ca = nullptr, QObject* parent = nullptr)
        : FakeHostingApi(names, ca, parent) {
        closedIncludesMerged = false;
        knownStates = {QStringLiteral("opened"), QStringLiteral("closed"), QStringLiteral("merged"),
                       QStringLiteral("locked"), QStringLiteral("all")};
    }
    QByteArray repoText(const FakeRepo& repo, int index, const QString& webHost) const override;

    QJsonObject changeRequestJson(const FakeChangeRequest& request, const QString& webHost) const override;

protected:
    Response answer(const Request& request) override;
    std::optional<FakeChangeRequest> fromBody(const QJsonObject& body) const override;
};

// Gitea: /api/v1/user/repos; page/limit (default 30, at most 50 unless raised),
// "Link" and "x-total-count"; /api/v1/version answers {"version":"1.21.5"}.
class FakeGiteaApi : public FakeHostingApi {
public:
    explicit FakeGiteaApi(const QStringList& names, const TestCa* ca = nullptr, QObject* parent = nullptr)
        : FakeHostingApi(names, ca, parent) {}
    QByteArray repoText(const FakeRepo& repo, int index, const QString& webHost) const override;
    int maxLimit = 100;  // the server's MAX_RESPONSE_ITEMS

    QJsonObject changeRequestJson(const FakeChangeRequest& request, const QString& webHost) const override;

protected:
    Response answer(const Request& request) override;
    std::optional<FakeChangeRequest> fromBody(const QJsonObject& body) const override;
};

}  // namespace zorvik::test
