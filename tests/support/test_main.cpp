// The main of every test program: gtest first (listing tests needs no
// application), then one QApplication on the offscreen platform inside an isolated
// environment (HOME, git and libgit2 configuration in a temporary folder).
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    zorvik::test::TestEnvironment::setUpProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZorvikTest"));
    QApplication::setApplicationName(QStringLiteral("ZorvikTest"));
    const int rc = RUN_ALL_TESTS();
    zorvik::test::TestEnvironment::tearDownProcess();
    return rc;
}
