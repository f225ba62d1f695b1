// The history page in a real window over a real keyed database: paging,
// search and its debounce, day headers, pinning, copying, deletion with undo
// and swipe, closing with pending deletions, clearing, export of all and
// the recordings folder; pictures in English and Russian.
#include "HistoryScreenFixture.h"

#include "screens/history/ConfirmDialog.h"
#include "screens/history/ExportFormatOption.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/HistoryRecordList.h"
#include "screens/history/HistorySearchBox.h"
#include "screens/history/RecordDetailScreen.h"
#include "screens/history/UndoDeleteBar.h"
#include "screens/kit/AmbientGlowBackground.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/DsSearchField.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QPromise>

using namespace varnel;
using namespace varnel::test;

namespace {

// The helpers read the page at two levels, the list's model and the widgets on screen, and drive
// it with real key and pointer events. The window therefore needs the focus, and most effects have
// to be waited for.
class HistoryScreenDesktopTest : public HistoryScreenFixture {
protected:
    // Labels as the grouping made them, for days that have no widget too. Compare with the next
    // helper, which reads what the user sees.
    static QStringList headers(HistoryScreen* page) {
        QStringList out;
        for (const HistoryListRow& row : page->list()->rows()) {
            if (row.kind == HistoryListRow::Kind::dayHeader) out << row.label;
        }
        return out;
    }
    static QStringList shownHeaders(HistoryScreen* page) {
        QStringList out;
        for (QLabel* label : page->list()->widget()->findChildren<QLabel*>(QStringLiteral("history-day-header"))) {
            // Hidden labels are skipped, since a header widget can exist without being on screen.
            if (label->isVisible()) out << label->text();
        }
        return out;
    }
    static QStringList texts(HistoryScreen* page) {
        QStringList out;
        for (const TranscriptionRecord& r : page->records()) out << r.text;
        return out;
    }
    // Keys go to whatever has the focus, so the field must have it first. The 40 ms between keys
    // is short enough for a word to count as one burst for the search delay. A failed ASSERT here
    // only leaves the helper, and the caller carries on.
    void typeInSearch(HistoryScreen* page, const char* text) {
        page->searchField()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(pumpUntil([&] { return page->searchField()->hasFocus(); }));
        ASSERT_EQ(xdotool({"type", "--delay", "40", text}), 0);
    }
    void waitSnack(const QString& text) {
        EXPECT_TRUE(pumpUntil([&] { return snack() == text; }, 8000)) << "shown: " << snack().toStdString();
    }
    // Clicks the button and waits for the owner's menu of that name to show.
    QMenu* openMenu(QWidget* button, QWidget* owner, const QString& name) {
        EXPECT_EQ(click(button), 0);
        QMenu* menu = nullptr;
        // The menu is looked up anew on each poll because it may not exist until the click has
        // been handled.
        EXPECT_TRUE(pumpUntil([&] {
            menu = owner->findChild<QMenu*>(name);
            return menu && menu->isVisible();
        }));
        settleFor(200);
        // Checked again after the pause, because a menu can close while the window settles.
        // Callers have to test for null.
        return menu && menu->isVisible() ? menu : nullptr;
    }
};

TEST_F(HistoryScreenDesktopTest, ThirtyOneRecordsPageAtTheEndOfTheList) {
    // One more than the page size of 30, so the second page holds a single record and is also the
    // last.
    insertMany(31);
    HistoryScreen* page = openHistory();
    EXPECT_EQ(page->records().size(), 30);
    EXPECT_TRUE(page->hasMore());
    EXPECT_TRUE(page->list()->footerShowsSpinner());
    EXPECT_TRUE(page->list()->footer()->isVisible());
    EXPECT_EQ(page->records().first().text, QStringLiteral("Record 31")) << "newest first";
    picture(QStringLiteral("history-list-en.png"));
    QScrollBar* bar = page->list()->verticalScrollBar();
    // Scrolled to within 200 px of the end, the 31st arrives and the footer is 40 px of space.
    int fetches = 0;
    // Connected before the scroll so that no fetch is missed. The offset is the number of records
    // already loaded.
    QObject::connect(page, &HistoryScreen::loadMoreStarted, page, [&](int offset) {
        EXPECT_EQ(offset, 30);
        ++fetches;
    });
    // 150 px from the end is inside the 200 px zone, so the fetch starts without reaching the
    // bottom.
    bar->setValue(bar->maximum() - 150);
    ASSERT_TRUE(pumpUntil([&] { return page->records().size() == 31 && !page->isLoadingMore(); }));
    EXPECT_EQ(page->records().last().text, QStringLiteral("Record 1"));
    EXPECT_FALSE(page->hasMore());
    EXPECT_FALSE(page->list()->footerShowsSpinner());
    EXPECT_FALSE(page->list()->footer()->isVisible());
    EXPECT_EQ(page->pagesAppended(), 1);
    bar->setValue(bar->maximum());
    // The list now stands at its very end, where another fetch would start if the short page had
    // not ended the paging. The pause gives it time to show up.
    settleFor(200);
    EXPECT_EQ(fetches, 1) << "a short page ends the paging";
    // Only the cards built after the reload animate, and none of a later page.
    for (HistoryEntryCard* card : page->list()->builtCards()) EXPECT_LE(card->entranceIndex(), 14);
}

TEST_F(HistoryScreenDesktopTest, EmptyHistoryAndASearchWithoutMatches) {
    HistoryScreen* empty = openHistory();
    EXPECT_TRUE(empty->emptyLabel()->isVisible());
    EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("No records"));
    setRussian(true);
    EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("Нет записей"));
    setRussian(false);
    // The empty page is closed before the row goes in, so the next one loads the record from its
    // start.
    empty->closeWith();
    settleFor(100);

    insert(record(QStringLiteral("The quarterly plan")));
    HistoryScreen* page = openHistory();
    typeInSearch(page, "zebra");
    // Both conditions are needed: the query can change before its answer arrives, and it is the
    // answer that empties the list.
    ASSERT_TRUE(pumpUntil([&] { return page->query() == QStringLiteral("zebra") && page->records().isEmpty(); }));
    EXPECT_EQ(page->emptyLabel()->text(), QStringLiteral("Nothing found"));
    EXPECT_EQ(page->searchField()->placeholderText(), QStringLiteral("Search notes..."));
    // The switch has to reach a page that is already open and change both its empty text and its
    // placeholder.
    setRussian(true);
    EXPECT_EQ(page->emptyLabel()->text(), QStringLiteral("Ничего не найдено"));
    EXPECT_EQ(page->searchField()->placeholderText(), QStringLiteral("Поиск по заметкам..."));
    picture(QStringLiteral("history-nothing-found-ru.png"));
}

