#pragma once

#include "core/telemetry/crash_reporter.h"

#include <QFuture>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace zorvik {

// The start-up after the UI binding exists, one step after the other. Every step is
// replaceable so that the order can be checked; defaultStartupSteps gives the real ones.
struct StartupSteps {
    std::function<QFuture<void>()> initializeCloud;
    std::function<QFuture<void>()> configureTelemetry;
    std::function<std::unique_ptr<CrashReporter>()> createCrashReporter;
    std::function<void()> installFrameworkErrorHandler;
    std::function<void()> installPlatformErrorHandler;
    std::function<void()> runApp;
};

// Runs the steps in their order and hands back the crash reporter, which the caller
// keeps for the life of the process. A failing step ends start-up there: the later
// steps do not run and the task fails with that step's error.
QCoro::Task<std::unique_ptr<CrashReporter>> runStartup(StartupSteps steps);

}  // namespace zorvik
