// The Linux host's window against a stand-in engine (the Qt engine would start the
// whole application; tests/platform/engine runs that one).
#include "main_window.h"
#include "stand_in_engine.h"
#include "support/async_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace zorvik;
using namespace zorvik::host;
using zorvik::test::StandInEngine;

namespace {

class HostWindow : public ::testing::Test {
protected:
    // reset empties the recorded calls and arguments and clears failView; without it, calls left
    // from an earlier test would come before this test's and break the exact-sequence expectations
    // below.
    void SetUp() override { StandInEngine::instance().reset(); }

    // Keeps the recorded calls whose text begins with prefix, in their order; rfind(prefix, 0) can
    // only match at position 0, so "controller" picks "controller 1280x720" but not "destroy
    // controller".
    static std::vector<std::string> callsStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& call : StandInEngine::instance().calls) {
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        }
        return found;
    }

    // runMainWindow creates its window internally, so the tests reach it only by searching the
    // top-level widgets for a MainWindow; the result is null once none is left.
    static MainWindow* openWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = dynamic_cast<MainWindow*>(widget)) return window;
        }
        return nullptr;
    }
};

TEST_F(HostWindow, OpensHiddenAtItsPlaceAndShowsWithTheFirstFrame) {
    MainWindow window(projectBeside(QStringLiteral("/opt/zorvik")));
    ASSERT_TRUE(window.createWindow(QStringLiteral("zorvik"), QPoint(10, 10), QSize(1280, 720)));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("zorvik"));
    EXPECT_EQ(window.geometry(), QRect(10, 10, 1280, 720));
    // The controller is made exactly once, at the requested size.
    EXPECT_EQ(callsStartingWith("controller"), std::vector<std::string>{"controller 1280x720"});
    EXPECT_FALSE(window.isVisible());
    // Events run for 50 ms without a frame must leave the window hidden: only the engine's first
    // frame shows it.
    test::pump(50);
    EXPECT_FALSE(window.isVisible()) << "shown before the engine had a frame";

    // The view is the only child and fills the window.
    QWidget* view = window.childContent();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), QStringLiteral("StandInView"));
    // Exactly one direct child widget, the view itself.
    EXPECT_EQ(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly), QList<QWidget*>{view});
    EXPECT_EQ(view->geometry(), window.rect());

    // renderFrame runs the next-frame callback the window set during createWindow, and that
    // callback is what shows the window.
    ASSERT_TRUE(StandInEngine::instance().renderFrame());
    EXPECT_TRUE(window.isVisible());
    // reveal on a window that is already visible answers true.
    EXPECT_TRUE(window.reveal()) << "was visible before";

    window.resize(900, 500);
    // The view follows the new size through the event loop, so this waits until it fills the
    // 900x500 window.
    ASSERT_TRUE(test::waitUntil([&] { return view->geometry() == QRect(0, 0, 900, 500); }));

    // Activation gives the view the keyboard focus.
    view->clearFocus();
    // Focus was cleared first, so focus on the view afterwards can only come from the activation.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(test::waitUntil([&] { return view->hasFocus(); }));
}

TEST_F(HostWindow, StartsTheEngineFromTheDataFolderBesideTheExecutable) {
    const EngineProject project = projectBeside(QStringLiteral("/opt/zorvik"));
    EXPECT_EQ(project.assetsPath, "/opt/zorvik/data/assets");
    EXPECT_EQ(project.icuDataPath, "/opt/zorvik/data/icudtl.dat");
    EXPECT_EQ(project.appLibraryPath, "/opt/zorvik/data/app.so");
    MainWindow window(project);
    ASSERT_TRUE(window.createWindow(QStringLiteral("zorvik"), QPoint(10, 10), QSize(1280, 720)));
    EXPECT_EQ(callsStartingWith("engine"),
              std::vector<std::string>{"engine /opt/zorvik/data/assets /opt/zorvik/data/icudtl.dat /opt/zorvik/data/app.so"});
}

TEST_F(HostWindow, RegistersThePluginsInOrderBeforeEmbeddingAndRedrawing) {
    // With an empty EngineProject all three paths are empty, so the engine line is "engine" plus
    // the three separating spaces: "engine " + "" + " " + "" + " " + "".
    MainWindow window(EngineProject{});
    ASSERT_TRUE(window.createWindow(QStringLiteral("zorvik"), QPoint(10, 10), QSize(1280, 720)));
    // Every registrar is fetched after the controller exists and before the next-frame callback is
    // set, so all plugins are in place before the first frame can show the window.
    const std::vector<std::string> expected = {
        "engine   ",
        "controller 1280x720",
        "registrar cloud_firestore",
        "registrar cloud_app_check",
        "registrar cloud_auth",
        "registrar cloud_core",
        "registrar secure_storage",
        "registrar libgit2_binaries",
        "next frame callback",
        "redraw",
    };
    EXPECT_EQ(StandInEngine::instance().calls, expected);
}

