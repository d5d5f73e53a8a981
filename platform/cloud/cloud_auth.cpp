/*
 * Implements the account service over the shared Database: each operation copies what it needs
 * into a lambda that Database::run executes, where planted failures are checked first and
 * DatabaseError becomes network-request-failed. Results return to this object's thread through
 * thenOn, where adopt replaces the cached user, session token and identity token and announce
 * queues notifications to subscribers. A session is a random token kept in plain form in the
 * session file and only as its SHA-256 hash in the sessions table. The constructor restores the
 * previous session asynchronously; subscribers receive a first state only after that has finished.
 */
#include "platform/cloud/cloud_auth.h"

#include "platform/async/then_on.h"
#include "platform/cloud/cloud_accounts.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/cloud_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>

#include <atomic>

namespace zorvik::cloud {

using detail::Database;
using detail::DatabaseError;
using detail::Statement;

// What a finished sign-in, registration or restore hands to adopt; token is the session token
// whose hash is stored, idToken a fresh random identity token.
struct CloudAuth::Session {
    CloudUser user;
    QString token;
    QString idToken;
    QDateTime idTokenExpiry;
};

// Shared by _subscribers, every queued delivery and the listener's weak_ptr; queued deliveries
// check cancelled and the context before calling onChange, so a cancelled or orphaned subscriber
// is never called.
struct CloudAuth::Subscriber {
    QPointer<QObject> context;
    std::function<void(const std::optional<CloudUser>&)> onChange;
    std::atomic<bool> cancelled{false};
};

namespace {

// translated only catches DatabaseError, so these refusals reach the caller's future with their
// own codes.
[[noreturn]] void refuse(const char* code, const QString& message) {
    throw CloudAuthException(QString::fromLatin1(code), message);
}

// Any DatabaseError from body, including a failed session file write, is reported as
// network-request-failed; every other exception passes through unchanged.
template <typename Body>
auto translated(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const DatabaseError&) {
        throw CloudAuthException(QStringLiteral("network-request-failed"),
                                 QStringLiteral("A network error (such as timeout, interrupted connection or unreachable "
                                                "host) has occurred."));
    }
}

// Planted failures are matched by operation and subject (an address, or "*") and consumed through
// their id before throwing.
void raiseInjected(Database& db, const QString& operation, const QString& subject) {
    if (auto failure = db.injectedFailure(operation, subject)) {
        db.consumeFailure(failure->id);
        throw CloudAuthException(failure->code, failure->message);
    }
}

// An already-finished future holding the error, so callers handle refusals made before any
// database work the same way as refusals from it.
template <typename T>
QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray tokenHash(const QString& token) {
    return detail::sha256(token.toUtf8());
}

// A missing or unreadable file yields an empty string, which the constructor treats as no stored
// session.
QString readSessionFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll().trimmed());
}

// QSaveFile writes to a temporary file and replaces the target only on commit; any failed step
// throws DatabaseError.
void writeSessionFile(const QString& path, const QString& token) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The token opens only this local database, which sits in the same user's
    // folders; the file is readable by its owner alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(token.toLatin1()) < 0 || !file.commit()) {
        throw DatabaseError("cannot store the session");
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// An empty token skips the row deletion, but the session file is removed in every case.
void removeSession(Database& db, const QString& sessionPath, const QString& token) {
    if (!token.isEmpty()) {
        Statement st(db.handle(), "DELETE FROM sessions WHERE token_hash = ?1");
        st.bindBlob(1, tokenHash(token)).run();
    }
    QFile::remove(sessionPath);
}

// The old row is deleted and the new one inserted in one write transaction; the file is written
// only after that transaction has run.
QString newSession(Database& db, const QString& sessionPath, const QString& uid, const QString& previousToken) {
    const QString token = detail::randomToken(32);
    db.writeTransaction([&] {
        if (!previousToken.isEmpty()) {
            Statement old(db.handle(), "DELETE FROM sessions WHERE token_hash = ?1");
            old.bindBlob(1, tokenHash(previousToken)).run();
        }
        Statement st(db.handle(), "INSERT INTO sessions(token_hash, uid, created) VALUES(?1, ?2, ?3)");
        st.bindBlob(1, tokenHash(token)).bind(2, uid).bind(3, nowSeconds()).run();
    });
    writeSessionFile(sessionPath, token);
    return token;
}

