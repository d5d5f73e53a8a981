#pragma once

#include "platform/cloud/cloud_listener.h"
#include "platform/cloud/cloud_value.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace zorvik::cloud {

class CloudStore;
class CollectionReference;
class DocumentReference;
class DocumentSnapshot;
class QuerySnapshot;

namespace detail {
class Database;
struct ListenerState;

struct Write {
    enum class Kind { Set, SetMerge, Update, Delete, CreateIfAbsent };
    Kind kind = Kind::Set;
    QString path;
    CloudMap data;
};

using Filters = QList<QPair<QString, CloudValue>>;
}  // namespace detail

using SnapshotErrorCallback = std::function<void(std::exception_ptr)>;

// A snapshot callback that reads every snapshot with `read` (into the caller's own
// values) and hands the result to `onNext`; a snapshot that `read` refuses (a field
// of the wrong type) goes to `onError` instead, as the store's own failures do.
template <typename Snapshot, typename Read, typename Next>
std::function<void(const Snapshot&)> readingSnapshots(Read read, Next onNext, SnapshotErrorCallback onError) {
    return [read = std::move(read), onNext = std::move(onNext), onError](const Snapshot& snapshot) {
        std::optional<std::invoke_result_t<const Read&, const Snapshot&>> value;
        try {
            value.emplace(read(snapshot));
        } catch (...) {
            if (onError) onError(std::current_exception());
            return;
        }
        onNext(*value);
    };
}

// One read of a document: the data as stored, timestamps in local time. A document
// that does not exist has no fields.
class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    DocumentSnapshot(CloudStore* store, QString path, bool exists, CloudMap data);

    QString id() const;
    const QString& path() const { return _path; }
    DocumentReference reference() const;
    bool exists() const { return _exists; }
    const CloudMap& data() const { return _data; }
    // The value at a field path ("a.b" reads key b of map a); none when absent.
    std::optional<CloudValue> get(const QString& fieldPath) const;

private:
    CloudStore* _store = nullptr;
    QString _path;
    bool _exists = false;
    CloudMap _data;
};

// The documents of one collection read or query, ordered by document id.
class QuerySnapshot {
public:
    QuerySnapshot() = default;
    explicit QuerySnapshot(QList<DocumentSnapshot> docs) : _docs(std::move(docs)) {}
    const QList<DocumentSnapshot>& docs() const { return _docs; }
    int size() const { return int(_docs.size()); }
    bool empty() const { return _docs.isEmpty(); }

private:
    QList<DocumentSnapshot> _docs;
};

struct SetOptions {
    bool merge = false;
};

class DocumentReference {
public:
    DocumentReference() = default;
    DocumentReference(CloudStore* store, QString path);

    QString id() const;
    const QString& path() const { return _path; }
    CollectionReference parent() const;
    CollectionReference collection(const QString& relativePath) const;

    QFuture<DocumentSnapshot> get() const;
    // Without merge the document becomes exactly `data`; with merge the given fields
    // (nested maps field by field) replace or, for deleteField(), remove theirs.
    QFuture<void> set(const CloudMap& data, SetOptions options = {}) const;
    // Keys are field paths ("a.b"); fails with not-found when the document is missing.
    QFuture<void> update(const CloudMap& fields) const;
    QFuture<void> remove() const;

    // Live snapshots: the current state first (also "does not exist"), then one per
    // change, on the thread of `context`, until the listener or the context goes.
    CloudListener snapshots(QObject* context, std::function<void(const DocumentSnapshot&)> onNext,
                            SnapshotErrorCallback onError = {}) const;

    bool operator==(const DocumentReference& other) const { return _store == other._store && _path == other._path; }

private:
    CloudStore* _store = nullptr;
    QString _path;
};

class Query {
    friend class CloudStore;

public:
    Query() = default;
    Query(CloudStore* store, QString collectionPath, detail::Filters filters);

