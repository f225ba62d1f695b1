// Entry point of the start-up tests: they draw the real window on the test
// run's private X server (VARNEL_TEST_DISPLAY), not offscreen.
#include <QApplication>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/startup/AppLifecycle.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
    varnel::test::keepAlsaPluginsLoaded();
    const QByteArray display = qgetenv("VARNEL_TEST_DISPLAY");
    const bool listing = argc > 1 && QByteArray(argv[1]).startsWith("--gtest_list_tests");
    if (display.isEmpty() && !listing) {
        std::fprintf(stderr, "VARNEL_TEST_DISPLAY is not set: these tests need the test run's Xvfb\n");
        return 1;
    }
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // listing the tests needs no display
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // As the program ends: a test may have started the toolkit's audio engine.
    return varnel::AppLifecycle::finishStatics(status);
}
