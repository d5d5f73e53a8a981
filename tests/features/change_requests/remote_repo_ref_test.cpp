// Which server and repository a remote address names, and what is refused.
#include "features/hosting/change_request.h"
#include "features/hosting/change_request_service.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace zorvik;

TEST(RemoteRepoRef, ParsesTheAddressForms) {
    struct Case {
        const char* address;
        const char* host;  // null: nothing
        const char* path;
    };
    const Case cases[] = {
        // The short SSH form.
        {"git@github.com:alice/app.git", "github.com", "alice/app"},
        {"  GitHub.com:alice/app  ", "github.com", "alice/app"},
        {"git@gitlab.example:group/sub/repo.git", "gitlab.example", "group/sub/repo"},
        // URLs: an SSH port is dropped, a trailing slash and empty segments go.
        {"ssh://git@gitlab.example:2222/group/repo.git", "gitlab.example", "group/repo"},
        {"git://gitea.example:9418/alice/app.git", "gitea.example", "alice/app"},
        {"https://gitlab.example/group/sub/repo/", "gitlab.example", "group/sub/repo"},
        {"https://GitLab.Example//group//repo.git", "gitlab.example", "group/repo"},
        {"http://gitea.example/alice/app", "gitea.example", "alice/app"},
        // A web address keeps a port that names another server; the default one goes.
        {"https://git.corp:8443/g/r", "git.corp:8443", "g/r"},
        {"http://git.corp:3000/g/r.git", "git.corp:3000", "g/r"},
        {"https://git.corp:443/g/r", "git.corp", "g/r"},
        {"http://git.corp:80/g/r", "git.corp", "g/r"},
        // Segments are plain text; escapes are read.
        {"https://gitea.example/alice/my%20app.git", "gitea.example", "alice/my app"},
        // Nothing.
        {"https://github.com/alice", nullptr, nullptr},
        {"git@github.com:app.git", nullptr, nullptr},
        {"file:///srv/git/alice/app.git", nullptr, nullptr},
        {"ftp://github.com/alice/app.git", nullptr, nullptr},
        {"/srv/git/alice/app.git", nullptr, nullptr},
        {"", nullptr, nullptr},
        // A dot segment would move the address the token is sent to.
        {"https://github.com/alice/../../user/app", nullptr, nullptr},
        {"https://github.com/alice/./app", nullptr, nullptr},
        {"git@github.com:alice/..", nullptr, nullptr},
        {"https://github.com/alice/%2E%2E/app", nullptr, nullptr},
        {"https://github.com/alice/.git", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<RemoteRepoRef> ref = RemoteRepoRef::parse(QString::fromUtf8(c.address));
        if (!c.host) {
            EXPECT_FALSE(ref.has_value()) << ref->host.toStdString() << " " << ref->path.toStdString();
            EXPECT_FALSE(ChangeRequestService::resolve(QString::fromUtf8(c.address)).has_value());
            continue;
        }
        ASSERT_TRUE(ref.has_value());
        EXPECT_EQ(ref->host, QString::fromUtf8(c.host));
        EXPECT_EQ(ref->path, QString::fromUtf8(c.path));
    }
}

TEST(RemoteRepoRef, ResolveNamesTheFamilyWhereTheHostDoes) {
    const auto github = ChangeRequestService::resolve(QStringLiteral("git@github.com:alice/app.git"));
    ASSERT_TRUE(github && github->first);
    EXPECT_EQ(*github->first, RemoteProvider::github);
    const auto codeberg = ChangeRequestService::resolve(QStringLiteral("https://codeberg.org/alice/app"));
    ASSERT_TRUE(codeberg && codeberg->first);
    EXPECT_EQ(*codeberg->first, RemoteProvider::gitea);
    // A host that names no family is still a target: it is asked on loading.
    const auto corp = ChangeRequestService::resolve(QStringLiteral("https://git.corp:8443/g/r"));
    ASSERT_TRUE(corp);
    EXPECT_FALSE(corp->first.has_value());
    EXPECT_EQ(corp->second, (RemoteRepoRef{QStringLiteral("git.corp:8443"), QStringLiteral("g/r")}));
}
