#pragma once

#include "features/auth_profiles/auth_profile.h"
#include "platform/cloud/cloud_store.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zorvik {

// The user's credential profiles in the cloud document store, one document per
// profile under "users/{uid}/auth_profiles". Tokens never go there: they stay in
// each device's secure store. No cache: every call asks the store.
class AuthProfileStore {
public:
    explicit AuthProfileStore(cloud::CloudStore* store);

    // Every snapshot of the collection as a sorted list, on the thread of `context`,
    // until the listener or the context goes. A document with a field of the wrong
    // type ends in `onError`.
    cloud::CloudListener watch(const QString& uid, QObject* context,
                               std::function<void(const QList<AuthProfile>&)> onNext,
                               cloud::SnapshotErrorCallback onError = {});
    QCoro::Task<QList<AuthProfile>> list(QString uid);
    // None when there is no such document ("system" never is one).
    QCoro::Task<std::optional<AuthProfile>> get(QString uid, QString profileId);
    // Under `id` when given (see newId), else under a new one.
    QCoro::Task<AuthProfile> create(QString uid, QString host, QString username,
                                    std::optional<QString> label = std::nullopt,
                                    std::optional<QString> id = std::nullopt);
    // A fresh document id for a profile that is yet to be created.
    QString newId(const QString& uid) const;
    // The host never changes; a blank label removes the stored one. Fails with
    // not-found when the profile is gone.
    QCoro::Task<> update(QString uid, QString profileId, std::optional<QString> label, QString username);
    // Takes the profile off every repository that names it and deletes it, all in
    // one batch: either everything happens or nothing.
    QCoro::Task<> remove(QString uid, QString profileId);

    cloud::CollectionReference _collection(const QString& uid) const;
    static AuthProfile _fromData(const QString& id, const cloud::CloudMap& data);
    static QList<AuthProfile>& _sorted(QList<AuthProfile>& profiles);
    static std::optional<QString> _blankToNull(const std::optional<QString>& text);

private:
    cloud::CloudStore* _store;
};

}  // namespace zorvik
