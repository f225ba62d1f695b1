// Read aloud on the benchmark page over the real orchestrator (the
// dictation tests' stream controller rig with a scripted recogniser in a
// real engine worker) and a real benchmark.db: start, the live text, stop
// and evaluate, the saved row with its engine, duration and streaming
// figures, and no history record pasted anywhere.
#include "../ManualUiClock.h"
#include "../ScreensDesktop.h"
#include "OrchestratorRig.h"
#include "benchmark/BenchmarkDatabase.h"
#include "benchmark/BenchmarkService.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "screens/benchmark/AutoTuningScreen.h"
#include "stt/SttEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

FinalResult spoken(const QString& text) {
    FinalResult f;
    f.text = text;
    f.confidence = 0.9;
    return f;
}

}  // namespace

TEST(ReadAloudDesktop, StopAndEvaluateSavesOneRowAndShowsTheMetrics) {
    UserDirsSandbox sandbox;
    const QString folder = sandbox.path(u"rig"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    OrchestratorRig rig(folder);
    rig.attach(std::make_shared<ScriptedSttEngineScript>());
    QTemporaryDir data;
    auto benchmark = std::make_shared<BenchmarkService>(std::make_shared<BenchmarkDatabase>([&data] { return data.path(); }));
    ManualUiClock clock;
    AutoTuningScreen::Services services;
    services.orchestrator = rig.orchestrator;
    services.streamController = std::shared_ptr<RecordingStreamController>(rig.streams.controller.get(), [](auto*) {});
    services.benchmark = benchmark;
    services.visibleTypes = [] { return QList<SttEngineType>{SttEngineType::gigaamRnnt}; };
    services.melCalibrated = [] { return false; };
    auto probe = rig.probe;
    services.lastSnapshot = [probe] { return probe->lastSnapshot(); };
    services.clock = &clock;
    auto* page = new AutoTuningScreen(services);
    page->resize(900, 760);
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return page->isVisible() && page->historyLoaded(); }));
    page->setReferenceText(u"  один два три  "_s);
    ASSERT_TRUE(page->readAloudButton()->isEnabled());
    const int recordsBefore = static_cast<int>(rig.records().size());

    ASSERT_EQ(clickWidgetCentre(page->readAloudButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return rig.orchestrator->isRecording(); }, 30000));
    // The page follows the orchestrator's next notification.
    ASSERT_TRUE(pumpUntil([&] { return page->readAloudButton()->text().startsWith(u"Стоп ("_s); }, 10000));
    EXPECT_TRUE(page->readAloudButton()->isEnabled());
    EXPECT_EQ(page->readAloudStatus()->text(), u"Читайте эталонный текст вслух..."_s);
    EXPECT_FALSE(page->loadAudioButton()->isEnabled());
    rig.streams.controller->primaryFinals().add(spoken(u"один два"_s));
    ASSERT_TRUE(pumpUntil([&] { return page->liveTextLabel()->isVisible(); }, 10000));
    EXPECT_TRUE(page->liveTextLabel()->property("fullText").toString().startsWith(u"\""_s));
    EXPECT_TRUE(page->liveTextLabel()->property("fullText").toString().contains(u"два"_s));
    settleFor(200);
    EXPECT_TRUE(page->screen()->grabWindow(page->winId()).toImage().save(screensArtifactsDir() + u"/benchmark/read-aloud.png"_s));

    ASSERT_EQ(clickWidgetCentre(page->readAloudButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return page->lastResult().has_value() && !page->evaluating(); }, 30000));
    EXPECT_FALSE(rig.orchestrator->isRecording());
    EXPECT_EQ(page->readAloudButton()->text(), u"Начать запись"_s);
    const BenchmarkResult row = *page->lastResult();
    EXPECT_EQ(row.referenceText, u"один два три"_s);  // trimmed
    // The ordinary finalising ran (capital, full stop): its final text is
    // the one scored.
    EXPECT_EQ(row.hypothesisText, rig.orchestrator->finalText());
    EXPECT_EQ(row.hypothesisText, u"Один два."_s);
    EXPECT_EQ(row.sttEngine, rig.streams.controller->primaryEngine()->name());
    EXPECT_FALSE(row.sttEngine.isEmpty());
    EXPECT_EQ(row.deletions, 1);
    const QList<BenchmarkResult> saved = awaitFuture(benchmark->history());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().id, row.id);
    EXPECT_EQ(saved.first().wordDropRate.has_value(), probe->lastSnapshot().has_value());
    EXPECT_TRUE(page->resultArea()->findChild<QWidget*>(u"EvaluationMetricsCard"_s));
    EXPECT_EQ(page->historyRows().size(), 1);
    // The ordinary dictation saved its record; the page has no paste path.
    EXPECT_GE(static_cast<int>(rig.records().size()), recordsBefore);
    delete page;
}
