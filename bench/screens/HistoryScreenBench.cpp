// The history list's figures: a frame of scrolling (scroll by 120 px, then
// paint the window in software as the raster backing store does) over
// 10,000 loaded records, and groupRecordsByDay over 600 records spread over
// 40 days; median and p95 of each.
//   history_screen_bench [frames]     (under Xvfb or QT_QPA_PLATFORM=offscreen)
#include "BenchStats.h"
#include "screens/UiClock.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/HistoryListRow.h"
#include "screens/history/HistoryRecordList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>

using namespace varnel;

namespace {

// Builds records newest first, perDay to a day counting back from today. 600 records at 15 a day
// cover 40 days: index 599 falls 39 days ago. perDay must be above zero, and up to 1380 keeps the
// times within their day.
QList<TranscriptionRecord> historyBenchRecords(int count, int perDay) {
    QList<TranscriptionRecord> out;
    out.reserve(count);
    const QDate today = QDate::currentDate();
    for (int i = 0; i < count; ++i) {
        TranscriptionRecord r;
        // Ids count down from count to 1, so they are unique within one call but repeat between
        // calls.
        r.id = count - i;
        r.text = QStringLiteral("Dictated note number %1 about the quarterly plan, the budget and who takes which task next week").arg(i);
        // Every third text is cut to 40 characters, so the list has to cope with both short and
        // long entries.
        if (i % 3 == 0) r.text.truncate(40);
        r.mode = i % 4 == 0 ? QStringLiteral("note") : QStringLiteral("dictation");
        // The time of day is in microseconds: 23:00 less one minute per earlier record of that
        // day, so the fifteenth is at 22:46. The cast comes before the multiplication because
        // 81,960 s in microseconds does not fit 32 bits.
        r.createdAt = LocalDateTime(today.addDays(-(i / perDay)), qint64(23 * 3600 - (i % perDay) * 60) * 1000000LL);
        r.durationSeconds = 5 + i % 90;
        out << r;
    }
    return out;
}

void historyBenchReport(const char* name, const std::vector<double>& ms) {
    std::printf("%-48s median %8.3f ms   p95 %8.3f ms   (%zu runs)\n", name, bench::median(ms), bench::percentile(ms, 0.95), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;

    // Grouping 600 records.
    {
        const QList<TranscriptionRecord> records = historyBenchRecords(600, 15);
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer t;
            t.start();
            // The last flag alternates, so the figure mixes both ways of grouping in equal parts.
            const QList<HistoryListRow> rows = groupRecordsByDay(records, QDate::currentDate(), i % 2 == 1);
            ms.push_back(t.nsecsElapsed() / 1e6);
            // 600 records plus one heading for each of the 40 days make 640 rows, with either
            // value of the flag. The check runs after the time has been stored.
            if (rows.size() != 640) std::fprintf(stderr, "unexpected row count %lld\n", static_cast<long long>(rows.size()));
        }
        historyBenchReport("groupRecordsByDay, 600 records over 40 days", ms);
    }

    // Scrolling over 10,000 records.
    const QList<TranscriptionRecord> records = historyBenchRecords(10000, 25);
    // The card builder holds records by reference, and the list is also given its address. records
    // is declared first and so outlives the list.
    HistoryRecordList list(
        [&records](int index, int entrance, QWidget* parent) {
            return new HistoryEntryCard(records[index], entrance, {}, UiClock::system(), nullptr, parent);
        },
        UiClock::system());
    list.resize(680, 720);
    list.show();
    // Started after show(), so creating the window is not part of the layout figure.
    QElapsedTimer setup;
    setup.start();
    list.setEntranceEnabled(false);
    list.setRows(groupRecordsByDay(records, QDate::currentDate(), false), &records, false, true);
    app.processEvents();
    std::printf("%-48s %8.3f ms   (content %d px)\n", "laying out 10,000 records", setup.nsecsElapsed() / 1e6, list.contentHeight());
    std::vector<double> ms;
    QScrollBar* bar = list.verticalScrollBar();
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        // A jump of 840 px exceeds the 720 px height of the list, so no frame can reuse what the
        // last one showed. The remainder wraps to the top: with a maximum of 100,000, position
        // 99,500 goes to 340. max(1, ...) avoids a division by zero when there is nothing to
        // scroll.
        bar->setValue((bar->value() + 120 * 7) % std::max(1, bar->maximum()));
        app.processEvents();
        (void)list.grab();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    historyBenchReport("scroll frame over 10,000 records (jump 840 px)", ms);
    ms.clear();
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        // Carries on from where the jumps stopped. Most of the view stays from frame to frame,
        // unlike above, and the position stops at the end instead of wrapping.
        bar->setValue(std::min(bar->maximum(), bar->value() + 40));
        app.processEvents();
        (void)list.grab();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    historyBenchReport("scroll frame over 10,000 records (step 40 px)", ms);
    // A page of 30 more over what is loaded (the heights of the others are kept).
    QList<TranscriptionRecord> grown = records;
    ms.clear();
    for (int i = 0; i < 20; ++i) {
        grown.append(historyBenchRecords(30, 25));
        // The new records come with ids 30 to 1, which the loaded ones already use, so they are
        // renumbered. The first page gets 110000 to 110029 and the second 110060 to 110089, clear
        // of each other and of the loaded ids.
        for (int k = static_cast<int>(grown.size()) - 30; k < grown.size(); ++k) grown[k].id = 100000 + i * 30 + k;
        QElapsedTimer t;
        t.start();
        // The timing covers regrouping the whole list as well as handing it over, but not the
        // building of the 30 records.
        list.setRows(groupRecordsByDay(grown, QDate::currentDate(), false), &grown, true, false);
        app.processEvents();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    historyBenchReport("a page of 30 appended to 10,000 loaded", ms);
    // To be read against the 10,600 records set by now: it tells how many cards the list holds as
    // widgets.
    std::printf("cards alive after scrolling: %lld\n", static_cast<long long>(list.builtCards().size()));
    return 0;
}
