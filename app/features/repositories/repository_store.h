#pragma once

#include "core/device/device_identity.h"
#include "features/repositories/repo_entry.h"
#include "platform/cloud/cloud_store.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

// One device's clone of a registry entry: the clone document's id (the device id)
// and the stored clone path, empty when the document has none.
struct DeviceClone {
    QString deviceId;
    QString path;
};

// One repository to register in bulk (the imports).
struct RegistryItem {
    QString name;
    QString url;
};

// The signed-in user's repository registry in the cloud document store: one
// document per repository under "users/{uid}/repositories", the clone documents of
// every device below it, and the device documents. Keeps nothing itself: every call
// asks the store, every watch is a subscription of its own. Errors of the store
// reach the caller unchanged. Remote URLs are stored without credentials.
class RepositoryStore {
public:
    explicit RepositoryStore(cloud::CloudStore* store);
    virtual ~RepositoryStore() = default;
    RepositoryStore(const RepositoryStore&) = delete;
    RepositoryStore& operator=(const RepositoryStore&) = delete;

    // Every snapshot of the registry as a list, most recently accessed first (never
    // stamped entries last), equal times by lower-cased name; on the thread of
    // `context` until the listener or the context goes. A document with a field of
    // the wrong type ends the list in `onError`.
    cloud::CloudListener watch(const QString& uid, QObject* context,
                               std::function<void(const QList<RepoEntry>&)> onNext,
                               cloud::SnapshotErrorCallback onError = {});
    // Registers the URL, or renames and stamps an entry that has it already (its
    // profile choice stays). A blank name gives the URL's default name.
    QFuture<void> add(const QString& uid, const QString& url, const QString& name);
    // Registers every distinct repository of `items` that is not registered yet (the
    // first item of each id wins), committing one batch per 400 writes, one after
    // another. An entry that exists when its batch commits, also one that another
    // device added meanwhile, keeps its name, URL and profile: the imports never
    // overwrite. The profile id goes to the new entries only. Answers the number of
    // entries written.
    QFuture<int> addMany(const QString& uid, const QList<RegistryItem>& items,
                         const std::optional<QString>& authProfileId = std::nullopt);
    // Deletes the entry and the clone documents of every device in one batch; the
    // working copies on disk stay.
    QFuture<void> remove(const QString& uid, const QString& repoId);
    // Stamps the entry with the server time; fails with not-found when it is gone.
    QFuture<void> markAccessed(const QString& uid, const QString& repoId);
    // None removes the choice.
    QFuture<void> setAuthProfile(const QString& uid, const QString& repoId, const std::optional<QString>& profileId);

    // The clone document of one device, live; none while it does not exist.
    cloud::CloudListener watchClone(const QString& uid, const QString& repoId, const QString& deviceId,
                                    QObject* context, std::function<void(const std::optional<DeviceClone>&)> onNext,
                                    cloud::SnapshotErrorCallback onError = {});
    QFuture<std::optional<DeviceClone>> getClone(const QString& uid, const QString& repoId, const QString& deviceId);
    // Replaces the device's clone document with the path and the server time.
    QFuture<void> saveClone(const QString& uid, const QString& repoId, const DeviceClone& clone);
    // Writes the clone document (path and server time) only when the device has none
    // when the write commits; answers whether it was written.
    QFuture<bool> createClone(const QString& uid, const QString& repoId, const DeviceClone& clone);
    QFuture<void> removeClone(const QString& uid, const QString& repoId, const QString& deviceId);
    // Records this device under the user (merged: name, platform, server time).
    QFuture<void> registerDevice(const QString& uid, const DeviceIdentity& identity);

    cloud::CollectionReference _collection(const QString& uid) const;
    static RepoEntry _fromDoc(const cloud::DocumentSnapshot& doc);
    // The fields of a new or re-added entry, from a URL already cleaned.
    static cloud::CloudMap _newData(const QString& url, const QString& name);
    cloud::DocumentReference _cloneDoc(const QString& uid, const QString& repoId, const QString& deviceId) const;
    static std::optional<DeviceClone> _cloneFromSnapshot(const cloud::DocumentSnapshot& snapshot);
    // The registry sorted for display.
    static QList<RepoEntry> _sorted(QList<RepoEntry> entries);

protected:
    // Every batch of addMany and remove is committed here; answers the writes that
    // took effect.
    virtual QFuture<int> _commit(cloud::WriteBatch& batch);

private:
    QCoro::Task<int> addManyTask(QString uid, QList<RegistryItem> items, std::optional<QString> authProfileId);
    QCoro::Task<> removeTask(QString uid, QString repoId);

    cloud::CloudStore* _store;
};

}  // namespace zorvik