TEST_F(HistoryScreenDesktopTest, RecordsUnderTodayYesterdayAndTheirDate) {
    const LocalDateTime now = LocalDateTime::now();
    // Rows go in oldest first, the reverse of the order in which the page has to show them.
    insert(record(QStringLiteral("From March"), LocalDateTime(QDate(2025, 3, 14), qint64(10) * 3600 * 1000000LL)));
    insert(record(QStringLiteral("From yesterday"), LocalDateTime(now.date().addDays(-1), qint64(23) * 3600 * 1000000LL)));
    // One minute past midnight, the near edge of today: it must not slip under yesterday, whose
    // record is from 23:00.
    insert(record(QStringLiteral("Just after midnight"), LocalDateTime(now.date(), 60 * 1000000LL)));
    HistoryScreen* page = openHistory();
    EXPECT_EQ(headers(page), (QStringList{QStringLiteral("Today"), QStringLiteral("Yesterday"), QStringLiteral("14 March 2025")}));
    // The rows keep normal case and the widgets show capitals, so the two helpers differ by
    // design.
    EXPECT_EQ(shownHeaders(page), (QStringList{QStringLiteral("TODAY"), QStringLiteral("YESTERDAY"), QStringLiteral("14 MARCH 2025")}));
    picture(QStringLiteral("history-days-en.png"));
    setRussian(true);
    EXPECT_EQ(shownHeaders(page), (QStringList{QStringLiteral("СЕГОДНЯ"), QStringLiteral("ВЧЕРА"), QStringLiteral("14 МАРТА 2025")}));
    picture(QStringLiteral("history-list-ru.png"));
}

// Kept audio that could not be recognised has no text: its card says so
// (looked at in both languages), next to a dictation the guard refused.
TEST_F(HistoryScreenDesktopTest, AnUnrecognisedRecordingSaysSoOnItsCard) {
    // The text is empty, and the source name carries the marker that tells the card why. The
    // refused dictation below uses the same field with a different marker, but it does have text.
    TranscriptionRecord unrecognised = record(QString());
    unrecognised.sourceFileName = TranscriptionRecord::unrecognisedSource(QStringLiteral("dictation-1.spill"));
    insert(unrecognised);
    TranscriptionRecord refused = record(QString::fromUtf8("Корректор А. Егорова."));
    refused.sourceFileName = TranscriptionRecord::guardRefusedSource(QStringLiteral("Whisper hallucination: подстрока"));
    insert(refused);
    HistoryScreen* page = openHistory();
    // Only the grouping is checked by code here; the wording on the cards is left to the pictures.
    EXPECT_EQ(headers(page), QStringList{QStringLiteral("Today")});
    picture(QStringLiteral("history-unrecognised-en.png"));
    setRussian(true);
    picture(QStringLiteral("history-unrecognised-ru.png"));
    setRussian(false);
}

TEST_F(HistoryScreenDesktopTest, TypingRunsOneSearchAndClearReloadsAtOnce) {
    insert(record(QStringLiteral("abc one")));
    insert(record(QStringLiteral("something else")));
    HistoryScreen* page = openHistory();
    QStringList reloads;
    // Connected after the page has opened, so the first load is not in the list and the counts
    // below start from the typing.
    QObject::connect(page, &HistoryScreen::reloadStarted, page, [&](const QString& query, int) { reloads << query; });
    typeInSearch(page, "abc");
    ASSERT_TRUE(pumpUntil([&] { return page->records().size() == 1; }));
    // Time for a surplus search for "a" or "ab" to turn up before the list is compared.
    settleFor(400);
    EXPECT_EQ(reloads, QStringList{QStringLiteral("abc")}) << "one search, for the final text";
    const QList<QAction*> clear = page->searchField()->findChildren<QAction*>(QStringLiteral("history-search-clear"));
    ASSERT_EQ(clear.size(), 1);
    EXPECT_TRUE(clear.first()->isVisible());
    clear.first()->trigger();
    // Read straight after the trigger with no events pumped, so this passes only if the clear
    // skips the typing delay.
    EXPECT_EQ(reloads.size(), 2) << "the clear reloads without waiting";
    EXPECT_EQ(reloads.last(), QString());
    ASSERT_TRUE(pumpUntil([&] { return page->records().size() == 2; }));
    EXPECT_FALSE(clear.first()->isVisible());
}

