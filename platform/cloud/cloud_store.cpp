/*
 * Implements a path-based document store on top of the shared SQLite database. References, queries
 * and batches check their paths, build Write records and hand them to CloudStore, which runs every
 * read and write on the database thread. A commit first checks access and validates all writes,
 * then applies them in one immediate transaction that test-planted failures can abort, and
 * afterwards re-evaluates every listener. Each listener's state is shared between the UI thread
 * and the database thread. Each evaluation reads the target, compares a byte fingerprint with the
 * last delivery, and queues the callback to the UI thread only on a change. A poll timer watches
 * the data version to pick up commits made by other processes.
 */
#include "platform/cloud/cloud_store.h"

#include "platform/async/then_on.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/cloud_errors.h"

#include <QDebug>
#include <QStringList>

#include <atomic>

namespace zorvik::cloud {

namespace detail {

// Shared by the subscription's cancel function, the store's listener list and any queued
// deliveries. cancelled is atomic because the UI thread sets it while the database thread reads
// it.
struct ListenerState {
    // true means a single document at path; false means a collection query at path with filters.
    bool document = false;
    QString path;
    Filters filters;
    QPointer<QObject> context;  // UI thread only
    std::function<void(const DocumentSnapshot&)> onDocument;
    std::function<void(const QuerySnapshot&)> onQuery;
    SnapshotErrorCallback onError;
    std::atomic<bool> cancelled{false};
    // Database thread only.
    bool dead = false;
    // Together with fingerprint, this makes the first evaluation always deliver and later ones
    // deliver only when the encoded result differs.
    bool delivered = false;
    QByteArray fingerprint;
};

}  // namespace detail

using detail::Database;
using detail::DatabaseError;
using detail::ListenerState;
using detail::Statement;
using detail::Write;

namespace {

const QString kPermissionDenied = QStringLiteral("permission-denied");
const QString kInvalidArgument = QStringLiteral("invalid-argument");

[[noreturn]] void invalid(const QString& message) {
    throw CloudStoreException(kInvalidArgument, message);
}

QStringList segmentsOf(const QString& path) {
    // The empty-segment check catches doubled, leading and trailing slashes and the empty path.
    // For example, "a//b" splits into ["a", "", "b"], and "" splits into [""].
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& s : segments) {
        if (s.isEmpty()) invalid(QStringLiteral("Invalid path \"%1\": empty segment").arg(path));
    }
    return segments;
}

QString checkedDocumentPath(const QString& path) {
    // Examples: "users/u1" has 2 segments and is a document; "users" has 1 and is a collection.
    if (segmentsOf(path).size() % 2 != 0) {
        invalid(QStringLiteral("A document path needs an even number of segments: \"%1\"").arg(path));
    }
    return path;
}

QString checkedCollectionPath(const QString& path) {
    if (segmentsOf(path).size() % 2 != 1) {
        invalid(QStringLiteral("A collection path needs an odd number of segments: \"%1\"").arg(path));
    }
    return path;
}

QString lastSegment(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

QString parentPath(const QString& path) {
    // Example: "users/u1/notes/n1" gives "users/u1/notes"; a path with one segment gives an empty
    // string.
    return path.section(QLatin1Char('/'), 0, -2);
}

QStringList fieldPathSegments(const QString& fieldPath) {
    const QStringList segments = fieldPath.split(QLatin1Char('.'));
    for (const QString& s : segments) {
        if (s.isEmpty()) invalid(QStringLiteral("Invalid field path \"%1\"").arg(fieldPath));
    }
    return segments;
}

// Walks nested maps one segment at a time. Each inner map is copied into holder because toMap
// returns a value, and map must point at something that stays alive. A missing key, or a non-map
// part-way along, gives nullopt: "a.b" on {a: 5} finds nothing.
std::optional<CloudValue> valueAt(const CloudMap& data, const QStringList& segments) {
    const CloudMap* map = &data;
    CloudMap holder;
    for (int i = 0; i < segments.size(); ++i) {
        auto it = map->constFind(segments[i]);
        if (it == map->cend()) return std::nullopt;
        if (i == segments.size() - 1) return it.value();
        if (!it.value().isMap()) return std::nullopt;
        holder = it.value().toMap();
        map = &holder;
    }
    return std::nullopt;
}

// The deployment's rules: "users/{uid}" and below for its owner, "config/..." for
// reading by everybody, nothing else.
bool allowed(const QString& path, bool write, const std::optional<QString>& uid) {
    // Reading config/x is allowed with or without a signed-in user; writing there is denied.
    // users/u1/... is open only to uid u1, so u1 reading users/u2 is denied, and a path of just
    // "users" is denied.
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.value(0) == QLatin1String("config")) return !write;
    if (segments.value(0) == QLatin1String("users") && segments.size() >= 2 && uid && segments[1] == *uid) return true;
    return false;
}

void checkAccess(const QString& path, bool write, const std::optional<QString>& uid) {
    if (!allowed(path, write, uid)) {
        throw CloudStoreException(kPermissionDenied,
                                  QStringLiteral("The caller does not have permission to execute the specified operation."));
    }
}

// Test hook: a failure that the admin API planted for this operation and path.
void raiseInjected(Database& db, const QString& operation, const QString& path) {
    // Consumed before the throw, outside any transaction, so the countdown sticks.
    if (auto failure = db.injectedFailure(operation, path)) {
        db.consumeFailure(failure->id);
        throw CloudStoreException(failure->code, failure->message);
    }
}

template <typename Body>
auto translated(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const DatabaseError& e) {
        throw CloudStoreException(QStringLiteral("unavailable"),
                                  QStringLiteral("The service is currently unavailable: ") + QString::fromUtf8(e.what()));
    }
}

