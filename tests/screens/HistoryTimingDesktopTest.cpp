// The history pages in a real window on the manual UI clock: how long each
// of their messages stays, and a swiped-out card that closes its gap before
// it is deleted.
#include "HistoryScreenFixture.h"

#include "llm/LlmCoordinator.h"
#include "screens/history/ExportFormatOption.h"
#include "screens/history/HistoryEntryCard.h"
#include "screens/history/HistoryRecordList.h"
#include "screens/history/RecordDetailScreen.h"
#include "screens/kit/SaveEditsButton.h"

#include <QFile>
#include <QTextEdit>
#include <QThread>

using namespace varnel;
using namespace varnel::test;

namespace {

class HistoryTimingDesktopTest : public HistoryScreenFixture {
protected:
    HistoryTimingDesktopTest() { manualTime = true; }

    // Moves the UI clock a millisecond at a time, the real work running in
    // between, until the condition holds.
    bool runClockUntil(const std::function<bool()>& condition, int limitMs = 20000) {
        for (int i = 0; i < limitMs; ++i) {
            if (condition()) return true;
            manualClock.advanceBy(1);
            QThread::usleep(100);
        }
        return condition();
    }
    // The message that starts with the text appears and stays exactly its time on the UI clock.
    void expectShownFor(const QString& start, qint64 ms) {
        auto shown = [&] { return !snack().isEmpty() && snack().startsWith(start); };
        ASSERT_TRUE(runClockUntil(shown)) << "waiting for " << start.toStdString() << ", shown: " << snack().toStdString();
        const QString text = snack();
        const qint64 from = shell->snackBars()->shownAtMs();
        manualClock.advanceTo(from + ms - 1);
        EXPECT_EQ(snack(), text) << "still shown 1 ms before " << ms << " ms";
        manualClock.advanceTo(from + ms);
        EXPECT_EQ(snack(), QString()) << text.toStdString() << " gone after " << ms << " ms";
    }
    void chooseMarkdown() {
        ASSERT_TRUE(runClockUntil([&] { return shell->findChild<DsDialog*>() && shell->findChild<DsDialog*>()->isVisible(); }));
        manualClock.advanceBy(400);  // the dialog has come in
        settleFor(100);
        for (ExportFormatOption* option : shell->findChild<DsDialog*>()->findChildren<ExportFormatOption*>()) {
            if (option->format() == ExportFormat::markdown) {
                ASSERT_EQ(click(option), 0);
                return;
            }
        }
        FAIL() << "no Markdown option";
    }
    // Drags the card slowly to the left past half its width and lets go there.
    void swipeAway(HistoryEntryCard* card) {
        const QPoint from = card->mapToGlobal(QPoint(card->width() - 40, 30));
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())}), 0);
        ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
        for (int step = 1; step <= 10; ++step) {
            const int x = from.x() - step * card->width() * 55 / 100 / 10;
            ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(from.y())}), 0);
            manualClock.advanceBy(50);
            settleFor(30);
        }
        // Every move is in before the pointer rests, and the release is in
        // before the caller's clock moves on: a release handled after it
        // would start the slide late. The drag alone already puts the card
        // at 55 %, so only the buttons tell the release.
        ASSERT_TRUE(pumpUntil([&] { return card->swipeOffset() < -0.55 * card->width() + 10; }));
        manualClock.advanceBy(300);  // no fling: the pointer rests before it lets go
        ASSERT_TRUE(releasePointer());
    }
    HistoryScreen* openStillHistory() {
        HistoryScreen* page = openHistory();
        manualClock.advanceBy(2000);  // every entrance is over
        settleFor(100);
        return page;
    }
};

