/*
 * Checks how the visualizer and background style controllers load, change and store the user's
 * choice. Each works on one key of a shared preferences store, and the captured log shows what it
 * printed. A change runs in a fixed order: the style is set, listeners are told, the store is
 * written, and the log line follows. The tests look at each stage, including a write that fails
 * after listeners were told.
 */
#include "dictation/BackgroundStyleController.h"
#include "dictation/VisualizerStyleController.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class StyleControllersTest : public ::testing::Test {
protected:
    // Must stay above the store, whose file path comes from it: members are initialised in the
    // order they are declared.
    UserDirsSandbox sandbox;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(sandbox.path("preferences.json"));
    LogCapture logs;
};

TEST_F(StyleControllersTest, LoadTakesAKnownNameFallsBackOnAnUnknownOneAndKeepsTheDefaultWithoutOne) {
    // The same text is stored under both keys, so one row tests a name against both enums. For
    // example, "neon" is loaded by the visualizer, while the background controller doesn't know it
    // and falls back to blobRays.
    struct Row {
        const char* stored;  // nullptr: nothing stored
        VisualizerStyle viz;
        const char* vizLine;
        BackgroundStyle bg;
        const char* bgLine;
    };
    const Row rows[] = {
        {nullptr, VisualizerStyle::staticBars, "[viz_style] loaded: staticBars", BackgroundStyle::blobRays,
         "[bg_style] loaded: blobRays"},
        {"wave", VisualizerStyle::staticBars, "[viz_style] loaded: staticBars", BackgroundStyle::blobRays,
         "[bg_style] loaded: blobRays"},
        {"neon", VisualizerStyle::neon, "[viz_style] loaded: neon", BackgroundStyle::blobRays, "[bg_style] loaded: blobRays"},
        {"sphere3d", VisualizerStyle::staticBars, "[viz_style] loaded: staticBars", BackgroundStyle::sphere3d,
         "[bg_style] loaded: sphere3d"},
        {"Neon", VisualizerStyle::staticBars, "[viz_style] loaded: staticBars", BackgroundStyle::blobRays,
         "[bg_style] loaded: blobRays"},  // names are matched exactly
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored ? r.stored : "(nothing)");
        // The rows share one store, so both keys are removed first. That lets the row with nothing
        // stored work wherever it stands in the table.
        awaitFuture(store->remove(QStringLiteral("visualizer_style")));
        awaitFuture(store->remove(QStringLiteral("background_style")));
        if (r.stored) {
            awaitFuture(store->setString(QStringLiteral("visualizer_style"), QString::fromUtf8(r.stored)));
            awaitFuture(store->setString(QStringLiteral("background_style"), QString::fromUtf8(r.stored)));
        }
        // Drops lines from the setup, since the log is compared as a whole list below.
        logs.clear();
        BackgroundStyleController bg(store, BackgroundStyle::blobRays);
        VisualizerStyleController viz(store, VisualizerStyle::staticBars);
        int told = 0;
        QObject::connect(&viz, &StoredStyleController::changed, [&] { ++told; });
        QObject::connect(&bg, &StoredStyleController::changed, [&] { ++told; });
        // The background loads first, and the expected log lines below are in that same order.
        awaitFuture(bg.load());
        awaitFuture(viz.load());
        EXPECT_EQ(viz.style(), r.viz);
        EXPECT_EQ(bg.style(), r.bg);
        EXPECT_EQ(logs.lines, (QStringList{QString::fromUtf8(r.bgLine), QString::fromUtf8(r.vizLine)}));
        EXPECT_EQ(told, 0) << "loading tells no listener";
    }
}

TEST_F(StyleControllersTest, WithNothingStoredTheInitialValueStays) {
    // Starts from bars rather than the staticBars used in the table above, which shows that the
    // value kept is the one given to the constructor.
    VisualizerStyleController viz(store, VisualizerStyle::bars);
    awaitFuture(viz.load());
    EXPECT_EQ(viz.style(), VisualizerStyle::bars);
    EXPECT_TRUE(logs.hasLine(QStringLiteral("[viz_style] loaded: bars")));
}