// The account behind a session, checked the way a token refresh checks it.
CloudUser sessionUser(Database& db, const QString& token) {
    // Refusals come in a fixed order: unknown token gives user-token-expired, a session whose
    // account is gone gives user-not-found, a disabled account gives user-disabled.
    Statement st(db.handle(), "SELECT uid FROM sessions WHERE token_hash = ?1");
    st.bindBlob(1, tokenHash(token));
    if (!st.step()) refuse("user-token-expired", QStringLiteral("The user's credential is no longer valid. The user must sign in again."));
    const QString uid = st.text(0);
    auto user = detail::loadUser(db, uid);
    if (!user) {
        refuse("user-not-found",
               QStringLiteral("There is no user record corresponding to this identifier. The user may have been deleted."));
    }
    if (detail::userDisabled(db, uid)) {
        refuse("user-disabled", QStringLiteral("The user account has been disabled by an administrator."));
    }
    return *user;
}

}  // namespace

CloudAuth::CloudAuth(std::shared_ptr<Database> database, const CloudOptions& options, QObject* parent)
    : QObject(parent), _database(std::move(database)), _options(options) {
    // Restore the session of the last run, as the account client does at start.
    const QString sessionPath = _options.sessionPath;
    // Runs in the database lambda, so the file is read there too.
    QFuture<std::optional<Session>> restoring = _database->run([sessionPath](Database& db) -> std::optional<Session> {
        const QString token = readSessionFile(sessionPath);
        if (token.isEmpty()) return std::nullopt;
        try {
            return Session{sessionUser(db, token), token, detail::randomToken(32), {}};
        } catch (const CloudAuthException&) {
            removeSession(db, sessionPath, token);
            return std::nullopt;
        } catch (const std::exception& e) {
            qWarning("cloud session could not be restored: %s", e.what());
            return std::nullopt;
        }
    });
    // _restored is set before adopt so subscribers added from now on get an immediate delivery;
    // earlier ones are already in _subscribers and get announce's delivery. The restore always
    // announces, even when it yields nobody.
    thenOn(restoring, this, [this](std::optional<Session> session) {
        _restored = true;
        adopt(session, true);
    });
}

// A CloudListener outliving this object then finds its subscriber cancelled; the drain waits for
// database work that may still be running.
CloudAuth::~CloudAuth() {
    for (auto& s : _subscribers) s->cancelled = true;
    _database->drain();
}

void CloudAuth::adopt(const std::optional<Session>& session, bool announceChange) {
    if (session) {
        _user = session->user;
        _sessionToken = session->token;
        _idToken = session->idToken;
        // The identity token expires idTokenLifetimeSeconds after adoption, counted from now
        // rather than from the Session.
        _idTokenExpiry = QDateTime::currentDateTimeUtc().addSecs(_options.idTokenLifetimeSeconds);
        // The shared database is told which uid is signed in, or none on sign-out.
        _database->setUid(session->user.uid);
    } else {
        _user.reset();
        _sessionToken.clear();
        _idToken.clear();
        _idTokenExpiry = {};
        _database->setUid(std::nullopt);
    }
    if (announceChange) announce();
}

// The signal runs its connected slots, such as the store's access recheck, right away; subscriber
// callbacks are queued with a copy of the user taken now, so a later change before delivery does
// not alter what they see.
void CloudAuth::announce() {
    emit userChanged();
    const std::optional<CloudUser> user = _user;
    for (const auto& subscriber : _subscribers) {
        QMetaObject::invokeMethod(
            this,
            [subscriber, user]() {
                if (subscriber->cancelled || !subscriber->context) return;
                subscriber->onChange(user);
            },
            Qt::QueuedConnection);
    }
}

CloudListener CloudAuth::authStateChanges(QObject* context, std::function<void(const std::optional<CloudUser>&)> onChange) {
    auto subscriber = std::make_shared<Subscriber>();
    // A null context ties the subscriber to this object instead.
    subscriber->context = context ? context : this;
    subscriber->onChange = std::move(onChange);
    _subscribers.push_back(subscriber);
    // Before the restore has finished there is no immediate call; the restore's announce delivers
    // the first state.
    if (_restored) {
        const std::optional<CloudUser> user = _user;
        QMetaObject::invokeMethod(
            this,
            [subscriber, user]() {
                if (subscriber->cancelled || !subscriber->context) return;
                subscriber->onChange(user);
            },
            Qt::QueuedConnection);
    }
    // The listener holds only a weak_ptr and a QPointer, so cancelling after the subscriber or
    // this object is gone does nothing harmful.
    const std::weak_ptr<Subscriber> weak = subscriber;
    QPointer<CloudAuth> self(this);
    return CloudListener([weak, self]() {
        auto s = weak.lock();
        if (!s) return;
        s->cancelled = true;
        if (self) std::erase(self->_subscribers, s);
    });
}

QFuture<CloudUserCredential> CloudAuth::startSession(QFuture<Session> task) {
    return thenOn(task, this, [this](Session session) {
        adopt(session, true);
        return CloudUserCredential{session.user};
    });
}

