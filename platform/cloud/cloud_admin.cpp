/*
 * Administrative access to the SQLite store that the account functions use: managing users,
 * reading the mail outbox, confirming links, editing documents and injecting failures. Almost
 * every operation hands a lambda to the Database with run and waits for it through sync. The
 * caller therefore blocks, gets the lambda's result, and sees the work's exceptions. outbox
 * instead reads the mail files on the calling thread, and setDocument checks its path before
 * handing off.
 */
#include "platform/cloud/cloud_admin.h"

#include "platform/cloud/cloud_accounts.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/cloud_errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace zorvik::cloud {

using detail::Database;
using detail::Statement;

namespace {

// Undoes encodedHeader's single whole-value encoded word. Any other header is returned trimmed and
// otherwise as it is.
QString decodedHeader(const QByteArray& value) {
    static const QRegularExpression encoded(QStringLiteral("^=\\?UTF-8\\?B\\?(.*)\\?=$"));
    const QString text = QString::fromUtf8(value.trimmed());
    const auto match = encoded.match(text);
    if (match.hasMatch()) return QString::fromUtf8(QByteArray::fromBase64(match.captured(1).toLatin1()));
    return text;
}

}  // namespace

CloudAdmin::CloudAdmin(const QString& databasePath, int passwordIterations)
    : _database(std::make_shared<Database>(databasePath, 5000)), _passwordIterations(passwordIterations) {}

CloudAdmin::~CloudAdmin() {
    _database->drain();
}

template <typename Work>
auto CloudAdmin::sync(Work&& work) {
    using Result = std::invoke_result_t<std::decay_t<Work>, Database&>;
    auto future = _database->run(std::forward<Work>(work));
    // Refusals thrown by the work, such as email-already-in-use or invalid-action-code, reach the
    // admin caller as exceptions.
    future.waitForFinished();  // rethrows the work's exception
    if constexpr (std::is_void_v<Result>) {
        return;
    } else {
        return future.result();
    }
}

CloudUser CloudAdmin::createUser(const NewUser& user) {
    const int iterations = _passwordIterations;
    return sync([user, iterations](Database& db) {
        CloudUser created;
        // The insert and its read-back share one write transaction, so a refused insert leaves
        // nothing behind.
        db.writeTransaction([&] {
            created = detail::insertAccount(
                db, {user.email, user.password, user.emailVerified, user.displayName, user.providers}, iterations);
        });
        return created;
    });
}

std::optional<CloudUser> CloudAdmin::user(const QString& uid) {
    return sync([uid](Database& db) { return detail::loadUser(db, uid); });
}

std::optional<CloudUser> CloudAdmin::userByEmail(const QString& email) {
    return sync([email](Database& db) -> std::optional<CloudUser> {
        QString uid;
        {
            Statement st(db.handle(), "SELECT uid FROM users WHERE email = ?1");
            // Lower-cased to match how insertAccount stores addresses.
            st.bind(1, email.toLower());
            if (!st.step()) return std::nullopt;
            uid = st.text(0);
        }
        return detail::loadUser(db, uid);
    });
}

QList<CloudUser> CloudAdmin::users() {
    return sync([](Database& db) {
        QStringList uids;
        {
            // In SQLite's ordering, accounts with a null email come first.
            Statement st(db.handle(), "SELECT uid FROM users ORDER BY email");
            while (st.step()) uids << st.text(0);
        }
        // The uid statement is finished in its own scope before loadUser opens statements of its
        // own.
        QList<CloudUser> result;
        for (const QString& uid : uids) {
            if (auto u = detail::loadUser(db, uid)) result << *u;
        }
        return result;
    });
}

void CloudAdmin::setEmailVerified(const QString& uid, bool verified) {
    sync([uid, verified](Database& db) {
        Statement st(db.handle(), "UPDATE users SET email_verified = ?1 WHERE uid = ?2");
        // An unknown uid changes no row and is not reported.
        st.bind(1, verified ? 1 : 0).bind(2, uid).run();
    });
}

void CloudAdmin::setDisabled(const QString& uid, bool disabled) {
    sync([uid, disabled](Database& db) {
        Statement st(db.handle(), "UPDATE users SET disabled = ?1 WHERE uid = ?2");
        // A disabled flag is what userDisabled reads back; the row itself is kept.
        st.bind(1, disabled ? 1 : 0).bind(2, uid).run();
    });
}

