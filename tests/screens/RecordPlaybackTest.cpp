// The shared handles of recording playback, the one-at-a-time coordinator
// and the player bar, over journalling players.
#include "FakeAudioPlayer.h"
#include "support/TestSupport.h"

#include "screens/history/PlaybackCoordinator.h"
#include "screens/history/PlaybackHandle.h"
#include "screens/history/RecordPlayButton.h"
#include "screens/history/RecordPlaybackService.h"
#include "screens/history/RecordPlayerBar.h"

#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The service gets its players from a factory that keeps each one it makes. The tests can so read
// the journal of a player and publish states as if the audio had moved; players[0] belongs to the
// first handle made, players[1] to the second.
class RecordPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_shared<RecordPlaybackService>(
            [this] {
                auto player = std::make_shared<FakeAudioPlayer>();
                // Read when the player is made, so a test has to set holdLoads before it acquires
                // a handle.
                player->holdLoads = holdLoads;
                players.push_back(player);
                return player;
            },
            std::make_shared<PlaybackCoordinator>());
    }
    std::vector<std::shared_ptr<FakeAudioPlayer>> players;
    std::shared_ptr<RecordPlaybackService> service;
    bool holdLoads = false;
};

TEST_F(RecordPlaybackTest, HandlesAreSharedPerPathAndDisposedWithTheirLastUser) {
    // Two callers of one path get the same handle and a single player. The second asks for another
    // kind, but the handle keeps the true of the first.
    auto card = service->acquire(QStringLiteral("/rec/a.wav"), true);
    auto detail = service->acquire(QStringLiteral("/rec/a.wav"), false);
    EXPECT_EQ(card, detail);
    EXPECT_TRUE(card->ownRecording()) << "the first caller's kind stays";
    EXPECT_EQ(service->users(QStringLiteral("/rec/a.wav")), 2);
    ASSERT_EQ(players.size(), 1u);

    // The user count goes from 2 to 1 and then to 0, and only the last release disposes the
    // player.
    awaitFuture(service->release(QStringLiteral("/rec/a.wav")));
    EXPECT_FALSE(players[0]->disposed);
    awaitFuture(service->release(QStringLiteral("/rec/a.wav")));
    EXPECT_TRUE(players[0]->disposed);
    EXPECT_EQ(service->users(QStringLiteral("/rec/a.wav")), 0);
    awaitFuture(service->release(QStringLiteral("/rec/a.wav")));  // no entry: ignored

    // A later acquire starts afresh and loads again.
    auto fresh = service->acquire(QStringLiteral("/rec/a.wav"), true);
    EXPECT_NE(fresh, card);
    EXPECT_FALSE(fresh->loaded());
    awaitFuture(fresh->toggle());
    // The new handle has a player of its own, so the journal starts empty and the load appears
    // again. The word "own" stands there because the path was acquired with true.
    EXPECT_EQ(players[1]->calls, (QStringList{"load /rec/a.wav own", "resume"}));
}

TEST_F(RecordPlaybackTest, ToggleLoadsOncePlaysPausesAndPlaysOnTheSamePlayer) {
    auto handle = service->acquire(QStringLiteral("/src/talk.mp3"), false);
    EXPECT_EQ(handle->state().status, AudioPlaybackStatus::idle);
    awaitFuture(handle->toggle());
    EXPECT_TRUE(handle->loaded());
    EXPECT_EQ(handle->state().status, AudioPlaybackStatus::playing);
    awaitFuture(handle->toggle());
    EXPECT_EQ(handle->state().status, AudioPlaybackStatus::paused);
    awaitFuture(handle->toggle());
    // Three toggles, one load: the state decides between resume and pause, and the loaded file is
    // kept between them.
    EXPECT_EQ(players[0]->calls, (QStringList{"load /src/talk.mp3", "resume", "pause", "resume"}));
}

TEST_F(RecordPlaybackTest, ASecondToggleDuringTheFirstLoadJoinsIt) {
    holdLoads = true;
    auto handle = service->acquire(QStringLiteral("/rec/slow.wav"), true);
    QFuture<void> first = handle->toggle();
    QFuture<void> second = handle->toggle();
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    // Both futures wait for this one load. A second toggle that acted on its own would leave
    // another load or a pause in the journal; a single resume shows that it joined the first.
    players[0]->finishLoad();
    awaitFuture(first);
    awaitFuture(second);
    EXPECT_EQ(players[0]->calls, (QStringList{"load /rec/slow.wav own", "resume"}));
    EXPECT_EQ(handle->state().status, AudioPlaybackStatus::playing);
}

TEST_F(RecordPlaybackTest, PlayingASecondRecordPausesTheFirstAndRewindsIt) {
    auto first = service->acquire(QStringLiteral("/rec/1.wav"), true);
    auto second = service->acquire(QStringLiteral("/rec/2.wav"), true);
    awaitFuture(first->toggle());
    // Moves the first recording to 4.2 seconds and leaves its status as it is, so that the rewind
    // to 0 can be seen. The 10000 expected below is the duration of the fake player.
    players[0]->publish(players[0]->state().copyWith(std::nullopt, 4200));
    awaitFuture(second->toggle());
    EXPECT_EQ(players[0]->calls, (QStringList{"load /rec/1.wav own", "resume", "pause", "seek 0"}));
    EXPECT_EQ(first->state(), (PlaybackState{AudioPlaybackStatus::paused, 0, 10000}));
    EXPECT_EQ(second->state().status, AudioPlaybackStatus::playing);
    EXPECT_EQ(service->coordinator()->current(), second->player());
    // A released current player is forgotten: the next play touches nothing of it.
    awaitFuture(service->release(QStringLiteral("/rec/2.wav")));
    EXPECT_EQ(service->coordinator()->current(), nullptr);
    awaitFuture(first->toggle());
    // Had the coordinator kept the released player, this play would have added a pause and a seek
    // after its dispose.
    EXPECT_EQ(players[1]->calls.last(), QStringLiteral("dispose"));
}

