/*
 * Builds the cloud test fixtures on one temporary folder. Every device's options point at the same
 * database file but at a session file under the device's own subfolder, so several CloudApp
 * instances share data yet keep separate sign-ins. The admin API is made lazily on that same
 * database. Signing in first waits for the app's background session restore, then awaits the
 * sign-in call; SignedInCloud creates the account, makes the default device's app and signs it in,
 * in that order.
 */
#include "support/cloud_fixture.h"

#include "support/async_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace zorvik::test {

CloudSandbox::CloudSandbox() = default;
CloudSandbox::~CloudSandbox() = default;

QString CloudSandbox::databasePath() const {
    return _dir.file(QStringLiteral("cloud/cloud.sqlite"));
}

QString CloudSandbox::outboxFolder() const {
    return _dir.file(QStringLiteral("cloud/outbox"));
}

cloud::CloudOptions CloudSandbox::options(const QString& device) const {
    cloud::CloudOptions options;
    options.databasePath = databasePath();
    options.sessionPath = _dir.file(device + QStringLiteral("/cloud_session"));
    options.pollIntervalMs = 20;
    options.passwordIterations = 1000;
    options.verificationMailIntervalSeconds = 0;
    return options;
}

std::unique_ptr<cloud::CloudApp> CloudSandbox::app(const QString& device) const {
    return std::make_unique<cloud::CloudApp>(options(device));
}

cloud::CloudAdmin& CloudSandbox::admin() {
    // Created on the first call and reused afterwards, so every caller works through one admin
    // object on the sandbox database.
    if (!_admin) _admin = std::make_unique<cloud::CloudAdmin>(databasePath(), 1000);
    return *_admin;
}

QString CloudSandbox::createUser(const QString& email, const QString& password, bool verified) {
    cloud::CloudAdmin::NewUser user;
    user.email = email;
    user.password = password;
    user.emailVerified = verified;
    return admin().createUser(user).uid;
}

void CloudSandbox::waitUntilRestored(cloud::CloudApp& app) {
    bool restored = false;
    QObject context;
    // Any first auth state report counts as restored, whatever user it carries; the context and
    // the listener are locals and end when this function returns.
    auto listener = app.auth()->authStateChanges(&context, [&](const auto&) { restored = true; });
    waitUntil([&] { return restored; });
}

cloud::CloudUser CloudSandbox::signIn(cloud::CloudApp& app, const QString& email, const QString& password) {
    waitUntilRestored(app);
    return *await(app.auth()->signInWithEmailAndPassword(email, password)).user;
}

SignedInCloud::SignedInCloud(const QString& email) {
    uid = sandbox.createUser(email);
    app = sandbox.app();
    CloudSandbox::signIn(*app, email);
}

}  // namespace zorvik::test
