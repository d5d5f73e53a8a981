// The engine interface over Qt: the application library runs in the host's own
// QApplication, and the view is a widget that holds the application's root component.
#include "qt_engine.h"

#include "zorvik_main.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The engine's view: holds the root component once start-up reaches it and renders
// frames off screen, so that a view inside a hidden window still reports one.
class EngineView : public QWidget {
public:
    EngineView() {
        setObjectName(QStringLiteral("EngineView"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The root component takes the keyboard focus that the host gives the view.
        setFocusPolicy(Qt::StrongFocus);
    }

    void setRoot(QWidget* root) {
        root_ = root;
        layout()->addWidget(root);
        setFocusProxy(root);
        if (hasFocus() || isActiveWindow()) root->setFocus();
        requestFrame();
    }

    void setFrameCallback(ZorvikVoidCallback callback, void* userData) {
        callback_ = callback;
        userData_ = userData;
    }

    // The next frame is rendered as soon as there is something to render.
    void requestFrame() {
        frameWanted_ = true;
        if (!root_ || scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] { renderFrame(); });
    }

private:
    void renderFrame() {
        scheduled_ = false;
        if (!frameWanted_ || !root_) return;
        frameWanted_ = false;
        if (QLayout* l = layout()) l->activate();
        const qreal ratio = devicePixelRatioF();
        QImage frame(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        render(&frame);
        ZorvikVoidCallback callback = callback_;
        void* userData = userData_;
        callback_ = nullptr;
        userData_ = nullptr;
        if (callback) callback(userData);
    }

    QPointer<QWidget> root_;
    ZorvikVoidCallback callback_ = nullptr;
    void* userData_ = nullptr;
    bool frameWanted_ = false;
    bool scheduled_ = false;
};

}  // namespace

struct ZorvikPluginRegistrarState {
    QByteArray name;
};

struct ZorvikEngineState {
    QString assetsPath;
    QString icuDataPath;
    QString appLibraryPath;
    QByteArray entrypoint;
    QStringList arguments;
    QPointer<EngineView> view;
    std::unique_ptr<zorvik::AppSession> session;
    std::vector<std::unique_ptr<ZorvikPluginRegistrarState>> registrars;
};

struct ZorvikViewControllerState {
    std::unique_ptr<ZorvikEngineState> engine;
    // Owned; may by now be a child of the host's window.
    QPointer<EngineView> view;
};

namespace {

QString pathText(const char* path) {
    return path ? QString::fromUtf8(path) : QString();
}

ZorvikEngineState* engineState(ZorvikEngineRef engine) {
    return engine;
}

}  // namespace

extern "C" {

ZorvikEngineRef ZorvikEngineCreate(const ZorvikEngineProperties* properties) {
    if (!properties) return nullptr;
    auto engine = std::make_unique<ZorvikEngineState>();
    engine->assetsPath = pathText(properties->assets_path);
    engine->icuDataPath = pathText(properties->icu_data_path);
    engine->appLibraryPath = pathText(properties->app_library_path);
    engine->entrypoint = properties->entrypoint ? QByteArray(properties->entrypoint) : QByteArray();
    for (int i = 0; i < properties->entrypoint_argc; ++i) {
        const char* argument = properties->entrypoint_argv ? properties->entrypoint_argv[i] : nullptr;
        engine->arguments.append(argument ? QString::fromUtf8(argument) : QString());
    }
    return engine.release();
}

bool ZorvikEngineDestroy(ZorvikEngineRef engine) {
    delete engineState(engine);
    return true;
}

ZorvikViewControllerRef ZorvikViewControllerCreate(int width, int height, ZorvikEngineRef engine) {
    auto controller = std::make_unique<ZorvikViewControllerState>();
    controller->engine.reset(engineState(engine));
    // The application's widgets need the host's QApplication; without one nothing runs.
    if (!controller->engine || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        controller->engine.reset();
        return controller.release();
    }
    auto* view = new EngineView;
    view->resize(std::max(width, 1), std::max(height, 1));
    controller->view = view;
    controller->engine->view = view;
    QPointer<EngineView> target(view);
    controller->engine->session =
        zorvik::zorvikMain(controller->engine->arguments, [target](QWidget* root) {
            if (target) {
                target->setRoot(root);
            } else {
                delete root;
            }
        });
    return controller.release();
}

void ZorvikViewControllerDestroy(ZorvikViewControllerRef controller) {
    if (!controller) return;
    // The application ends before its view goes.
    if (controller->engine) controller->engine->session.reset();
    delete controller->view.data();
    delete controller;
}

ZorvikEngineRef ZorvikViewControllerGetEngine(ZorvikViewControllerRef controller) {
    return controller ? controller->engine.get() : nullptr;
}

ZorvikViewRef ZorvikViewControllerGetView(ZorvikViewControllerRef controller) {
    // The view handle is the widget itself.
    return controller && controller->view ? reinterpret_cast<ZorvikViewRef>(controller->view.data()) : nullptr;
}

void ZorvikViewControllerForceRedraw(ZorvikViewControllerRef controller) {
    if (controller && controller->view) controller->view->requestFrame();
}

bool ZorvikViewControllerHandleTopLevelMessage(ZorvikViewControllerRef, ZorvikNativeWindow, ZorvikMessage,
                                               ZorvikWParam, ZorvikLParam, ZorvikLResult*) {
    // Qt delivers the window's events to the view itself.
    return false;
}

ZorvikNativeWindow ZorvikViewGetNativeWindow(ZorvikViewRef view) {
    return reinterpret_cast<QWidget*>(view);
}

void ZorvikEngineSetNextFrameCallback(ZorvikEngineRef engine, ZorvikVoidCallback callback, void* userData) {
    if (engine && engine->view) engine->view->setFrameCallback(callback, userData);
}

void ZorvikEngineReloadSystemFonts(ZorvikEngineRef engine) {
    if (!engine || !engine->view) return;
    // Every widget of the view resolves its font again and lays itself out anew.
    QList<QWidget*> widgets = engine->view->findChildren<QWidget*>();
    widgets.prepend(engine->view);
    for (QWidget* widget : widgets) {
        QEvent change(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(widget, &change);
    }
}

ZorvikPluginRegistrarRef ZorvikEngineGetPluginRegistrar(ZorvikEngineRef engine, const char* pluginName) {
    // The platform layers are linked into the application library: nothing is left
    // to bind, the engine only keeps the order in which the host names them.
    if (!engine || !engine->session || !pluginName) return nullptr;
    auto registrar = std::make_unique<ZorvikPluginRegistrarState>();
    registrar->name = pluginName;
    engine->registrars.push_back(std::move(registrar));
    return engine->registrars.back().get();
}

unsigned int ZorvikGetDpiForMonitor(ZorvikMonitor monitor) {
    auto* screen = static_cast<QScreen*>(monitor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return static_cast<unsigned int>(std::lround(96.0 * (screen ? screen->devicePixelRatio() : 1.0)));
}

void ZorvikEngineResyncOutputStreams(void) {
    // Qt writes through the C streams, which follow the descriptors by themselves.
    std::fflush(stdout);
    std::fflush(stderr);
}

bool ZorvikEngineHandleUncaughtError(ZorvikEngineRef engine, const char* where) {
    if (!engine || !engine->session) return false;
    return engine->session->handleUncaughtError(where, std::current_exception());
}

}  // extern "C"

namespace zorvik::engine {

QStringList requestedPlugins(ZorvikEngineRef engine) {
    QStringList names;
    if (!engine) return names;
    for (const auto& registrar : engine->registrars) names.append(QString::fromUtf8(registrar->name));
    return names;
}

QStringList applicationArguments(ZorvikEngineRef engine) {
    return engine && engine->session ? engine->session->arguments() : QStringList();
}

}  // namespace zorvik::engine
