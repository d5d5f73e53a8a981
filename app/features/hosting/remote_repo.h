#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zorvik {

// One repository of a hosting account, as the listing reads it.
struct RemoteRepo {
    QString fullName;  // owner (on GitLab the whole group path) + "/" + name
    QString name;
    QString cloneUrl;  // the HTTPS clone address
    std::optional<QString> description;  // absent when missing or empty
    bool isPrivate = false;
    bool isFork = false;
    bool isArchived = false;
    std::optional<QDateTime> lastActivity;

    bool operator==(const RemoteRepo&) const = default;
};

// The repositories of an account in the service's order, page after page.
struct RemoteRepoList {
    QList<RemoteRepo> repos;
    // The service announced a further page after the last one read.
    bool truncated = false;
};

}  // namespace zorvik
