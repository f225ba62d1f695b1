// The meeting summary over the coordinator, the real libgrebe and
// SmolLM2-135M (label llm) on a two-speaker transcript: whatever the small
// model answers, the result is a non-empty content or none, never an error.
// The model samples (temperature 0.3) and may write up to its 1024 tokens:
// on a slow machine that can pass the 60 s limit, which ends in none too.
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlamaIsolateService.h"
#include "llm/LlmCoordinator.h"
#include "meetings/MeetingSummary.h"
#include "runtime/RuntimePathResolver.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using namespace varnel;

namespace {

MeetingTranscriptSegment said(const char* text, bool mic, QList<int> speakers = {}) {
    MeetingTranscriptSegment s;
    s.text = QString::fromUtf8(text);
    s.isMic = mic;
    s.speakerIds = std::move(speakers);
    return s;
}

}  // namespace

TEST(MeetingSummaryModel, ATwoSpeakerMeetingGivesAContentOrNone) {
    test::UserDirsSandbox users;
    ASSERT_TRUE(QFile::exists(test::buildDir() + "/assets/libs-llama/libgrebe.so"));
    auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
    awaitFuture(prefs->setString("llm_memory_policy", "alwaysLoaded"));
    awaitFuture(prefs->setInt("llm_n_gpu_layers", 0));
    LlmCoordinator::Collaborators parts;
    parts.prefs = prefs;
    parts.resolver = std::make_shared<RuntimePathResolver>(users.path("runtime"), test::buildDir() + "/assets");
    auto llm = std::make_shared<LlmCoordinator>(std::move(parts));
    llm->modelPath = QStringLiteral(VARNEL_SMOLLM2_MODEL);
    llm->setEnabled(true, false);

    QStringList log;
    auto summary = std::make_shared<MeetingSummary>(
        [llm](const QString& text, ProcessingMode mode, int max) { return llm->process(text, mode, max); },
        [llm] { return llm->loadedNCtx(); }, [&log](const QString& line) { log << line; });
    const QList<MeetingTranscriptSegment> meeting{
        said("Давай обсудим релиз на следующей неделе.", true),
        said("Хорошо. Сборка готова, осталось проверить установщик.", false, {0}),
        said("Я проверю установщик до среды.", true),
        said("Тогда я напишу заметки к выпуску и отправлю их команде.", false, {0}),
        said("Договорились, релиз в пятницу.", true),
    };
    QList<double> progress;
    const std::optional<MeetingSummaryContent> content = awaitFuture(
        summary->summarize([&progress](double p) { progress << p; }, meeting, {{0, QStringLiteral("Анна")}}), 900000);
    std::cout << "[summary] " << (content ? content->toJson().toStdString() : std::string("(none)")) << "\n"
              << log.join(u'\n').toStdString() << std::endl;
    if (content) EXPECT_FALSE(content->isEmpty());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(log.contains(QStringLiteral("[MeetingSummary] 1 чанков, символьный бюджет=9288"))) << log.join(u'\n').toStdString();
    // The only error allowed is the time limit, and only without a content.
    const std::optional<QString> error = llm->lastError();
    if (content || !error || !error->startsWith(QStringLiteral("TimeoutException: "))) {
        EXPECT_EQ(error, std::nullopt);
    }
    awaitFuture(llm->dispose(), 20000);
}
