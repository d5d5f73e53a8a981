#pragma once

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace zorvik::cloud::detail {

// SQLite could not open, lock or write the database file. The account service and
// the store turn it into their own "no connection" codes.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement; parameters are always bound, never spliced into the SQL.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text);
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, qint64(value)); }
    Statement& bindBlob(int index, const QByteArray& blob);
    Statement& bindNull(int index);

    bool step();  // true while a row is available
    void run();   // steps to the end

    bool isNull(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    QByteArray blob(int column) const;

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

// The one connection of this process to the cloud database, used only on its own
// single worker thread: every query runs there in submission order, so reads see
// earlier writes and the UI thread never waits for a lock held by another process.
class Database {
public:
    Database(const QString& path, int busyTimeoutMs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return _path; }
    QString folder() const;
    QString outboxFolder() const;

    // Runs work(*this) on the database thread; its result or exception (typed)
    // arrives through the future.
    template <typename Work>
    auto run(Work&& work) -> QFuture<std::invoke_result_t<std::decay_t<Work>, Database&>> {
        using Result = std::invoke_result_t<std::decay_t<Work>, Database&>;
        auto promise = std::make_shared<QPromise<Result>>();
        auto task = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
        QFuture<Result> future = promise->future();
        promise->start();
        _pool.start([this, promise, task]() {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*task)(*this);
                } else {
                    promise->addResult((*task)(*this));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Waits until every submitted task has run.
    void drain();

    // Only on the database thread:
    sqlite3* handle();  // opens on first use; throws DatabaseError
    void exec(const char* sql);
    // BEGIN IMMEDIATE takes the write lock up front so that a read-modify-write
    // cannot interleave with another process.
    template <typename Body>
    void writeTransaction(Body&& body) {
        exec("BEGIN IMMEDIATE");
        try {
            body();
        } catch (...) {
            try {
                exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
        exec("COMMIT");
    }
    qint64 dataVersion();

    // The failure a test asked for at (operation, path), if any; consuming it
    // counts down its remaining uses. Throws nothing itself.
    struct InjectedFailure {
        qint64 id = 0;
        QString code;
        QString message;
    };
    std::optional<InjectedFailure> injectedFailure(const QString& operation, const QString& path);
    void consumeFailure(qint64 id);

    // The signed-in user of this process, for the store's access rules.
    void setUid(std::optional<QString> uid);
    std::optional<QString> uid() const;

private:
    void open();
    [[noreturn]] void fail(const QString& what);

    QString _path;
    int _busyTimeoutMs;
    sqlite3* _db = nullptr;
    QThreadPool _pool;
    mutable std::mutex _uidMutex;
    std::optional<QString> _uid;
};

QByteArray randomBytes(int count);
QString randomToken(int bytes);  // URL-safe Base64 without padding
QString randomId(int length);  // letters and digits
QByteArray sha256(const QByteArray& data);

}  // namespace zorvik::cloud::detail
