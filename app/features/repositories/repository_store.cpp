/*
 * Maps the user's registry onto the cloud document store: a collection per uid holding one entry
 * document per repository id, each with a subcollection of clone documents keyed by device id,
 * plus a separate devices path. Reads turn snapshots into RepoEntry and DeviceClone values; a
 * missing field falls back to a default, while a present field of the wrong type throws
 * CloudTypeError. Writes use merging sets, create-if-absent batches or single-field updates, and
 * every timestamp is set by the server. Multi-step operations run as QCoro tasks that toFuture
 * turns into the QFutures callers receive.
 */
#include "features/repositories/repository_store.h"

#include "core/async/task_future.h"
#include "core/git/url_rules.h"
#include "features/repositories/registry_documents.h"
#include "platform/async/then_on.h"
#include "platform/cloud/cloud_value.h"

#include <QCoroFuture>

#include <algorithm>

namespace zorvik {

namespace fields = registry_documents;

namespace {

// Writes per commit of a bulk registration: below the store's limit of 500, so that
// a batch never comes near it.
constexpr int kWritesPerCommit = 400;

// The message names the document path, key, found type and wanted type, e.g. path: "name" is a
// number, not a string.
[[noreturn]] void wrongType(const cloud::DocumentSnapshot& doc, const QString& key, const cloud::CloudValue& value,
                            const char* wanted) {
    throw cloud::CloudTypeError(QStringLiteral("%1: \"%2\" is a %3, not a %4")
                                    .arg(doc.path(), key, cloud::CloudValue::typeName(value.type()),
                                         QString::fromLatin1(wanted))
                                    .toStdString());
}

// An absent key gives none; a present key of another type throws instead of being coerced.
std::optional<QString> stringField(const cloud::DocumentSnapshot& doc, const QString& key) {
    const auto it = doc.data().constFind(key);
    if (it == doc.data().constEnd()) return std::nullopt;
    if (!it->isString()) wrongType(doc, key, *it, "string");
    return it->toString();
}

std::optional<QDateTime> timestampField(const cloud::DocumentSnapshot& doc, const QString& key) {
    const auto it = doc.data().constFind(key);
    if (it == doc.data().constEnd()) return std::nullopt;
    if (!it->isTimestamp()) wrongType(doc, key, *it, "timestamp");
    return it->toDateTime();
}

}  // namespace

RepositoryStore::RepositoryStore(cloud::CloudStore* store) : _store(store) {}

cloud::CollectionReference RepositoryStore::_collection(const QString& uid) const {
    return _store->collection(fields::collectionPath(uid));
}

cloud::DocumentReference RepositoryStore::_cloneDoc(const QString& uid, const QString& repoId,
                                                    const QString& deviceId) const {
    return _collection(uid).doc(repoId).collection(fields::clones).doc(deviceId);
}

RepoEntry RepositoryStore::_fromDoc(const cloud::DocumentSnapshot& doc) {
    // Unlike the other fields, provider is lenient: missing or not a string reads as other rather
    // than throwing.
    const auto provider = doc.data().constFind(fields::provider);
    const GitProvider family = provider != doc.data().constEnd() && provider->isString()
                                   ? gitProviderFromName(provider->toString())
                                   : GitProvider::other;
    // A missing name falls back to the document id, a missing remote URL to an empty string.
    return RepoEntry(doc.id(), stringField(doc, fields::name).value_or(doc.id()),
                     stringField(doc, fields::remoteUrl).value_or(QString()), family,
                     stringField(doc, fields::defaultBranch), stringField(doc, fields::authProfileId),
                     timestampField(doc, fields::lastAccessed));
}

// Orders by latest access first, then by lower-cased name ascending; stable_sort keeps input order
// for full ties. E.g. A (stamp 5, "beta"), B (unstamped, "Alpha"), C (stamp 5, "alpha") come out
// C, A, B.
QList<RepoEntry> RepositoryStore::_sorted(QList<RepoEntry> entries) {
    // The keys are computed once per entry: reading the instant of a local time
    // costs a time-zone lookup, far too much for every comparison of a long list.
    struct Key {
        qint64 stamp;  // never stamped counts as the Unix epoch
        QString name;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const RepoEntry& e = entries[i];
        keys.push_back({e.lastAccessed() ? e.lastAccessed()->toMSecsSinceEpoch() : qint64(0), e.name().toLower(), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.stamp != b.stamp) return a.stamp > b.stamp;
        // The names were lower-cased when keyed, so this case-sensitive compare orders them
        // without regard to case.
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    QList<RepoEntry> sorted;
    sorted.reserve(entries.size());
    // Each index appears exactly once in keys, so each entry is moved out exactly once.
    for (const Key& key : keys) sorted << std::move(entries[key.index]);
    return sorted;
}

// An empty or all-white-space name falls back to the last segment of the trimmed URL; the provider
// is derived from the URL as well.
cloud::CloudMap RepositoryStore::_newData(const QString& url, const QString& name) {
    const QString trimmedUrl = url.trimmed();
    QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty()) trimmedName = RepoEntry::defaultNameFor(trimmedUrl);
    return cloud::CloudMap{{fields::name, trimmedName},
                           {fields::remoteUrl, trimmedUrl},
                           {fields::provider, gitProviderName(RepoEntry::providerOf(trimmedUrl))},
                           {fields::lastAccessed, cloud::CloudValue::serverTimestamp()}};
}

std::optional<DeviceClone> RepositoryStore::_cloneFromSnapshot(const cloud::DocumentSnapshot& snapshot) {
    if (!snapshot.exists()) return std::nullopt;
    // A lastSynced of the wrong type still throws, even though the value is dropped; a missing
    // document gives none.
    timestampField(snapshot, fields::lastSynced);  // checked, not kept
    return DeviceClone{snapshot.id(), stringField(snapshot, fields::path).value_or(QString())};
}

cloud::CloudListener RepositoryStore::watch(const QString& uid, QObject* context,
                                            std::function<void(const QList<RepoEntry>&)> onNext,
                                            cloud::SnapshotErrorCallback onError) {
    // The whole list is rebuilt and re-sorted on every snapshot.
    auto read = [](const cloud::QuerySnapshot& snapshot) {
        QList<RepoEntry> entries;
        entries.reserve(snapshot.size());
        for (const cloud::DocumentSnapshot& doc : snapshot.docs()) entries << _fromDoc(doc);
        return _sorted(std::move(entries));
    };
    return _collection(uid).snapshots(
        context, cloud::readingSnapshots<cloud::QuerySnapshot>(read, std::move(onNext), onError), onError);
}

QFuture<void> RepositoryStore::add(const QString& uid, const QString& url, const QString& name) {
    // Credentials are removed before the id is computed, so the same remote with or without
    // embedded credentials maps to one document; adding again rewrites name, URL, provider and
    // access time.
    const QString clean = url_rules::withoutCredentials(url);
    return _collection(uid).doc(RepoEntry::idFor(clean)).set(_newData(clean, name), cloud::SetOptions{true});
}

QFuture<int> RepositoryStore::addMany(const QString& uid, const QList<RegistryItem>& items,
                                      const std::optional<QString>& authProfileId) {
    return toFuture(addManyTask(uid, items, authProfileId));
}

QCoro::Task<int> RepositoryStore::addManyTask(QString uid, QList<RegistryItem> items,
                                              std::optional<QString> authProfileId) {
    // Insertion-ordered: the first item of an id wins and keeps its place.
    QStringList order;
    QHash<QString, RegistryItem> byId;
    for (const RegistryItem& item : items) {
        const RegistryItem clean{item.name, url_rules::withoutCredentials(item.url)};
        const QString id = RepoEntry::idFor(clean.url);
        if (byId.contains(id)) continue;
        byId.insert(id, clean);
        order << id;
    }
    const cloud::CollectionReference collection = _collection(uid);
    cloud::WriteBatch batch = _store->batch();
    int written = 0;
    for (const QString& id : order) {
        const RegistryItem& item = byId[id];
        cloud::CloudMap data = _newData(item.url, item.name);
        if (authProfileId) data.insert(fields::authProfileId, *authProfileId);
        // createIfAbsent leaves existing entries as they are, so written adds up only what each
        // commit reports as actually written.
        batch.createIfAbsent(collection.doc(id), data);
        // A batch is committed as soon as it holds 400 writes and a fresh one is started: 950
        // distinct items commit as 400, 400 and 150.
        if (batch.size() == kWritesPerCommit) {
            QFuture<int> committing = _commit(batch);
            const int committed = co_await committing;
            written += committed;
            batch = _store->batch();
        }
    }
    // The remainder is committed here; an empty input commits nothing and returns 0.
    if (batch.size() > 0) {
        QFuture<int> committing = _commit(batch);
        const int committed = co_await committing;
        written += committed;
    }
    co_return written;
}

QFuture<void> RepositoryStore::remove(const QString& uid, const QString& repoId) {
    return toFuture(removeTask(uid, repoId));
}

QCoro::Task<> RepositoryStore::removeTask(QString uid, QString repoId) {
    const cloud::DocumentReference entry = _collection(uid).doc(repoId);
    // The clones are read first, then deleted in one batch together with the entry; a clone
    // written after this read is not in that batch.
    QFuture<cloud::QuerySnapshot> reading = entry.collection(fields::clones).get();
    const cloud::QuerySnapshot clones = co_await reading;
    cloud::WriteBatch batch = _store->batch();
    for (const cloud::DocumentSnapshot& clone : clones.docs()) batch.remove(clone.reference());
    batch.remove(entry);
    QFuture<int> committing = _commit(batch);
    co_await committing;
}

QFuture<int> RepositoryStore::_commit(cloud::WriteBatch& batch) {
    return batch.commitCounted();
}

QFuture<void> RepositoryStore::markAccessed(const QString& uid, const QString& repoId) {
    return _collection(uid).doc(repoId).update({{fields::lastAccessed, cloud::CloudValue::serverTimestamp()}});
}

QFuture<void> RepositoryStore::setAuthProfile(const QString& uid, const QString& repoId,
                                              const std::optional<QString>& profileId) {
    return _collection(uid).doc(repoId).update(
        {{fields::authProfileId, profileId ? cloud::CloudValue(*profileId) : cloud::CloudValue::deleteField()}});
}

cloud::CloudListener RepositoryStore::watchClone(const QString& uid, const QString& repoId, const QString& deviceId,
                                                 QObject* context,
                                                 std::function<void(const std::optional<DeviceClone>&)> onNext,
                                                 cloud::SnapshotErrorCallback onError) {
    return _cloneDoc(uid, repoId, deviceId)
        .snapshots(context,
                   cloud::readingSnapshots<cloud::DocumentSnapshot>(&RepositoryStore::_cloneFromSnapshot,
                                                                    std::move(onNext), onError),
                   onError);
}

QFuture<std::optional<DeviceClone>> RepositoryStore::getClone(const QString& uid, const QString& repoId,
                                                              const QString& deviceId) {
    // The document reference is a parameter of the immediately called lambda, so it lives in the
    // coroutine frame after getClone returns.
    return toFuture([](cloud::DocumentReference doc) -> QCoro::Task<std::optional<DeviceClone>> {
        QFuture<cloud::DocumentSnapshot> reading = doc.get();
        const cloud::DocumentSnapshot snapshot = co_await reading;
        co_return _cloneFromSnapshot(snapshot);
    }(_cloneDoc(uid, repoId, deviceId)));
}

QFuture<void> RepositoryStore::saveClone(const QString& uid, const QString& repoId, const DeviceClone& clone) {
    // A plain set replaces the whole clone document with the path and a fresh server time.
    return _cloneDoc(uid, repoId, clone.deviceId)
        .set({{fields::path, clone.path}, {fields::lastSynced, cloud::CloudValue::serverTimestamp()}});
}

QFuture<bool> RepositoryStore::createClone(const QString& uid, const QString& repoId, const DeviceClone& clone) {
    cloud::WriteBatch batch = _store->batch();
    batch.createIfAbsent(_cloneDoc(uid, repoId, clone.deviceId),
                         {{fields::path, clone.path}, {fields::lastSynced, cloud::CloudValue::serverTimestamp()}});
    // True only when the commit reports a write; false when this device already had a clone
    // document, which stays unchanged.
    return thenOn(batch.commitCounted(), [](int written) { return written > 0; });
}

QFuture<void> RepositoryStore::removeClone(const QString& uid, const QString& repoId, const QString& deviceId) {
    return _cloneDoc(uid, repoId, deviceId).remove();
}

QFuture<void> RepositoryStore::registerDevice(const QString& uid, const DeviceIdentity& identity) {
    // The device document path is the devices path joined with the device id by "/"; name,
    // platform and last-seen time are written with SetOptions{true}.
    return _store->doc(fields::devicesPath(uid) + u'/' + identity.id())
        .set({{fields::name, identity.name()},
              {fields::platform, identity.platform()},
              {fields::lastSeen, cloud::CloudValue::serverTimestamp()}},
             cloud::SetOptions{true});
}

}  // namespace zorvik