TEST_F(HistoryScreenDesktopTest, ALateOldSearchDoesNotReplaceANewerOne) {
    insert(record(QStringLiteral("old words")));
    insert(record(QStringLiteral("new words")));
    HistoryScreen::Services s = services();
    // The search for "old" answers 600 ms late.
    s.fetch = [h = history](const QString& query, int offset) {
        // The real search runs at once and only its answer is held back, so the late result is a
        // true one that would visibly replace the newer list.
        QFuture<QList<TranscriptionRecord>> answer = query.isEmpty() ? h->page(offset) : h->search(query, offset);
        if (query != QStringLiteral("old")) return answer;
        auto promise = std::make_shared<QPromise<QList<TranscriptionRecord>>>();
        promise->start();
        // The application object as context brings the continuation to the main thread, where the
        // timer can run. The shared promise is held by both lambdas, because this function has
        // returned long before the answer is given.
        answer.then(qApp, [promise](QList<TranscriptionRecord> records) {
            QTimer::singleShot(600, qApp, [promise, records] {
                promise->addResult(records);
                promise->finish();
            });
        });
        return promise->future();
    };
    HistoryScreen* page = openHistory(std::move(s));
    // Calls the handler directly instead of typing, which leaves the moment of each change to the
    // test.
    page->onSearchChanged(QStringLiteral("old"));
    bool oldStarted = false;
    QObject::connect(page, &HistoryScreen::reloadStarted, page, [&](const QString& q, int) { oldStarted = oldStarted || q == "old"; });
    // The search for "old" must have started before the text changes. Otherwise the delay would
    // merge both changes into a single search for "new" and no late answer would exist.
    ASSERT_TRUE(pumpUntil([&] { return oldStarted; }));
    page->onSearchChanged(QStringLiteral("new"));
    ASSERT_TRUE(pumpUntil([&] { return texts(page) == QStringList{QStringLiteral("new words")}; }));
    // Longer than the 600 ms the old answer is held, so it has arrived by the time the list is
    // checked again.
    settleFor(900);
    EXPECT_EQ(texts(page), QStringList{QStringLiteral("new words")}) << "the older answer came later and was dropped";
}

TEST_F(HistoryScreenDesktopTest, PinChangesTheIconNotThePlaceAndCopyTakesTheProcessedText) {
    // Inserted in reverse: the newest is shown first, so "first" goes in last and the processed
    // record ends up in the middle, where a move up or down would be noticed.
    insert(record(QStringLiteral("third")));
    TranscriptionRecord processed = record(QStringLiteral("raw second"));
    processed.processedText = QStringLiteral("Processed second.");
    const qint64 middle = insert(processed);
    insert(record(QStringLiteral("first")));
    HistoryScreen* page = openHistory();
    const QStringList before = texts(page);
    HistoryEntryCard* card = page->list()->cardOf(middle);
    ASSERT_NE(card, nullptr);
    settleFor(900);  // the entrance is over
    EXPECT_FALSE(card->record().pinned);
    ASSERT_EQ(click(card->pinButton()), 0);
    // The card is looked up again on each poll, since a change of the record may replace its
    // widget. The old pointer is not used after the click.
    ASSERT_TRUE(pumpUntil([&] { return page->list()->cardOf(middle) && page->list()->cardOf(middle)->record().pinned; }));
    EXPECT_EQ(texts(page), before) << "pinning never moves a record";
    // Asks the database itself, so a pin that only changed the screen would fail.
    EXPECT_EQ(sql(QStringLiteral("SELECT pinned FROM transcriptions WHERE id = %1;").arg(middle)), QStringLiteral("1"));
    picture(QStringLiteral("history-pinned-en.png"));

    ASSERT_EQ(click(page->list()->cardOf(middle)->copyButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::clipboard()->text() == QStringLiteral("Processed second."); }));
    waitSnack(QStringLiteral("Copied"));
    // A record without processed text, copied through the page's method, covers the fallback to
    // the plain text.
    page->copyRecord(page->records().first());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first")) << "no processed text: the text";
}

