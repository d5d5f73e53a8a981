/*
 * Reads and writes profile documents in the cloud store and turns them into sorted AuthProfile
 * lists. Both the live watch and the one-shot list go through profilesOf, so they parse and sort
 * the same way. create and update trim their input before writing. remove also clears the profile
 * from the repository registry documents in the same batch.
 */
#include "features/auth_profiles/auth_profile_store.h"

#include "features/repositories/registry_documents.h"
#include "platform/cloud/cloud_value.h"

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace {

const QString kHost = QStringLiteral("host");
const QString kUsername = QStringLiteral("username");
const QString kLabel = QStringLiteral("label");

// A missing key gives none, and the caller picks the default. A present key holding a non-string
// throws CloudTypeError, naming the document id and the key.
std::optional<QString> stringField(const QString& id, const cloud::CloudMap& data, const QString& key) {
    const auto it = data.constFind(key);
    if (it == data.constEnd()) return std::nullopt;
    if (!it->isString()) {
        throw cloud::CloudTypeError(QStringLiteral("auth_profiles/%1: \"%2\" is a %3, not a string")
                                        .arg(id, key, cloud::CloudValue::typeName(it->type()))
                                        .toStdString());
    }
    return it->toString();
}

// Any document with a wrongly typed field makes the whole snapshot throw, not just skip that
// profile.
QList<AuthProfile> profilesOf(const cloud::QuerySnapshot& snapshot) {
    QList<AuthProfile> profiles;
    profiles.reserve(snapshot.size());
    for (const cloud::DocumentSnapshot& doc : snapshot.docs()) profiles << AuthProfileStore::_fromData(doc.id(), doc.data());
    return AuthProfileStore::_sorted(profiles);
}

}  // namespace

AuthProfileStore::AuthProfileStore(cloud::CloudStore* store) : _store(store) {}

cloud::CollectionReference AuthProfileStore::_collection(const QString& uid) const {
    return _store->collection(QStringLiteral("users/") + uid + QStringLiteral("/auth_profiles"));
}

// A missing host or username becomes an empty string, while a missing label stays none.
AuthProfile AuthProfileStore::_fromData(const QString& id, const cloud::CloudMap& data) {
    AuthProfile profile;
    profile.id = id;
    profile.host = stringField(id, data, kHost).value_or(QString());
    profile.username = stringField(id, data, kUsername).value_or(QString());
    profile.label = stringField(id, data, kLabel);
    return profile;
}

// Rows are ordered by host, compared case-sensitively, then by display name compared in lower
// case. For example, on one host "alice" comes before "Bob". The sort is stable, so profiles whose
// keys tie keep their snapshot order.
QList<AuthProfile>& AuthProfileStore::_sorted(QList<AuthProfile>& profiles) {
    std::stable_sort(profiles.begin(), profiles.end(), [](const AuthProfile& a, const AuthProfile& b) {
        const int byHost = QString::compare(a.host, b.host, Qt::CaseSensitive);
        if (byHost != 0) return byHost < 0;
        return QString::compare(a.displayName().toLower(), b.displayName().toLower(), Qt::CaseSensitive) < 0;
    });
    return profiles;
}

// A blank label is treated as none: "  " gives none, and " work " gives "work".
std::optional<QString> AuthProfileStore::_blankToNull(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

cloud::CloudListener AuthProfileStore::watch(const QString& uid, QObject* context,
                                             std::function<void(const QList<AuthProfile>&)> onNext,
                                             cloud::SnapshotErrorCallback onError) {
    // onError is passed twice: once for parse failures inside the snapshot reader, and once for
    // errors of the listener itself.
    return _collection(uid).snapshots(
        context, cloud::readingSnapshots<cloud::QuerySnapshot>(&profilesOf, std::move(onNext), onError), onError);
}

QCoro::Task<QList<AuthProfile>> AuthProfileStore::list(QString uid) {
    auto pending = _collection(uid).get();
    const cloud::QuerySnapshot snapshot = co_await pending;
    co_return profilesOf(snapshot);
}

QCoro::Task<std::optional<AuthProfile>> AuthProfileStore::get(QString uid, QString profileId) {
    auto pending = _collection(uid).doc(profileId).get();
    const cloud::DocumentSnapshot snapshot = co_await pending;
    if (!snapshot.exists()) co_return std::nullopt;
    co_return _fromData(snapshot.id(), snapshot.data());
}

QString AuthProfileStore::newId(const QString& uid) const {
    // doc() with no path only draws a new id; nothing is written until create uses it.
    return _collection(uid).doc().id();
}

QCoro::Task<AuthProfile> AuthProfileStore::create(QString uid, QString host, QString username,
                                                  std::optional<QString> label, std::optional<QString> id) {
    AuthProfile profile;
    profile.host = AuthProfile::normalizeHost(host);
    profile.username = username.trimmed();
    profile.label = _blankToNull(label);
    // The label key is written only when the label is not blank, so documents without a label have
    // no label field at all.
    cloud::CloudMap data{{kHost, profile.host}, {kUsername, profile.username}};
    if (profile.label) data.insert(kLabel, *profile.label);
    // With an id, set writes the document under that id, replacing any content already there. The
    // service relies on this to write the token first and the document second.
    if (id) {
        auto writing = _collection(uid).doc(*id).set(data);
        co_await writing;
        profile.id = *id;
        co_return profile;
    }
    auto pending = _collection(uid).add(data);
    const cloud::DocumentReference created = co_await pending;
    profile.id = created.id();
    co_return profile;
}

QCoro::Task<> AuthProfileStore::update(QString uid, QString profileId, std::optional<QString> label,
                                       QString username) {
    // A blank label sends deleteField, so clearing the label in the dialog removes the stored one
    // instead of storing "".
    const std::optional<QString> stored = _blankToNull(label);
    auto pending = _collection(uid).doc(profileId).update(
        {{kUsername, username.trimmed()}, {kLabel, stored ? cloud::CloudValue(*stored) : cloud::CloudValue::deleteField()}});
    co_await pending;
}

QCoro::Task<> AuthProfileStore::remove(QString uid, QString profileId) {
    // Finds every registry document whose profile field names this profile, so that none of them
    // is left pointing at a deleted profile.
    auto query = _store->collection(registry_documents::collectionPath(uid))
                     .where(registry_documents::authProfileId, profileId)
                     .get();
    const cloud::QuerySnapshot referring = co_await query;
    cloud::WriteBatch batch = _store->batch();
    for (const cloud::DocumentSnapshot& doc : referring.docs()) {
        // Only the profile field is removed from each repository; the rest of each repository
        // document stays untouched.
        batch.update(doc.reference(), {{registry_documents::authProfileId, cloud::CloudValue::deleteField()}});
    }
    batch.remove(_collection(uid).doc(profileId));
    auto commit = batch.commit();
    co_await commit;
}

}  // namespace zorvik
