/*
 * Builds one CloudApp from its options: a single shared Database, then CloudAuth and CloudStore
 * over it, with CloudAuth's userChanged signal wired to the store's access recheck. The default
 * app is created once, on first request, and a Qt post routine deletes it when the application
 * object ends. Destruction drains the database before releasing the store and then the account
 * service.
 */
#include "platform/cloud/cloud_app.h"

#include "platform/cloud/cloud_database.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace zorvik::cloud {

namespace {

CloudApp* gDefaultApp = nullptr;

// Closes the database cleanly (checkpointing the WAL) when the application object
// goes away; nothing of the cloud layer may be used after that.
void releaseDefaultApp() {
    delete gDefaultApp;
    gDefaultApp = nullptr;
}

CloudApp* makeDefault(const CloudOptions& options) {
    gDefaultApp = new CloudApp(options);
    qAddPostRoutine(releaseDefaultApp);
    return gDefaultApp;
}

}  // namespace

QString CloudOptions::defaultDatabasePath() {
    // A non-empty ZORVIK_CLOUD_DATABASE overrides the per-application data folder; an empty or
    // unset variable falls through to it.
    const QString shared = qEnvironmentVariable("ZORVIK_CLOUD_DATABASE");
    if (!shared.isEmpty()) return shared;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cloud/cloud.sqlite");
}

CloudOptions CloudOptions::defaults() {
    CloudOptions options;
    options.databasePath = defaultDatabasePath();
    options.sessionPath =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cloud_session");
    return options;
}

CloudApp::CloudApp(const CloudOptions& options)
    : _options(options), _database(std::make_shared<detail::Database>(options.databasePath, options.busyTimeoutMs)) {
    _auth = std::make_unique<CloudAuth>(_database, _options);
    _store = std::make_unique<CloudStore>(_database, _options.pollIntervalMs);
    QObject::connect(_auth.get(), &CloudAuth::userChanged, _store.get(), &CloudStore::recheckAccess);
}

CloudApp::~CloudApp() {
    // Pending database work finishes before the store and account service it may call back into
    // are destroyed.
    _database->drain();
    _store.reset();
    _auth.reset();
}

CloudApp* CloudApp::defaultApp() {
    // The first caller decides: once an app exists, neither function creates another, and
    // initializeDefault then ignores its options.
    return gDefaultApp ? gDefaultApp : makeDefault(CloudOptions::defaults());
}

CloudApp* CloudApp::initializeDefault(const CloudOptions& options) {
    return gDefaultApp ? gDefaultApp : makeDefault(options);
}

}  // namespace zorvik::cloud
