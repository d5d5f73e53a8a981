// The launcher with an injected process starter that records what would start: the
// desktop programs themselves (file manager, terminal, browser) cannot run here.
// _defaultStart is checked on its own with a real program.

#include "core/async/worker.h"
#include "core/platform/desktop_launcher.h"
#include "core/platform/directory_picker.h"
#include "core/platform/system_credentials.h"
#include "core/platform/platform_errors.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

using namespace zorvik;
using test::TempDir;

namespace {

// One recorded call to the injected starter, holding all four arguments exactly as the launcher
// passed them.
struct Start {
    QString executable;
    QStringList arguments;
    std::optional<QString> workingDirectory;
    DesktopLauncher::StartMode mode;
};

// Records every start; programs in `missing` fail as not installed.
struct FakeStarter {
    // Every call in order, including the ones that then fail, so tests can count the candidates
    // the launcher tried.
    std::vector<Start> starts;
    QStringList missing;
    // When set, every call fails with this exception. It is checked before `missing`, so no
    // program counts as merely not installed.
    std::optional<std::exception_ptr> otherError;

    // The lambda captures `this`, so the FakeStarter must outlive any launcher that holds the
    // function.
    DesktopLauncher::ProcessStarter fn() {
        return [this](const QString& exe, const QStringList& args, const std::optional<QString>& dir,
                      DesktopLauncher::StartMode mode) -> QFuture<void> {
            starts.push_back({exe, args, dir, mode});
            if (otherError) return failedFuture<void>(*otherError);
            // Programs listed as missing fail with a ProcessException and a "No such file or
            // directory" message. The launcher treats that as a reason to try its next candidate.
            if (missing.contains(exe)) {
                return failedFuture<void>(
                    std::make_exception_ptr(ProcessException(exe, args, QStringLiteral("No such file or directory"))));
            }
            // Any other program starts successfully at once.
            return readyFuture();
        };
    }
};

}  // namespace

TEST(DesktopLauncher, WindowsTerminalFallsBackToPowerShell) {
    FakeStarter starter;
    starter.missing = {QStringLiteral("wt.exe")};
    DesktopLauncher launcher(QStringLiteral("windows"), starter.fn());
    test::await(launcher.openTerminal(QStringLiteral("C:\\work\\repo")));
    // Exactly two starts: the search stops at the first candidate that starts.
    ASSERT_EQ(starter.starts.size(), 2u);
    EXPECT_EQ(starter.starts[0].executable, QStringLiteral("wt.exe"));
    EXPECT_EQ(starter.starts[0].arguments, QStringList({QStringLiteral("-d"), QStringLiteral("C:\\work\\repo")}));
    EXPECT_EQ(starter.starts[1].executable, QStringLiteral("cmd.exe"));
    EXPECT_EQ(starter.starts[1].arguments,
              QStringList({QStringLiteral("/c"), QStringLiteral("start"), QString(), QStringLiteral("/D"),
                           QStringLiteral("C:\\work\\repo"), QStringLiteral("powershell.exe"), QStringLiteral("-NoExit")}));
    // Every candidate, including the failed one, gets the folder as its working directory and is
    // started detached.
    for (const Start& s : starter.starts) {
        EXPECT_EQ(s.workingDirectory, QStringLiteral("C:\\work\\repo"));
        EXPECT_EQ(s.mode, DesktopLauncher::StartMode::detached);
    }
}