TEST_F(StyleControllersTest, SetStyleNotifiesBeforeTheWriteThenWritesAndPrints) {
    VisualizerStyleController viz(store);
    std::optional<QString> storedWhenTold;
    int told = 0;
    // The slot runs inside setStyle(), so it sees the state at the moment of the signal: the new
    // style is already set, but the key is still absent from the store.
    QObject::connect(&viz, &StoredStyleController::changed, [&] {
        ++told;
        EXPECT_EQ(viz.style(), VisualizerStyle::scrolling);
        storedWhenTold = store->getString(QStringLiteral("visualizer_style"));
    });
    awaitFuture(viz.setStyle(VisualizerStyle::scrolling));
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(storedWhenTold.has_value()) << "listeners hear of it before the store holds it";
    EXPECT_EQ(store->getString(QStringLiteral("visualizer_style")), QStringLiteral("scrolling"));
    EXPECT_EQ(logs.lines, QStringList{QStringLiteral("[viz_style] changed to: scrolling")});

    // A second store over the same file sees the choice, as the next start would.
    ASSERT_TRUE(store->flush());
    // Reading through a new store proves that the value reached the file, not just the first
    // store's memory. The flush before it is needed for that.
    auto again = std::make_shared<PreferencesStore>(sandbox.path("preferences.json"));
    VisualizerStyleController next(again);
    awaitFuture(next.load());
    EXPECT_EQ(next.style(), VisualizerStyle::scrolling);
}

TEST_F(StyleControllersTest, ChoosingTheCurrentStyleWritesAndPrintsNothing) {
    BackgroundStyleController bg(store);
    int writes = 0;
    // The hook counts writes and lets them through, so a needless write would show up both in the
    // count and as a stored key.
    store->setWriteHookForTesting([&](const QString&) {
        ++writes;
        return true;
    });
    int told = 0;
    QObject::connect(&bg, &StoredStyleController::changed, [&] { ++told; });
    // The controller already starts at blobRays, so this is no change. The default therefore stays
    // out of the store even when it is chosen explicitly.
    awaitFuture(bg.setStyle(BackgroundStyle::blobRays));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(logs.lines.isEmpty());
    EXPECT_FALSE(store->contains(QStringLiteral("background_style")));
}

TEST_F(StyleControllersTest, AFailingWritePropagatesAfterTheStyleWasSetAndAnnounced) {
    struct Row {
        const char* name;
        PreferencesStore::WriteHook hook;
    };
    // A refused write and a throwing one must look the same to the caller: both surface as
    // StateError. The throwing lambda needs its explicit bool return type, as it would otherwise
    // be deduced as void and not fit the hook.
    const Row rows[] = {
        {"refused", [](const QString&) { return false; }},
        {"throws", [](const QString&) -> bool { throw StateError("disk gone"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new controller for each row starts again at its default. Reusing the first would leave
        // it at sphere3d, and the second setStyle() would then be no change and attempt no write.
        BackgroundStyleController bg(store);
        store->setWriteHookForTesting(r.hook);
        int told = 0;
        QObject::connect(&bg, &StoredStyleController::changed, [&] { ++told; });
        logs.clear();
        EXPECT_THROW(awaitFuture(bg.setStyle(BackgroundStyle::sphere3d)), StateError);
        // The failure is not rolled back: the new style stays and listeners were told once. Only
        // the "changed to" line is missing, since it follows a successful write.
        EXPECT_EQ(bg.style(), BackgroundStyle::sphere3d);
        EXPECT_EQ(told, 1);
        EXPECT_FALSE(logs.has(QStringLiteral("changed to")));
        // An empty hook restores normal writes before the next row.
        store->setWriteHookForTesting({});
    }
}

}  // namespace
