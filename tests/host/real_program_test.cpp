// The real program on a virtual X display, with a HOME of its own.
#include "support/async_helpers.h"
#include "support/x11_windows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

using namespace zorvik::test;

namespace {

// ZORVIK_BIN_DIR is a build-time define holding the folder of the built program and its
// application library.
const QString binFolder = QStringLiteral(ZORVIK_BIN_DIR);

// One launched program with a temporary HOME of its own. The destructor kills it if a test ends
// early, so no process outlives its test.
struct RunningHost {
    QTemporaryDir home;
    QProcess process;

    // The XDG folders all point inside the temporary HOME, so the program's config, data and cache
    // never touch the real ones. QT_SCALE_FACTOR sets the scale, and QT_SCREEN_SCALE_FACTORS is
    // removed so it cannot change it. Removing LD_LIBRARY_PATH keeps an inherited search path from
    // supplying the library.
    void start(const QString& display, const QString& scale, const QString& workingFolder = QString()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
        process.setProcessEnvironment(environment);
        // Without a given folder the program runs in its temporary HOME; the library test passes
        // the planted folder instead.
        process.setWorkingDirectory(workingFolder.isEmpty() ? home.path() : workingFolder);
        // The program's stderr shows in the test's own output.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(binFolder + QStringLiteral("/zorvik"), {});
    }

    // The main window once it is on screen.
    std::optional<X11WindowInfo> waitForWindow(X11Windows& windows) {
        // The wait also ends when the process exits, so a program that dies fails at once instead
        // of after 60 s.
        std::optional<X11WindowInfo> found;
        waitUntil(
            [&] {
                found = windows.find("zorvik");
                return (found && found->viewable) || process.state() == QProcess::NotRunning;
            },
            60000);
        // A window that is found but never becomes viewable counts as none.
        return found && found->viewable ? found : std::nullopt;
    }

    ~RunningHost() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

TEST(RealProgram, OpensAtItsPlaceScaledAndEndsWithZeroWhenAskedToClose) {
    struct Case {
        const char* scale;
        QSize screen;
        QRect expected;
    };
    // At scale 1.5 both the place and the size scale: 10 * 1.5 = 15, 1280 * 1.5 = 1920, 720 * 1.5
    // = 1080. Each screen has room for the full size, so nothing is fitted smaller.
    const Case cases[] = {
        {"1", QSize(1600, 1000), QRect(10, 10, 1280, 720)},
        {"1.5", QSize(2560, 1600), QRect(15, 15, 1920, 1080)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        VirtualDisplay display(c.screen);
        // An empty display name means the virtual X server did not start.
        ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
        X11Windows windows(display.name());
        ASSERT_TRUE(windows.connected());
        RunningHost host;
        host.start(display.name(), QString::fromLatin1(c.scale));
        const std::optional<X11WindowInfo> window = host.waitForWindow(windows);
        ASSERT_TRUE(window) << "no window titled zorvik";
        EXPECT_EQ(window->geometry, c.expected);

        // A close request sent through X must end the program normally and with code 0.
        ASSERT_TRUE(windows.requestClose(window->id));
        ASSERT_TRUE(waitUntil([&] { return host.process.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(host.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.process.exitCode(), 0);
    }
}

TEST(RealProgram, LoadsTheApplicationLibraryOnlyFromBesideItself) {
    // A folder with a planted copy of the application library, also as the project's
    // "data/app.so", as the current folder.
    QTemporaryDir planted;
    const QString library = binFolder + QStringLiteral("/libzorvikapp.so");
    ASSERT_TRUE(QFile::exists(library));
    ASSERT_TRUE(QDir(planted.path()).mkpath(QStringLiteral("data")));
    ASSERT_TRUE(QFile::copy(library, planted.filePath(QStringLiteral("libzorvikapp.so"))));
    ASSERT_TRUE(QFile::copy(library, planted.filePath(QStringLiteral("data/app.so"))));
    // The copies cover the names the loader could try relative to the current folder: the
    // library's own file name, the project's data/app.so, and the library's name inside data.
    ASSERT_TRUE(QFile::copy(library, planted.filePath(QStringLiteral("data/libzorvikapp.so"))));

    VirtualDisplay display(QSize(1600, 1000));
    ASSERT_FALSE(display.name().isEmpty());
    X11Windows windows(display.name());
    RunningHost host;
    host.start(display.name(), QStringLiteral("1"), planted.path());
    const std::optional<X11WindowInfo> window = host.waitForWindow(windows);
    ASSERT_TRUE(window);

    // /proc/<pid>/maps lists every mapped file of the running program. No line may name the
    // planted folder, and each line that names the library must end with the canonical path of the
    // built copy, with symlinks resolved.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(host.process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    const QString canonicalLibrary = QFileInfo(library).canonicalFilePath();
    int libraryLines = 0;
    for (const QString& line : mapped.split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.contains(planted.path())) << line.toStdString();
        if (line.contains(QStringLiteral("zorvikapp"))) {
            ++libraryLines;
            EXPECT_TRUE(line.endsWith(canonicalLibrary)) << line.toStdString();
        }
    }
    // Requiring at least one mapping keeps the loop above from passing with nothing to check.
    EXPECT_GT(libraryLines, 0) << "the application library is not mapped at all";
    windows.requestClose(window->id);
    EXPECT_TRUE(waitUntil([&] { return host.process.state() == QProcess::NotRunning; }, 60000));
}

}  // namespace