TEST_F(HistoryScreenDesktopTest, ThreeDeletionsUndoTheMiddleOneWhileTheOthersExpire) {
    insertMany(5);
    HistoryScreen* page = openHistory();
    // A copy of the starting order. The page's own list shrinks with each deletion, so later steps
    // find their records through this one.
    const QList<TranscriptionRecord> start = page->records();  // Record 5 .. Record 1
    settleFor(900);
    // The first through its menu, the second with the Delete key, the third swiped.
    page->list()->cardOf(*start[0].id)->runMenuEntry(QStringLiteral("delete"));
    // The pause sets the deletions apart in time, so that their countdown rings can be told from
    // one another below.
    settleFor(400);
    HistoryEntryCard* second = page->list()->cardOf(*start[1].id);
    page->list()->focusCard(second);
    ASSERT_TRUE(pumpUntil([&] { return second->hasFocus(); }));
    ASSERT_EQ(key("Delete"), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().size() == 2; }));
    settleFor(400);
    // Goes through the page's method; the gesture has its own test. Records 5 and 4 have left the
    // list by now, so the first one is Record 3.
    page->deleteRecord(page->records().first());  // Record 3
    ASSERT_EQ(page->pending().size(), 3);
    ASSERT_TRUE(pumpUntil([&] { return page->undoBar()->isVisible(); }));
    EXPECT_EQ(page->undoBar()->rowCount(), 3);
    // The rings show the time left, so the latest deletion has the highest value and the rows
    // stand in the order of deletion.
    EXPECT_GT(page->undoBar()->ringValue(2), page->undoBar()->ringValue(1));
    EXPECT_GT(page->undoBar()->ringValue(1), page->undoBar()->ringValue(0));
    EXPECT_EQ(texts(page), (QStringList{QStringLiteral("Record 2"), QStringLiteral("Record 1")}));
    picture(QStringLiteral("history-undo-en.png"));
    setRussian(true);
    picture(QStringLiteral("history-undo-ru.png"));
    setRussian(false);

    // Undo the middle one (Record 4): back at its index, the others count on.
    ASSERT_EQ(click(page->undoBar(), page->undoBar()->undoRect(1).center()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().size() == 2; }));
    // Record 4 returns above Record 2 and not at the end, although its neighbours from before, 5
    // and 3, are still gone.
    EXPECT_EQ(texts(page), (QStringList{QStringLiteral("Record 4"), QStringLiteral("Record 2"), QStringLiteral("Record 1")}));
    EXPECT_FALSE(history->isPending(*start[1].id));
    // The wait of 8 s has to exceed the 5 s undo time. An undo must neither stop nor restart the
    // countdowns of the other two.
    ASSERT_TRUE(pumpUntil([&] { return page->pending().isEmpty() && !page->undoBar()->isVisible(); }, 8000));
    // The rows leave the database in a step of their own, which can end after the page has dropped
    // its pending entries.
    ASSERT_TRUE(pumpUntil([&] { return rowCount() == 3; }, 4000));
    // Ids grow with insertion, so the order is Record 1, Record 2 and Record 4, the reverse of the
    // page.
    EXPECT_EQ(sql(QStringLiteral("SELECT id FROM transcriptions ORDER BY id;")),
              QStringLiteral("%1\n%2\n%3").arg(*start[4].id).arg(*start[3].id).arg(*start[1].id));
}

TEST_F(HistoryScreenDesktopTest, ASwipePastFortyPercentDeletes) {
    insertMany(2);
    HistoryScreen* page = openHistory();
    settleFor(900);
    // Taken before the swipe, since the first record of the page is a different one afterwards.
    const qint64 id = *page->records().first().id;
    HistoryEntryCard* card = page->list()->cardOf(id);
    const QPoint from = card->mapToGlobal(QPoint(card->width() - 40, 30));
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())}), 0);
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    // Twelve small moves add up to 55 % of the width, past the 40 % limit. On a card 600 px wide
    // the first move is 600 x 55 / 100 / 12 = 27 px and the last stands at 330 px. One big jump
    // would not look like a drag with a course and a speed.
    for (int step = 1; step <= 12; ++step) {
        const int x = from.x() - step * card->width() * 55 / 100 / 12;
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(from.y())}), 0);
        settleFor(40);
    }
    settleFor(200);  // no fling: the pointer rests before it lets go
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().size() == 1; }));
    EXPECT_EQ(page->pending().first().id, id);
    EXPECT_TRUE(history->isPending(id));

    // A short drag springs back.
    HistoryEntryCard* other = page->list()->cardOf(*page->records().first().id);
    const QPoint at = other->mapToGlobal(QPoint(other->width() - 40, 30));
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}), 0);
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    // A fifth of the width is 20 %, half of what a deletion needs.
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(at.x() - other->width() / 5), std::to_string(at.y())}), 0);
    settleFor(200);
    ASSERT_TRUE(releasePointer());
    // Time for the card to slide back; its offset has to be exactly 0, not just small.
    settleFor(300);
    EXPECT_EQ(page->pending().size(), 1);
    EXPECT_EQ(other->swipeOffset(), 0);
}

TEST_F(HistoryScreenDesktopTest, ClosingWithTwoPendingRowsDeletesThemAtOnce) {
    insertMany(3);
    HistoryScreen* page = openHistory();
    page->deleteRecord(page->records().at(0));
    // Index 0 again: the first deletion has moved the next record up, so these are two different
    // ones.
    page->deleteRecord(page->records().at(0));
    ASSERT_EQ(page->pending().size(), 2);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(click(page->findChild<QWidget*>(QStringLiteral("back"))), 0);
    // The page reports that it is closed first, and the rows are then gone within the time limit;
    // the check below compares with the 5 s undo time.
    ASSERT_TRUE(pumpUntil([&] { return result.isFinished(); }));
    ASSERT_TRUE(pumpUntil([&] { return rowCount() == 1; }, 3000));
    EXPECT_LT(clock.elapsed(), 3000) << "no 5 s wait";
    EXPECT_EQ(history->pendingCount(), 0);
}

