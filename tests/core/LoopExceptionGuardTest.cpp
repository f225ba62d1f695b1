#include "core/LoopExceptionGuard.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace varnel;

namespace {

// A thread whose loop runs a throwing timer handler, a throwing queued call
// and then a plain timer: the two throws are reported in order and the loop
// goes on to the third.
TEST(LoopExceptionGuardTest, ExceptionsEscapingHandlersAreReportedAndTheLoopGoesOn) {
    QStringList reported;
    bool lastRan = false;
    std::thread worker([&] {
        QEventLoop loop;
        LoopExceptionGuard guard([&](const QString& error) { reported << error; });
        QObject context;
        QTimer::singleShot(1, &context, [] { throw std::runtime_error("timer handler failed"); });
        QTimer::singleShot(20, &context, [&context] {
            QMetaObject::invokeMethod(
                &context, [] { throw std::logic_error("queued call failed"); }, Qt::QueuedConnection);
        });
        QTimer::singleShot(60, &context, [&] {
            lastRan = true;
            loop.quit();
        });
        loop.exec();
    });
    worker.join();
    EXPECT_EQ(reported, QStringList({"timer handler failed", "queued call failed"}));
    EXPECT_TRUE(lastRan);
}

}  // namespace