QFuture<CloudUserCredential> CloudAuth::signInWithEmailAndPassword(const QString& email, const QString& password) {
    // Options and the previous session token are copied because the lambda runs on the database's
    // side, not on this object's thread.
    const CloudOptions options = _options;
    const QString previous = _sessionToken;
    return startSession(_database->run([email, password, options, previous](Database& db) {
        return translated([&] {
            const QString address = email.toLower();
            // Planted failures are checked before validation and before the failure count, so they
            // neither need a valid address nor count as failed attempts.
            raiseInjected(db, QStringLiteral("signIn"), address);
            if (!detail::isValidEmail(address)) refuse("invalid-email", QStringLiteral("The email address is badly formatted."));

            {
                // Attempts older than the window are pruned, then counted. With maxSignInFailures
                // 5 and a 300 s window, five failed attempts within 300 s refuse the sixth, even
                // with the right password.
                Statement expired(db.handle(), "DELETE FROM sign_in_failures WHERE at <= ?1");
                expired.bind(1, nowSeconds() - options.signInFailureWindowSeconds).run();
            }
            {
                Statement failures(db.handle(), "SELECT count(*) FROM sign_in_failures WHERE email = ?1 AND at > ?2");
                failures.bind(1, address).bind(2, nowSeconds() - options.signInFailureWindowSeconds);
                if (failures.step() && failures.integer(0) >= options.maxSignInFailures) {
                    refuse("too-many-requests",
                           QStringLiteral("Access to this account has been temporarily disabled due to many failed "
                                          "login attempts. Try again later."));
                }
            }
            // Only an unknown address or a wrong password records a failure; a disabled account or
            // a lockout does not.
            auto recordFailure = [&] {
                Statement st(db.handle(), "INSERT INTO sign_in_failures(email, at) VALUES(?1, ?2)");
                st.bind(1, address).bind(2, nowSeconds()).run();
            };

            QString uid;
            QByteArray hash;
            QByteArray salt;
            int iterations = 0;
            bool disabled = false;
            {
                Statement st(db.handle(),
                             "SELECT uid, password_hash, password_salt, password_iterations, disabled FROM users "
                             "WHERE email = ?1");
                st.bind(1, address);
                if (st.step()) {
                    uid = st.text(0);
                    hash = st.blob(1);
                    salt = st.blob(2);
                    iterations = int(st.integer(3));
                    disabled = st.integer(4) != 0;
                }
            }
            if (uid.isEmpty()) {
                recordFailure();
                refuse("user-not-found",
                       QStringLiteral("There is no user record corresponding to this identifier. The user may have been "
                                      "deleted."));
            }
            // The row's own salt and iteration count are used, so accounts created with other
            // iteration settings still verify.
            if (!detail::passwordMatches(password, salt, iterations, hash)) {
                recordFailure();
                refuse("wrong-password", QStringLiteral("The password is invalid or the user does not have a password."));
            }
            // Checked after the password, so a wrong password on a disabled account reports
            // wrong-password.
            if (disabled) refuse("user-disabled", QStringLiteral("The user account has been disabled by an administrator."));
            // A successful sign-in resets the failure count for this address.
            Statement clear(db.handle(), "DELETE FROM sign_in_failures WHERE email = ?1");
            clear.bind(1, address).run();

            // The previous session's row is replaced by the new one.
            const QString token = newSession(db, options.sessionPath, uid, previous);
            return Session{*detail::loadUser(db, uid), token, detail::randomToken(32), {}};
        });
    }));
}

QFuture<CloudUserCredential> CloudAuth::createUserWithEmailAndPassword(const QString& email, const QString& password) {
    const CloudOptions options = _options;
    const QString previous = _sessionToken;
    return startSession(_database->run([email, password, options, previous](Database& db) {
        return translated([&] {
            const QString address = email.toLower();
            raiseInjected(db, QStringLiteral("register"), address);
            if (!detail::isValidEmail(address)) refuse("invalid-email", QStringLiteral("The email address is badly formatted."));
            // The length is counted in QString UTF-16 units.
            if (password.size() < options.minPasswordLength) {
                refuse("weak-password", QStringLiteral("Password should be at least %1 characters").arg(options.minPasswordLength));
            }
            CloudUser user;
            // The account insert and the session creation run in separate write transactions.
            db.writeTransaction([&] { user = detail::insertAccount(db, {address, password}, options.passwordIterations); });
            const QString token = newSession(db, options.sessionPath, user.uid, previous);
            return Session{user, token, detail::randomToken(32), {}};
        });
    }));
}

QFuture<CloudUserCredential> CloudAuth::signInWithProvider(const QString& providerId) {
    // Fails at once with operation-not-allowed, without touching the database.
    return failed<CloudUserCredential>(std::make_exception_ptr(CloudAuthException(
        QStringLiteral("operation-not-allowed"),
        QStringLiteral("Sign-in with \"%1\" is not available on this platform.").arg(providerId))));
}

