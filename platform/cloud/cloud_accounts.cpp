/*
 * Account storage in SQLite for the cloud service: users with PBKDF2-stretched passwords, reading
 * them back, and e-mail address verification. writeVerificationMail stores only the hash of a new
 * one-time code and writes a plain-text mail holding the link into the database's outbox folder.
 * confirmVerificationLink later looks the code up by the same hash, marks it used and sets the
 * address verified, all in one write transaction. Every function works on the caller's Database,
 * and refusals are thrown as CloudAuthException with a code such as invalid-action-code.
 */
#include "platform/cloud/cloud_accounts.h"

#include "platform/cloud/cloud_database.h"
#include "platform/cloud/cloud_errors.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

namespace zorvik::cloud::detail {

namespace {

// A mail's localised texts; the body is filled with QString::arg, so it must keep exactly one %1.
struct MailText {
    QString subject;
    QString body;  // %1 is the link
};

// The address-verification mail in the languages of the application; any other
// language code gets the English one.
MailText mailText(const QString& languageCode) {
    // Matched by prefix, so "de-AT" gets German and an empty code gets English.
    if (languageCode.startsWith(QLatin1String("de"))) {
        return {QStringLiteral("Bestätige deine E-Mail-Adresse für Zorvik"),
                QStringLiteral("Hallo,\n\n"
                               "folge diesem Link, um deine E-Mail-Adresse zu bestätigen:\n\n"
                               "%1\n\n"
                               "Wenn du die Bestätigung dieser Adresse nicht angefordert hast, kannst du diese "
                               "E-Mail ignorieren.\n\n"
                               "Vielen Dank\n"
                               "Dein Zorvik-Team\n")};
    }
    if (languageCode.startsWith(QLatin1String("it"))) {
        return {QStringLiteral("Verifica il tuo indirizzo email per Zorvik"),
                QStringLiteral("Ciao,\n\n"
                               "segui questo link per verificare il tuo indirizzo email:\n\n"
                               "%1\n\n"
                               "Se non hai chiesto di verificare questo indirizzo, puoi ignorare questa email.\n\n"
                               "Grazie,\n"
                               "Il team di Zorvik\n")};
    }
    return {QStringLiteral("Verify your email address for Zorvik"),
            QStringLiteral("Hello,\n\n"
                           "follow this link to verify your email address:\n\n"
                           "%1\n\n"
                           "If you didn't ask to verify this address, you can ignore this email.\n\n"
                           "Thanks,\n"
                           "Your Zorvik team\n")};
}

QString encodedHeader(const QString& text) {
    for (QChar c : text) {
        // Any character above 126 turns the whole subject into one RFC 2047 encoded word, UTF-8
        // then Base64. ASCII text passes unchanged, and CloudAdmin's decodedHeader reverses
        // exactly this form.
        if (c.unicode() > 126) return QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(text.toUtf8().toBase64()) + QStringLiteral("?=");
    }
    return text;
}

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

[[noreturn]] void refuse(const char* code, const char* message) {
    // The code is read as Latin-1 and the message as UTF-8, so codes should stay ASCII.
    throw CloudAuthException(QString::fromLatin1(code), QString::fromUtf8(message));
}

}  // namespace

QString linkPrefix() {
    return QStringLiteral("zorvik-cloud://verify-email");
}

bool isValidEmail(const QString& email) {
    // Local part and a dotted domain, no white space (which also keeps line breaks
    // out of the mail headers).
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s.]+(\\.[^@\\s.]+)+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

QByteArray stretchPassword(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(32, Qt::Uninitialized);
    // PBKDF2-HMAC-SHA256 producing 32 bytes. OpenSSL answers 1 on success, and any other answer
    // becomes an exception.
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

bool passwordMatches(const QString& password, const QByteArray& salt, int iterations, const QByteArray& expected) {
    // A missing hash, as stored for accounts without the password provider, or an iteration count
    // of zero or less never matches and skips PBKDF2.
    if (expected.isEmpty() || iterations <= 0) return false;
    const QByteArray actual = stretchPassword(password, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The size check first keeps it
    // from reading past the shorter array.
    return actual.size() == expected.size() && CRYPTO_memcmp(actual.constData(), expected.constData(), size_t(actual.size())) == 0;
}

std::optional<CloudUser> loadUser(Database& db, const QString& uid) {
    Statement st(db.handle(), "SELECT email, email_verified, display_name, providers FROM users WHERE uid = ?1");
    st.bind(1, uid);
    // No row for the uid gives nullopt.
    if (!st.step()) return std::nullopt;
    CloudUser user;
    user.uid = uid;
    if (!st.isNull(0)) user.email = st.text(0);
    user.emailVerified = st.integer(1) != 0;
    if (!st.isNull(2)) user.displayName = st.text(2);
    // providers holds the comma-joined list that insertAccount writes, and empty entries are
    // dropped. The password provider's id is the email when one exists; every other provider uses
    // the uid.
    for (const QString& provider : st.text(3).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        user.providerData.append(CloudUserInfo{provider, provider == QLatin1String("password") && user.email ? *user.email : uid,
                                               user.email});
    }
    return user;
}

bool userDisabled(Database& db, const QString& uid) {
    Statement st(db.handle(), "SELECT disabled FROM users WHERE uid = ?1");
    st.bind(1, uid);
    return st.step() && st.integer(0) != 0;
}

CloudUser insertAccount(Database& db, const NewAccount& account, int iterations) {
    // Addresses are stored lower-cased, and userByEmail lowers its argument too, so lookups ignore
    // case.
    const QString email = account.email.toLower();
    Statement exists(db.handle(), "SELECT 1 FROM users WHERE email = ?1");
    exists.bind(1, email);
    // Only a non-empty address is checked for duplicates, so any number of accounts may have none.
    if (!email.isEmpty() && exists.step()) refuse("email-already-in-use", "The email address is already in use by another account.");
    const QString uid = randomId(28);
    // Each account gets its own 16-byte salt, stored beside the hash.
    const QByteArray salt = randomBytes(16);
    Statement st(db.handle(),
                 "INSERT INTO users(uid, email, password_hash, password_salt, password_iterations, email_verified, "
                 "display_name, providers, created) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    st.bind(1, uid);
    if (email.isEmpty()) {
        st.bindNull(2);  // an account of another sign-in method may have no address
    } else {
        st.bind(2, email);
    }
    // Only accounts with the password provider store a hash, salt and iteration count. Others
    // store nulls in all three columns.
    if (account.providers.contains(QStringLiteral("password"))) {
        st.bindBlob(3, stretchPassword(account.password, salt, iterations)).bindBlob(4, salt).bind(5, iterations);
    } else {
        st.bindNull(3).bindNull(4).bindNull(5);
    }
    st.bind(6, account.emailVerified ? 1 : 0);
    if (account.displayName) {
        st.bind(7, *account.displayName);
    } else {
        st.bindNull(7);
    }
    // created is in seconds since the epoch.
    st.bind(8, account.providers.join(QLatin1Char(','))).bind(9, nowSeconds());
    st.run();
    // Reading the row back gives the same CloudUser that loadUser gives later. The dereference
    // relies on the insert having just succeeded on this connection.
    return *loadUser(db, uid);
}

QString writeVerificationMail(Database& db, const QString& uid, const QString& email, const QString& languageCode) {
    const QString code = randomToken(32);
    const QString link = linkPrefix() + QStringLiteral("?oobCode=") + code;
    const MailText text = mailText(languageCode);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    QByteArray mail;
    mail += "From: Zorvik <noreply@zorvik.invalid>\r\n";
    mail += "To: " + email.toUtf8() + "\r\n";
    mail += "Subject: " + encodedHeader(text.subject).toUtf8() + "\r\n";
    // The C locale keeps English day and month names whatever the system language. The time is
    // UTC, hence the fixed +0000.
    mail += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toUtf8() + " +0000\r\n";
    mail += "Message-ID: <" + randomId(24).toUtf8() + "@zorvik.invalid>\r\n";
    mail += "Content-Language: " + (languageCode.isEmpty() ? QByteArray("en") : languageCode.toUtf8()) + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    // Line breaks become CRLF only after the link is inserted, matching the header lines. The
    // blank line above is the header/body split that CloudAdmin::outbox looks for.
    mail += text.body.arg(link).toUtf8().replace("\n", "\r\n");

    // The code's row comes first: its rowid orders the mails that one millisecond holds, which the
    // time alone leaves to the random part of the name. A failed write rolls the row back with the
    // caller's transaction.
    Statement st(db.handle(), "INSERT INTO verification_codes(code_hash, uid, email, created) VALUES(?1, ?2, ?3, ?4)");
    // Only the hash of the code is stored, so the link in the mail is its only plain copy. created
    // is in seconds and is checked against the lifetime on confirmation.
    st.bindBlob(1, sha256(code.toUtf8())).bind(2, uid).bind(3, email).bind(4, now.toSecsSinceEpoch());
    st.run();
    // Taken right after the insert, before any other statement on this connection can change the
    // last rowid.
    const qint64 sequence = sqlite3_last_insert_rowid(db.handle());

    const QString folder = db.outboxFolder();
    if (!QDir().mkpath(folder)) throw DatabaseError("cannot create the outbox");
    // The name sorts by millisecond time, then by the rowid padded to 12 digits: rowid 37 becomes
    // 000000000037. A name-ordered listing is therefore write order, and the random suffix keeps
    // the names apart.
    const QString file = folder + QLatin1Char('/') + now.toString(QStringLiteral("yyyyMMdd-HHmmsszzz")) + QLatin1Char('-') +
                         QStringLiteral("%1").arg(sequence, 12, 10, QLatin1Char('0')) + QLatin1Char('-') + randomId(8) +
                         QStringLiteral(".eml");
    QSaveFile out(file);
    // QSaveFile writes a temporary file and renames it on commit, so a reader never finds a
    // half-written mail. Any failure throws, which undoes the code's row as the comment above
    // says.
    if (!out.open(QIODevice::WriteOnly) || out.write(mail) != mail.size() || !out.commit()) {
        throw DatabaseError("cannot write the verification mail");
    }
    // Limited to the owner because the file holds a working link. The result of setting
    // permissions is not checked.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);

    return file;
}

QString confirmVerificationLink(Database& db, const QString& link, qint64 lifetimeSeconds) {
    // Whitespace around a pasted link is trimmed. Only the oobCode query item is read; the scheme
    // and path are not checked.
    const QUrl url(link.trimmed());
    const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("oobCode"));
    if (code.isEmpty()) refuse("invalid-action-code", "The verification link is malformed.");
    QString email;
    db.writeTransaction([&] {
        Statement st(db.handle(), "SELECT uid, email, created, used FROM verification_codes WHERE code_hash = ?1");
        st.bindBlob(1, sha256(code.toUtf8()));
        // An unknown code and a code already used give the same refusal.
        if (!st.step() || st.integer(3) != 0) {
            refuse("invalid-action-code", "The verification link is invalid or has already been used.");
        }
        const QString uid = st.text(0);
        email = st.text(1);
        // Age is counted in whole seconds. With created 100 and lifetime 300, now 400 passes (300
        // is not more than 300) and now 401 is refused.
        if (nowSeconds() - st.integer(2) > lifetimeSeconds) refuse("expired-action-code", "The verification link has expired.");
        Statement used(db.handle(), "UPDATE verification_codes SET used = 1 WHERE code_hash = ?1");
        // Marking the code and confirming the address happen in the same transaction as the
        // refusals that may follow.
        used.bindBlob(1, sha256(code.toUtf8())).run();
        // The link confirms the address it was sent to, not one changed since.
        Statement confirm(db.handle(), "UPDATE users SET email_verified = 1 WHERE uid = ?1 AND email = ?2");
        confirm.bind(1, uid).bind(2, email).run();
        // sqlite3_changes counts the rows of the UPDATE just run. Zero means no user with that uid
        // still has the address the mail went to.
        if (sqlite3_changes(db.handle()) == 0) refuse("invalid-action-code", "The account of this link no longer exists.");
    });
    return email;
}

}  // namespace zorvik::cloud::detail