TEST_F(HistoryScreenDesktopTest, ClearAllCancelledKeepsEverythingConfirmedDeletesAll) {
    insertMany(4);
    HistoryScreen* page = openHistory();
    // One deletion is left pending on purpose, to see what a cancelled and a confirmed clearing
    // each do to it.
    page->deleteRecord(page->records().first());
    page->clearAll();
    // The dialog is searched for on each poll because it appears some time after the call.
    ASSERT_TRUE(pumpUntil([&] { return shell->findChild<DsDialog*>() && shell->findChild<DsDialog*>()->isVisible(); }));
    EXPECT_EQ(shell->findChild<QLabel*>(QStringLiteral("confirm-dialog-title"))->text(), QStringLiteral("Clear all?"));
    picture(QStringLiteral("history-clear-all-en.png"));
    ASSERT_EQ(click(shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-cancel"))), 0);
    ASSERT_TRUE(pumpUntil([&] { return !shell->findChild<DsDialog*>() || !shell->findChild<DsDialog*>()->isVisible(); }));
    settleFor(200);
    // Still 4, not 3: a pending deletion hides the record from the page, while its row stays until
    // the undo time is over.
    EXPECT_EQ(rowCount(), 4);
    EXPECT_EQ(page->pending().size(), 1) << "cancelled: the undo window stays";

    page->clearAll();
    ASSERT_TRUE(pumpUntil([&] { return shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm")) &&
                                       shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))->isVisible(); }));
    settleFor(150);
    ASSERT_EQ(click(shell->findChild<QWidget*>(QStringLiteral("confirm-dialog-confirm"))), 0);
    // The table and the page are both awaited, as either can be empty before the other.
    ASSERT_TRUE(pumpUntil([&] { return rowCount() == 0 && page->records().isEmpty(); }));
    // A confirmed clearing also ends the pending deletion. An undo row left over would offer back
    // a record that no longer exists.
    EXPECT_TRUE(page->pending().isEmpty());
    EXPECT_EQ(history->pendingCount(), 0);
    EXPECT_EQ(page->emptyLabel()->text(), QStringLiteral("No records"));
}

TEST_F(HistoryScreenDesktopTest, ExportAllWithAQueryWritesTheMatchesAndAFailureIsShown) {
    // Twelve matches fit into one page of 30, so the number on screen is the number that has to be
    // exported.
    for (int i = 0; i < 12; ++i) insert(record(QStringLiteral("alpha note %1").arg(i)));
    for (int i = 0; i < 3; ++i) insert(record(QStringLiteral("beta note %1").arg(i)));
    HistoryScreen* page = openHistory();
    typeInSearch(page, "alpha");
    ASSERT_TRUE(pumpUntil([&] { return page->records().size() == 12; }));
    QTemporaryDir out;
    QList<SaveFileDialog::Request> asked;
    QString target = out.filePath(QStringLiteral("x.md"));
    // The lambda holds the target by reference, so assigning a new path further down redirects the
    // second export without a new script.
    SaveFileDialog::setScript([&](const SaveFileDialog::Request& request) {
        asked << request;
        return readyFuture(std::optional<QString>(target));
    });
    page->exportAll();
    chooseFormat(ExportFormat::markdown);
    // The message names the chosen file, x.md, and not the suggested name that is checked next.
    waitSnack(QStringLiteral("Exported 12 records: x.md"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].suggestedName, QStringLiteral("transcriptions_") + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".md"));
    EXPECT_EQ(asked[0].extension, QStringLiteral(".md"));
    EXPECT_EQ(asked[0].title, QStringLiteral("Export all history"));
    const QString written = readTextFile(target);
    EXPECT_EQ(written.count(QStringLiteral("alpha note")), 12);
    EXPECT_FALSE(written.contains(QStringLiteral("beta note")));

    // The folders in this path do not exist, so the file cannot be opened for writing. The failure
    // must reach the user and leave no file behind.
    target = out.filePath(QStringLiteral("missing/folder/y.md"));
    page->exportAll();
    chooseFormat(ExportFormat::markdown);
    EXPECT_TRUE(pumpUntil([&] { return snack().startsWith(QStringLiteral("Export error: ")); }, 8000)) << snack().toStdString();
    EXPECT_FALSE(QFile::exists(target));
}

// The desktop's save dialog itself, reached through the menu's Export all:
// it opens in the documents folder, and at home when there is none (never
// in the working directory), on the theme's surface.
TEST_F(HistoryScreenDesktopTest, TheSaveDialogOpensInDocumentsElseAtHome) {
    insertMany(2);
    const QString home = QDir::homePath();
    ASSERT_TRUE(QDir().mkpath(sandbox.path(QStringLiteral("elsewhere"))));
    const QString before = QDir::currentPath();
    // The working directory is moved to a folder that is neither home nor Documents, so a dialog
    // that falls back to it opens visibly in the wrong place.
    ASSERT_TRUE(QDir::setCurrent(sandbox.path(QStringLiteral("elsewhere"))));
    struct Case {
        bool documents;
        bool russian;
    };
    // The cases without a Documents folder have to come first, because the folder made for the
    // last one stays there.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        if (c.documents) {
            ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Documents")));
        }
        setRussian(c.russian);
        HistoryScreen* page = openHistory();
        settleFor(900);
        QMenu* menu = openMenu(page->moreButton(), page, QStringLiteral("history-more-menu"));
        ASSERT_NE(menu, nullptr);
        QAction* exportAction = menu->findChild<QAction*>(QStringLiteral("menu-export"));
        ASSERT_NE(exportAction, nullptr);
        // A menu entry is no widget of its own, so the click goes to the middle of its rectangle
        // in the menu.
        ASSERT_EQ(click(menu, menu->actionGeometry(exportAction).center()), 0);
        chooseFormat(ExportFormat::txt);
        // Becomes null when the dialog is destroyed, which is what the wait after the rejection
        // looks for.
        QPointer<QFileDialog> dialog;
        ASSERT_TRUE(pumpUntil([&] {
            dialog = shell->findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        }, 8000));
        settleFor(300);
        const QString expected = c.documents ? home + QStringLiteral("/Documents") : home;
        EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(expected))
            << (c.documents ? "with" : "without") << " Documents";
        if (!c.documents) {
            const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            // Four pixels in from the bottom right corner, where the dialog's background shows
            // rather than one of its controls. Lightness runs from 0 to 255, so below 80 is
            // clearly dark.
            const QColor background = shown.pixelColor(dialog->mapToGlobal(QPoint(dialog->width() - 4, dialog->height() - 4)));
            EXPECT_LT(background.lightness(), 80) << "the dialog stands on the dark theme: " << background.name().toStdString();
            EXPECT_TRUE(shown.copy(QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size()))
                            .save(screensArtifactsDir() + (c.russian ? QStringLiteral("/history-save-dialog-ru.png")
                                                                     : QStringLiteral("/history-save-dialog-en.png"))));
        }
        dialog->reject();
        ASSERT_TRUE(pumpUntil([&] { return !dialog; }, 5000));
        settleFor(200);
        EXPECT_TRUE(snack().isEmpty()) << "a cancelled save ends the flow: " << snack().toStdString();
        // The page is left at the end of each round so that the next case opens a new one in its
        // own language.
        page->requestLeave();
        ASSERT_TRUE(pumpUntil([&] { return page->isClosed(); }));
        settleFor(100);
    }
    ASSERT_TRUE(QDir::setCurrent(before));
}

