// The pill on a screen only 120 high: a grown pill keeps its bottom edge 20
// above the screen's bottom and gives up the top rule.
#include "OverlayTestSupport.h"
#include "RecordingOverlayPanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(OverlayShortScreenTest, AGrownPillStays20AboveTheBottom) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1440, 120));
    TestAnimationDriver clock;
    RecordingOverlayPanel panel;
    panel.showOverlay(QString(), std::nullopt);
    ASSERT_EQ(panel.geometry(), QRect(590, 120 - 42 - 42, 260, 42));
    const struct {
        qint64 bucket;
        QRect grown;
    } cases[] = {{1, {590, 100 - 86, 260, 86}}, {4, {590, 100 - 134, 260, 134}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bucket);
        panel.updateTranscript(QStringLiteral("Короткий экран"), QString(), true, c.bucket, true, c.bucket);
        clock.advanceBy(RecordingOverlayPanel::kResizeMs + 20);
        EXPECT_EQ(panel.geometry(), c.grown);
    }
}

}  // namespace
