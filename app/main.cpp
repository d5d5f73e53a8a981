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
#include <QPointer>
#include <QTimer>

#include <memory>

namespace zorvik {

namespace {

class Session final : public QObject, public AppSession {
public:
    Session(QStringList arguments, std::function<void(QWidget*)> showRoot)
        : arguments_(std::move(arguments)), showRoot_(std::move(showRoot)) {}

    ~Session() override {
        // The root component goes before the container it watches.
        delete root_.data();
        container_.reset();
    }

    QStringList arguments() const override { return arguments_; }

    bool handleUncaughtError(const char* where, const std::exception_ptr& error) override {
        if (!catching_) return false;
        reportUnhandled(where, error);
        return true;
    }

    void catchUnhandled() { catching_ = true; }

    void runApp() {
        container_ = std::make_unique<ProviderContainer>();
        auto* root = new ZorvikApp(*container_);
        root_ = root;
        showRoot_(root);
    }

    void keepCrashReporter(std::unique_ptr<CrashReporter> reporter) { crashReporter_ = std::move(reporter); }

private:
    QStringList arguments_;
    std::function<void(QWidget*)> showRoot_;
    std::unique_ptr<ProviderContainer> container_;
    // Owned by whoever showRoot handed it to; deleted here when still alive.
    QPointer<ZorvikApp> root_;
    std::unique_ptr<CrashReporter> crashReporter_;
    bool catching_ = false;
};

QCoro::Task<> start(QPointer<Session> session) {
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
    steps.installPlatformErrorHandler = [session] {
        if (session) session->catchUnhandled();
    };
    steps.runApp = [session] {
        if (session) session->runApp();
    };
    try {
        QCoro::Task<std::unique_ptr<CrashReporter>> startup = runStartup(std::move(steps));
        std::unique_ptr<CrashReporter> reporter = co_await startup;
        if (session) session->keepCrashReporter(std::move(reporter));
    } catch (...) {
        // Start-up ends here and shows no screen.
        reportUnhandled("start-up", std::current_exception());
        QCoreApplication::exit(1);
    }
}

}  // namespace

std::unique_ptr<AppSession> zorvikMain(const QStringList& arguments, std::function<void(QWidget* root)> showRoot) {
    QCoreApplication::setOrganizationName(QStringLiteral("Zorvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Zorvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORVIK_VERSION));
    // The host's window title stays as it is, without the application's name added.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("zorvik"));

    auto session = std::make_unique<Session>(arguments, std::move(showRoot));
    // On the next turn of the event loop, so that a failed start can end it.
    QTimer::singleShot(0, session.get(), [guard = QPointer<Session>(session.get())] {
        runDetached(start(guard), "start-up");
    });
    return session;
}

}  // namespace zorvik