void CloudAdmin::deleteUser(const QString& uid) {
    sync([uid](Database& db) {
        // Both deletes share one transaction, so the user and its sessions go together or not at
        // all.
        db.writeTransaction([&] {
            Statement sessions(db.handle(), "DELETE FROM sessions WHERE uid = ?1");
            sessions.bind(1, uid).run();
            Statement st(db.handle(), "DELETE FROM users WHERE uid = ?1");
            st.bind(1, uid).run();
        });
    });
}

QList<CloudAdmin::Mail> CloudAdmin::outbox() {
    const QDir folder(_database->outboxFolder());
    QList<Mail> mails;
    // Sorted by file name, which writeVerificationMail builds from time and rowid, so mails come
    // oldest first.
    for (const QString& name : folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        // A file that cannot be opened is skipped without notice.
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray content = file.readAll();
        // The headers end at the first blank line, which writeVerificationMail writes as CRLF
        // CRLF.
        const qsizetype split = content.indexOf("\r\n\r\n");
        Mail mail;
        mail.file = file.fileName();
        // Splitting on \n leaves a trailing \r on each line, and decodedHeader's trimming removes
        // it. Lines without a colon are ignored.
        for (const QByteArray& line : content.left(split).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray key = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1);
            if (key == "to") mail.to = decodedHeader(value);
            if (key == "subject") mail.subject = decodedHeader(value);
            if (key == "content-language") mail.language = decodedHeader(value);
        }
        mail.body = QString::fromUtf8(content.mid(split + 4)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // The link is the prefix plus everything up to the next whitespace, so the line break
        // after it is not included. A body without the prefix gives "".
        static const QRegularExpression link(QRegularExpression::escape(detail::linkPrefix()) + QStringLiteral("\\S*"));
        mail.link = link.match(mail.body).captured(0);
        mails << mail;
    }
    return mails;
}

QString CloudAdmin::confirmEmail(const QString& link, qint64 lifetimeSeconds) {
    return sync([link, lifetimeSeconds](Database& db) { return detail::confirmVerificationLink(db, link, lifetimeSeconds); });
}

void CloudAdmin::setDocument(const QString& path, const CloudMap& data) {
    const QStringList segments = path.split(QLatin1Char('/'));
    // A document path alternates collection and id, so it needs an even number of non-empty
    // segments. "users/u1" passes; "users" and "users//u1" fail.
    if (segments.size() % 2 != 0 || segments.contains(QString())) {
        throw CloudStoreException(QStringLiteral("invalid-argument"), QStringLiteral("Not a document path: ") + path);
    }
    sync([path, data](Database& db) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A new path gets both times set to now in milliseconds. An existing path keeps
        // create_time and changes only data and update_time.
        Statement st(db.handle(),
                     "INSERT INTO documents(path, parent, id, data, create_time, update_time) VALUES(?1, ?2, ?3, ?4, ?5, ?5) "
                     "ON CONFLICT(path) DO UPDATE SET data = excluded.data, update_time = excluded.update_time");
        // parent is everything before the last '/' and id is the last segment: "users/u1/posts/p2"
        // gives "users/u1/posts" and "p2".
        st.bind(1, path)
            .bind(2, path.section(QLatin1Char('/'), 0, -2))
            .bind(3, path.section(QLatin1Char('/'), -1))
            .bindBlob(4, CloudValue::encodeMap(data))
            .bind(5, now);
        st.run();
    });
}

std::optional<CloudMap> CloudAdmin::document(const QString& path) {
    return sync([path](Database& db) -> std::optional<CloudMap> {
        Statement st(db.handle(), "SELECT data FROM documents WHERE path = ?1");
        st.bind(1, path);
        // A missing document gives nullopt, not an empty map.
        if (!st.step()) return std::nullopt;
        return CloudValue::decodeMap(st.blob(0));
    });
}

void CloudAdmin::deleteDocument(const QString& path) {
    sync([path](Database& db) {
        Statement st(db.handle(), "DELETE FROM documents WHERE path = ?1");
        st.bind(1, path).run();
    });
}

void CloudAdmin::injectFailure(const QString& operation, const QString& path, const QString& code, const QString& message,
                               int times) {
    sync([=](Database& db) {
        Statement st(db.handle(),
                     "INSERT INTO injected_failures(operation, path, code, message, remaining) VALUES(?1, ?2, ?3, ?4, ?5)");
        // Any negative count is stored as -1, so all negative inputs share one value.
        st.bind(1, operation).bind(2, path).bind(3, code).bind(4, message).bind(5, times < 0 ? -1 : times).run();
    });
}

void CloudAdmin::clearFailures() {
    // Removes every injected failure, whatever its operation or path.
    sync([](Database& db) { db.exec("DELETE FROM injected_failures"); });
}

}  // namespace zorvik::cloud