// Replaces serverTimestamp markers with now, recursing into arrays and maps. inArray stays true
// for maps nested in arrays, so {list: [{t: serverTimestamp()}]} is refused. A deleteField marker
// is refused wherever it appears, because mergeInto and updateAt remove delete markers themselves
// before calling this.
CloudValue resolved(const CloudValue& value, const QDateTime& now, bool inArray) {
    switch (value.type()) {
    case CloudValue::Type::ServerTimestamp:
        if (inArray) invalid(QStringLiteral("serverTimestamp() cannot be used inside an array"));
        return CloudValue(now);
    case CloudValue::Type::Delete:
        invalid(QStringLiteral("deleteField() can only be used with update() and set() with merge"));
    case CloudValue::Type::Array: {
        CloudArray array;
        for (const CloudValue& v : value.toArray()) array.append(resolved(v, now, true));
        return CloudValue(array);
    }
    case CloudValue::Type::Map: {
        CloudMap map;
        const CloudMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) map.insert(it.key(), resolved(it.value(), now, inArray));
        return CloudValue(map);
    }
    default: return value;
    }
}

CloudMap resolvedMap(const CloudMap& data, const QDateTime& now) {
    return resolved(CloudValue(data), now, false).toMap();
}

// A non-empty map value merges key by key into the current value, replacing it first if it is not
// a map. Any other value replaces the field outright. Example: target {a: {x: 1, y: 2}} with {a:
// {y: 3}} becomes {a: {x: 1, y: 3}}, while {a: {}} makes a an empty map.
void mergeInto(CloudMap& target, const CloudMap& data, const QDateTime& now) {
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const CloudValue& value = it.value();
        if (value.type() == CloudValue::Type::Delete) {
            target.remove(it.key());
        } else if (value.isMap() && !value.toMap().isEmpty()) {
            CloudMap inner = target.value(it.key()).isMap() ? target.value(it.key()).toMap() : CloudMap();
            mergeInto(inner, value.toMap(), now);
            target.insert(it.key(), CloudValue(inner));
        } else {
            target.insert(it.key(), resolved(value, now, false));
        }
    }
}

// Follows a dotted field path, creating missing intermediate maps and replacing non-map values on
// the way. Example: setting "a.b" = 1 on {a: 5} gives {a: {b: 1}}.
void updateAt(CloudMap& target, const QStringList& segments, int index, const CloudValue& value, const QDateTime& now) {
    const QString& key = segments[index];
    if (index == segments.size() - 1) {
        if (value.type() == CloudValue::Type::Delete) {
            target.remove(key);
        } else {
            target.insert(key, resolved(value, now, false));
        }
        return;
    }
    const CloudValue existing = target.value(key);
    // Returning before the insert means that deleting "a.b" when a is absent or not a map leaves
    // the document exactly as it was.
    if (!existing.isMap() && value.type() == CloudValue::Type::Delete) return;
    CloudMap inner = existing.isMap() ? existing.toMap() : CloudMap();
    updateAt(inner, segments, index + 1, value, now);
    target.insert(key, CloudValue(inner));
}

