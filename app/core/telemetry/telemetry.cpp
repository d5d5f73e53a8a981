/*
 * Gives the telemetry interfaces their only implementations, and all of them do nothing. Logging
 * an event and configuring collection both return a future that has already finished. The
 * analytics provider creates one such service and keeps it for the whole run.
 */
#include "core/async/worker.h"
#include "core/telemetry/analytics_service.h"
#include "core/telemetry/crash_reporter.h"

namespace zorvik {

namespace {

class NoopAnalyticsService final : public AnalyticsService {
public:
    QFuture<void> logEvent(const QString&, const QVariantMap&) override { return readyFuture(); }
};

// Adds no behaviour, because the base class declares nothing beyond its virtual destructor.
class NoopCrashReporter final : public CrashReporter {};

}  // namespace

std::shared_ptr<AnalyticsService> createAnalyticsService() {
    return std::make_shared<NoopAnalyticsService>();
}

std::unique_ptr<CrashReporter> createCrashReporter() {
    return std::make_unique<NoopCrashReporter>();
}

QFuture<void> configureTelemetryCollection() {
    return readyFuture();
}

const Provider<std::shared_ptr<AnalyticsService>> analyticsProvider{
    QStringLiteral("analyticsProvider"), [](Ref) { return createAnalyticsService(); }, Lifetime::keepAlive};

}  // namespace zorvik
