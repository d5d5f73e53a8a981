#pragma once

// A cloud database in a temporary folder, with the admin API and any number of
// "devices" (CloudApp instances with their own session) on it.

#include "platform/cloud/cloud_admin.h"
#include "platform/cloud/cloud_app.h"
#include "platform/cloud/cloud_errors.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"

#include <QString>

#include <functional>
#include <memory>

namespace zorvik::test {

class CloudSandbox {
public:
    CloudSandbox();
    ~CloudSandbox();

    QString databasePath() const;
    QString outboxFolder() const;
    // Options of one device: its own session file, the shared database, fast polling
    // and cheap key stretching.
    cloud::CloudOptions options(const QString& device = QStringLiteral("device-a")) const;
    std::unique_ptr<cloud::CloudApp> app(const QString& device = QStringLiteral("device-a")) const;
    cloud::CloudAdmin& admin();

    // An account made through the admin API; answers its uid.
    QString createUser(const QString& email, const QString& password = QStringLiteral("secret-pw"),
                       bool verified = true);
    // Waits until the app has restored its session, then signs in.
    static cloud::CloudUser signIn(cloud::CloudApp& app, const QString& email,
                                   const QString& password = QStringLiteral("secret-pw"));
    // Restoring the stored session happens in the background after start.
    static void waitUntilRestored(cloud::CloudApp& app);

private:
    TempDir _dir;
    std::unique_ptr<cloud::CloudAdmin> _admin;
};

// A signed-in user on a temporary cloud database, with the admin API beside it for
// seeding documents and planting failures.
class SignedInCloud {
public:
    explicit SignedInCloud(const QString& email = QStringLiteral("ada@example.com"));

    cloud::CloudAdmin& admin() { return sandbox.admin(); }
    QString profilePath(const QString& id) const { return QStringLiteral("users/") + uid + "/auth_profiles/" + id; }
    QString repoPath(const QString& id) const { return QStringLiteral("users/") + uid + "/repositories/" + id; }
    // The stored document of a profile, as the admin sees it.
    std::optional<cloud::CloudMap> profileDocument(const QString& id) { return admin().document(profilePath(id)); }

    CloudSandbox sandbox;
    QString uid;
    std::unique_ptr<cloud::CloudApp> app;
};

}  // namespace zorvik::test