TEST_F(HistoryTimingDesktopTest, HistoryMessagesLastOneTwoThreeAndFourSeconds) {
    for (int i = 0; i < 3; ++i) insert(record(QStringLiteral("alpha %1").arg(i)));
    HistoryScreen* page = openStillHistory();

    page->copyRecord(page->records().first());
    expectShownFor(QStringLiteral("Copied"), 1000);

    QTemporaryDir out;
    QString target = out.filePath(QStringLiteral("all.md"));
    SaveFileDialog::setScript([&](const SaveFileDialog::Request&) { return readyFuture(std::optional<QString>(target)); });
    page->exportAll();
    chooseMarkdown();
    expectShownFor(QStringLiteral("Exported 3 records: all.md"), 2000);

    target = out.filePath(QStringLiteral("missing/folder/all.md"));
    page->exportAll();
    chooseMarkdown();
    expectShownFor(QStringLiteral("Export error: "), 3000);

    // A query that matches nothing leaves nothing to export.
    page->onSearchChanged(QStringLiteral("zzz"));
    ASSERT_TRUE(runClockUntil([&] { return page->isLoaded() && page->records().isEmpty(); }));
    page->exportAll();
    expectShownFor(QStringLiteral("No records to export"), 2000);

    QTemporaryDir bin;
    const QString stand = bin.filePath(QStringLiteral("xdg-open"));
    ASSERT_TRUE(writeFile(stand, QByteArrayLiteral("#!/nonexistent/interpreter\n")));
    QFile::setPermissions(stand, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EnvGuard env;
    env.set("PATH", bin.path() + QStringLiteral(":") + qEnvironmentVariable("PATH"));
    page->openRecordingsFolder();
    expectShownFor(QStringLiteral("Не удалось открыть папку: "), 4000);
}

TEST_F(HistoryTimingDesktopTest, RecordMessagesLastOneTwoAndThreeSeconds) {
    auto llm = std::make_shared<LlmCoordinator>(LlmCoordinator::Collaborators{});
    const qint64 id = insert(record(QStringLiteral("Keep this")));
    TranscriptionRecord stored;
    for (const TranscriptionRecord& r : awaitFuture(history->all())) {
        if (r.id == id) stored = r;
    }
    auto* page = new RecordDetailScreen(stored, RecordDetailScreen::Services{history, exporter, llm, playback, &manualClock});
    QFuture<QVariant> left = NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
    ASSERT_TRUE(runClockUntil([&] { return page->isVisible(); }));
    manualClock.advanceBy(1000);
    settleFor(100);

    page->copy();
    expectShownFor(QStringLiteral("Copied"), 1000);

    page->format();
    expectShownFor(QStringLiteral("LLM model isn't ready"), 2000);

    ASSERT_EQ(click(page->editor()), 0);
    ASSERT_TRUE(runClockUntil([&] { return page->isEditing(); }));
    ASSERT_EQ(xdotool({"key", "ctrl+End"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "20", " now"}), 0);
    ASSERT_TRUE(runClockUntil([&] { return page->hasUnsavedChanges(); }));
    page->save();
    expectShownFor(QStringLiteral("Saved"), 1000);

    sql(QStringLiteral("CREATE TRIGGER refuse_updates BEFORE UPDATE ON transcriptions BEGIN SELECT RAISE(ABORT, 'disk refused'); END;"));
    ASSERT_EQ(xdotool({"type", "--delay", "20", " again"}), 0);
    ASSERT_TRUE(runClockUntil([&] { return page->hasUnsavedChanges(); }));
    page->save();
    expectShownFor(QStringLiteral("Couldn't save: "), 3000);
    page->deleteLater();
    settleFor(50);
}

TEST_F(HistoryTimingDesktopTest, ASwipedOutCardClosesItsGapInThreeHundredMillisecondsThenIsDeleted) {
    insertMany(3);
    HistoryScreen* page = openStillHistory();
    const qint64 id = *page->records().at(0).id;
    const qint64 nextId = *page->records().at(1).id;
    HistoryEntryCard* card = page->list()->cardOf(id);
    HistoryEntryCard* next = page->list()->cardOf(nextId);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(next, nullptr);
    const int cardTop = card->y();
    const int nextTop = next->y();
    ASSERT_GT(nextTop, cardTop);

    swipeAway(card);
    const qint64 released = manualClock.nowMs();
    auto at = [&](qint64 ms) {
        manualClock.advanceTo(released + ms);
        settleFor(60);  // the card's frames run on the real event loop
    };

    at(199);
    EXPECT_GT(card->swipeOffset(), -card->width()) << "still sliding out";
    EXPECT_EQ(next->y(), nextTop) << "the gap stays while it slides";
    at(200);
    EXPECT_DOUBLE_EQ(card->swipeOffset(), -card->width()) << "out after 200 ms";
    EXPECT_EQ(next->y(), nextTop);

    at(350);
    EXPECT_LT(next->y(), nextTop) << "the gap closes";
    EXPECT_GT(next->y(), cardTop) << "not yet closed";
    EXPECT_GT(card->gapFactor(), 0.0);
    EXPECT_LT(card->gapFactor(), 1.0);
    picture(QStringLiteral("history-gap-closing-en.png"));
    EXPECT_TRUE(page->pending().isEmpty()) << "deleted only once the gap is closed";
    EXPECT_FALSE(history->isPending(id));

    at(499);
    EXPECT_TRUE(page->pending().isEmpty());
    at(500);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().size() == 1; }));
    EXPECT_EQ(page->pending().first().id, id);
    EXPECT_TRUE(history->isPending(id));
    EXPECT_EQ(page->list()->cardOf(nextId)->y(), cardTop) << "the next card took its place";

    // Undone, the record comes back at its full height.
    page->undoDelete(id);
    ASSERT_TRUE(runClockUntil([&] { return page->list()->cardOf(id) != nullptr; }));
    manualClock.advanceBy(2000);
    settleFor(100);
    EXPECT_EQ(page->list()->cardOf(id)->y(), cardTop);
    EXPECT_EQ(page->list()->cardOf(nextId)->y(), nextTop);

    setRussian(true);
    HistoryEntryCard* again = page->list()->cardOf(id);
    swipeAway(again);
    manualClock.advanceBy(350);
    settleFor(60);
    EXPECT_GT(again->gapFactor(), 0.0);
    EXPECT_LT(again->gapFactor(), 1.0);
    picture(QStringLiteral("history-gap-closing-ru.png"));
    manualClock.advanceBy(200);
    ASSERT_TRUE(pumpUntil([&] { return page->pending().size() == 1; }));
}

}  // namespace
