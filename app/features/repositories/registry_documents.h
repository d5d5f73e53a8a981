#pragma once

// Where the repository registry lives in the cloud document store and how its
// fields are spelled. Every writer of these documents (the registry store, the
// credential profile deletion, the local import) takes the names from here.

#include <QString>

namespace zorvik::registry_documents {

// "users/{uid}/repositories": one document per repository, its id RepoEntry::idFor
// of the remote URL.
inline QString collectionPath(const QString& uid) {
    return QStringLiteral("users/") + uid + QStringLiteral("/repositories");
}
// "users/{uid}/devices": one document per device of the user.
inline QString devicesPath(const QString& uid) {
    return QStringLiteral("users/") + uid + QStringLiteral("/devices");
}

// Registry document.
inline const QString name = QStringLiteral("name");
inline const QString remoteUrl = QStringLiteral("remote_url");
inline const QString provider = QStringLiteral("provider");
inline const QString defaultBranch = QStringLiteral("default_branch");
inline const QString authProfileId = QStringLiteral("auth_profile_id");
inline const QString lastAccessed = QStringLiteral("last_accessed");

// The collection of per-device clone documents below a registry document, and
// their fields.
inline const QString clones = QStringLiteral("clones");
inline const QString path = QStringLiteral("path");
inline const QString lastSynced = QStringLiteral("last_synced");

// Device document ("name" as above).
inline const QString platform = QStringLiteral("platform");
inline const QString lastSeen = QStringLiteral("last_seen");

}  // namespace zorvik::registry_documents