TEST_F(HistoryScreenDesktopTest, TheFolderButtonStartsXdgOpenWithTheRecordingsFolder) {
    QTemporaryDir bin;
    const QString argsFile = bin.filePath(QStringLiteral("args.txt"));
    const QString stand = bin.filePath(QStringLiteral("xdg-open"));
    // The script writes its arguments to a .part file, each followed by a bar, and then renames
    // it. The rename makes the file appear complete, so a test that waits for its existence cannot
    // read half of it.
    ASSERT_TRUE(writeFile(stand, QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(argsFile).toUtf8()));
    QFile::setPermissions(stand, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EnvGuard env;
    // Placed at the front of PATH, the script is found before an installed xdg-open, whose folders
    // stay reachable behind it.
    env.set("PATH", bin.path() + QStringLiteral(":") + qEnvironmentVariable("PATH"));
    const QString folder = AppPaths::recordingsDir();
    // The folder is removed so that the later check shows the button creating it before it starts
    // the program.
    QDir(folder).removeRecursively();
    HistoryScreen* page = openHistory();
    ASSERT_EQ(click(page->folderButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(argsFile); }));
    // A single bar at the end means one argument; a path split at a space would leave two.
    EXPECT_EQ(readTextFile(argsFile), folder + QStringLiteral("|")) << "one argument: the path";
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "created first";

    // One that cannot start shows the message for 4 s.
    ASSERT_TRUE(writeFile(stand, QByteArrayLiteral("#!/nonexistent/interpreter\n")));
    QFile::setPermissions(stand, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file is still found and executable, but its interpreter does not exist, so the start
    // itself fails.
    ASSERT_EQ(click(page->folderButton()), 0);
    waitSnack(QStringLiteral("Не удалось открыть папку: ") + folder);
}

TEST_F(HistoryScreenDesktopTest, AMeetingRecordOpensItsTextOnAPageOfItsOwn) {
    TranscriptionRecord meeting = record(QStringLiteral("Weekly sync: budget and hiring"));
    meeting.sourceKind = TranscriptionSourceKind::meeting;
    meeting.mode = QStringLiteral("meeting");
    insert(meeting);
    HistoryScreen* page = openHistory();
    settleFor(900);
    // A point on the body of the card, so that the click opens the record.
    ASSERT_EQ(click(page->list()->builtCards().first(), QPoint(200, 60)), 0);
    ASSERT_TRUE(pumpUntil([&] {
        QWidget* shown = shell->navigator()->currentWidget();
        return shown && shown->objectName() == QStringLiteral("meeting-record-screen");
    }));
    auto* text = shell->navigator()->currentWidget()->findChild<QLabel*>(QStringLiteral("placeholder-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Weekly sync: budget and hiring"));
    // The usual detail page must not have been made as well, since a meeting record takes a path
    // of its own.
    EXPECT_EQ(shell->findChild<RecordDetailScreen*>(), nullptr);
}

TEST_F(HistoryScreenDesktopTest, KeyboardSearchesMovesOpensDeletesAndUndoes) {
    insertMany(3);
    HistoryScreen* page = openHistory();
    settleFor(900);
    ASSERT_EQ(key("ctrl+f"), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->searchField()->hasFocus(); }));
    ASSERT_EQ(xdotool({"type", "Record 2"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->records().size() == 1; }));
    ASSERT_EQ(key("Escape"), 0);
    // Escape has to empty the query and bring back the full list, while the page stays open.
    ASSERT_TRUE(pumpUntil([&] { return page->query().isEmpty() && page->records().size() == 3; }));
    EXPECT_FALSE(page->isClosed()) << "the first Escape clears the search";

    ASSERT_EQ(key("Down"), 0);
    // The cast gives null both for no focus and for a widget that is no card, so the wait ends
    // only on a card.
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<HistoryEntryCard*>(QApplication::focusWidget()); }));
    EXPECT_EQ(qobject_cast<HistoryEntryCard*>(QApplication::focusWidget())->record().text, QStringLiteral("Record 3"));
    ASSERT_EQ(key("Down"), 0);
    // The focus moves after the key has been handled; until then the poll still sees Record 3.
    ASSERT_TRUE(pumpUntil([&] {
        auto* card = qobject_cast<HistoryEntryCard*>(QApplication::focusWidget());
        return card && card->record().text == QStringLiteral("Record 2");
    }));
    ASSERT_EQ(key("Delete"), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().size() == 1; }));
    ASSERT_EQ(key("ctrl+z"), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().isEmpty() && page->records().size() == 3; }));
    // The restored record is back at index 1, between its neighbours, and not at the top.
    EXPECT_EQ(page->records().at(1).text, QStringLiteral("Record 2"));

    page->list()->focusCard(page->list()->cardOf(*page->records().at(0).id));
    ASSERT_EQ(key("Return"), 0);
    ASSERT_TRUE(pumpUntil([&] { return shell->findChild<RecordDetailScreen*>() != nullptr; }));
    RecordDetailScreen* detail = shell->findChild<RecordDetailScreen*>();
    ASSERT_TRUE(pumpUntil([&] { return detail->isVisible(); }));
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return detail->isClosed(); }));
    ASSERT_TRUE(pumpUntil([&] { return page->isVisible(); }));
    settleFor(100);
    // The focus is put on the page itself, away from the search field and the cards, so that
    // Escape means leaving. With an empty query there is nothing left for it to clear.
    page->setFocus();
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->isClosed(); })) << "the second Escape leaves";
}