QString operationName(Write::Kind kind) {
    // Set, SetMerge and CreateIfAbsent all share the name "set", so one planted "set" failure
    // matches any of the three.
    switch (kind) {
    case Write::Kind::Set:
    case Write::Kind::SetMerge:
    case Write::Kind::CreateIfAbsent: return QStringLiteral("set");
    case Write::Kind::Update: return QStringLiteral("update");
    case Write::Kind::Delete: return QStringLiteral("delete");
    }
    return {};
}

std::optional<QByteArray> loadBlob(Database& db, const QString& path) {
    Statement st(db.handle(), "SELECT data FROM documents WHERE path = ?1");
    st.bind(1, path);
    if (!st.step()) return std::nullopt;
    return st.blob(0);
}

void storeDocument(Database& db, const QString& path, const CloudMap& data, qint64 nowMs) {
    // On insert, create_time and update_time both receive nowMs. On a conflict, only data and
    // update_time change, so create_time keeps the time of the first write. parent and id feed the
    // index that readQuery filters and sorts on.
    Statement st(db.handle(),
                 "INSERT INTO documents(path, parent, id, data, create_time, update_time) VALUES(?1, ?2, ?3, ?4, ?5, ?5) "
                 "ON CONFLICT(path) DO UPDATE SET data = excluded.data, update_time = excluded.update_time");
    st.bind(1, path).bind(2, parentPath(path)).bind(3, lastSegment(path)).bindBlob(4, CloudValue::encodeMap(data)).bind(5, nowMs);
    st.run();
}

// Answers whether the write took effect.
bool applyWrite(Database& db, const Write& write, const QDateTime& now) {
    // now comes from the caller, so every write in one batch stamps the same instant.
    const qint64 nowMs = now.toMSecsSinceEpoch();
    switch (write.kind) {
    case Write::Kind::Set: storeDocument(db, write.path, resolvedMap(write.data, now), nowMs); return true;
    case Write::Kind::CreateIfAbsent:
        // Inside the batch's transaction, so nothing can create it between the look and the write.
        if (loadBlob(db, write.path)) return false;
        storeDocument(db, write.path, resolvedMap(write.data, now), nowMs);
        return true;
    case Write::Kind::SetMerge: {
        const auto blob = loadBlob(db, write.path);
        // A missing document merges into an empty map, so a merge-set also creates documents.
        CloudMap data = blob ? CloudValue::decodeMap(*blob) : CloudMap();
        mergeInto(data, write.data, now);
        storeDocument(db, write.path, data, nowMs);
        return true;
    }
    case Write::Kind::Update: {
        const auto blob = loadBlob(db, write.path);
        // Throwing here inside the transaction rolls back every earlier write of the same batch.
        if (!blob) {
            throw CloudStoreException(QStringLiteral("not-found"), QStringLiteral("No document to update: ") + write.path);
        }
        CloudMap data = CloudValue::decodeMap(*blob);
        for (auto it = write.data.cbegin(); it != write.data.cend(); ++it) {
            // Each key is treated as a dotted field path, applied in map key order.
            updateAt(data, fieldPathSegments(it.key()), 0, it.value(), now);
        }
        storeDocument(db, write.path, data, nowMs);
        return true;
    }
    case Write::Kind::Delete: {
        // Deleting a missing document is not an error and still counts as applied.
        Statement st(db.handle(), "DELETE FROM documents WHERE path = ?1");
        st.bind(1, write.path).run();
        return true;
    }
    }
    return false;
}

// Rejects what the store never accepts before anything is written.
void validate(const Write& write) {
    // Runs the same transformations as applyWrite on scratch data and discards the results. A bad
    // marker or field path therefore throws before the transaction begins.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    switch (write.kind) {
    case Write::Kind::Set:
    case Write::Kind::CreateIfAbsent: resolvedMap(write.data, now); break;
    case Write::Kind::SetMerge: {
        CloudMap scratch;
        mergeInto(scratch, write.data, now);
        break;
    }
    case Write::Kind::Update:
        for (auto it = write.data.cbegin(); it != write.data.cend(); ++it) {
            fieldPathSegments(it.key());
            // Values for which isSentinel() holds are not passed to resolved, which would refuse a
            // deleteField marker that updateAt accepts.
            if (!it.value().isSentinel()) resolved(it.value(), now, false);
        }
        break;
    case Write::Kind::Delete: break;
    }
}

