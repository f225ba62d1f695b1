/*
 * Checks how a preview becomes the map sent over the window channel and the text form. The map's
 * visible entry holds the result of shouldShow(), which needs both the flag and text that is not
 * blank; the other entries carry the fields unchanged.
 */
#include "dictation/OverlayTranscriptPreview.h"

#include "platform/MethodChannel.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

TEST(OverlayTranscriptPreviewTest, TheWireMapCarriesWhetherToShowNotTheRawFlag) {
    struct Row {
        const char* name;
        bool visible;
        QString text;
        bool shown;
    };
    // The no-break space counts as white space too, so the second row stays hidden although its
    // flag is set.
    const Row rows[] = {
        {"visible with text", true, "hello world", true},
        {"visible, white space only", true, " \t\u00a0\n", false},
        {"hidden with text", false, "hello", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OverlayTranscriptPreview p;
        p.visible = r.visible;
        p.text = r.text;
        p.committedText = "hello";
        p.hypothesisText = "world";
        p.revision = 7;
        p.isStable = false;
        p.lineBucket = 2;
        EXPECT_EQ(p.shouldShow(), r.shown);
        const QVariantMap m = p.toMap();
        EXPECT_EQ(m.value("visible"), QVariant(r.shown));
        // The text is carried as it is even when the preview is not to be shown.
        EXPECT_EQ(m.value("text").toString(), r.text);
        EXPECT_EQ(m.value("committedText").toString(), "hello");
        EXPECT_EQ(m.value("hypothesisText").toString(), "world");
        EXPECT_EQ(m.value("revision").toInt(), 7);
        EXPECT_EQ(m.value("isStable").toBool(), false);
        EXPECT_EQ(m.value("lineBucket").toInt(), 2);
        EXPECT_TRUE(MethodChannel::isCodecValue(m)) << "the window channel can carry it";
    }
}

TEST(OverlayTranscriptPreviewTest, TheEmptyPreviewAndTheTextForm) {
    const OverlayTranscriptPreview e = OverlayTranscriptPreview::empty();
    const QVariantMap m = e.toMap();
    QStringList keys = OverlayTranscriptPreview::wireKeys();
    EXPECT_EQ(keys, (QStringList{"visible", "text", "committedText", "hypothesisText", "revision", "isStable", "lineBucket"}));
    // A QVariantMap lists its keys in ascending order, so the wire order, checked above, has to be
    // sorted first. Equality then rules out both missing and extra keys.
    keys.sort();
    EXPECT_EQ(m.keys(), keys);
    EXPECT_EQ(m.value("visible"), QVariant(false));
    // With no hypothesis text the empty preview counts as stable.
    EXPECT_EQ(m.value("isStable"), QVariant(true));
    EXPECT_EQ(m.value("lineBucket").toInt(), 0);
    EXPECT_EQ(m.value("revision").toInt(), 0);
    EXPECT_EQ(e.toString(), "OverlayTranscriptPreview(visible: false, text: , committedText: , hypothesisText: , "
                            "revision: 0, isStable: true, lineBucket: 0)");
}

}  // namespace
