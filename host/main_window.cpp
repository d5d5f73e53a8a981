/*
 * Builds the Linux host's engine project from the folder beside the executable, turns the command
 * line into entry-point arguments, and runs the engine inside one QWidget. runMainWindow fits the
 * first geometry to the primary screen, createWindow makes the native window hidden, and onCreated
 * starts the engine and its view controller, asks for each plugin's registrar, embeds the view and
 * shows the window at the first frame. activeEngine is shared with the application object through
 * runningEngine. Closing the window destroys the controller and, once runMainWindow has enabled
 * it, ends the event loop.
 */
#include "main_window.h"

#include "engine_properties.h"
#include "linked_plugins.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStringDecoder>

#include <algorithm>

namespace zorvik::host {

namespace {

// Set only after a controller has both an engine and a view, and reset in onDestroyed before that
// controller goes, so runningEngine never hands out a destroyed engine.
ZorvikEngineRef activeEngine = nullptr;

void revealWindow(void* window) {
    static_cast<MainWindow*>(window)->reveal();
}

}  // namespace

EngineProject projectBeside(const QString& executableFolder) {
    const QString data = QDir(executableFolder).absoluteFilePath(QStringLiteral("data"));
    EngineProject project;
    project.assetsPath = QDir(data).filePath(QStringLiteral("assets")).toStdString();
    project.icuDataPath = QDir(data).filePath(QStringLiteral("icudtl.dat")).toStdString();
    project.appLibraryPath = QDir(data).filePath(QStringLiteral("app.so")).toStdString();
    return project;
}

std::string toUtf8(const char* argument) {
    if (!argument) return {};
    const QByteArray bytes(argument);
    // Decoding only checks the bytes: the result keeps the original bytes, so valid input passes
    // through unchanged, and invalid input becomes an empty argument that still keeps the later
    // arguments at their positions.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return {};
    return bytes.toStdString();
}

std::vector<std::string> collectEntrypointArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv; ++i) arguments.push_back(toUtf8(argv[i]));
    return arguments;
}

void registerLinkedPlugins(ZorvikEngineRef engine) {
    for (const char* name : linkedPluginNames) ZorvikEngineGetPluginRegistrar(engine, name);
}

MainWindow::MainWindow(EngineProject project) : project_(std::move(project)) {
    setObjectName(QStringLiteral("MainWindow"));
}

MainWindow::~MainWindow() {
    onDestroyed();
}

ZorvikEngineRef MainWindow::runningEngine() {
    return activeEngine;
}

bool MainWindow::createWindow(const QString& title, QPoint origin, QSize size) {
    onDestroyed();
    setWindowTitle(title);
    // Qt scales logical pixels by the screen's factor itself. The origin is the
    // frame's, as on Windows, so that the title bar is on screen.
    resize(size);
    move(origin);
    // The native window exists from here on, hidden.
    winId();
    return onCreated();
}

bool MainWindow::onCreated() {
    const zorvik::host::EngineProperties properties(project_);

    // The new controller is made before the previous one is destroyed; createWindow calls
    // onDestroyed first, so previous is normally already null.
    ZorvikViewControllerRef previous = controller_;
    controller_ = ZorvikViewControllerCreate(width(), height(), ZorvikEngineCreate(properties.get()));
    if (previous) ZorvikViewControllerDestroy(previous);
    ZorvikEngineRef engine = ZorvikViewControllerGetEngine(controller_);
    ZorvikViewRef view = ZorvikViewControllerGetView(controller_);
    // When the engine or view is missing, the controller stays in controller_ and is destroyed
    // later by onDestroyed or the destructor.
    if (!engine || !view) return false;
    activeEngine = engine;
    registerLinkedPlugins(engine);
    embedChildWindow(static_cast<QWidget*>(ZorvikViewGetNativeWindow(view)));
    // The window stays hidden until this callback runs, and ForceRedraw asks for that first frame.
    ZorvikEngineSetNextFrameCallback(engine, &revealWindow, this);
    ZorvikViewControllerForceRedraw(controller_);
    return true;
}

void MainWindow::onDestroyed() {
    if (!controller_) return;
    ZorvikViewControllerRef controller = controller_;
    controller_ = nullptr;
    if (activeEngine == ZorvikViewControllerGetEngine(controller)) activeEngine = nullptr;
    // Cleared before the destroy, so event and resizeEvent stop reaching the engine's view.
    child_ = nullptr;
    ZorvikViewControllerDestroy(controller);
}

void MainWindow::embedChildWindow(QWidget* child) {
    child_ = child;
    if (!child) return;
    child->setParent(this);
    child->setGeometry(rect());
    child->show();
    child->setFocus();
}

bool MainWindow::reveal() {
    const bool wasVisible = isVisible();
    show();
    return wasVisible;
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && child_) child_->setFocus(Qt::ActiveWindowFocusReason);
    return QWidget::event(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (child_) child_->setGeometry(rect());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Closing ends the engine and the application with it.
    onDestroyed();
    if (quitWhenClosed_) QCoreApplication::exit(0);
}

QRect fittedFirstGeometry(QPoint origin, QSize size, const QRect& available, const QMargins& frame) {
    // Clamps the origin into the available area, then caps the size at what is left there minus
    // the frame. With an available area of (0,0,1280x720), an origin of (10,10) and a frame of
    // (2,32,2,2), the width is 1280-10-4 = 1266 and the height is 720-10-34 = 676, so 1280x720
    // becomes 1266x676. A 1920x1080 area keeps 1280x720. expandedTo keeps each side at least 1.
    const QPoint outer(std::max(available.left(), origin.x()), std::max(available.top(), origin.y()));
    const int width = available.right() + 1 - outer.x() - frame.left() - frame.right();
    const int height = available.bottom() + 1 - outer.y() - frame.top() - frame.bottom();
    return QRect(outer, size.boundedTo(QSize(width, height)).expandedTo(QSize(1, 1)));
}

int runMainWindow(const EngineProject& project) {
    MainWindow window(project);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint origin(10, 10);
    const QSize size(1280, 720);
    // The frame is not known before the window is shown: a usual title bar's worth.
    const QRect first = screen ? fittedFirstGeometry(origin, size, screen->availableGeometry(), QMargins(2, 32, 2, 2))
                               : QRect(origin, size);
    if (!window.createWindow(QStringLiteral("zorvik"), first.topLeft(), first.size())) return 1;
    window.setQuitWhenClosed(true);
    return QCoreApplication::exec();
}

}  // namespace zorvik::host