TEST_F(HistoryScreenDesktopTest, TheItemMenuWritesDeleteInRedAndOnlyDelete) {
    insertMany(2);
    for (const bool russian : {false, true}) {
        setRussian(russian);
        HistoryScreen* page = openHistory();
        settleFor(900);
        HistoryEntryCard* card = page->list()->cardOf(*page->records().first().id);
        // The menu may be deleted when it closes. The guarded pointer lets the wait below accept a
        // hidden menu as well as a destroyed one.
        QPointer<QMenu> menu = openMenu(card->menuButton(), card, QStringLiteral("history-card-menu"));
        ASSERT_NE(menu, nullptr);
        // The label's part of each entry, right of its 16 px icon, as the screen shows it.
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // Counts red pixels in the label's part of one entry. The first 36 px are skipped so that
        // the icon does not count, and the menu's coordinates are mapped to the screen because the
        // picture is of the whole screen.
        auto redPixels = [&](const char* name) {
            QAction* action = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->objectName() == QString::fromLatin1(name)) action = a;
            }
            // A missing entry yields 0, which the checks for no red would accept, so its absence
            // has to fail here.
            EXPECT_NE(action, nullptr) << name;
            if (!action) return 0;
            const QRect row = menu->actionGeometry(action);
            const QRect label(menu->mapToGlobal(QPoint(row.left() + 36, row.top())), QSize(row.width() - 40, row.height()));
            int red = 0;
            for (int y = label.top(); y <= label.bottom(); ++y) {
                for (int x = label.left(); x <= label.right(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    // Strong red with little green and blue; white or grey text has its three
                    // channels close together and does not pass.
                    if (c.red() > 170 && c.green() < 120 && c.blue() < 120) ++red;
                }
            }
            return red;
        };
        EXPECT_GT(redPixels("menu-delete"), 15) << (russian ? "ru" : "en") << ": the Delete label is red";
        EXPECT_EQ(redPixels("menu-open"), 0);
        EXPECT_EQ(redPixels("menu-copy"), 0);
        // The menu is a window of its own and can reach past the shell, so the saved picture spans
        // both rectangles.
        const QRect area = QRect(shell->mapToGlobal(QPoint(0, 0)), shell->size()).united(QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size()));
        EXPECT_TRUE(shown.copy(area).save(screensArtifactsDir() + QStringLiteral("/history-card-menu-") +
                                          (russian ? QStringLiteral("ru") : QStringLiteral("en")) + QStringLiteral(".png")));
        // The menu has to be closed before the page is asked to leave, so that the next language
        // opens its own.
        ASSERT_EQ(key("Escape"), 0);
        ASSERT_TRUE(pumpUntil([&] { return !menu || !menu->isVisible(); }));
        page->requestLeave();
        ASSERT_TRUE(pumpUntil([&] { return page->isClosed(); }));
        settleFor(100);
    }
}

