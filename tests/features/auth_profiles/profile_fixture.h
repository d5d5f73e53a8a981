#pragma once

// A signed-in user on a temporary cloud database, with the admin API beside it for
// seeding documents and planting failures.

#include "features/auth_profiles/auth_profile.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "platform/cloud/cloud_admin.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <ostream>

namespace zorvik {
inline void PrintTo(const AuthProfile& p, std::ostream* os) {
    *os << "{" << p.id.toStdString() << ", " << p.host.toStdString() << ", " << p.username.toStdString() << ", "
        << (p.label ? p.label->toStdString() : std::string("<no label>")) << "}";
}
}  // namespace zorvik

namespace zorvik::test {

class SignedInCloud {
public:
    explicit SignedInCloud(const QString& email = QStringLiteral("ada@example.com")) {
        uid = sandbox.createUser(email);
        app = sandbox.app();
        CloudSandbox::signIn(*app, email);
    }

    cloud::CloudAdmin& admin() { return sandbox.admin(); }
    QString profilePath(const QString& id) const { return QStringLiteral("users/") + uid + "/auth_profiles/" + id; }
    QString repoPath(const QString& id) const { return QStringLiteral("users/") + uid + "/repositories/" + id; }
    // The stored document of a profile, as the admin sees it.
    std::optional<cloud::CloudMap> profileDocument(const QString& id) { return admin().document(profilePath(id)); }

    CloudSandbox sandbox;
    QString uid;
    std::unique_ptr<cloud::CloudApp> app;
};

template <typename T>
T run(QCoro::Task<T> task) {
    return awaitTask(std::move(task));
}
template <typename T>
T run(QFuture<T> future) {
    return await(std::move(future));
}

}  // namespace zorvik::test
