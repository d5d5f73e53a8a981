/*
 * Implements the engine's C interface for the Linux tests: each call appends a line to the shared
 * StandInEngine record, and frames happen only when a test calls renderFrame. ZorvikEngineCreate
 * returns a bare engine state, and ZorvikViewControllerCreate takes ownership of it, gives it a
 * plain focusable widget as its view unless failView is set, and becomes the one live controller.
 * ZorvikEngineSetNextFrameCallback stores the callback that renderFrame later runs once through
 * that live controller. Destroying the controller clears the live pointer and deletes the view and
 * the engine together.
 */
#include "stand_in_engine.h"

#include "zorvik_engine.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace zorvik::test {

class StandInView : public QWidget {
public:
    StandInView() {
        setObjectName(QStringLiteral("StandInView"));
        // Strong focus lets the view take the keyboard focus, which the activation test checks.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::darkCyan); }
};

// A function-local static, so the tests and the extern "C" functions share one record.
StandInEngine& StandInEngine::instance() {
    static StandInEngine engine;
    return engine;
}

}  // namespace zorvik::test

using zorvik::test::StandInEngine;

// Each registrar handle is the address of a separate heap int owned here, so handles are distinct
// and stay valid as long as the engine does.
struct ZorvikEngineState {
    ZorvikVoidCallback frameCallback = nullptr;
    void* frameUserData = nullptr;
    std::vector<std::unique_ptr<int>> registrars;
};

struct ZorvikViewControllerState {
    std::unique_ptr<ZorvikEngineState> engine;
    // A QPointer turns null if the widget is deleted elsewhere, so the later delete of data()
    // cannot reach a freed widget twice.
    QPointer<QWidget> view;
};

namespace {
// The most recently created controller; renderFrame reaches the engine only through it.
ZorvikViewControllerState* liveController = nullptr;

void record(std::string call) {
    StandInEngine::instance().calls.push_back(std::move(call));
}
}  // namespace

bool StandInEngine::renderFrame() {
    if (!liveController || !liveController->engine || !liveController->engine->frameCallback) return false;
    ZorvikEngineState& engine = *liveController->engine;
    // The callback is cleared before it runs, so each one set fires at most once, and a second
    // renderFrame answers false until the host sets a new one.
    ZorvikVoidCallback callback = engine.frameCallback;
    engine.frameCallback = nullptr;
    record("frame");
    callback(engine.frameUserData);
    return true;
}

void StandInEngine::reset() {
    calls.clear();
    arguments.clear();
    failView = false;
}

extern "C" {

// Records the three paths separated by spaces and copies the entrypoint arguments, replacing those
// of any earlier engine.
ZorvikEngineRef ZorvikEngineCreate(const ZorvikEngineProperties* properties) {
    record(std::string("engine ") + properties->assets_path + " " + properties->icu_data_path + " " +
           properties->app_library_path);
    StandInEngine::instance().arguments.clear();
    for (int i = 0; i < properties->entrypoint_argc; ++i) {
        StandInEngine::instance().arguments.emplace_back(properties->entrypoint_argv[i]);
    }
    return new ZorvikEngineState;
}

bool ZorvikEngineDestroy(ZorvikEngineRef engine) {
    delete engine;
    return true;
}

ZorvikViewControllerRef ZorvikViewControllerCreate(int width, int height, ZorvikEngineRef engine) {
    record("controller " + std::to_string(width) + "x" + std::to_string(height));
    auto* controller = new ZorvikViewControllerState;
    // The controller owns the engine from here on, so destroying the controller frees the engine
    // too.
    controller->engine.reset(engine);
    // With failView the view stays null, and ZorvikViewControllerGetView then answers null.
    if (!StandInEngine::instance().failView) controller->view = new zorvik::test::StandInView;
    liveController = controller;
    return controller;
}

void ZorvikViewControllerDestroy(ZorvikViewControllerRef controller) {
    record("destroy controller");
    // The live pointer is cleared only when this is the live controller, so destroying an older
    // one leaves a newer one reachable.
    if (liveController == controller) liveController = nullptr;
    delete controller->view.data();
    delete controller;
}

ZorvikEngineRef ZorvikViewControllerGetEngine(ZorvikViewControllerRef controller) {
    return controller->engine.get();
}

ZorvikViewRef ZorvikViewControllerGetView(ZorvikViewControllerRef controller) {
    return reinterpret_cast<ZorvikViewRef>(controller->view.data());
}

void ZorvikViewControllerForceRedraw(ZorvikViewControllerRef) {
    record("redraw");
}

bool ZorvikViewControllerHandleTopLevelMessage(ZorvikViewControllerRef, ZorvikNativeWindow, ZorvikMessage,
                                               ZorvikWParam, ZorvikLParam, ZorvikLResult*) {
    // No message is ever claimed, so the host's own handling always runs.
    return false;
}

ZorvikNativeWindow ZorvikViewGetNativeWindow(ZorvikViewRef view) {
    return reinterpret_cast<QWidget*>(view);
}

void ZorvikEngineSetNextFrameCallback(ZorvikEngineRef engine, ZorvikVoidCallback callback, void* userData) {
    record("next frame callback");
    engine->frameCallback = callback;
    engine->frameUserData = userData;
}

void ZorvikEngineReloadSystemFonts(ZorvikEngineRef) {
    record("reload fonts");
}

ZorvikPluginRegistrarRef ZorvikEngineGetPluginRegistrar(ZorvikEngineRef engine, const char* pluginName) {
    record(std::string("registrar ") + pluginName);
    engine->registrars.push_back(std::make_unique<int>(0));
    return reinterpret_cast<ZorvikPluginRegistrarRef>(engine->registrars.back().get());
}

unsigned int ZorvikGetDpiForMonitor(ZorvikMonitor) {
    // A fixed 96 for every monitor.
    return 96;
}

void ZorvikEngineResyncOutputStreams(void) {}

bool ZorvikEngineHandleUncaughtError(ZorvikEngineRef, const char*) {
    return false;
}

}  // extern "C"
