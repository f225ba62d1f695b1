// GoogleTest entry point: one QApplication for the whole test binary, so
// tests can use the event loop, timers, futures and widgets.
#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/startup/AppLifecycle.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
    varnel::test::keepAlsaPluginsLoaded();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The media backend the program's main chooses; Qt's default one here
    // (GStreamer without its plugins) crashes in the first QMediaPlayer.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // As the program ends: a test may have started the toolkit's audio engine.
    return varnel::AppLifecycle::finishStatics(status);
}
