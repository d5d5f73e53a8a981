#pragma once

#include "platform/cloud/cloud_auth.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorvik {

// The sign-in methods a deployment can enable, in this order.
enum class LoginProvider { password, google, github };

// The name under which "config/auth" lists the method: "password", "google", "github".
QString configId(LoginProvider provider);
// Only e-mail and password sign-in exists on the desktop.
bool supportedOnThisPlatform(LoginProvider provider);

// True exactly when the account signs in with a password and its address is not
// confirmed yet; accounts of other sign-in methods never need confirmation.
bool requiresEmailVerification(bool emailVerified, const QStringList& providerIds);

// The thin service over the cloud account client. It keeps no user state: the
// signed-in user is always the client's.
class AuthService {
public:
    explicit AuthService(cloud::CloudAuth* auth);

    QCoro::Task<> signInWithEmail(QString email, QString password);
    // Creates the account (which signs it in) and sends the verification mail; a
    // refusal of the mail leaves the account created, the confirmation page can
    // send it again. The mail is written in `language` ("de", "en" or "it"), the
    // language the user reads the interface in.
    QCoro::Task<> registerWithEmail(QString email, QString password, QString language);
    QCoro::Task<> sendVerificationEmail(QString language);
    // Reloads the user; when the address is confirmed, also forces a fresh identity
    // token so that the confirmed state is what the service sees from now on.
    QCoro::Task<bool> reloadAndCheckVerified();
    QCoro::Task<> signOut();
    // Neither is offered on the desktop; both end with an error.
    QCoro::Task<> signInWithGoogle();
    QCoro::Task<> signInWithGithub();

private:
    QCoro::Task<> _sendVerification(cloud::CloudUser user, QString language);

    cloud::CloudAuth* _auth;
    std::optional<QFuture<void>> _googleSignInInitialization;
};

}  // namespace zorvik
