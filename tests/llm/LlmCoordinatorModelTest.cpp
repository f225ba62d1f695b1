// The coordinator over the real libgrebe and SmolLM2-135M (label llm) on the
// default context: for each end-to-end sentence, the dictation answer and the
// rescoring, in turn, and what the guards made of them. Every answer either
// passed its guard or left the text as it was; the rates are printed for the
// notes.
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlamaIsolateService.h"
#include "llm/LlmCoordinator.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineClock.h"
#include "stt/RescoringGuard.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <vector>

using namespace varnel;

namespace {

// The system clock with every delay ten times as long: one llama.cpp thread
// on a shared machine may be slower than the limits assume; the answers, not
// the speed, are what this test checks.
class SlowLimitsClock : public EngineClock {
public:
    Micros now() const override { return EngineClock::system()->now(); }
    std::unique_ptr<EngineTimer> start(std::chrono::milliseconds delay, std::function<void()> fire, bool repeating) override {
        return EngineClock::system()->start(delay * 10, std::move(fire), repeating);
    }
};

}  // namespace

TEST(LlmCoordinatorModel, EveryAnswerPassesItsGuardOrTheTextStays) {
    test::UserDirsSandbox users;
    ASSERT_TRUE(QFile::exists(test::buildDir() + "/assets/libs-llama/libgrebe.so"));
    QStringList sentences;
    for (const QString& line : test::readTextFile(test::sourceDir() + "/tests/e2e/sentences.txt").split(u'\n')) {
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) sentences << line.trimmed();
    }
    ASSERT_GE(sentences.size(), 3);

    auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
    awaitFuture(prefs->setString("llm_memory_policy", "alwaysLoaded"));
    awaitFuture(prefs->setInt("llm_n_gpu_layers", 0));
    LlmCoordinator::Collaborators parts;
    parts.prefs = prefs;
    parts.clock = std::make_shared<SlowLimitsClock>();
    parts.makeWorker = [] {
        LlamaIsolateService::Options o;
        o.generateTimeoutMs = 1200000;  // the worker client's own limit, likewise
        return std::make_shared<LlamaIsolateService>(o);
    };
    parts.resolver = std::make_shared<RuntimePathResolver>(users.path("runtime"), test::buildDir() + "/assets");
    auto c = std::make_shared<LlmCoordinator>(std::move(parts));
    c->modelPath = QStringLiteral(VARNEL_SMOLLM2_MODEL);
    c->setEnabled(true, false);

    // A dictation answer and a rescoring in turn, as a dictation and its
    // correction alternate: each kind holds its own prefix in the library.
    int dictationTaken = 0;
    int rescoreTaken = 0;
    std::map<QString, int> rescoreReasons;
    for (const QString& sentence : sentences) {
        SCOPED_TRACE(sentence.toStdString());
        const std::optional<QString> answer = awaitFuture(c->process(sentence, ProcessingMode::dictation), 900000);
        ASSERT_EQ(c->lastError(), std::nullopt);
        if (answer) {
            // What comes back passed the loose guard (or carries its tag).
            const bool tagged = answer->startsWith(QStringLiteral("[SELF_CORRECTED]")) ||
                                answer->startsWith(QStringLiteral("[RESTART_DEDUP]"));
            EXPECT_TRUE(tagged || RescoringGuard::evaluate(sentence, *answer, 1.0, 1.0, {}, false).accepted)
                << answer->toStdString();
            ++dictationTaken;
        }
        const RescoreOutcome o = awaitFuture(c->rescore(sentence, {}), 900000);
        ++rescoreReasons[enumId(o.reason)];
        if (o.accepted) {
            ++rescoreTaken;
            EXPECT_TRUE(RescoringGuard::evaluate(sentence, o.text, 0.3, 0.25, {}, false).accepted) << o.text.toStdString();
        } else {
            EXPECT_EQ(o.text, sentence);
        }
        std::cout << "[llm] \"" << sentence.toStdString() << "\"\n  dictation: "
                  << (answer ? "\"" + answer->toStdString() + "\"" : std::string("(held back)")) << "\n  rescore: "
                  << o.toString().toStdString() << std::endl;
    }
    EXPECT_EQ(c->promptForm(ProcessingMode::dictation), LlmPromptForm::compact) << "the full prompt exceeds 4096 tokens";
    std::cout << "[llm] dictation answers taken " << dictationTaken << "/" << sentences.size() << ", rescorings accepted "
              << rescoreTaken << "/" << sentences.size() << ";";
    for (const auto& [reason, n] : rescoreReasons) std::cout << " " << reason.toStdString() << "=" << n;
    std::cout << std::endl;
    EXPECT_EQ(c->lastError(), std::nullopt);
    awaitFuture(c->dispose(), 20000);
}
