/*
 * Drives the preview controller against a sink that records what reaches it, a log file in a
 * sandbox and a millisecond clock set by hand. Text updates go in through the controller; the
 * tests then look at the previews delivered, their revision numbers and the log lines telling why
 * an update was sent, held or ignored. The hand-set clock decides whether an update goes out at
 * once, while a held one is released by the running event loop, so a test expecting it has to wait
 * in real time.
 */
#include "dictation/OverlayTranscriptPreviewController.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "dictation/TranscriptPreviewSink.h"
#include "support/TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Keeps every preview it is given; fails while told to.
class RecordingSink : public TranscriptPreviewSink {
public:
    QFuture<void> updateTranscriptPreview(const OverlayTranscriptPreview& preview) override {
        // The failure travels in the returned future and nothing is recorded, so the size of
        // previews counts successful deliveries only.
        if (failing) return failedFuture<void>(std::make_exception_ptr(StateError("window gone")));
        previews << preview;
        return readyFuture();
    }
    QList<OverlayTranscriptPreview> previews;
    bool failing = false;
};

// "0123456789…" repeated to n characters, so a cut shows where it was made.
QString digits(int n, int offset = 0) {
    QString s;
    // The offset shifts the first digit, so digits(160, 3) starts with 3456 and text taken from
    // the wrong input would not match.
    for (int i = 0; i < n; ++i) s += QChar(u'0' + (i + offset) % 10);
    return s;
}

class PreviewControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<OverlayTranscriptPreviewController> make(bool enabled = true, int lines = 3) {
        // The lambda reads the fixture's now at each call, so a test moves time for an existing
        // controller by changing that field.
        return std::make_unique<OverlayTranscriptPreviewController>(sink, log, enabled, lines, [this] { return now; });
    }
    QStringList logged() const {
        log->flush();
        QStringList out;
        const QString field = QStringLiteral("[overlay-preview] ");
        for (const QString& line : readTextFile(log->path()).split(u'\n')) {
            // Only lines with the tag at column 15 count. The 15 characters before it and the tag
            // itself are cut off, leaving the level and the message to compare.
            if (line.mid(15, field.size()) == field) out << line.mid(15 + field.size());
        }
        return out;
    }

    // Must stay above log, whose initialiser asks it for a path; members are initialised in the
    // order they are declared.
    UserDirsSandbox sandbox;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<FileLogger> log = FileLogger::openPath(sandbox.path("debug.log"));
    qint64 now = 1000;
};

