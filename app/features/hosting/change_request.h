#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zorvik {

// A GitHub or Gitea pull request, or a GitLab merge request.
enum class ChangeRequestState { open, merged, closed };

// Which requests a listing asks for.
enum class ChangeRequestFilter { open, closed, all };

struct ChangeRequest {
    int number = 0;  // as the service shows it; on GitLab the number within the project
    QString title;
    QString sourceBranch;
    QString targetBranch;
    ChangeRequestState state = ChangeRequestState::open;
    QString webUrl;  // the request's page on the service
    std::optional<QString> author;
    bool isDraft = false;
    std::optional<QDateTime> updatedAt;

    bool operator==(const ChangeRequest&) const = default;
};

struct NewChangeRequest {
    QString title;
    QString source;
    QString target;
    QString description;
    bool draft = false;

    bool operator==(const NewChangeRequest&) const = default;
};

// The server and repository a remote address names.
struct RemoteRepoRef {
    // Lower-cased. An http(s) address keeps an explicit port other than its scheme's
    // default ("git.corp:8443"): that is the server whose web interface answers. An
    // SSH port says nothing about the web interface and is dropped.
    QString host;
    // The owner or group path and the repository name, joined by "/", without ".git".
    // Its segments are plain text (no percent escapes); none is "." or "..".
    QString path;

    // Short SSH form ("git@host:group/repo.git") or an http, https, ssh or git URL
    // with at least two path segments; anything else gives nothing.
    static std::optional<RemoteRepoRef> parse(const QString& remoteUrl);

    bool operator==(const RemoteRepoRef&) const = default;
};

// Listing and creating change requests; each hosting family has its own endpoints.
class ChangeRequestApi {
public:
    virtual ~ChangeRequestApi() = default;
    // One page of at most 50, most recently updated first.
    virtual QCoro::Task<QList<ChangeRequest>> listChangeRequests(QString token, QString repoPath,
                                                                 ChangeRequestFilter filter) = 0;
    virtual QCoro::Task<ChangeRequest> createChangeRequest(QString token, QString repoPath,
                                                           NewChangeRequest request) = 0;
};

}  // namespace zorvik
