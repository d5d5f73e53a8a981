#include "startup.h"

#include <QCoroFuture>

namespace zorvik {

QCoro::Task<std::unique_ptr<CrashReporter>> runStartup(StartupSteps steps) {
    QFuture<void> cloud = steps.initializeCloud();
    co_await cloud;
    cloud.waitForFinished();  // rethrows a failure the await handed over as a result
    QFuture<void> telemetry = steps.configureTelemetry();
    co_await telemetry;
    telemetry.waitForFinished();
    std::unique_ptr<CrashReporter> reporter = steps.createCrashReporter();
    steps.installFrameworkErrorHandler();
    steps.installPlatformErrorHandler();
    steps.runApp();
    co_return reporter;
}

}  // namespace zorvik