QString newDocumentId() {
    // Twenty characters from the 62 letters and digits of randomId.
    return detail::randomId(20);
}

}  // namespace

// ---- snapshots and references ----

DocumentSnapshot::DocumentSnapshot(CloudStore* store, QString path, bool exists, CloudMap data)
    : _store(store), _path(std::move(path)), _exists(exists), _data(std::move(data)) {}

QString DocumentSnapshot::id() const {
    return lastSegment(_path);
}

DocumentReference DocumentSnapshot::reference() const {
    return DocumentReference(_store, _path);
}

std::optional<CloudValue> DocumentSnapshot::get(const QString& fieldPath) const {
    // An invalid field path throws CloudStoreException at once instead of returning nullopt.
    return valueAt(_data, fieldPathSegments(fieldPath));
}

// checkedDocumentPath throws from the constructor, so a reference with an odd segment count cannot
// be built.
DocumentReference::DocumentReference(CloudStore* store, QString path)
    : _store(store), _path(checkedDocumentPath(path)) {}

QString DocumentReference::id() const {
    return lastSegment(_path);
}

CollectionReference DocumentReference::parent() const {
    return CollectionReference(_store, parentPath(_path));
}

CollectionReference DocumentReference::collection(const QString& relativePath) const {
    // relativePath is not checked here. The CollectionReference constructor rejects a result with
    // an even segment count: "users/u1" plus "notes" gives 3 segments and passes.
    return CollectionReference(_store, _path + QLatin1Char('/') + relativePath);
}

QFuture<DocumentSnapshot> DocumentReference::get() const {
    return _store->getDocument(_path);
}

QFuture<void> DocumentReference::set(const CloudMap& data, SetOptions options) const {
    // An answer that returns nothing makes commitWrites yield QFuture<void>.
    return _store->commitWrites({Write{options.merge ? Write::Kind::SetMerge : Write::Kind::Set, _path, data}},
                                [](int) {});
}

QFuture<void> DocumentReference::update(const CloudMap& fields) const {
    return _store->commitWrites({Write{Write::Kind::Update, _path, fields}}, [](int) {});
}

QFuture<void> DocumentReference::remove() const {
    return _store->commitWrites({Write{Write::Kind::Delete, _path, {}}}, [](int) {});
}

CloudListener DocumentReference::snapshots(QObject* context, std::function<void(const DocumentSnapshot&)> onNext,
                                           SnapshotErrorCallback onError) const {
    return _store->listen({true, _path, {}}, context, std::move(onNext), {}, std::move(onError));
}

Query::Query(CloudStore* store, QString collectionPath, detail::Filters filters)
    : _store(store), _collectionPath(checkedCollectionPath(collectionPath)), _filters(std::move(filters)) {}

Query Query::where(const QString& fieldPath, const CloudValue& isEqualTo) const {
    // The field path is checked when the query is built. Filters are copied, so the original query
    // is unchanged, and readQuery requires all of them to match.
    fieldPathSegments(fieldPath);
    if (isEqualTo.isSentinel()) invalid(QStringLiteral("A query cannot compare with a write marker"));
    detail::Filters filters = _filters;
    filters.append({fieldPath, isEqualTo});
    return Query(_store, _collectionPath, filters);
}

QFuture<QuerySnapshot> Query::get() const {
    return _store->runQuery(_collectionPath, _filters);
}

CloudListener Query::snapshots(QObject* context, std::function<void(const QuerySnapshot&)> onNext,
                               SnapshotErrorCallback onError) const {
    return _store->listen({false, _collectionPath, _filters}, context, {}, std::move(onNext), std::move(onError));
}

CollectionReference::CollectionReference(CloudStore* store, QString path) : Query(store, std::move(path), {}) {}

QString CollectionReference::id() const {
    return lastSegment(_collectionPath);
}

