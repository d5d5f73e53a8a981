#pragma once

#include "bench/bench_support.h"

#include "core/theme/app_theme.h"

#include <QApplication>

namespace zorvik::bench {

// The main of a program that paints widgets: the test environment, Qt's offscreen
// platform unless another is asked for, the light theme, the benchmarks and their rows.
inline int widgetBenchMain(int argc, char** argv) {
    test::TestEnvironment::setUpProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int rc = 0;
    {
        QApplication app(argc, argv);
        AppTheme::apply(app, AppTheme::cached(false));
        rc = runBenchmarks(argc, argv);
    }
    test::TestEnvironment::tearDownProcess();
    return rc;
}

}  // namespace zorvik::bench
