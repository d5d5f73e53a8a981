/*
 * Checks that the analytics provider returns one service per container, and that logging events,
 * configuring telemetry collection and creating the crash reporter all finish at once instead of
 * leaving futures pending.
 */
#include "core/state/provider_container.h"
#include "core/telemetry/analytics_service.h"
#include "core/telemetry/crash_reporter.h"

#include <gtest/gtest.h>

using namespace zorvik;
using namespace Qt::StringLiterals;

namespace {

TEST(Telemetry, EveryCallCompletesAtOnce) {
    ProviderContainer container;
    auto analytics = container.read(analyticsProvider);
    ASSERT_TRUE(analytics);
    EXPECT_EQ(container.read(analyticsProvider), analytics) << "one service for the run";
    EXPECT_TRUE(analytics->logEvent(u"repo_fetch"_s).isFinished());
    EXPECT_TRUE(analytics->logEvent(u"fetch_all"_s, {{u"fetched"_s, 3}, {u"failed"_s, 1}}).isFinished());
    EXPECT_TRUE(configureTelemetryCollection().isFinished());
    EXPECT_TRUE(createCrashReporter());
}

}  // namespace
