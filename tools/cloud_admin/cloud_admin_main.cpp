// The operator's side of the embedded cloud: lists the verification mails in the
// outbox and confirms an address from the link in such a mail.
//
//   zorvik-cloud-admin [--database FILE] outbox
//   zorvik-cloud-admin [--database FILE] confirm LINK
//   zorvik-cloud-admin [--database FILE] users

#include "platform/cloud/cloud_admin.h"
#include "platform/cloud/cloud_errors.h"
#include "platform/cloud/cloud_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace zorvik::cloud;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The same folders as the application's.
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Zorvik"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Administration of Zorvik's embedded cloud database."));
    parser.addHelpOption();
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("The cloud database (default: %1).")
                                                .arg(CloudOptions::defaultDatabasePath()),
                                            QStringLiteral("file"));
    parser.addOption(databaseOption);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("outbox: list the verification mails; confirm LINK: confirm the "
                                                "address of a verification link; users: list the accounts."));
    // process() exits the program by itself for --help and for unknown options.
    parser.process(application);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    // When no command is given, value(0) returns an empty string. That matches no branch, so the
    // help text is printed with exit code 2.
    const QString command = args.value(0);
    const QString database =
        parser.isSet(databaseOption) ? parser.value(databaseOption) : CloudOptions::defaultDatabasePath();

    try {
        // The admin object is built inside the try, so a database that cannot be opened is
        // reported like any other failure, with exit code 1.
        CloudAdmin admin(database);
        // Each command also checks the exact number of arguments. For example, "confirm" without a
        // link, or "outbox x", falls through to the help text.
        if (command == QLatin1String("outbox") && args.size() == 1) {
            for (const CloudAdmin::Mail& mail : admin.outbox()) {
                out << mail.file << '\n'
                    << "  to:      " << mail.to << '\n'
                    << "  subject: " << mail.subject << '\n'
                    << "  link:    " << mail.link << '\n';
            }
            return 0;
        }
        if (command == QLatin1String("confirm") && args.size() == 2) {
            out << "confirmed " << admin.confirmEmail(args[1]) << '\n';
            return 0;
        }
        if (command == QLatin1String("users") && args.size() == 1) {
            for (const CloudUser& user : admin.users()) {
                // An account without an address prints an empty middle column.
                out << user.uid << "  " << user.email.value_or(QString()) << "  "
                    << (user.emailVerified ? "confirmed" : "not confirmed") << '\n';
            }
            return 0;
        }
    } catch (const CloudException& e) {
        err << e.code() << ": " << e.message() << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
    // The exit codes are 0 for success, 1 for a failed command and 2 for a command line that names
    // no known form.
    err << parser.helpText();
    return 2;
}
