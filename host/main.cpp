// The Linux host: owns the application object and the event loop, and runs the
// engine in its one main window.
#include "main_window.h"

#include <QApplication>

#include <exception>

namespace {

// Errors that escape an event handler go to the engine, which reports them once the
// application's start-up has asked for it; before that they end the program.
class HostApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (ZorvikEngineHandleUncaughtError(zorvik::host::MainWindow::runningEngine(), "an event handler")) {
                return false;
            }
            throw;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace zorvik::host;
    // Before the application object takes out the toolkit's own options.
    std::vector<std::string> arguments = collectEntrypointArguments(argc, argv);
    HostApplication application(argc, argv);
    // The host ends the loop when its window closes, not when some other window does.
    QApplication::setQuitOnLastWindowClosed(false);
    EngineProject project = projectBeside(QCoreApplication::applicationDirPath());
    project.arguments = std::move(arguments);
    return runMainWindow(project);
}