TEST_F(PreviewControllerTest, TheLineKeepsTheNewestWordsWithin150Units) {
    auto c = make();
    struct Row {
        const char* name;
        QString committed;
        QString tail;
        QString committedText;
        QString hypothesisText;
    };
    const QString long200 = digits(200);
    const QString tail160 = digits(160, 3);
    const QString c100 = digits(100, 5);
    const QString t60 = digits(60, 7);
    // A cut costs three units for the dots, hence 147 of 150 for a single text. With a tail of 60,
    // the committed part gets 150 - 60 - 1 blank = 89, so 86 digits after the dots. The last row
    // is 74 + 1 + 75 = 150 and stays whole.
    const Row rows[] = {
        {"200 committed, no tail", long200, "", "..." + long200.right(147), ""},
        {"a 160 tail pushes the committed part out", "hello", tail160, "", "..." + tail160.right(147)},
        {"100 + 60: the committed part gives way", c100, t60, "..." + c100.right(86), t60},
        {"white space runs become one blank", "  one \n two  ", "three\t\t four ", "one two", "three four"},
        {"exactly 150 with the blank", digits(74), digits(75), digits(74), digits(75)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const OverlayTranscriptPreview p = c->build(r.committed, r.tail);
        EXPECT_EQ(p.committedText, r.committedText);
        EXPECT_EQ(p.hypothesisText, r.hypothesisText);
        const QString joined = r.committedText.isEmpty()    ? r.hypothesisText
                               : r.hypothesisText.isEmpty() ? r.committedText
                                                            : r.committedText + ' ' + r.hypothesisText;
        EXPECT_EQ(p.text, joined);
        EXPECT_LE(p.text.size(), 150);
        EXPECT_EQ(p.isStable, r.hypothesisText.isEmpty());
        EXPECT_EQ(p.lineBucket, 3);
        EXPECT_TRUE(p.visible);
    }
    EXPECT_EQ(c->build(c100, t60).text.size(), 150);
    struct Cut {
        int n;
        QString expected;
    };
    // Up to three units leave no room for dots plus text, so the bare end is returned; at four,
    // the dots take three and one letter remains. From six on the whole string fits.
    for (const Cut& cut : {Cut{0, ""}, Cut{2, "ef"}, Cut{3, "def"}, Cut{4, "...f"}, Cut{6, "abcdef"}, Cut{9, "abcdef"}}) {
        EXPECT_EQ(OverlayTranscriptPreviewController::keepTail("abcdef", cut.n), cut.expected) << cut.n;
    }
}

TEST_F(PreviewControllerTest, WhichTextsMakeThePreview) {
    auto c = make(true, 2);
    // A blank confirmed text gives way to the final one, and a blank hypothesis to the current
    // one. The length logged below is 11 + 1 + 13 = 25.
    awaitFuture(c->updateTexts(" ", "current words", "final words", "\t"));  // confirmed and hypothesis blank
    awaitFuture(c->updateTexts("confirmed", "current", "final", "tail"));
    ASSERT_EQ(sink->previews.size(), 1) << "the second update within 25 ms waits";
    EXPECT_EQ(sink->previews[0].text, "final words current words");
    EXPECT_EQ(sink->previews[0].lineBucket, 2);
    EXPECT_EQ(sink->previews[0].revision, 1);
    EXPECT_TRUE(logged().contains("DEBUG first preview shown revision=1 length=25 lineBucket=2 reason=text_changed_immediate"));
    EXPECT_TRUE(logged().contains("DEBUG line bucket changed from=0 to=2 revision=1 length=25 reason=text_changed_immediate"));
}

TEST_F(PreviewControllerTest, WhiteSpaceOnlyEmitsNothingAndUsesNoRevision) {
    auto c = make();
    awaitFuture(c->updateTexts(" ", "\n", "\t ", "  "));
    EXPECT_TRUE(sink->previews.isEmpty());
    // The counter stays at 0, so the first text with words in it would still get revision 1.
    EXPECT_EQ(c->revisionCounter(), 0);
    EXPECT_TRUE(logged().contains("DEBUG text update ignored: empty preview revision=0"));
}

TEST_F(PreviewControllerTest, UpdatesWithin25MsCollapseIntoTheLastOne) {
    auto c = make();
    awaitFuture(c->updateTexts("", "one", "", ""));
    now += 5;
    awaitFuture(c->updateTexts("", "one two", "", ""));
    now += 5;
    awaitFuture(c->updateTexts("", "one two three", "", ""));
    ASSERT_EQ(sink->previews.size(), 1);
    const QStringList lines = logged();
    // The delay runs from the last preview sent, not from the last update: 25 - 5 = 20, then 25 -
    // 10 = 15. Steady typing therefore cannot push the held preview back. Revision 2 is used up
    // here although the sink never sees it, so receivers must accept gaps.
    EXPECT_TRUE(lines.contains("DEBUG update dropped by debounce revision=2 visible=true length=7 lineBucket=3 delayMs=20"));
    EXPECT_TRUE(lines.contains("DEBUG update dropped by debounce revision=3 visible=true length=13 lineBucket=3 delayMs=15"));
    // The hand-set clock stands still at 1010 here; the held preview is released by a timer on the
    // event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink->previews.size() == 2; }, 5000));
    EXPECT_EQ(sink->previews[1].text, "one two three");
    EXPECT_EQ(sink->previews[1].revision, 3) << "the held preview keeps its own revision";
    // Longer than the whole 25 ms window, so a timer left over from the replaced update would have
    // fired by now.
    QTest::qWait(60);
    EXPECT_EQ(sink->previews.size(), 2) << "the replaced one never goes out";

    now += 25;  // 25 ms after the flush: at once
    awaitFuture(c->updateTexts("", "one two three four", "", ""));
    EXPECT_EQ(sink->previews.size(), 3);
}

TEST_F(PreviewControllerTest, ResetsAndDisablingSendTheEmptyPreview) {
    auto c = make();
    awaitFuture(c->reset("recording_started"));
    ASSERT_EQ(sink->previews.size(), 1);
    EXPECT_EQ(sink->previews[0], OverlayTranscriptPreview::empty()) << "revision 0 before anything was emitted";
    EXPECT_TRUE(logged().contains("DEBUG reset reason=recording_started"));

    // Sent in the same millisecond as the reset and still not held: an empty preview opens no
    // debounce window.
    awaitFuture(c->updateTexts("", "hello", "", ""));
    EXPECT_EQ(sink->previews.last().revision, 1);
    // The empty preview skips the debounce, going out in the same millisecond as the text it
    // clears. It takes the next revision, 2, so it ranks as newer than that text.
    awaitFuture(c->updateSettings(false, 3));
    ASSERT_EQ(sink->previews.size(), 3);
    EXPECT_FALSE(sink->previews.last().visible);
    EXPECT_EQ(sink->previews.last().lineBucket, 0);
    EXPECT_EQ(sink->previews.last().revision, 2);
    EXPECT_TRUE(logged().contains("DEBUG settings updated enabled=false maxLines=3"));
    EXPECT_TRUE(logged().contains("DEBUG reset reason=settings_disabled"));

    awaitFuture(c->updateTexts("", "more", "", ""));
    EXPECT_EQ(sink->previews.size(), 3) << "disabled: nothing goes out";
    EXPECT_TRUE(logged().contains("DEBUG text update ignored: disabled revision=2"));

    // Nine lines are limited to four. Enabling again sends nothing by itself, as the unchanged
    // count at the end shows.
    awaitFuture(c->updateSettings(true, 9));
    EXPECT_EQ(c->maxLines(), 4);
    // After this neither an update nor a reset reaches the sink, even though the controller is
    // enabled again.
    c->dispose();
    awaitFuture(c->updateTexts("", "after", "", ""));
    awaitFuture(c->reset("recording_cancelled"));
    EXPECT_EQ(sink->previews.size(), 3);
}

TEST_F(PreviewControllerTest, AFailingSinkIsLoggedAndChangesNothing) {
    auto c = make();
    sink->failing = true;
    awaitFuture(c->updateTexts("", "hello", "", ""));
    EXPECT_FALSE(c->previewShown());
    EXPECT_TRUE(logged().contains("WARN port update failure reason=text_changed_immediate revision=1 visible=true "
                                  "length=5 lineBucket=3 error=window gone stack="));
    sink->failing = false;
    // One millisecond would fall inside the window had the first delivery worked. A failed one
    // opens no window, yet its revision stays spent, so this update carries 2.
    now += 1;
    awaitFuture(c->updateTexts("", "hello again", "", ""));
    ASSERT_EQ(sink->previews.size(), 1) << "not held back: nothing was shown";
    EXPECT_EQ(sink->previews[0].revision, 2);
}

}  // namespace
