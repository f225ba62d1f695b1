// The history page's plain parts: day groups, the card's texts and
// colours, the export name of a record and the glow background's geometry,
// clipping and breathing on a manual clock.
#include "ManualUiClock.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/HistoryListRow.h"
#include "screens/history/RecordDetailScreen.h"
#include "screens/kit/AmbientGlowBackground.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The time of day is in microseconds since midnight: hour 9 becomes 32,400,000,000. The mode keeps
// its default, which the export name test below relies on.
TranscriptionRecord historyPartsRecord(const QDate& day, int hour) {
    TranscriptionRecord r;
    r.text = QStringLiteral("x");
    r.createdAt = LocalDateTime(day, qint64(hour) * 3600 * 1000000LL);
    return r;
}

// The five records fall on three days, two of them holding a pair. Hours 23 and 0 of the same date
// have to share a header, which a grouping by elapsed time would get wrong.
TEST(HistoryDayGroups, HeadersRunNewestFirstAndEachDayOnce) {
    const QDate today(2026, 12, 18);
    const QList<TranscriptionRecord> records = {
        historyPartsRecord(today, 23), historyPartsRecord(today, 0), historyPartsRecord(today.addDays(-1), 12),
        historyPartsRecord(QDate(2025, 3, 14), 9), historyPartsRecord(QDate(2025, 3, 14), 8)};
    struct Case {
        bool russian;
        QStringList labels;
    };
    for (const Case& c : {Case{false, {"Today", "Yesterday", "14 March 2025"}}, Case{true, {"Сегодня", "Вчера", "14 марта 2025"}}}) {
        const QList<HistoryListRow> rows = groupRecordsByDay(records, today, c.russian);
        // Three headers and five records, laid out as H 0 1 H 2 H 3 4, which is why the second
        // header is at row 3.
        ASSERT_EQ(rows.size(), 8);
        QStringList labels;
        QList<int> indices;
        for (const HistoryListRow& row : rows) {
            if (row.kind == HistoryListRow::Kind::dayHeader) labels << row.label;
            else indices << row.recordIndex;
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(indices, (QList<int>{0, 1, 2, 3, 4})) << "records keep their order";
        EXPECT_EQ(rows[0].kind, HistoryListRow::Kind::dayHeader);
        EXPECT_EQ(rows[3].kind, HistoryListRow::Kind::dayHeader);
    }
    EXPECT_TRUE(groupRecordsByDay({}, today, false).isEmpty());
}

TEST(HistoryCardTexts, DurationsCategoriesAndWordCounts) {
    // Minutes never roll over into hours: 3725 s is 62 x 60 + 5 and reads 62:05.
    const std::pair<qint64, const char*> durations[] = {{0, "00:00"}, {65, "01:05"}, {3725, "62:05"}, {6000, "100:00"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(HistoryEntryCard::formatRecordDuration(seconds), QString::fromUtf8(text));
    struct Category {
        const char* mode;
        const char* english;
        const char* russian;
        QRgb color;
    };
    // The lookup is case-sensitive and knows just the listed modes. "Dictation" with a capital
    // falls through like "rescore": an empty label and the grey colour.
    const Category categories[] = {{"dictation", "Dictation", "Диктовка", 0x8AB4F8}, {"note", "Note", "Заметка", 0xD49EFF},
                                   {"message", "Message", "Сообщение", 0xFFB340}, {"planning", "Planning", "Планирование", 0x30D158},
                                   {"meeting", "Meeting", "Встреча", 0x5B8DEF}, {"Dictation", "", "", 0x9CA3AF},
                                   {"rescore", "", "", 0x9CA3AF}};
    for (const Category& c : categories) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(HistoryEntryCard::categoryLabel(QString::fromUtf8(c.mode), false), QString::fromUtf8(c.english));
        EXPECT_EQ(HistoryEntryCard::categoryLabel(QString::fromUtf8(c.mode), true), QString::fromUtf8(c.russian));
        // The mask drops the alpha byte, so the table can hold plain RRGGBB values.
        EXPECT_EQ(HistoryEntryCard::categoryColor(QString::fromUtf8(c.mode)).rgb() & 0xFFFFFF, c.color);
    }
    // Runs of blanks, tabs and line breaks count as one separator, and text made only of them has
    // no words.
    EXPECT_EQ(HistoryEntryCard::wordCount(QStringLiteral("  \n ")), 0);
    EXPECT_EQ(HistoryEntryCard::wordCount(QStringLiteral(" one\ttwo \n three ")), 3);
}

TEST(HistoryCardEntrance, StaggeredByIndexAndNoneForANegativeOne) {
    ManualUiClock clock;
    HistoryEntryCard still(historyPartsRecord(QDate(2025, 3, 14), 9), -1, {}, clock);
    EXPECT_DOUBLE_EQ(still.entranceProgress(), 1.0) << "shown at once";
    HistoryEntryCard third(historyPartsRecord(QDate(2025, 3, 14), 9), 2, {}, clock);
    third.resize(600, 160);
    third.show();
    // Index 2 waits 2 x 50 = 100 ms, so at 99 ms nothing has moved yet.
    clock.advanceBy(99);
    EXPECT_DOUBLE_EQ(third.entranceProgress(), 0.0) << "waits index x 50 ms";
    // One millisecond ends the wait and 300 more reach half of the 600 ms run. The progress is
    // already above 0.5 there, because the curve is faster at its start; the end comes at 100 +
    // 600 = 700 ms.
    clock.advanceBy(1 + 300);
    EXPECT_GT(third.entranceProgress(), 0.5);
    EXPECT_LT(third.entranceProgress(), 1.0);
    clock.advanceBy(300);
    EXPECT_DOUBLE_EQ(third.entranceProgress(), 1.0) << "600 ms after its start";
}

TEST(RecordExportName, DateTimeAndMode) {
    TranscriptionRecord r = historyPartsRecord(QDate(2025, 3, 5), 14);
    // The helper only sets whole hours, so the time is replaced to get minutes: 14:03 must come
    // out as 1403, with its zero and without a colon.
    r.createdAt = LocalDateTime(QDate(2025, 3, 5), (qint64(14) * 3600 + 3 * 60) * 1000000LL);
    EXPECT_EQ(RecordDetailScreen::exportFileName(r, QStringLiteral(".md")), QStringLiteral("2025-03-05_1403_dictation.md"));
    r.mode = QStringLiteral("note");
    EXPECT_EQ(RecordDetailScreen::exportFileName(r, QStringLiteral(".pdf")), QStringLiteral("2025-03-05_1403_note.pdf"));
}

TEST(AmbientGlow, SquaresSitAtTheirPositionsAndAreClipped) {
    // The side is 0.7 x 800 = 560. Positions run from -1 to 1 across the area, so -0.7 lies at (1
    // - 0.7) / 2 = 0.15 of it: 120 of 800 and 90 of 600.
    const QRectF square = AmbientGlowBackground::glowRect(AmbientGlow{QPointF(-0.7, -0.7), Qt::red, 0.7}, QSizeF(800, 600));
    EXPECT_DOUBLE_EQ(square.width(), 560);
    EXPECT_DOUBLE_EQ(square.height(), 560);
    EXPECT_DOUBLE_EQ(square.center().x(), 120);
    EXPECT_DOUBLE_EQ(square.center().y(), 90);

    // A glow on the bottom-right corner: its inner quarter is painted, the rest clipped away.
    AmbientGlowBackground glow({AmbientGlow{QPointF(1, 1), QColor(255, 0, 0), 0.5}}, false);
    glow.resize(800, 600);
    EXPECT_EQ(AmbientGlowBackground::glowRect(glow.glows().first(), QSizeF(800, 600)).center(), QPointF(800, 600));
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // These flags leave out the window background, so pixels no glow touches stay transparent and
    // the alpha checks mean something.
    glow.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_GT(qRed(image.pixel(799, 599)), 200) << "the centre colour at the corner";
    // The side is 0.5 x 800 = 400 and the radius 200. This pixel is about 72 from the corner and
    // inside the glow; (400, 300) is 500 away.
    EXPECT_GT(qAlpha(image.pixel(740, 560)), 0);
    EXPECT_EQ(qAlpha(image.pixel(400, 300)), 0) << "beyond 70 % of the radius";
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
}

TEST(AmbientGlow, StillGlowsRunNoTimerAndBreathingFollowsTheClock) {
    ManualUiClock clock;
    AmbientGlowBackground still({AmbientGlow{QPointF(0, 0), Qt::blue, 0.5}}, false);
    // The manual clock goes in before the widget is shown, so that no tick runs on real time.
    still.setClock(clock);
    still.resize(200, 100);
    still.show();
    EXPECT_FALSE(still.isTicking());
    clock.advanceBy(2000);
    EXPECT_DOUBLE_EQ(still.currentScale(), 1.0);
    EXPECT_DOUBLE_EQ(still.currentOpacity(), 1.0);

    AmbientGlowBackground breathing({AmbientGlow{QPointF(0, 0), Qt::blue, 0.5}}, true);
    breathing.setClock(clock);
    breathing.resize(200, 100);
    breathing.show();
    EXPECT_TRUE(breathing.isTicking());
    EXPECT_DOUBLE_EQ(breathing.currentScale(), 1.0);
    // The scale goes from 1.0 to 1.3 in 4 s and back in another 4 s, so 2 s in it stands at 1.15.
    clock.advanceBy(2000);
    EXPECT_NEAR(breathing.currentScale(), 1.15, 1e-6) << "half way on a symmetric curve";
    clock.advanceBy(2000);
    EXPECT_NEAR(breathing.currentScale(), 1.3, 1e-6);
    clock.advanceBy(4000);
    EXPECT_NEAR(breathing.currentScale(), 1.0, 1e-6) << "and back over 4 s";
    // Switching the animation off has to stop the timer and leave the scale at exactly 1, not
    // merely close to it.
    breathing.setAnimate(false);
    EXPECT_FALSE(breathing.isTicking());
    EXPECT_DOUBLE_EQ(breathing.currentScale(), 1.0);
    breathing.setAnimate(true);
    EXPECT_TRUE(breathing.isTicking());
}

}  // namespace
