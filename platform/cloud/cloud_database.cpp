/*
 * Wraps one SQLite connection to the shared cloud database, plus OpenSSL-based random and hashing
 * helpers. Statement prepares, binds, steps and reads one query, and turns SQLite errors into
 * DatabaseError. Database opens its file lazily on the first handle() call: it creates an
 * owner-only folder, switches to WAL, and creates the schema inside one immediate transaction. All
 * work reaches the connection through a one-thread pool whose thread never expires, so tasks run
 * one after another. Tests plant rows in the injected_failures table; injectedFailure finds them
 * and consumeFailure counts them down.
 */
#include "platform/cloud/cloud_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

namespace zorvik::cloud::detail {

namespace {

// Every statement uses IF NOT EXISTS, so running the schema against an existing file leaves its
// tables and rows alone. Documents are keyed by their full path and indexed by (parent, id), so
// listing a collection can filter by parent and come back sorted by id.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents (
  path TEXT PRIMARY KEY,
  parent TEXT NOT NULL,
  id TEXT NOT NULL,
  data BLOB NOT NULL,
  create_time INTEGER NOT NULL,
  update_time INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS documents_by_parent ON documents(parent, id);
CREATE TABLE IF NOT EXISTS users (
  uid TEXT PRIMARY KEY,
  email TEXT UNIQUE,
  password_hash BLOB,
  password_salt BLOB,
  password_iterations INTEGER,
  email_verified INTEGER NOT NULL DEFAULT 0,
  disabled INTEGER NOT NULL DEFAULT 0,
  display_name TEXT,
  providers TEXT NOT NULL DEFAULT 'password',
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash BLOB PRIMARY KEY,
  uid TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sign_in_failures (
  email TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sign_in_failures_by_email ON sign_in_failures(email, at);
CREATE TABLE IF NOT EXISTS verification_codes (
  code_hash BLOB PRIMARY KEY,
  uid TEXT NOT NULL,
  email TEXT NOT NULL,
  created INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS injected_failures (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation TEXT NOT NULL,
  path TEXT NOT NULL,
  code TEXT NOT NULL,
  message TEXT NOT NULL,
  remaining INTEGER NOT NULL
);
)sql";

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : _db(db) {
    // Finalizing and nulling the statement before the throw leaves nothing prepared behind,
    // because the destructor does not run when a constructor throws.
    if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        throw DatabaseError(message.toStdString());
    }
}

Statement::~Statement() {
    sqlite3_finalize(_stmt);
}

Statement& Statement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes. This is required because utf8 is destroyed
    // when this method returns.
    sqlite3_bind_text(_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, qint64 value) {
    sqlite3_bind_int64(_stmt, index, value);
    return *this;
}

Statement& Statement::bindBlob(int index, const QByteArray& blob) {
    // The blob is copied as well, so the caller's array need not outlive the statement.
    sqlite3_bind_blob(_stmt, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindNull(int index) {
    sqlite3_bind_null(_stmt, index);
    return *this;
}

// SQLITE_ROW and SQLITE_DONE are the only non-error results. Anything else, such as SQLITE_BUSY
// once the busy timeout has run out, is thrown with the connection's message.
bool Statement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(_db)).toStdString());
}

// Discards any rows. For INSERT, UPDATE and DELETE the first step already returns SQLITE_DONE, so
// the loop ends at once.
void Statement::run() {
    while (step()) {
    }
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

QString Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    // A NULL column yields a null pointer and so an empty QString. The byte count is read after
    // the text call, so it measures the UTF-8 form.
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(_stmt, column)) : QString();
}

qint64 Statement::integer(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

QByteArray Statement::blob(int column) const {
    const void* data = sqlite3_column_blob(_stmt, column);
    return data ? QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(_stmt, column)) : QByteArray();
}

// Nothing touches the file here; the connection opens on the first handle() call, which happens on
// the worker thread.
Database::Database(const QString& path, int busyTimeoutMs) : _path(path), _busyTimeoutMs(busyTimeoutMs) {
    // With a single thread, submitted tasks run in order and never use the connection at the same
    // time. An expiry of -1 keeps that thread alive between tasks.
    _pool.setMaxThreadCount(1);
    _pool.setExpiryTimeout(-1);
}

Database::~Database() {
    // Queued tasks finish before the connection closes, so none of them can use a closed handle.
    drain();
    if (_db) sqlite3_close_v2(_db);
}

void Database::drain() {
    _pool.waitForDone();
}

QString Database::folder() const {
    return QFileInfo(_path).absolutePath();
}

QString Database::outboxFolder() const {
    return folder() + QStringLiteral("/outbox");
}

// Appends SQLite's message while the connection still exists, then closes it and nulls _db. The
// next handle() call therefore runs open() again from the start.
void Database::fail(const QString& what) {
    QString message = what;
    if (_db) message += QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(_db));
    if (_db) {
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
    throw DatabaseError(message.toStdString());
}

void Database::open() {
    const QString dir = folder();
    if (!QDir().mkpath(dir)) fail(QStringLiteral("cannot create the folder ") + dir);
    // Password hashes and session hashes live here: owner only.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray file = QFile::encodeName(_path);
    // FULLMUTEX makes SQLite serialize use of this connection internally, on top of the single
    // worker thread.
    if (sqlite3_open_v2(file.constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        fail(QStringLiteral("cannot open the cloud database"));
    }
    QFile::setPermissions(_path, QFile::ReadOwner | QFile::WriteOwner);
    // While another process holds a lock, SQLite waits up to this many milliseconds instead of
    // failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(_db, _busyTimeoutMs);
    char* error = nullptr;
    // In WAL mode, readers in other processes keep working while one process writes.
    // synchronous=NORMAL syncs less often than FULL.
    if (sqlite3_exec(_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, &error) != SQLITE_OK) {
        sqlite3_free(error);
        fail(QStringLiteral("cannot switch the cloud database to WAL"));
    }
    // The schema runs inside BEGIN IMMEDIATE, so two processes opening a fresh file at the same
    // moment create the tables one after the other.
    if (sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK ||
        sqlite3_exec(_db, kSchema, nullptr, nullptr, &error) != SQLITE_OK ||
        sqlite3_exec(_db, "COMMIT", nullptr, nullptr, &error) != SQLITE_OK) {
        // No ROLLBACK is sent here; fail() closes the connection, which ends any open transaction.
        sqlite3_free(error);
        fail(QStringLiteral("cannot prepare the cloud database"));
    }
}

sqlite3* Database::handle() {
    if (!_db) open();
    return _db;
}

void Database::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(handle(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QStringLiteral("SQLite error");
        sqlite3_free(error);
        throw DatabaseError(message.toStdString());
    }
}

// data_version changes only when another connection commits to the file; this connection's own
// commits leave it as it was. The store compares successive values to decide whether to re-read.
qint64 Database::dataVersion() {
    Statement st(handle(), "PRAGMA data_version");
    return st.step() ? st.integer(0) : 0;
}

std::optional<Database::InjectedFailure> Database::injectedFailure(const QString& operation, const QString& path) {
    // A path of '*' matches any path, and the lowest id wins. consumeFailure only lowers positive
    // counts, so a row with remaining 2 fires twice and then stops matching, while a negative
    // count never runs out.
    Statement st(handle(),
                 "SELECT id, code, message FROM injected_failures "
                 "WHERE operation = ?1 AND (path = ?2 OR path = '*') AND remaining <> 0 ORDER BY id LIMIT 1");
    st.bind(1, operation).bind(2, path);
    if (!st.step()) return std::nullopt;
    return InjectedFailure{st.integer(0), st.text(1), st.text(2)};
}

void Database::consumeFailure(qint64 id) {
    Statement st(handle(), "UPDATE injected_failures SET remaining = remaining - 1 WHERE id = ?1 AND remaining > 0");
    st.bind(1, id).run();
}

// The mutex is needed because the UI thread sets the uid while the worker thread reads it. The
// getter returns a copy under the same lock.
void Database::setUid(std::optional<QString> uid) {
    std::lock_guard lock(_uidMutex);
    _uid = std::move(uid);
}

std::optional<QString> Database::uid() const {
    std::lock_guard lock(_uidMutex);
    return _uid;
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes returns 1 on success; any other result throws rather than hand back unfilled
    // bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw std::runtime_error("no random bytes available");
    }
    return bytes;
}

QString randomToken(int bytes) {
    // For example, 32 bytes give 43 characters: 256 bits divided into 6-bit characters, rounded
    // up, with no padding.
    return QString::fromLatin1(
        randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Draws 64 random bytes at a time and turns each accepted byte into one of 62 characters, drawing
// again until length is reached. About 248 of every 256 byte values are accepted, so a
// 20-character id usually needs one draw. A length of zero or less returns an empty id.
QString randomId(int length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    while (id.size() < length) {
        for (char c : randomBytes(64)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 62 * 4) continue;  // keeps the choice uniform
            // Example: byte 247 gives 247 % 62 = 61, the last character '9'; byte 248 would have
            // been skipped.
            id.append(QLatin1Char(kAlphabet[byte % 62]));
            if (id.size() == length) break;
        }
    }
    return id;
}

QByteArray sha256(const QByteArray& data) {
    // EVP_MAX_MD_SIZE fits any digest. SHA-256 fills 32 bytes, and the array is cut to the length
    // EVP reports.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

}  // namespace zorvik::cloud::detail