// On "linux", folders and addresses go to xdg-open. The terminal search walks a candidate list in
// order.
TEST(DesktopLauncher, LinuxProgramsAndTerminalSearch) {
    FakeStarter starter;
    starter.missing = {QStringLiteral("x-terminal-emulator"), QStringLiteral("gnome-terminal")};
    DesktopLauncher launcher(QStringLiteral("linux"), starter.fn());
    EXPECT_EQ(launcher.platformName(), QStringLiteral("linux"));

    test::await(launcher.openFolder(QStringLiteral("/home/u/repo")));
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].executable, QStringLiteral("xdg-open"));
    EXPECT_EQ(starter.starts[0].arguments, QStringList({QStringLiteral("/home/u/repo")}));
    EXPECT_EQ(starter.starts[0].workingDirectory, QStringLiteral("/home/u/repo"));

    starter.starts.clear();
    test::await(launcher.openTerminal(QStringLiteral("/home/u/repo")));
    // The two missing candidates are recorded before the third, konsole, succeeds with --workdir
    // and the folder.
    ASSERT_EQ(starter.starts.size(), 3u);
    EXPECT_EQ(starter.starts[2].executable, QStringLiteral("konsole"));
    EXPECT_EQ(starter.starts[2].arguments, QStringList({QStringLiteral("--workdir"), QStringLiteral("/home/u/repo")}));

    starter.starts.clear();
    // The space in the address is percent-encoded before it is handed over, and no working
    // directory is passed for an address.
    test::await(launcher.openUrl(QStringLiteral("http://example.com/a b?q=1")));
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].executable, QStringLiteral("xdg-open"));
    EXPECT_EQ(starter.starts[0].arguments, QStringList({QStringLiteral("http://example.com/a%20b?q=1")}));
    EXPECT_EQ(starter.starts[0].workingDirectory, std::nullopt);
}