    // Equality on a field path; several conditions must all hold.
    Query where(const QString& fieldPath, const CloudValue& isEqualTo) const;
    QFuture<QuerySnapshot> get() const;
    CloudListener snapshots(QObject* context, std::function<void(const QuerySnapshot&)> onNext,
                            SnapshotErrorCallback onError = {}) const;

protected:
    CloudStore* _store = nullptr;
    QString _collectionPath;
    detail::Filters _filters;
};

class CollectionReference : public Query {
public:
    CollectionReference() = default;
    CollectionReference(CloudStore* store, QString path);

    QString id() const;
    const QString& path() const { return _collectionPath; }
    DocumentReference doc(const QString& id) const;
    DocumentReference doc() const;  // a new 20-character id
    // Creates a document with a new 20-character id.
    QFuture<DocumentReference> add(const CloudMap& data) const;
};

// Writes that happen all together or not at all; at most 500 per commit.
class WriteBatch {
public:
    explicit WriteBatch(CloudStore* store) : _store(store) {}

    WriteBatch& set(const DocumentReference& ref, const CloudMap& data, SetOptions options = {});
    WriteBatch& update(const DocumentReference& ref, const CloudMap& fields);
    WriteBatch& remove(const DocumentReference& ref);
    // Writes the document only when it does not exist when the batch commits; an
    // existing one is left exactly as it is (and the batch goes on).
    WriteBatch& createIfAbsent(const DocumentReference& ref, const CloudMap& data);
    int size() const { return int(_writes.size()); }
    // A batch commits once.
    QFuture<void> commit();
    // As commit, answering how many writes took effect: all but the creations that
    // found their document already there.
    QFuture<int> commitCounted();

private:
    CloudStore* _store;
    QList<detail::Write> _writes;
    bool _committed = false;
};

// The document store over the cloud database. Access rules are those of the
// deployment: a signed-in user reads and writes "users/{uid}" and everything below
// it; "config/..." is readable by everybody; nothing else is reachable.
class CloudStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maxBatchWrites = 500;

    CloudStore(std::shared_ptr<detail::Database> database, int pollIntervalMs, QObject* parent = nullptr);
    ~CloudStore() override;

    CollectionReference collection(const QString& path);
    DocumentReference doc(const QString& path);
    WriteBatch batch() { return WriteBatch(this); }

    // Called when the signed-in user changes: live snapshots that the rules no longer
    // allow end with permission-denied.
    void recheckAccess();

private:
    friend class DocumentReference;
    friend class Query;
    friend class CollectionReference;
    friend class WriteBatch;

    struct Target {
        bool document = false;
        QString path;  // document path, or collection path of a query
        detail::Filters filters;
    };

    // Applies the writes on the database thread and answers answer(number applied),
    // also computed there: the answer is part of the work, so that no caller attaches
    // a continuation to a future the database thread is finishing.
    template <typename Answer>
    QFuture<std::invoke_result_t<Answer, int>> commitWrites(QList<detail::Write> writes, Answer answer);
    int applyWrites(detail::Database& db, const QList<detail::Write>& writes, const std::optional<QString>& uid);
    QFuture<DocumentSnapshot> getDocument(const QString& path);
    QFuture<QuerySnapshot> runQuery(const QString& collectionPath, const detail::Filters& filters);
    CloudListener listen(Target target, QObject* context, std::function<void(const DocumentSnapshot&)> onDocument,
                         std::function<void(const QuerySnapshot&)> onQuery, SnapshotErrorCallback onError);

    // On the database thread.
    DocumentSnapshot readDocument(detail::Database& db, const QString& path, const std::optional<QString>& uid);
    QuerySnapshot readQuery(detail::Database& db, const QString& collectionPath, const detail::Filters& filters,
                            const std::optional<QString>& uid);
    void evaluateListeners(detail::Database& db, const std::vector<std::shared_ptr<detail::ListenerState>>& which);
    void evaluateAllListeners(detail::Database& db);
    void poll();

    std::shared_ptr<detail::Database> _database;
    QTimer _pollTimer;
    bool _pollPending = false;
    qint64 _seenDataVersion = -1;  // database thread only
    std::mutex _listenersMutex;
    std::vector<std::shared_ptr<detail::ListenerState>> _listeners;
};

}  // namespace zorvik::cloud