TEST_F(RecordPlaybackTest, TimesShowMinutesWithinTheHourAndTheSliderIsAFraction) {
    struct Times {
        qint64 positionMs;
        qint64 durationMs;
        const char* text;
        double fraction;
    };
    // A duration of 0 gives a fraction of 0, with no division. 2500 ms shows as 00:02, since parts
    // of a second are dropped. A position past the end keeps its text but caps the fraction at 1.
    // 3903000 ms is 65 minutes and 3 seconds and shows as 05:03, as full hours are left out.
    for (const Times& t : {Times{0, 0, "00:00 / 00:00", 0}, Times{5000, 0, "00:05 / 00:00", 0},
                           Times{2500, 10000, "00:02 / 00:10", 0.25}, Times{12000, 10000, "00:12 / 00:10", 1.0},
                           Times{61999, 3903000, "01:01 / 05:03", 61999.0 / 3903000}}) {
        const PlaybackState state{AudioPlaybackStatus::playing, t.positionMs, t.durationMs};
        EXPECT_EQ(RecordPlayerBar::timesText(state), QString::fromLatin1(t.text));
        EXPECT_DOUBLE_EQ(RecordPlayerBar::sliderFraction(state), t.fraction);
    }
}

TEST_F(RecordPlaybackTest, TwoBarsOfOnePathShareAHandleAndClosingOneKeepsIt) {
    auto card = std::make_unique<RecordPlayerBar>(QStringLiteral("/rec/a.wav"), /*compact=*/true, true, service);
    auto detail = std::make_unique<RecordPlayerBar>(QStringLiteral("/rec/a.wav"), false, true, service);
    EXPECT_EQ(card->handle(), detail->handle());
    EXPECT_EQ(card->slider()->width(), 70);
    EXPECT_EQ(detail->slider()->width(), 220);
    EXPECT_FALSE(detail->slider()->isEnabled()) << "no duration yet";

    QTest::mouseClick(detail->playButton(), Qt::LeftButton);
    // The click was on the detail's button, yet the wait is on the card: both follow the state of
    // the shared handle.
    ASSERT_TRUE(pumpUntil([&] { return card->playback().status == AudioPlaybackStatus::playing; }));
    EXPECT_EQ(card->timesLabel()->text(), QStringLiteral("00:00 / 00:10")) << "the card follows the detail";
    EXPECT_EQ(card->playButton()->status(), AudioPlaybackStatus::playing);

    detail.reset();
    // The condition is never true, so this just runs the event loop for 50 ms. A wrong dispose,
    // which would come through the loop, gets the time to show.
    pumpUntil([] { return false; }, 50);
    EXPECT_FALSE(players[0]->disposed) << "the card still uses the handle";
    players[0]->publish(players[0]->state().copyWith(std::nullopt, 5000));
    EXPECT_EQ(card->timesLabel()->text(), QStringLiteral("00:05 / 00:10"));
    card.reset();
    // The last release finishes through the event loop, so the dispose is waited for and not
    // checked at once.
    ASSERT_TRUE(pumpUntil([&] { return players[0]->disposed; }));
}

TEST_F(RecordPlaybackTest, DraggingTheSliderToTheEndSeeksToTheDuration) {
    RecordPlayerBar bar(QStringLiteral("/rec/ten.wav"), false, true, service);
    bar.resize(400, 40);
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    // The slider is enabled once the duration is known, which takes the load started by the click.
    ASSERT_TRUE(pumpUntil([&] { return bar.slider()->isEnabled(); }));
    // Press, move and release as a drag does them. The last step of the slider stands for the full
    // 10000 ms, with no rounding short of the end.
    bar.slider()->setSliderDown(true);
    bar.slider()->setSliderPosition(RecordPlayerBar::kSliderSteps);
    bar.slider()->setSliderDown(false);
    EXPECT_EQ(players[0]->calls.last(), QStringLiteral("seek 10000"));
    EXPECT_EQ(bar.timesLabel()->text(), QStringLiteral("00:10 / 00:10"));
    // A step by keyboard or click on the groove has no press and release, and must seek as well.
    bar.slider()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(players[0]->calls.last(), QStringLiteral("seek 0"));
}

TEST_F(RecordPlaybackTest, AnUnavailableRecordingShowsTheErrorIconWithNoAction) {
    RecordPlayerBar bar(QStringLiteral("/moved/source.mp3"), false, false, service);
    EXPECT_TRUE(bar.playButton()->toolTip().isEmpty()) << "nothing is known before the first play";
    EXPECT_TRUE(bar.playButton()->isEnabled());
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    // The player reports the missing file only after the first play, so the button looks normal
    // until then.
    players[0]->publish(PlaybackState::unavailable());
    EXPECT_EQ(bar.playButton()->status(), AudioPlaybackStatus::unavailable);
    EXPECT_EQ(bar.playButton()->toolTip(), QStringLiteral("Original file unavailable — it was moved or deleted"));
    EXPECT_FALSE(bar.slider()->isEnabled());
    // Counted after the failed play, so that an equal number afterwards proves the second click
    // did not reach the player.
    const int calls = int(players[0]->calls.size());
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    EXPECT_EQ(players[0]->calls.size(), calls) << "the error icon has no action";

    bar.setLocale(QLocale(QLocale::Russian));
    EXPECT_EQ(bar.playButton()->toolTip(), QStringLiteral("Оригинал файла недоступен — перемещён или удалён"));
}

}  // namespace