TEST_F(HostWindow, ASecondWindowReplacesTheFirstEngine) {
    MainWindow window(EngineProject{});
    ASSERT_TRUE(window.createWindow(QStringLiteral("zorvik"), QPoint(10, 10), QSize(1280, 720)));
    // A QPointer turns null when its widget is deleted, which proves that the first view was
    // destroyed rather than kept as a second child.
    QPointer<QWidget> first = window.childContent();
    ASSERT_TRUE(window.createWindow(QStringLiteral("zorvik"), QPoint(10, 10), QSize(1280, 720)));
    EXPECT_TRUE(first.isNull());
    // Only the first window's controller is destroyed, and the second one stays live.
    EXPECT_EQ(callsStartingWith("destroy"), std::vector<std::string>{"destroy controller"});
    EXPECT_EQ(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST(HostArguments, ReachTheApplicationAsUtf8EachInItsPlace) {
    struct Case {
        const char* name;
        std::vector<const char*> argv;
        std::vector<std::string> expected;
    };
    // Each case lists argv with the program name first; only the arguments after it are expected.
    // An argument that is not valid UTF-8 becomes an empty string in its own position rather than
    // being dropped, so the later ones keep their indexes.
    const std::vector<Case> cases = {
        {"none", {"zorvik"}, {}},
        {"plain and non-ASCII", {"zorvik", "--x", "Grüße ✓"}, {"--x", "Grüße ✓"}},
        {"invalid second", {"zorvik", "first", "bad \xff\xfe bytes", "third"}, {"first", "", "third"}},
        {"overlong encoding", {"zorvik", "\xc0\xaf"}, {""}},
        {"lone continuation and empty", {"zorvik", "\x80", ""}, {"", ""}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(collectEntrypointArguments(static_cast<int>(argv.size()), argv.data()), c.expected) << c.name;
    }
}

TEST_F(HostWindow, HandsTheArgumentsToTheEngine) {
    EngineProject project;
    project.arguments = {"first", "", "third"};
    MainWindow window(project);
    ASSERT_TRUE(window.createWindow(QStringLiteral("zorvik"), QPoint(10, 10), QSize(1280, 720)));
    EXPECT_EQ(StandInEngine::instance().arguments, project.arguments);
}

TEST_F(HostWindow, RunEndsWithOneWhenTheViewFailsAndZeroAfterClosing) {
    StandInEngine::instance().failView = true;
    // With failView the controller has no view, so runMainWindow gives up with 1 and destroys the
    // window it made.
    EXPECT_EQ(runMainWindow(EngineProject{}), 1);
    EXPECT_EQ(openWindow(), nullptr) << "the failed window is gone";

    StandInEngine::instance().reset();
    // The second run blocks in its event loop, so a 10 ms timer drives it from inside: ticks that
    // find the window hidden render a frame, and the first tick that finds it shown closes it,
    // which ends the run with 0.
    bool sawHidden = false, sawShown = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        MainWindow* window = openWindow();
        if (!window) return;
        if (!window->isVisible()) {
            sawHidden = true;
            StandInEngine::instance().renderFrame();
        } else {
            sawShown = true;
            // The timer stops before the close, so no later tick can reach the closed window.
            driver.stop();
            window->close();
        }
    });
    driver.start(10);
    EXPECT_EQ(runMainWindow(EngineProject{}), 0);
    EXPECT_TRUE(sawHidden);
    EXPECT_TRUE(sawShown);
    // The last thing recorded is the controller's destruction.
    EXPECT_EQ(StandInEngine::instance().calls.back(), "destroy controller");
}

}  // namespace

// The first window where the host asks for it when the screen has room, else as much
// as fits with its frame, so that the bottom of the page is on screen.
TEST(HostFirstGeometry, FitsTheAvailableArea) {
    // The frame adds 4 px to the width (2 + 2) and 34 px to the height (32 + 2).
    const QMargins frame(2, 32, 2, 2);
    struct Case {
        const char* name;
        QRect available;
        QRect expected;
    };
    // The window starts at the requested corner and shrinks to fit what remains. For 1366 x 728
    // the height is 728 - 10 - 34 = 684. For 1280 x 720 the size is 1280 - 10 - 4 = 1266 by 720 -
    // 10 - 34 = 676. With the area starting at y 30, the top moves to 30 and the height is 768 -
    // 30 - 34 = 704.
    const Case cases[] = {
        {"1920 x 1080", QRect(0, 0, 1920, 1080), QRect(10, 10, 1280, 720)},
        {"1366 x 768", QRect(0, 0, 1366, 768), QRect(10, 10, 1280, 720)},
        {"1366 x 768 with a 40 px panel below", QRect(0, 0, 1366, 728), QRect(10, 10, 1280, 684)},
        {"1280 x 720", QRect(0, 0, 1280, 720), QRect(10, 10, 1266, 676)},
        {"640 x 480", QRect(0, 0, 640, 480), QRect(10, 10, 626, 436)},
        {"a panel at the top", QRect(0, 30, 1366, 738), QRect(10, 30, 1280, 704)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fittedFirstGeometry(QPoint(10, 10), QSize(1280, 720), c.available, frame), c.expected) << c.name;
    }
}
