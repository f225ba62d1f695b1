/*
 * Tests the service that stands between callers and the history repository and adds deletion with
 * a delay that can be undone. Scheduling a deletion starts a timer; cancelling it, deleting at
 * once or deleting everything must stop that timer. The tests shorten the delay to some tens of
 * milliseconds and keep the event loop running until the effect shows. Results are read from the
 * repository, the audit log and the console log, because a deferred deletion has no future to wait
 * on.
 */
#include "core/Async.h"
#include "storage/HistoryTestSupport.h"
#include "support/LogCapture.h"

#include "storage/HistoryService.h"

#include <QElapsedTimer>

using namespace varnel;
using namespace varnel::test;

namespace {

class HistoryServiceTest : public HistoryFixture {
protected:
    // Keeps the event loop running until the condition holds (bounded by a
    // generous limit that only a broken test reaches).
    static bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        // The condition is tested before the clock, so one that already holds returns at once
        // without running the event loop.
        while (!condition()) {
            if (clock.elapsed() > limitMs) return false;
            processEventsOrWait(10);
        }
        return true;
    }
    int rows() { return awaitFuture(repo->all()).size(); }
    // Counts deletions through the audit log. Each comparison adds 0 or 1.
    int deleteEvents() {
        int n = 0;
        for (const Json& e : auditEvents(*audit)) n += e["type"] == "historyDelete";
        return n;
    }
    LogCapture log;
};

TEST_F(HistoryServiceTest, ForwardsToTheRepository) {
    auto service = std::make_shared<HistoryService>(repo);
    const qint64 id = awaitFuture(service->insert(record(QStringLiteral("один"))));
    awaitFuture(service->updateText(id, QStringLiteral("два")));
    awaitFuture(service->updateProcessedText(id, QStringLiteral("три")));
    awaitFuture(service->setPinned(id, true));
    const auto page = awaitFuture(service->page(0));
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page[0].text, QStringLiteral("два"));
    EXPECT_EQ(page[0].processedText, QStringLiteral("три"));
    EXPECT_TRUE(page[0].pinned);
    // The stored text is now "два" and the processed text "три", so this hit shows that the search
    // covers the processed text.
    EXPECT_EQ(awaitFuture(service->search(QStringLiteral("тр"), 0)).size(), 1);
    EXPECT_EQ(awaitFuture(service->searchAll(QStringLiteral("нет"))).size(), 0);
    // The keep policy removes nothing, whatever the age, and gives a count of 0.
    EXPECT_EQ(awaitFuture(service->cleanupByRetentionPolicy(AudioRetentionPolicy::keep, 0)), 0);
    // Gives the number of rows removed. Being pinned does not protect a record from a direct
    // deletion.
    EXPECT_EQ(awaitFuture(service->deleteNow(id)), 1);
    EXPECT_EQ(rows(), 0);
}

TEST_F(HistoryServiceTest, ADeferredDeletionRunsOnceAndCanBeUndone) {
    auto service = std::make_shared<HistoryService>(repo, std::chrono::milliseconds(50));
    const qint64 undone = awaitFuture(service->insert(record(QStringLiteral("undo"))));
    const qint64 twice = awaitFuture(service->insert(record(QStringLiteral("twice"))));
    EXPECT_TRUE(service->scheduleDelete(undone));
    EXPECT_TRUE(service->cancelPendingDelete(undone));
    // The first cancel removed the entry, so a second one finds nothing to undo.
    EXPECT_FALSE(service->cancelPendingDelete(undone));
    // Scheduling again restarts the wait: one timer, one deletion.
    EXPECT_TRUE(service->scheduleDelete(twice));
    EXPECT_TRUE(service->scheduleDelete(twice));
    EXPECT_EQ(service->pendingCount(), 1);
    // Waits for both signs, because a record that is no longer pending has not necessarily been
    // deleted and audited yet.
    ASSERT_TRUE(waitUntil([&] { return !service->isPending(twice) && deleteEvents() == 1; }));
    EXPECT_FALSE(service->cancelPendingDelete(twice));  // the timer already fired
    const auto left = awaitFuture(service->all());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, undone);
    EXPECT_EQ(deleteEvents(), 1);
}

TEST_F(HistoryServiceTest, TheDefaultWaitIsFiveSeconds) {
    // Pins the constant itself, so the test need not wait five seconds to prove it.
    EXPECT_EQ(HistoryService::kDeleteDelay, std::chrono::milliseconds(5000));
    auto service = std::make_shared<HistoryService>(repo);
    const qint64 id = awaitFuture(service->insert(record(QStringLiteral("x"))));
    service->scheduleDelete(id);
    EXPECT_TRUE(service->isPending(id));
    EXPECT_EQ(awaitFuture(service->deleteNow(id)), 1);  // completing a pending deletion cancels its timer
    EXPECT_FALSE(service->isPending(id));
}

TEST_F(HistoryServiceTest, DeleteAllCancelsPendingTimersFirst) {
    auto service = std::make_shared<HistoryService>(repo, std::chrono::milliseconds(30));
    const qint64 a = awaitFuture(service->insert(record(QStringLiteral("a"))));
    const qint64 b = awaitFuture(service->insert(record(QStringLiteral("b"))));
    awaitFuture(service->insert(record(QStringLiteral("c"))));
    service->scheduleDelete(a);
    service->scheduleDelete(b);
    // Counts rows, not timers: two are pending and one is not, and all three go.
    EXPECT_EQ(awaitFuture(service->deleteAll()), 3);
    EXPECT_EQ(service->pendingCount(), 0);
    // Well past the timers' wait: none of them deletes anything any more.
    awaitFuture(delayMs(200));
    // Deleting everything writes no historyDelete event, so an event here could come only from a
    // timer that survived.
    EXPECT_EQ(deleteEvents(), 0);
    EXPECT_FALSE(log.has(QStringLiteral("[history] Ошибка удаления")));
}

TEST_F(HistoryServiceTest, AFailedDeferredDeletionIsPrintedAndTheRecordStays) {
    auto service = std::make_shared<HistoryService>(repo, std::chrono::milliseconds(20));
    TranscriptionRecord r = record(QStringLiteral("с записью"));
    r.audioPath = AppPaths::recordingsDir() + QStringLiteral("/r.wav");
    ASSERT_TRUE(writeFile(*r.audioPath, QByteArray(100, 'x')));
    const qint64 id = awaitFuture(service->insert(r));
    // Makes the wiping of the audio file report failure. It is set after the insert and before the
    // timer can start.
    repo->setAudioWiper([](const QString&) { return readyFuture(false); });
    service->scheduleDelete(id);
    // The id is part of the expected line, so the message must name the record that failed.
    ASSERT_TRUE(waitUntil([&] { return log.has(QStringLiteral("[history] Ошибка удаления ") + QString::number(id) + QStringLiteral(": ")); }));
    // The row has to outlive the failed wipe, otherwise nothing would point to the recording still
    // on disk.
    EXPECT_EQ(rows(), 1);
}

}  // namespace
