#pragma once

#include "platform/cloud/cloud_listener.h"
#include "platform/cloud/cloud_options.h"
#include "platform/cloud/cloud_user.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorvik::cloud {

namespace detail {
class Database;
}

// The account service: e-mail and password accounts kept in the cloud database,
// with the signed-in session of this installation kept across restarts. Lives on
// the UI thread; every operation answers asynchronously, failures are
// CloudAuthException with the service's codes.
class CloudAuth : public QObject {
    Q_OBJECT
public:
    CloudAuth(std::shared_ptr<detail::Database> database, const CloudOptions& options, QObject* parent = nullptr);
    ~CloudAuth() override;

    // None until the stored session has been restored, and while nobody is signed in.
    std::optional<CloudUser> currentUser() const { return _user; }

    // The signed-in user (or none): once on subscribing, as soon as the stored
    // session has been restored, then on every sign-in, registration and sign-out.
    // Reloading the user or refreshing its token emits nothing.
    CloudListener authStateChanges(QObject* context, std::function<void(const std::optional<CloudUser>&)> onChange);

    QFuture<CloudUserCredential> signInWithEmailAndPassword(const QString& email, const QString& password);
    QFuture<CloudUserCredential> createUserWithEmailAndPassword(const QString& email, const QString& password);
    // Federated sign-in opens a browser flow that this platform does not offer.
    QFuture<CloudUserCredential> signInWithProvider(const QString& providerId);
    QFuture<void> signOut();

    // Re-reads the current user from the service (the verified flag may have
    // changed on another device or through the mail's link).
    QFuture<void> reload();
    // The identity token; forceRefresh asks the service for a new one even when
    // the cached one is still valid, which fails once the account is disabled.
    QFuture<QString> getIdToken(bool forceRefresh = false);

    // The language of the service's mails ("de", "en", "it"); empty means English.
    void setLanguageCode(const QString& code) { _languageCode = code; }
    QString languageCode() const { return _languageCode; }
    QFuture<void> sendEmailVerification(const CloudUser& user);

signals:
    // The signed-in user changed (sign-in, registration, sign-out, restore).
    void userChanged();

private:
    struct Session;
    struct Subscriber;
    void adopt(const std::optional<Session>& session, bool announce);
    void announce();
    QFuture<CloudUserCredential> startSession(QFuture<Session> task);

    std::shared_ptr<detail::Database> _database;
    CloudOptions _options;
    std::optional<CloudUser> _user;
    QString _sessionToken;
    QString _idToken;
    QDateTime _idTokenExpiry;
    QString _languageCode;
    bool _restored = false;
    std::vector<std::shared_ptr<Subscriber>> _subscribers;
};

}  // namespace zorvik::cloud
