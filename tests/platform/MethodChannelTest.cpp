// The named channel between App and the shell: later delivery in call
// order, the two exceptions, the standard codec's kinds.
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "platform/MissingPluginException.h"
#include "platform/PlatformException.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Handlers are found by channel name, not by object, so the tests here share one registration
// under this name.
const QString kName = QStringLiteral("com.varnel.test/channel");

// Both directions are cleared after each test. The handlers capture local variables of the test by
// reference and would otherwise outlive them, and the first step of the error test needs a channel
// without a handler.
struct MethodChannelTest : ::testing::Test {
    void TearDown() override {
        MethodChannel::setPlatformHandler(kName, nullptr);
        MethodChannel(kName).setMethodCallHandler(nullptr);
    }
};

TEST_F(MethodChannelTest, CallsAreAnsweredInOrderOnALaterTurn) {
    // True only while the loop below is inside invokeMethod(). A handler run directly from there
    // would raise calledInCaller.
    bool inCaller = false;
    QStringList seen;
    int calledInCaller = 0;
    MethodChannel::setPlatformHandler(kName, [&](const QString& method, const QVariant& args) -> QFuture<QVariant> {
        if (inCaller) ++calledInCaller;
        seen << method;
        // Twice the argument, so that each answer can be matched to its call: "m7" is sent with 7
        // and must give 14.
        return readyFuture(QVariant(args.toLongLong() * 2));
    });
    MethodChannel channel(kName);
    QList<QFuture<QVariant>> answers;
    inCaller = true;
    for (int i = 0; i < 100; ++i) answers << channel.invokeMethod(QStringLiteral("m%1").arg(i), i);
    inCaller = false;
    // Nothing has been delivered yet, because control hasn't gone back to the event loop; the
    // first awaitFuture() lets the calls through.
    EXPECT_TRUE(seen.isEmpty());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(awaitFuture(answers[i], 5000).toLongLong(), i * 2);
    EXPECT_EQ(calledInCaller, 0);
    ASSERT_EQ(seen.size(), 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], QStringLiteral("m%1").arg(i));
}

TEST_F(MethodChannelTest, ErrorsArriveAsPlatformOrMissingPluginExceptions) {
    MethodChannel channel(kName);
    try {
        // No handler is set at this point. The failure comes out of the future, not out of
        // invokeMethod() being refused in some other way, and names both method and channel.
        awaitFuture(channel.invokeMethod(QStringLiteral("none")), 5000);
        FAIL() << "no handler must fail";
    } catch (const MissingPluginException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("MissingPluginException(No implementation found for method none on channel ") +
                                   kName + u')');
    }
    // Three ways for a handler to fail: an error answer, an exception thrown before any future
    // exists, and a "not implemented" answer. The caller sees the first two as PlatformException
    // and the third as MissingPluginException.
    MethodChannel::setPlatformHandler(kName, [](const QString& method, const QVariant&) -> QFuture<QVariant> {
        if (method == QLatin1String("bad")) return MethodChannel::error(QStringLiteral("BAD_ARGS"), QStringLiteral("Ожидается Int seconds"));
        if (method == QLatin1String("throws")) throw PlatformException(QStringLiteral("NO_WINDOW"), QStringLiteral("окна нет"));
        return MethodChannel::notImplemented();
    });
    try {
        awaitFuture(channel.invokeMethod(QStringLiteral("bad"), 3.5), 5000);
        FAIL() << "an error answer must fail";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("BAD_ARGS"));
        EXPECT_EQ(e.errorMessage(), QStringLiteral("Ожидается Int seconds"));
    }
    try {
        awaitFuture(channel.invokeMethod(QStringLiteral("throws")), 5000);
        FAIL() << "a throwing handler must fail";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("NO_WINDOW"));
    }
    try {
        awaitFuture(channel.invokeMethod(QStringLiteral("ShowRecordingOverlay")), 5000);
        FAIL() << "not implemented must fail";
    } catch (const MissingPluginException& e) {
        // The same exception as with no handler at all. detail() is the bare text, while message()
        // above wraps it in "MissingPluginException(...)".
        EXPECT_EQ(e.detail(), QStringLiteral("No implementation found for method ShowRecordingOverlay on channel ") + kName);
    }
}