QFuture<void> CloudAuth::signOut() {
    const QString token = _sessionToken;
    const QString sessionPath = _options.sessionPath;
    const bool wasSignedIn = _user.has_value();
    // Local state is cleared right away; subscribers are told only when someone was signed in.
    adopt(std::nullopt, wasSignedIn);
    return _database->run([token, sessionPath](Database& db) {
        try {
            removeSession(db, sessionPath, token);
        } catch (const std::exception& e) {
            // Signed out here already; the server-side row only ages.
            QFile::remove(sessionPath);
            qWarning("cloud session row could not be removed: %s", e.what());
        }
    });
}

QFuture<void> CloudAuth::reload() {
    if (!_user) {
        return failed<void>(std::make_exception_ptr(
            CloudAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in."))));
    }
    const QString token = _sessionToken;
    const QString uid = _user->uid;
    // Checks the session the way a token refresh does, so a disabled or deleted account refuses
    // the reload.
    QFuture<CloudUser> reloading = _database->run([token](Database& db) {
        return translated([&] {
            raiseInjected(db, QStringLiteral("reload"), QStringLiteral("*"));
            return sessionUser(db, token);
        });
    });
    return thenOn(reloading, this, [this, uid](CloudUser user) {
        // Applied only if the same account is still signed in, since a sign-out or another sign-in
        // may have happened meanwhile; no change is announced.
        if (_user && _user->uid == uid) _user = user;
    });
}

QFuture<QString> CloudAuth::getIdToken(bool forceRefresh) {
    if (!_user) {
        return failed<QString>(std::make_exception_ptr(
            CloudAuthException(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in."))));
    }
    // With a lifetime of 3600 s, calls within an hour of adoption return the same cached token in
    // an already-finished future.
    if (!forceRefresh && !_idToken.isEmpty() && QDateTime::currentDateTimeUtc() < _idTokenExpiry) {
        QPromise<QString> promise;
        QFuture<QString> future = promise.future();
        promise.start();
        promise.addResult(_idToken);
        promise.finish();
        return future;
    }
    const QString token = _sessionToken;
    QFuture<QString> refreshing = _database->run([token](Database& db) {
        return translated([&] {
            raiseInjected(db, QStringLiteral("getIdToken"), QStringLiteral("*"));
            // The result is discarded; the call is there to refuse a session that is unknown,
            // deleted or disabled.
            sessionUser(db, token);
            return detail::randomToken(32);
        });
    });
    return thenOn(refreshing, this, [this, token](QString idToken) {
        // Stored only if no sign-out or new sign-in replaced the session meanwhile; the caller
        // receives the new token either way.
        if (_sessionToken == token) {
            _idToken = idToken;
            _idTokenExpiry = QDateTime::currentDateTimeUtc().addSecs(_options.idTokenLifetimeSeconds);
        }
        return idToken;
    });
}

QFuture<void> CloudAuth::sendEmailVerification(const CloudUser& user) {
    // The language is captured now, so a later setLanguageCode does not affect this mail; the user
    // given, not the current one, is the addressee.
    const QString language = _languageCode;
    const CloudOptions options = _options;
    const QString uid = user.uid;
    return _database->run([uid, language, options](Database& db) {
        translated([&] {
            QString email;
            bool disabled = false;
            {
                Statement st(db.handle(), "SELECT email, disabled FROM users WHERE uid = ?1");
                st.bind(1, uid);
                // The account is looked up before planted failures are checked, because those are
                // keyed by its address.
                if (!st.step()) {
                    refuse("user-not-found",
                           QStringLiteral("There is no user record corresponding to this identifier. The user may have "
                                          "been deleted."));
                }
                email = st.text(0);
                disabled = st.integer(1) != 0;
            }
            raiseInjected(db, QStringLiteral("sendEmailVerification"), email);
            if (disabled) refuse("user-disabled", QStringLiteral("The user account has been disabled by an administrator."));
            if (email.isEmpty()) refuse("missing-email", QStringLiteral("The user has no email address."));
            qint64 lastSent = -1;
            {
                // max() over no rows returns one NULL row, which leaves lastSent at -1, meaning no
                // mail sent yet.
                Statement last(db.handle(), "SELECT max(created) FROM verification_codes WHERE uid = ?1");
                last.bind(1, uid);
                if (last.step() && !last.isNull(0)) lastSent = last.integer(0);
            }
            // With a 60 s interval and the last mail at t=1000, a request at 1030 is refused (30 <
            // 60) and one at 1060 is allowed.
            if (lastSent >= 0 && nowSeconds() - lastSent < options.verificationMailIntervalSeconds) {
                refuse("too-many-requests",
                       QStringLiteral("We have blocked all requests from this device due to unusual activity. Try again "
                                      "later."));
            }
            detail::writeVerificationMail(db, uid, email, language);
        });
    });
}

}  // namespace zorvik::cloud
