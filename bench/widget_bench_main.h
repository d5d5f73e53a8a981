#pragma once

#include "bench/bench_support.h"

#include "core/theme/app_theme.h"

#include <QApplication>

namespace zorvik::bench {

// The main of a program that paints widgets: the test environment, Qt's offscreen
// platform unless another is asked for, the light theme, the benchmarks and their rows.
// `prepare` and `extraRows` as in runBenchmarks.
inline int widgetBenchMain(int argc, char** argv, const std::function<void()>& prepare = {},
                           const std::vector<std::pair<std::string, std::string>>& extraRows = {}) {
    test::TestEnvironment::setUpProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int rc = 0;
    {
        QApplication app(argc, argv);
        AppTheme::apply(app, AppTheme::cached(false));
        rc = runBenchmarks(argc, argv, prepare, extraRows);
    }
    test::TestEnvironment::tearDownProcess();
    return rc;
}

}  // namespace zorvik::bench