TEST_F(MethodChannelTest, CodecKindsArriveAsSentAndOthersAreRefused) {
    QVariant received;
    int calls = 0;
    MethodChannel::setPlatformHandler(kName, [&](const QString&, const QVariant& args) -> QFuture<QVariant> {
        ++calls;
        received = args;
        return readyFuture(args);
    });
    MethodChannel channel(kName);
    // One value of each kind, on several levels. The byte array needs its explicit length of 3,
    // since its first byte is zero and would end a C string at once.
    const QVariantMap nested{
        {QStringLiteral("int"), 3},
        {QStringLiteral("double"), 3.0},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("inner"), QVariantMap{{QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("x"), true, QVariant()}}}},
    };
    const QVariant reply = awaitFuture(channel.invokeMethod(QStringLiteral("echo"), nested), 5000);
    // Arguments and reply are both checked, since values are converted on the way there and on the
    // way back. An int comes out as a 64-bit integer, while 3.0 stays a double and doesn't turn
    // into 3.
    for (const QVariant& v : {received, reply}) {
        const QVariantMap m = v.toMap();
        EXPECT_EQ(m.value(QStringLiteral("int")).metaType().id(), QMetaType::LongLong);
        EXPECT_EQ(m.value(QStringLiteral("int")).toLongLong(), 3);
        EXPECT_EQ(m.value(QStringLiteral("double")).metaType().id(), QMetaType::Double);
        EXPECT_EQ(m.value(QStringLiteral("bytes")).toByteArray(), QByteArray("\x00\x01\xff", 3));
        const QVariantList list = m.value(QStringLiteral("inner")).toMap().value(QStringLiteral("list")).toList();
        ASSERT_EQ(list.size(), 5);
        EXPECT_EQ(list[0].metaType().id(), QMetaType::LongLong);
        EXPECT_EQ(list[1].toDouble(), 2.5);
        EXPECT_EQ(list[2].toString(), QStringLiteral("x"));
        EXPECT_TRUE(list[3].toBool());
        // A null inside a list keeps its place, which is why the size above is still 5.
        EXPECT_FALSE(list[4].isValid());
    }
    EXPECT_EQ(calls, 1);
    // A date is not one of the codec's kinds. It is refused on its own and also as a value inside
    // a map, so the check goes through the contents too.
    EXPECT_THROW(awaitFuture(channel.invokeMethod(QStringLiteral("echo"), QDateTime::currentDateTime()), 5000), ArgumentError);
    EXPECT_THROW(awaitFuture(channel.invokeMethod(QStringLiteral("echo"), QVariantMap{{QStringLiteral("at"), QDateTime::currentDateTime()}}), 5000),
                 ArgumentError);
    EXPECT_EQ(calls, 1);  // refused before delivery
}

TEST_F(MethodChannelTest, PlatformCallsReachAppsHandler) {
    QStringList got;
    // The channel object is a temporary. The handler stays registered under the name after the
    // object is gone.
    MethodChannel(kName).setMethodCallHandler([&](const QString& method, const QVariant&) -> QFuture<QVariant> {
        got << method;
        return readyFuture(QVariant());
    });
    auto first = MethodChannel::invokeFromPlatform(kName, QStringLiteral("onOverlayStop"));
    auto second = MethodChannel::invokeFromPlatform(kName, QStringLiteral("requestGracefulQuit"));
    EXPECT_TRUE(got.isEmpty());
    // The later call is awaited first on purpose: the order in got must follow the calls, not the
    // waiting.
    awaitFuture(second, 5000);
    awaitFuture(first, 5000);
    EXPECT_EQ(got, (QStringList{QStringLiteral("onOverlayStop"), QStringLiteral("requestGracefulQuit")}));
}

}  // namespace