DocumentReference CollectionReference::doc(const QString& id) const {
    // A slash in the id would change the segment count of the resulting path, so it is refused
    // along with the empty id.
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) invalid(QStringLiteral("Invalid document id \"%1\"").arg(id));
    return DocumentReference(_store, _collectionPath + QLatin1Char('/') + id);
}

DocumentReference CollectionReference::doc() const {
    return doc(newDocumentId());
}

QFuture<DocumentReference> CollectionReference::add(const CloudMap& data) const {
    // The id is chosen before the commit, so the future yields the very reference whose path was
    // written.
    const DocumentReference ref = doc();
    return _store->commitWrites({Write{Write::Kind::Set, ref.path(), data}}, [ref](int) { return ref; });
}

WriteBatch& WriteBatch::set(const DocumentReference& ref, const CloudMap& data, SetOptions options) {
    _writes.append(Write{options.merge ? Write::Kind::SetMerge : Write::Kind::Set, ref.path(), data});
    return *this;
}

WriteBatch& WriteBatch::update(const DocumentReference& ref, const CloudMap& fields) {
    _writes.append(Write{Write::Kind::Update, ref.path(), fields});
    return *this;
}

WriteBatch& WriteBatch::remove(const DocumentReference& ref) {
    _writes.append(Write{Write::Kind::Delete, ref.path(), {}});
    return *this;
}

WriteBatch& WriteBatch::createIfAbsent(const DocumentReference& ref, const CloudMap& data) {
    _writes.append(Write{Write::Kind::CreateIfAbsent, ref.path(), data});
    return *this;
}

QFuture<void> WriteBatch::commit() {
    // A second commit throws before reaching the store, since _writes has already been moved out.
    if (_committed) throw std::logic_error("a write batch commits only once");
    _committed = true;
    return _store->commitWrites(std::move(_writes), [](int) {});
}

QFuture<int> WriteBatch::commitCounted() {
    if (_committed) throw std::logic_error("a write batch commits only once");
    _committed = true;
    // The answer passes on the count applyWrites returns; CreateIfAbsent writes that found an
    // existing document are left out of it.
    return _store->commitWrites(std::move(_writes), [](int applied) { return applied; });
}

// ---- the store ----

CloudStore::CloudStore(std::shared_ptr<Database> database, int pollIntervalMs, QObject* parent)
    : QObject(parent), _database(std::move(database)) {
    // The timer is only configured here; listen() starts it and the last cancel stops it.
    _pollTimer.setInterval(pollIntervalMs);
    connect(&_pollTimer, &QTimer::timeout, this, &CloudStore::poll);
}

CloudStore::~CloudStore() {
    _pollTimer.stop();
    {
        std::lock_guard lock(_listenersMutex);
        // Marking every listener cancelled makes already queued deliveries return without calling
        // back. drain() then waits for tasks that still hold this.
        for (auto& st : _listeners) st->cancelled = true;
        _listeners.clear();
    }
    _database->drain();
}

CollectionReference CloudStore::collection(const QString& path) {
    return CollectionReference(this, path);
}

DocumentReference CloudStore::doc(const QString& path) {
    return DocumentReference(this, path);
}

template <typename Answer>
QFuture<std::invoke_result_t<Answer, int>> CloudStore::commitWrites(QList<Write> writes, Answer answer) {
    // The uid is read on the calling thread at submission, so these writes are checked against the
    // user signed in at that moment.
    const std::optional<QString> uid = _database->uid();
    return _database->run([this, writes = std::move(writes), uid, answer = std::move(answer)](Database& db) {
        return answer(applyWrites(db, writes, uid));
    });
}

int CloudStore::applyWrites(Database& db, const QList<Write>& writes, const std::optional<QString>& uid) {
    // The size limit, access rules and validation all run before any SQL, so a refused batch
    // leaves the database untouched.
    if (writes.size() > maxBatchWrites) {
        invalid(QStringLiteral("A write batch holds at most %1 writes, not %2").arg(maxBatchWrites).arg(writes.size()));
    }
    for (const Write& w : writes) {
        checkAccess(w.path, true, uid);
        validate(w);
    }
    return translated([&] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::optional<qint64> planted;
        int applied = 0;
        try {
            db.writeTransaction([&] {
                for (const Write& w : writes) {
                    if (auto failure = db.injectedFailure(operationName(w.kind), w.path)) {
                        // Only the id is kept here; counting it down inside the transaction would
                        // be rolled back along with the writes.
                        planted = failure->id;
                        throw CloudStoreException(failure->code, failure->message);
                    }
                    if (applyWrite(db, w, now)) ++applied;
                }
            });
        } catch (...) {
            // Counted outside the rolled-back transaction.
            if (planted) db.consumeFailure(*planted);
            throw;
        }
        // This process's own commits do not change its data_version, so listeners are re-evaluated
        // here. This is reached only after a successful COMMIT.
        evaluateAllListeners(db);
        return applied;
    });
}

