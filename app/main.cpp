#include "zorvik_main.h"

#include "app.h"
#include "core/async/guarded.h"
#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/telemetry/analytics_service.h"
#include "startup.h"
#include "platform/cloud/cloud_app.h"

#include <QApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace zorvik {

namespace {

// The application object, which also catches what escapes an event handler or a slot
// once start-up has installed that handler.
class ZorvikApplication : public QApplication {
public:
    using QApplication::QApplication;

    void catchUnhandled() { catching_ = true; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!catching_) return QApplication::notify(receiver, event);
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            reportUnhandled("an event handler", std::current_exception());
            return false;
        }
    }

private:
    bool catching_ = false;
};

struct Session {
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<ZorvikApp> window;
    std::unique_ptr<CrashReporter> crashReporter;
};

QCoro::Task<> start(ZorvikApplication& application, Session& session) {
    StartupSteps steps;
    steps.initializeCloud = [] {
        // The deployment's options; the database and session live in the per-user
        // application-support folder.
        try {
            cloud::CloudApp::initializeDefault(cloud::CloudOptions::defaults());
            return readyFuture();
        } catch (...) {
            return failedFuture<void>(std::current_exception());
        }
    };
    steps.configureTelemetry = [] { return configureTelemetryCollection(); };
    steps.createCrashReporter = [] { return createCrashReporter(); };
    steps.installFrameworkErrorHandler = [] {
        // Qt's own warnings and errors keep going to stderr in Qt's format.
        qInstallMessageHandler(nullptr);
    };
    steps.installPlatformErrorHandler = [&application] { application.catchUnhandled(); };
    steps.runApp = [&session] {
        session.container = std::make_unique<ProviderContainer>();
        session.window = std::make_unique<ZorvikApp>(*session.container);
        // The host's window title.
        session.window->setWindowTitle(QStringLiteral("zorvik"));
        session.window->showFirstTime();
    };
    try {
        QCoro::Task<std::unique_ptr<CrashReporter>> startup = runStartup(std::move(steps));
        std::unique_ptr<CrashReporter> reporter = co_await startup;
        session.crashReporter = std::move(reporter);
    } catch (...) {
        // Start-up ends here and shows no screen.
        reportUnhandled("start-up", std::current_exception());
        QCoreApplication::exit(1);
    }
}

}  // namespace

}  // namespace zorvik

int zorvikMain(int argc, char** argv) {
    using namespace zorvik;
    ZorvikApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zorvik"));
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setApplicationVersion(QStringLiteral(ZORVIK_VERSION));
    // The window's own title stays as it is, without the application's name added.
    QApplication::setApplicationDisplayName(QStringLiteral("zorvik"));

    Session session;
    // Inside the event loop, so that a failed start can end it.
    QTimer::singleShot(0, &application, [&application, &session] { runDetached(start(application, session), "start-up"); });
    const int rc = application.exec();
    session.window.reset();
    session.container.reset();
    return rc;
}
