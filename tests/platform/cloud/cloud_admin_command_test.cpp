/*
 * Runs the admin command-line program as a separate process against a sandbox database and checks
 * its outbox, confirm and users commands along with their exit codes. adminCommand finds the
 * program beside the test's folder, passes --database and the arguments, waits up to 60000 ms and
 * returns the exit code and UTF-8 output. The test first registers a user and sends a verification
 * mail through the app, so the outbox holds a link the command can list and confirm.
 */
#include "platform/cloud/cloud_app.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

using namespace zorvik;
using namespace zorvik::cloud;

namespace {

struct CommandResult {
    // Stays -1 only if adminCommand never fills it.
    int exitCode = -1;
    QString out;
    QString err;
};

CommandResult adminCommand(const QString& database, const QStringList& args) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/zorvik-cloud-admin");
    EXPECT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    QProcess process;
    // Every call is given the same database path ahead of the command's own arguments.
    process.start(program, QStringList{QStringLiteral("--database"), database} + args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Exit code 0 means success, 1 means a refused request with the error code as a prefix on stderr,
// and 2 means an unknown command.
TEST(CloudAdminCommand, ListsTheOutboxAndConfirmsAnAddressFromItsLink) {
    test::CloudSandbox sandbox;
    auto app = sandbox.app();
    test::CloudSandbox::waitUntilRestored(*app);
    const CloudUser user = *test::await(app->auth()->createUserWithEmailAndPassword("ada@example.org", "secret-pw")).user;
    app->auth()->setLanguageCode(QStringLiteral("de"));
    test::await(app->auth()->sendEmailVerification(user));
    const QString link = sandbox.admin().outbox().value(0).link;
    ASSERT_FALSE(link.isEmpty());

    const CommandResult outbox = adminCommand(sandbox.databasePath(), {QStringLiteral("outbox")});
    EXPECT_EQ(outbox.exitCode, 0) << outbox.err.toStdString();
    EXPECT_TRUE(outbox.out.contains(QStringLiteral("to:      ada@example.org")));
    EXPECT_TRUE(outbox.out.contains(QStringLiteral("link:    ") + link));

    const CommandResult confirm = adminCommand(sandbox.databasePath(), {QStringLiteral("confirm"), link});
    EXPECT_EQ(confirm.exitCode, 0) << confirm.err.toStdString();
    EXPECT_EQ(confirm.out, QStringLiteral("confirmed ada@example.org\n"));
    test::await(app->auth()->reload());
    EXPECT_TRUE(app->auth()->currentUser()->emailVerified);

    // The same link a second time is refused, so a link confirms only once.
    const CommandResult again = adminCommand(sandbox.databasePath(), {QStringLiteral("confirm"), link});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.startsWith(QStringLiteral("invalid-action-code: ")));

    const CommandResult users = adminCommand(sandbox.databasePath(), {QStringLiteral("users")});
    // One line per user: uid, address and state, separated by two spaces. The state reads
    // confirmed because of the earlier confirm.
    EXPECT_EQ(users.out, user.uid + QStringLiteral("  ada@example.org  confirmed\n"));
    EXPECT_EQ(adminCommand(sandbox.databasePath(), {QStringLiteral("unknown")}).exitCode, 2);
}

}  // namespace
