/*
 * Wraps the cloud account client in coroutine methods for sign-in, registration, confirmation
 * mail, reload and sign-out. Each awaits the client's pending operation, so a client failure
 * reaches the caller's co_await. Registration and sendVerificationEmail share _sendVerification,
 * which sets the mail language before sending. The free functions map LoginProvider to config ids,
 * allow only password on this platform and decide whether an address still needs confirming.
 */
#include "features/auth/auth_service.h"

#include "platform/cloud/cloud_errors.h"

#include <QCoroFuture>
#include <QPromise>

namespace zorvik {

QString configId(LoginProvider provider) {
    switch (provider) {
    case LoginProvider::password: return QStringLiteral("password");
    case LoginProvider::google: return QStringLiteral("google");
    case LoginProvider::github: return QStringLiteral("github");
    }
    // Reached only for a value outside the named enumerators, giving an empty string.
    return {};
}

bool supportedOnThisPlatform(LoginProvider provider) {
    return provider == LoginProvider::password;
}

bool requiresEmailVerification(bool emailVerified, const QStringList& providerIds) {
    // For example ["google.com"] unconfirmed gives false, while ["password"] unconfirmed gives
    // true.
    return providerIds.contains(QStringLiteral("password")) && !emailVerified;
}

AuthService::AuthService(cloud::CloudAuth* auth) : _auth(auth) {}

QCoro::Task<> AuthService::signInWithEmail(QString email, QString password) {
    auto pending = _auth->signInWithEmailAndPassword(email, password);
    co_await pending;
}

QCoro::Task<> AuthService::registerWithEmail(QString email, QString password, QString language) {
    auto creating = _auth->createUserWithEmailAndPassword(email, password);
    const cloud::CloudUserCredential credential = co_await creating;
    // Without a user in the credential no mail is sent, and registration still completes without
    // error.
    if (!credential.user) co_return;
    try {
        auto pending = _sendVerification(*credential.user, language);
        co_await pending;
    } catch (const cloud::CloudAuthException&) {
        // The account exists; the confirmation page offers to send the mail again.
    }
}

QCoro::Task<> AuthService::sendVerificationEmail(QString language) {
    const std::optional<cloud::CloudUser> user = _auth->currentUser();
    if (!user) co_return;
    auto pending = _sendVerification(*user, language);
    co_await pending;
}

QCoro::Task<> AuthService::_sendVerification(cloud::CloudUser user, QString language) {
    // The mail continues what the user reads on screen.
    _auth->setLanguageCode(language);
    auto pending = _auth->sendEmailVerification(user);
    co_await pending;
}

QCoro::Task<bool> AuthService::reloadAndCheckVerified() {
    // With nobody signed in the answer is false without contacting the service.
    if (!_auth->currentUser()) co_return false;
    auto pending = _auth->reload();
    co_await pending;
    const std::optional<cloud::CloudUser> user = _auth->currentUser();
    if (user && user->emailVerified) {
        // The token is force-refreshed before true is returned; if that refresh fails, the
        // exception reaches the caller instead of a result.
        auto pending = _auth->getIdToken(true);
        co_await pending;
        co_return true;
    }
    co_return false;
}

QCoro::Task<> AuthService::signOut() {
    auto pending = _auth->signOut();
    co_await pending;
}

QCoro::Task<> AuthService::signInWithGoogle() {
    // The first call stores an already finished future, and later calls await that same future.
    if (!_googleSignInInitialization) {
        // The platform interface of Google sign-in has nothing to set up here; the
        // cached initialisation is still shared by concurrent calls.
        QPromise<void> promise;
        promise.start();
        promise.finish();
        _googleSignInInitialization = promise.future();
    }
    co_await *_googleSignInInitialization;
    // Once initialisation is done, every call ends with this exception.
    throw cloud::CloudAuthException(QStringLiteral("operation-not-allowed"),
                                    QStringLiteral("Google sign-in is not available on this platform."));
}

QCoro::Task<> AuthService::signInWithGithub() {
    auto pending = _auth->signInWithProvider(QStringLiteral("github.com"));
    co_await pending;
}

}  // namespace zorvik
