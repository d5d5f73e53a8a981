#pragma once

#include "zorvik_engine.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace zorvik::host {

// What the engine is started with: the project folder's paths and the arguments.
struct EngineProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    // The default entry point.
    std::string entrypoint;
    std::vector<std::string> arguments;
};

// The project in the folder "data" beside the executable, never in the current folder.
EngineProject projectBeside(const QString& executableFolder);

// An argument as UTF-8: the bytes as they stand when they are valid UTF-8, else "".
std::string toUtf8(const char* argument);
// The arguments after the program name, each at its own position.
std::vector<std::string> collectEntrypointArguments(int argc, char** argv);

// Asks the engine for every plugin's registrar in the fixed order. The Qt engine's
// plugins are the platform layers that the application library links: there is no
// entry point left to call, the request is the whole registration.
void registerLinkedPlugins(ZorvikEngineRef engine);

// The window's first place and size: the frame's top left at `origin` (within the
// screen's available area) and `size` where the area has room for it inside a
// window frame of `frame`, else as much of it as fits, so that the bottom of every
// page (and the controls there) stays on a small screen.
QRect fittedFirstGeometry(QPoint origin, QSize size, const QRect& available, const QMargins& frame);

// The one main window: hidden until the engine has rendered its first frame, the
// engine's view as its only child filling it.
class MainWindow : public QWidget {
public:
    explicit MainWindow(EngineProject project);
    ~MainWindow() override;

    // Creates the hidden window with its frame at `origin` and `size` (logical pixels) and starts the
    // engine in it; false when the engine or its view could not be made.
    bool createWindow(const QString& title, QPoint origin, QSize size);
    void setQuitWhenClosed(bool quit) { quitWhenClosed_ = quit; }
    // Shows the window; true when it was visible before.
    bool reveal();
    QWidget* childContent() const { return child_; }

    // The engine of the window that runs one, for the application object.
    static ZorvikEngineRef runningEngine();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool onCreated();
    void onDestroyed();
    void embedChildWindow(QWidget* child);

    EngineProject project_;
    ZorvikViewControllerRef controller_ = nullptr;
    QWidget* child_ = nullptr;
    bool quitWhenClosed_ = false;
};

// The host's run once the application object exists: the window, then the event loop.
// 1 when the window or the engine's view can't be made, else the loop's exit code
// (0 after the window closes).
int runMainWindow(const EngineProject& project);

}  // namespace zorvik::host
