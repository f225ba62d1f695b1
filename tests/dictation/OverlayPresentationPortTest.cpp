/*
 * Checks how the presentation port turns its calls into messages on the window channel. A platform
 * handler stands on the far side of the channel, records each method with its argument and answers
 * with nothing or with a chosen error. A table sends every kind of overlay message and compares
 * what arrived, and a second test follows a channel error back to the caller. The last one pins
 * the text form of the presentation state.
 */
#include "dictation/OverlayPresentationPort.h"

#include "core/Async.h"
#include "platform/PlatformException.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// The shell's side of the window channel: notes each call, answers null or
// the error it is told to.
class WindowChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        MethodChannel::setPlatformHandler(OverlayPresentationPort::kChannel, [this](const QString& method, const QVariant& args) -> QFuture<QVariant> {
            calls.append({method, args});
            return failWith.isEmpty() ? readyFuture(QVariant()) : MethodChannel::error(failWith, "no window");
        });
    }
    // The handler captures the fixture, so it has to be off the channel before the fixture is
    // destroyed.
    void TearDown() override { MethodChannel::setPlatformHandler(OverlayPresentationPort::kChannel, nullptr); }

    struct Call {
        QString method;
        QVariant args;
    };
    QList<Call> calls;
    QString failWith;
    OverlayPresentationPort port;
};

TEST_F(WindowChannelTest, EachCallSendsItsMethodAndArgument) {
    OverlayPresentationState state;
    state.modeLabel = "Dictate";
    // The hypothesis and the stable flag are left at their defaults, and the transcript row
    // expects them on the wire as "" and true.
    OverlayTranscriptPreview preview;
    preview.visible = true;
    preview.text = "hello";
    preview.committedText = "hello";
    preview.revision = 4;
    preview.lineBucket = 3;
    // Two by two pixels of four bytes each, 16 bytes in all.
    const QByteArray rgba(2 * 2 * 4, '\x7f');

    struct Row {
        const char* name;
        std::function<QFuture<void>()> send;
        QString method;
        QVariant args;
    };
    // The processing row passes a label yet expects an empty argument. An icon without an image,
    // or with a side of 0, still makes a call, with an empty argument in place of the map.
    const QList<Row> rows = {
        {"show", [&] { return port.show(state); }, "showRecordingOverlay", QString("Dictate")},
        {"hide", [&] { return port.hide(); }, "hideRecordingOverlay", QVariant()},
        {"processing", [&] { return port.showProcessing("Processing"); }, "showOverlayProcessing", QVariant()},
        {"waveform", [&] { return port.updateWaveform({0.25, 1.0}); }, "updateOverlayWaveform", QVariantList{0.25, 1.0}},
        {"icon", [&] { return port.setModeIcon(rgba, 2, 2); }, "setOverlayModeIcon",
         QVariantMap{{"rgba", rgba}, {"width", qint64(2)}, {"height", qint64(2)}}},
        {"icon without image", [&] { return port.setModeIcon(std::nullopt, 2, 2); }, "setOverlayModeIcon", QVariant()},
        {"icon with a zero side", [&] { return port.setModeIcon(rgba, 0, 2); }, "setOverlayModeIcon", QVariant()},
        {"transcript", [&] { return port.updateTranscript(preview); }, "updateOverlayTranscript",
         QVariantMap{{"visible", true}, {"text", "hello"}, {"committedText", "hello"}, {"hypothesisText", ""},
                     {"revision", qint64(4)}, {"isStable", true}, {"lineBucket", qint64(3)}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row then has to make exactly one call of its own.
        calls.clear();
        awaitFuture(r.send(), 5000);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].method, r.method);
        EXPECT_EQ(calls[0].args, r.args);
    }
    calls.clear();
    // Callbacks and the target window are taken without a message to the shell.
    port.setCallbacks([] {}, [] {});
    port.setTargetWindow("0x1a00003");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(port.supportsTranscriptPreview() && port.supportsNativePaste() && port.ownsOverlayLifecycle());
}

TEST_F(WindowChannelTest, AChannelFailureReachesTheCaller) {
    failWith = "NO_WINDOW";
    try {
        // The error sits in the returned future and is thrown again when that is awaited, which is
        // why the wait is inside the try.
        awaitFuture(port.hide(), 5000);
        FAIL() << "the failure was swallowed";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "NO_WINDOW");
    }
}

TEST(OverlayPresentationStateTest, TextForm) {
    OverlayPresentationState s;
    s.modeLabel = "Dictate";
    // A target application that was not set is printed as null.
    EXPECT_EQ(s.toString(), "OverlayPresentationState(mode: OverlayDisplayMode.recording, modeLabel: Dictate, "
                            "transcriptPreview: " + OverlayTranscriptPreview::empty().toString() +
                            ", targetApplication: null)");
}

}  // namespace
