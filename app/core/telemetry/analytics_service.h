#pragma once

#include "core/state/provider_container.h"

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace zorvik {

// Telemetry events. The only implementation records nothing and sends nothing, so
// every call completes at once.
class AnalyticsService {
public:
    virtual ~AnalyticsService() = default;
    virtual QFuture<void> logEvent(const QString& name, const QVariantMap& parameters = {}) = 0;
};

std::shared_ptr<AnalyticsService> createAnalyticsService();

// Turns on whatever telemetry collection there is; there is none, so it completes at once.
QFuture<void> configureTelemetryCollection();

// The application's analytics service, kept for the run.
extern const Provider<std::shared_ptr<AnalyticsService>> analyticsProvider;

}  // namespace zorvik