DocumentSnapshot CloudStore::readDocument(Database& db, const QString& path, const std::optional<QString>& uid) {
    checkAccess(path, false, uid);
    return translated([&] {
        const auto blob = loadBlob(db, path);
        // A missing document is not an error; it yields exists() false with empty data.
        return DocumentSnapshot(this, path, blob.has_value(), blob ? CloudValue::decodeMap(*blob) : CloudMap());
    });
}

QuerySnapshot CloudStore::readQuery(Database& db, const QString& collectionPath, const detail::Filters& filters,
                                    const std::optional<QString>& uid) {
    checkAccess(collectionPath, false, uid);
    return translated([&] {
        QList<DocumentSnapshot> docs;
        // Matching on parent returns only direct children of the collection, not deeper documents,
        // sorted by id through the (parent, id) index.
        Statement st(db.handle(), "SELECT path, data FROM documents WHERE parent = ?1 ORDER BY id");
        st.bind(1, collectionPath);
        while (st.step()) {
            const CloudMap data = CloudValue::decodeMap(st.blob(1));
            bool matches = true;
            // Every filter must match by equality; a missing field fails. Example: where("a.b", 1)
            // matches {a: {b: 1}} but not {a: {b: 2}} or {c: 1}.
            for (const auto& [field, expected] : filters) {
                const auto actual = valueAt(data, fieldPathSegments(field));
                if (!actual || *actual != expected) {
                    matches = false;
                    break;
                }
            }
            if (matches) docs.append(DocumentSnapshot(this, st.text(0), true, data));
        }
        return QuerySnapshot(docs);
    });
}

QFuture<DocumentSnapshot> CloudStore::getDocument(const QString& path) {
    const std::optional<QString> uid = _database->uid();
    return _database->run([this, path, uid](Database& db) {
        // A planted "get" failure fires before the access check. Wrapping it in translated turns a
        // database error during the lookup into "unavailable".
        translated([&] { raiseInjected(db, QStringLiteral("get"), path); });
        return readDocument(db, path, uid);
    });
}

QFuture<QuerySnapshot> CloudStore::runQuery(const QString& collectionPath, const detail::Filters& filters) {
    const std::optional<QString> uid = _database->uid();
    return _database->run([this, collectionPath, filters, uid](Database& db) {
        translated([&] { raiseInjected(db, QStringLiteral("get"), collectionPath); });
        return readQuery(db, collectionPath, filters, uid);
    });
}

CloudListener CloudStore::listen(Target target, QObject* context, std::function<void(const DocumentSnapshot&)> onDocument,
                                 std::function<void(const QuerySnapshot&)> onQuery, SnapshotErrorCallback onError) {
    auto state = std::make_shared<ListenerState>();
    state->document = target.document;
    state->path = target.path;
    state->filters = target.filters;
    // Without a context, the store itself is the object whose lifetime gates delivery.
    state->context = context ? context : this;
    state->onDocument = std::move(onDocument);
    state->onQuery = std::move(onQuery);
    state->onError = std::move(onError);
    {
        std::lock_guard lock(_listenersMutex);
        _listeners.push_back(state);
    }
    const std::weak_ptr<ListenerState> weak = state;
    QPointer<CloudStore> self(this);
    // The weak pointer keeps the handle from holding the state alive, and the QPointer covers a
    // store that is already gone. Running twice does no harm: std::erase on an absent element does
    // nothing.
    auto cancel = [weak, self]() {
        auto st = weak.lock();
        if (!st) return;
        st->cancelled = true;
        if (!self) return;
        std::lock_guard lock(self->_listenersMutex);
        std::erase(self->_listeners, st);
        if (self->_listeners.empty()) self->_pollTimer.stop();
    };
    // A destroyed context cancels the subscription. Because this is the connection's receiver, the
    // connection ends with the store.
    if (context) connect(context, &QObject::destroyed, this, cancel);
    // The first snapshot is queued at once rather than waiting for the next poll or write.
    _database->run([this, state](Database& db) { evaluateListeners(db, {state}); });
    if (!_pollTimer.isActive()) _pollTimer.start();
    return CloudListener(cancel);
}

