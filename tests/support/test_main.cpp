// The main of every test program: gtest first (listing tests needs no
// application), then one QApplication on the offscreen platform inside an isolated
// environment (HOME, git and libgit2 configuration in a temporary folder).
#include "core/async/pending_work.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: undefined behaviour fails the test program instead of scrolling
// by, and a leak that is libgit2's own is not ours to report. libgit2 1.5 with the
// pcre2 backend drops its match data when a pattern does not match (remote and
// config lookups): the match data and the frames pcre2_match hangs on it. The quick
// unwinder stops inside pcre2, so the library names them (Qt uses the 16-bit one).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}
// Freed memory is scribbled over: a page read after it closed then fails even where
// the read happens inside a library built without the sanitizer (a QString member
// handed to Qt), which the shadow memory alone cannot see.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=4096:free_fill_byte=190";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpcre2-8.so\n";
}
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    zorvik::test::TestEnvironment::setUpProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZorvikTest"));
    QApplication::setApplicationName(QStringLiteral("ZorvikTest"));
    const int rc = RUN_ALL_TESTS();
    // Work that a test left running (a login rejected in the background, history read
    // for a page that closed) ends before the program does, not in the middle of it.
    if (!zorvik::finishPendingWork(std::chrono::seconds(20))) {
        std::fputs("test program: background work still running at the end\n", stderr);
    }
    zorvik::test::TestEnvironment::tearDownProcess();
    return rc;
}