// A menu is a window of its own: it stands on the theme's raised surface,
// dark or light, and its icons are drawn in the theme's text colour.
TEST_F(HistoryScreenDesktopTest, MenusStandOnTheThemeAndTheirIconsShow) {
    insertMany(2);
    struct Case {
        UiThemeModePreference mode;
        const char* name;
    };
    for (const Case& c : {Case{UiThemeModePreference::dark, "dark"}, Case{UiThemeModePreference::light, "light"}}) {
        // Lives for one round, and the shell works with a pointer to it; the shell is therefore
        // dropped at the end of the round, before the theme goes.
        ThemeController theme(c.mode, UiAccentPreference::blue, UiDensityPreference::comfortable);
        startShell(&theme);
        const PaletteTokens palette = shell->currentTokens().palette;
        for (const bool russian : {false, true}) {
            setRussian(russian);
            const std::string label = std::string(c.name) + (russian ? "-ru" : "-en");
            HistoryScreen* page = openHistory();
            settleFor(900);
            HistoryEntryCard* card = page->list()->cardOf(*page->records().first().id);
            struct Opened {
                QWidget* button;
                QWidget* owner;
                const char* menuName;
                const char* iconEntry;
            };
            // The card's menu is opened twice, once for each icon checked, because a round looks
            // at a single entry and then closes the menu.
            for (const Opened& o : {Opened{card->menuButton(), card, "history-card-menu", "menu-open"},
                                    Opened{card->menuButton(), card, "history-card-menu", "menu-copy"},
                                    Opened{page->moreButton(), page, "history-more-menu", "menu-export"}}) {
                QPointer<QMenu> menu = openMenu(o.button, o.owner, QString::fromLatin1(o.menuName));
                ASSERT_NE(menu, nullptr);
                const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                // The padding above the first entry is the menu's own background.
                const QColor background = shown.pixelColor(menu->mapToGlobal(QPoint(menu->width() / 2, 2)));
                // A tolerance of 12 in 255 allows for small rendering differences but still tells
                // the dark surface from the light one.
                EXPECT_LT(std::abs(background.lightness() - palette.surface.lightness()), 12)
                    << label << " " << o.menuName << ": " << background.name().toStdString();
                QAction* action = nullptr;
                for (QAction* a : menu->actions()) {
                    if (a->objectName() == QString::fromLatin1(o.iconEntry)) action = a;
                }
                ASSERT_NE(action, nullptr) << o.iconEntry;
                // The icon's square, left of the label: pixels of the text colour that stand out.
                const QRect row = menu->actionGeometry(action);
                const QRect icon(menu->mapToGlobal(QPoint(row.left(), row.top())), QSize(36, row.height()));
                int ink = 0;
                for (int y = icon.top(); y <= icon.bottom(); ++y) {
                    for (int x = icon.left(); x <= icon.right(); ++x) {
                        const int l = shown.pixelColor(x, y).lightness();
                        // A pixel has to be near the text colour and also far from the background.
                        // The second condition leaves out the pale edge pixels, and an icon drawn
                        // in the background's shade would count nothing.
                        if (std::abs(l - palette.textPrimary.lightness()) < 60 && std::abs(l - background.lightness()) > 80) ++ink;
                    }
                }
                EXPECT_GT(ink, 12) << label << " " << o.iconEntry << ": the icon shows";
                const QRect area = QRect(shell->mapToGlobal(QPoint(0, 0)), shell->size()).united(QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size()));
                EXPECT_TRUE(shown.copy(area).save(screensArtifactsDir() + QStringLiteral("/history-menu-%1-%2.png")
                                                                          .arg(QString::fromStdString(label), QString::fromLatin1(o.menuName))));
                ASSERT_EQ(key("Escape"), 0);
                ASSERT_TRUE(pumpUntil([&] { return !menu || !menu->isVisible(); }));
                settleFor(100);
            }
            page->requestLeave();
            ASSERT_TRUE(pumpUntil([&] { return page->isClosed(); }));
            settleFor(100);
        }
        // Ends the shell while its theme still exists; the next round starts one with the other
        // theme.
        shell.reset();
    }
}

TEST_F(HistoryScreenDesktopTest, TheSearchBoxShowsAFaintRingWhileItHasFocus) {
    insertMany(2);
    HistoryScreen* page = openHistory();
    settleFor(900);
    HistorySearchBox* box = page->searchBox();
    DsSearchField* field = page->searchField();
    // A point in the middle of the ring band left of the field, and one inside the field's fill.
    const QPoint ringAt = box->mapTo(shell.get(), QPoint(field->x() - HistorySearchBox::kRingWidth / 2, box->height() / 2));
    // A quarter of the width right of the centre, still inside the field, to show that the ring
    // leaves the fill as it was.
    const QPoint fillAt = box->mapTo(shell.get(), field->geometry().center() + QPoint(field->width() / 4, 0));
    ASSERT_FALSE(field->hasFocus());
    EXPECT_DOUBLE_EQ(box->focusProgress(), 0.0);
    // The picture without focus is the base for the comparisons below, so it has to be taken
    // before the shortcut.
    const QImage before = screen();

    ASSERT_EQ(key("ctrl+f"), 0);
    ASSERT_TRUE(pumpUntil([&] { return field->hasFocus() && box->isFocused(); }));
    // Read as soon as the focus arrives. A ring that jumped to full strength would already stand
    // at 1.
    EXPECT_LT(box->focusProgress(), 1.0) << "it fades in";
    // The exact comparison is meant: the fade has to end on 1 itself, and the picture is taken
    // only after that.
    ASSERT_TRUE(pumpUntil([&] { return box->focusProgress() == 1.0; }, 2000));
    const QImage focused = screen();
    picture(QStringLiteral("history-search-focused-en.png"));
    const QColor ringOff = before.pixelColor(ringAt), ringOn = focused.pixelColor(ringAt);
    // The change is bounded on both sides, more than 4 and less than 60 steps of lightness, so an
    // invisible ring fails and so does a glaring one.
    EXPECT_GT(ringOn.lightness(), ringOff.lightness() + 4) << "the ring brightens the band around the box";
    EXPECT_LT(ringOn.lightness(), ringOff.lightness() + 60) << "faintly";
    EXPECT_GT(ringOn.blue(), ringOff.blue());
    EXPECT_GE(focused.pixelColor(fillAt).lightness(), before.pixelColor(fillAt).lightness()) << "the fill does not darken";

    setRussian(true);
    picture(QStringLiteral("history-search-focused-ru.png"));

    // Focus moves to the cards: the ring fades out.
    ASSERT_EQ(key("Down"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !field->hasFocus() && !box->isFocused(); }));
    ASSERT_TRUE(pumpUntil([&] { return box->focusProgress() == 0.0; }, 2000));
    // Full equality with the first picture, so that not even a trace of the ring may remain after
    // the fade.
    EXPECT_EQ(screen().pixelColor(ringAt), ringOff) << "no ring without focus";
}

}  // namespace