// Only http and https addresses with a host are accepted, and the scheme and host are matched
// without regard to case. Other schemes, an address with no host, plain text and text starting
// with a dash are all rejected.
TEST(DesktopLauncher, OpenUrlChecksTheAddress) {
    struct Row {
        QString url;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("mailto:someone@example.com"), false},
        {QStringLiteral("ftp://example.com/file"), false},
        {QStringLiteral("https:///path-without-host"), false},
        {QStringLiteral("https:"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("not a url at all"), false},
        {QStringLiteral("-e http://example.com"), false},
        {QStringLiteral("http://example.com"), true},
        {QStringLiteral("HTTPS://Example.com/Path"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        FakeStarter starter;
        // The platform is "windows" here, so accepted addresses show the Windows opener.
        DesktopLauncher launcher(QStringLiteral("windows"), starter.fn());
        if (row.accepted) {
            test::await(launcher.openUrl(row.url));
            ASSERT_EQ(starter.starts.size(), 1u);
            // On Windows, an accepted address is opened by rundll32.exe with
            // url.dll,FileProtocolHandler as the first argument.
            EXPECT_EQ(starter.starts[0].executable, QStringLiteral("rundll32.exe"));
            EXPECT_EQ(starter.starts[0].arguments.first(), QStringLiteral("url.dll,FileProtocolHandler"));
            EXPECT_EQ(starter.starts[0].workingDirectory, std::nullopt);
            continue;
        }
        // A rejected address raises ArgumentException naming the parameter "url", a fixed message
        // and the rejected text.
        try {
            test::await(launcher.openUrl(row.url));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.name(), QStringLiteral("url"));
            EXPECT_EQ(e.message(), QStringLiteral("Keine Webadresse"));
            EXPECT_EQ(e.invalidValue(), row.url);
        }
        // The address is checked before any start, so a rejected one never reaches the starter.
        EXPECT_TRUE(starter.starts.empty());
    }
}

TEST(DesktopLauncher, FailuresOfTheCandidates) {
    {
        // Every candidate missing: the last process error.
        FakeStarter starter;
        // Both Windows candidates are missing, so the error that reaches the caller is the last
        // ProcessException, the one for cmd.exe, after two attempts.
        starter.missing = {QStringLiteral("wt.exe"), QStringLiteral("cmd.exe")};
        DesktopLauncher launcher(QStringLiteral("windows"), starter.fn());
        try {
            test::await(launcher.openTerminal(QStringLiteral("C:\\r")));
            ADD_FAILURE() << "started";
        } catch (const ProcessException& e) {
            EXPECT_EQ(e.executable(), QStringLiteral("cmd.exe"));
            EXPECT_EQ(e.message(), QStringLiteral("No such file or directory"));
        }
        EXPECT_EQ(starter.starts.size(), 2u);
    }
    {
        // Another error stops at once.
        FakeStarter starter;
        // An error other than a ProcessException is not read as a missing program. It propagates
        // unchanged and no fallback is tried.
        starter.otherError = std::make_exception_ptr(std::runtime_error("denied"));
        DesktopLauncher launcher(QStringLiteral("windows"), starter.fn());
        EXPECT_THROW(test::await(launcher.openTerminal(QStringLiteral("C:\\r"))), std::runtime_error);
        EXPECT_EQ(starter.starts.size(), 1u);
    }
    {
        // A platform without programs.
        FakeStarter starter;
        // A platform name with no candidate list fails with a ProcessException whose executable is
        // empty and whose argument list is empty, and nothing is started.
        DesktopLauncher launcher(QStringLiteral("plan9"), starter.fn());
        try {
            test::await(launcher.openFolder(QStringLiteral("/r")));
            ADD_FAILURE() << "started";
        } catch (const ProcessException& e) {
            EXPECT_EQ(e.executable(), QString());
            EXPECT_TRUE(e.arguments().isEmpty());
            EXPECT_EQ(e.message(), QStringLiteral("Auf dieser Plattform nicht verfügbar"));
        }
        EXPECT_TRUE(starter.starts.empty());
    }
}

// Runs the real default starter with a real program to check that arguments bypass any shell and
// that a failed start is reported.
TEST(DesktopLauncher, DefaultStartRunsTheProgramDetachedWithoutAShell) {
    TempDir dir;
    // An argument that a shell would expand or split arrives unchanged.
    const QString marker = dir.file(QStringLiteral("started $HOME;x"));
    test::await(DesktopLauncher::_defaultStart(QStringLiteral("touch"), {marker}, dir.path(),
                                               DesktopLauncher::StartMode::detached));
    // A detached start completes before the program finishes, so poll for the file for up to 10 s
    // while pumping events every 10 ms.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(marker) && t.elapsed() < 10000) test::pump(10);
    EXPECT_TRUE(QFile::exists(marker));

    // A program path that does not exist fails the future with a ProcessException naming that path
    // and carrying a non-empty system message.
    try {
        test::await(DesktopLauncher::_defaultStart(QStringLiteral("/nonexistent/program"), {QStringLiteral("a")},
                                                   std::nullopt, DesktopLauncher::StartMode::detached));
        ADD_FAILURE() << "started";
    } catch (const ProcessException& e) {
        EXPECT_EQ(e.executable(), QStringLiteral("/nonexistent/program"));
        EXPECT_FALSE(e.message().isEmpty());
    }
}

// Repeated reads from one ProviderContainer return the same shared instance each time. The default
// launcher and credentials report "linux" on this test host.
TEST(DesktopLauncher, ProvidersYieldOneInstanceEach) {
    ProviderContainer container;
    const auto launcher = container.read(desktopLauncherProvider);
    EXPECT_EQ(launcher, container.read(desktopLauncherProvider));
    EXPECT_EQ(launcher->platformName(), QStringLiteral("linux"));
    const auto picker = container.read(directoryPickerProvider);
    // The default directory picker is the FilePickerDirectoryPicker.
    EXPECT_NE(std::dynamic_pointer_cast<const FilePickerDirectoryPicker>(picker), nullptr);
    EXPECT_EQ(picker, container.read(directoryPickerProvider));
    const auto credentials = container.read(systemCredentialsProvider);
    EXPECT_EQ(credentials, container.read(systemCredentialsProvider));
    EXPECT_EQ(credentials->platformName(), QStringLiteral("linux"));
}
