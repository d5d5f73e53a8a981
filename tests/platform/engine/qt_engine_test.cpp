// The engine interface over Qt, with the real application behind it.
#include "qt_engine.h"
#include "support/async_helpers.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <stdexcept>

using namespace zorvik;

namespace {

// Frame callback: the user-data pointer is the test's int counter, raised by one for each reported
// frame.
void countFrame(void* frames) {
    ++*static_cast<int*>(frames);
}

TEST(QtEngine, RunsTheApplicationInItsViewAndReportsTheFirstFrameWhileHidden) {
    // The empty middle argument checks that empty strings reach the application's argument list
    // and keep their position.
    const char* arguments[] = {"--first", "", "dritte"};
    ZorvikEngineProperties properties{};
    properties.assets_path = "/opt/zorvik/data/assets";
    properties.icu_data_path = "/opt/zorvik/data/icudtl.dat";
    properties.app_library_path = "/opt/zorvik/data/app.so";
    properties.entrypoint_argc = 3;
    properties.entrypoint_argv = arguments;
    // Only the controller is destroyed at the end, so destroying it must also remove the view and
    // the application's root widget, as the two guards check.
    ZorvikViewControllerRef controller = ZorvikViewControllerCreate(900, 600, ZorvikEngineCreate(&properties));
    ZorvikEngineRef engine = ZorvikViewControllerGetEngine(controller);
    ASSERT_NE(engine, nullptr);
    auto* view = static_cast<QWidget*>(ZorvikViewGetNativeWindow(ZorvikViewControllerGetView(controller)));
    ASSERT_NE(view, nullptr);
    // QPointer becomes null when the widget is deleted, which lets the end of the test tell
    // teardown apart from a leak.
    QPointer<QWidget> viewGuard(view);
    EXPECT_EQ(view->size(), QSize(900, 600));

    int frames = 0;
    ZorvikEngineSetNextFrameCallback(engine, &countFrame, &frames);
    ZorvikViewControllerForceRedraw(controller);
    // The frame comes once the application's root component is in the view, though
    // nothing of it is on screen.
    ASSERT_TRUE(test::waitUntil([&] { return frames == 1; }));
    EXPECT_FALSE(view->isVisible());
    auto* root = view->findChild<QWidget*>(QStringLiteral("ZorvikApp"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parentWidget(), view);
    QPointer<QWidget> rootGuard(root);
    // Once: a later frame needs the callback set again.
    ZorvikViewControllerForceRedraw(controller);
    test::pump(100);
    EXPECT_EQ(frames, 1);

    EXPECT_EQ(engine::applicationArguments(engine), (QStringList{"--first", "", "dritte"}));

    // Each requested name gets a registrar, and the engine records the names in the order they
    // were asked for.
    for (const char* name : {"cloud_firestore", "cloud_app_check", "cloud_auth"}) {
        EXPECT_NE(ZorvikEngineGetPluginRegistrar(engine, name), nullptr);
    }
    EXPECT_EQ(engine::requestedPlugins(engine), (QStringList{"cloud_firestore", "cloud_app_check", "cloud_auth"}));

    // Start-up has installed the handler that reports what escapes an event handler.
    try {
        throw std::runtime_error("escaped");
    } catch (...) {
        EXPECT_TRUE(ZorvikEngineHandleUncaughtError(engine, "a test"));
    }

    ZorvikViewControllerDestroy(controller);
    EXPECT_TRUE(rootGuard.isNull());
    EXPECT_TRUE(viewGuard.isNull());
}

TEST(QtEngine, AnswersTheScreensDpiAndDeclinesTopLevelMessages) {
    // With no monitor given, the answer is the fixed value 96.
    EXPECT_EQ(ZorvikGetDpiForMonitor(nullptr), 96u);
    ZorvikLResult result = 7;
    // A declined message leaves the caller's result untouched, so the 7 set above must still be
    // there.
    EXPECT_FALSE(ZorvikViewControllerHandleTopLevelMessage(nullptr, nullptr, 16, 0, 0, &result));
    EXPECT_EQ(result, 7);
    // A null engine yields no registrar, with no error.
    EXPECT_EQ(ZorvikEngineGetPluginRegistrar(nullptr, "cloud_core"), nullptr);
}

}  // namespace