void CloudStore::evaluateAllListeners(Database& db) {
    std::vector<std::shared_ptr<ListenerState>> all;
    {
        std::lock_guard lock(_listenersMutex);
        // The list is copied under the lock, so cancel() on the UI thread does not wait for the
        // whole evaluation.
        all = _listeners;
    }
    evaluateListeners(db, all);
}

void CloudStore::evaluateListeners(Database& db, const std::vector<std::shared_ptr<ListenerState>>& which) {
    const std::optional<QString> uid = db.uid();
    for (const auto& st : which) {
        if (st->dead || st->cancelled) continue;
        std::function<void()> deliver;
        try {
            translated([&] { raiseInjected(db, QStringLiteral("listen"), st->path); });
            QByteArray fingerprint;
            if (st->document) {
                DocumentSnapshot snapshot = readDocument(db, st->path, uid);
                // "-" stands for a missing document, so a document appearing or vanishing changes
                // the fingerprint.
                fingerprint = snapshot.exists() ? CloudValue::encodeMap(snapshot.data()) : QByteArray("-");
                deliver = [st, snapshot]() {
                    if (st->onDocument) st->onDocument(snapshot);
                };
            } else {
                QuerySnapshot snapshot = readQuery(db, st->path, st->filters, uid);
                for (const DocumentSnapshot& d : snapshot.docs()) {
                    // Each document contributes its path and encoded data, each followed by a NUL
                    // byte, so a change in membership, order or content changes the fingerprint.
                    fingerprint += d.path().toUtf8() + '\0' + CloudValue::encodeMap(d.data()) + '\0';
                }
                deliver = [st, snapshot]() {
                    if (st->onQuery) st->onQuery(snapshot);
                };
            }
            // An unchanged result queues nothing. The very first evaluation always delivers,
            // because delivered starts false.
            if (st->delivered && fingerprint == st->fingerprint) continue;
            st->delivered = true;
            st->fingerprint = fingerprint;
        } catch (...) {
            // A listener that failed receives nothing more, as with the real service.
            st->dead = true;
            deliver = [st, error = std::current_exception()]() {
                if (st->onError) st->onError(error);
            };
        }
        // The callback is queued to the store's thread. cancelled and context are checked again at
        // delivery time, because a cancel can land between evaluation and delivery. Exceptions
        // from user callbacks are logged instead of escaping into the event loop.
        QMetaObject::invokeMethod(
            this,
            [st, deliver = std::move(deliver)]() {
                if (st->cancelled || !st->context) return;
                try {
                    deliver();
                } catch (const std::exception& e) {
                    qWarning("cloud snapshot listener threw: %s", e.what());
                } catch (...) {
                    qWarning("cloud snapshot listener threw");
                }
            },
            Qt::QueuedConnection);
    }
}

void CloudStore::poll() {
    // _pollPending keeps polls from piling up on the database thread when one takes longer than
    // the interval. thenOn clears it back on this object's thread.
    if (_pollPending) return;
    _pollPending = true;
    QFuture<void> polling = _database->run([this](Database& db) {
        try {
            const qint64 version = db.dataVersion();
            // _seenDataVersion is read and written only on the database thread.
            if (version == _seenDataVersion) return;
            _seenDataVersion = version;
            evaluateAllListeners(db);
        } catch (const std::exception& e) {
            qWarning("cloud database poll failed: %s", e.what());
        }
    });
    thenOn(polling, this, [this]() { _pollPending = false; });
}

void CloudStore::recheckAccess() {
    // Each listener is re-read with the uid current at evaluation time. Any listener that has lost
    // access receives permission-denied and is marked dead.
    _database->run([this](Database& db) { evaluateAllListeners(db); });
}

}  // namespace zorvik::cloud
