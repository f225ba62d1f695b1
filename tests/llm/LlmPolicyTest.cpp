// The memory policy's free functions: the default policy, the two start-up
// migrators over a real preferences file, the models' display names; and
// what the two guards make of answers a small model really gives.
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "llm/DictationGuard.h"
#include "llm/LlmNCtxMigrator.h"
#include "llm/LlmOutput.h"
#include "llm/LlmPolicy.h"
#include "llm/LlmPolicyMigrator.h"
#include "llm/LlmPrompt.h"
#include "platform/GpuInfoPort.h"
#include "platform/SystemInfoPort.h"
#include "stt/RescoringGuard.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Answers with ready futures holding the values of the test row, so the policy migrator's choice
// does not depend on the machine the tests run on. An empty name stands for a GPU that reports
// none.
class FixedGpu : public GpuInfoPort {
public:
    FixedGpu(int vram, std::optional<QString> name) : vram_(vram), name_(std::move(name)) {}
    QFuture<std::optional<QString>> gpuName() override { return readyFuture(name_); }
    QFuture<int> vramMb() override { return readyFuture(vram_); }
    QFuture<DeviceProfile> deviceProfile() override { return readyFuture(DeviceProfile{}); }

private:
    int vram_;
    std::optional<QString> name_;
};

// Only totalMemoryMb() carries the value under test. The other overrides give empty ready answers,
// so a future waited on by mistake returns at once instead of hanging.
class FixedMemory : public SystemInfoPort {
public:
    explicit FixedMemory(qint64 mb) : mb_(mb) {}
    QFuture<QVariantMap> collect() override { return readyFuture(QVariantMap{}); }
    qint64 totalMemoryMb() override { return mb_; }
    QFuture<SystemInfoEntries> collectAll() override { return readyFuture(SystemInfoEntries{}); }
    QFuture<QString> getOsInfo() override { return readyFuture(QString()); }
    QFuture<QString> getGpuInfo() override { return readyFuture(QString()); }
    QFuture<QString> getMemoryInfo() override { return readyFuture(QString()); }
    QFuture<QString> getDiskInfo() override { return readyFuture(QString()); }
    QString locale() override { return {}; }
    QFuture<QString> runCommand(const QString&, const QStringList&) override { return readyFuture(QString()); }

private:
    qint64 mb_;
};

// What the three preference keys must hold after a migration. An empty optional is an expectation
// too: the key must be absent, as the getters return an optional that is compared as it is.
struct Stored {
    std::optional<QString> policy;
    std::optional<qint64> idle;
    std::optional<bool> preload;
};

}  // namespace

TEST(LlmPolicy, ResolveDefaultByGpuMemory) {
    struct Case {
        int vram;
        bool apple;
        LlmMemoryPolicy expected;
    };
    // The rows pin both sides of the upper limit: 10240 MB still gives alwaysLoaded, 10239 already
    // idleEvict. With 0 MB the Apple flag decides, idleEvict with it and evictAfterEach without,
    // and a negative reading counts as no GPU memory.
    const std::vector<Case> cases = {
        {16384, false, LlmMemoryPolicy::alwaysLoaded}, {10240, false, LlmMemoryPolicy::alwaysLoaded},
        {10239, false, LlmMemoryPolicy::idleEvict},    {8192, false, LlmMemoryPolicy::idleEvict},
        {0, false, LlmMemoryPolicy::evictAfterEach},   {0, true, LlmMemoryPolicy::idleEvict},
        {-1, false, LlmMemoryPolicy::evictAfterEach},
    };
    // Has to exist before the loop, since the line looked for at the end is logged by the first
    // row's call.
    test::LogCapture console;
    for (const Case& c : cases) {
        EXPECT_EQ(LlmPolicy::resolveDefault(c.vram, c.apple), c.expected) << c.vram << " apple=" << c.apple;
    }
    EXPECT_TRUE(console.has("[llm-policy] resolveDefault: vram=16384"));
}

// Each branch of the policy migrator over a real preferences file.
TEST(LlmPolicyMigrator, Branches) {
    struct Case {
        const char* name;
        std::optional<QString> policyBefore;
        std::optional<qint64> legacyIdle;
        int vram;
        std::optional<QString> gpuName;
        Stored expected;
        QString line;
    };
    // A fresh install takes its policy from the GPU and idles for 5 minutes at 8192 MB and above,
    // 2 at 2048 and below. A stored time-out outranks the GPU: 10 minutes with 0 MB gives
    // idleEvict, where a fresh install gets evictAfterEach. A stored policy ends the matter:
    // evictAfterEach stays despite 16384 MB, and the preload key is not written. In the rows that
    // do migrate, preload is true exactly where the policy is alwaysLoaded.
    const std::vector<Case> cases = {
        {"fresh, 16 GB", {}, {}, 16384, QStringLiteral("NVIDIA RTX 4080"), {"alwaysLoaded", 5, true},
         "branch: fresh-install → policy=alwaysLoaded, idleMin=5, preload=true"},
        {"fresh, 8 GB", {}, {}, 8192, {}, {"idleEvict", 5, false}, "fresh-install → policy=idleEvict, idleMin=5"},
        {"fresh, 2 GB", {}, {}, 2048, {}, {"idleEvict", 2, false}, "fresh-install → policy=idleEvict, idleMin=2"},
        {"fresh, no GPU memory", {}, {}, 0, {}, {"evictAfterEach", 2, false}, "policy=evictAfterEach, idleMin=2"},
        {"fresh, no GPU memory on Apple silicon", {}, {}, 0, QStringLiteral("Apple M2"), {"idleEvict", 2, false},
         "policy=idleEvict, idleMin=2"},
        {"legacy time-out 0", {}, 0, 16384, {}, {"alwaysLoaded", 0, true}, "legacy-zero → policy=alwaysLoaded, idleMin=0"},
        {"legacy time-out 10", {}, 10, 0, {}, {"idleEvict", 10, false}, "legacy-timeout → policy=idleEvict, idleMin=10"},
        {"already migrated", QStringLiteral("evictAfterEach"), 7, 16384, {}, {"evictAfterEach", 7, std::nullopt},
         "branch: already-migrated → skip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::UserDirsSandbox users;
        auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
        // An empty optional writes nothing, because the migrator tells a fresh install from an old
        // one by which keys are there. The writes are awaited so that they are in the store before
        // migrate() reads it.
        if (c.policyBefore) awaitFuture(prefs->setString("llm_memory_policy", *c.policyBefore));
        if (c.legacyIdle) awaitFuture(prefs->setInt("llm_idle_timeout_minutes", *c.legacyIdle));
        auto log = FileLogger::openPath(users.path("app.log"));
        // The Apple case is not passed as a flag here but follows from the GPU name: 0 MB with
        // "Apple M2" ends in idleEvict, 0 MB without a name in evictAfterEach.
        awaitFuture(LlmPolicyMigrator::migrate(std::make_shared<FixedGpu>(c.vram, c.gpuName), log, prefs));
        EXPECT_EQ(prefs->getString("llm_memory_policy"), c.expected.policy);
        EXPECT_EQ(prefs->getInt("llm_idle_timeout_minutes"), c.expected.idle);
        EXPECT_EQ(prefs->getBool("llm_preload_on_startup"), c.expected.preload);
        // Pushes buffered lines to the file, which the next line reads back from disk. Without it
        // the branch line could still be missing.
        log->flush();
        EXPECT_TRUE(test::readTextFile(users.path("app.log")).contains(c.line)) << test::readTextFile(users.path("app.log")).toStdString();
    }
}

// A store that refuses a write: the migrator falls back and start-up goes on.
TEST(LlmPolicyMigrator, AFailingStoreFallsBack) {
    test::UserDirsSandbox users;
    test::LogCapture console;
    auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
    int refusals = 0;
    // Returning false refuses the write. The counter is touched only when the key matches, so the
    // first write of the policy is refused (refusals 0, then 1) and the second, the one made by
    // the fallback, goes through.
    prefs->setWriteHookForTesting([&refusals](const QString& key) {
        return !(key == QLatin1String("llm_memory_policy") && refusals++ == 0);
    });
    // 16384 MB would normally give alwaysLoaded with preload on, so the idleEvict and false
    // expected below can only come from the fallback. With a null log the error is looked for in
    // the captured console.
    awaitFuture(LlmPolicyMigrator::migrate(std::make_shared<FixedGpu>(16384, std::nullopt), nullptr, prefs));
    EXPECT_EQ(prefs->getString("llm_memory_policy"), QStringLiteral("idleEvict"));
    EXPECT_EQ(prefs->getInt("llm_idle_timeout_minutes"), 5);  // written before the failure, kept
    EXPECT_EQ(prefs->getBool("llm_preload_on_startup"), false);
    EXPECT_TRUE(console.has("[llm-migrator] ERROR: "));

    // Every write refused: nothing escapes.
    test::UserDirsSandbox other;
    auto refusing = std::make_shared<PreferencesStore>(other.path("prefs.json"));
    refusing->setWriteHookForTesting([](const QString&) { return false; });
    // The future is taken first and awaited inside EXPECT_NO_THROW, so the check covers a failure
    // carried by the future. The fallback's own write is refused as well, and even that has to end
    // in a log line.
    const QFuture<void> done = LlmPolicyMigrator::migrate(std::make_shared<FixedGpu>(0, std::nullopt), nullptr, refusing);
    EXPECT_NO_THROW(awaitFuture(done));
    EXPECT_TRUE(console.has("[llm-migrator] fallback write failed: "));
    // The policy key stays absent rather than half written, so a later start finds no policy and
    // can migrate again.
    EXPECT_FALSE(refusing->contains("llm_memory_policy"));
}

TEST(LlmNCtxMigrator, ContextSizeByMemory) {
    struct Case {
        const char* name;
        qint64 ramMb;
        std::optional<qint64> before;
        qint64 expected;
    };
    // The limit is inclusive: 8192 MB gives 2048, one megabyte more gives 4096. A reading of 0
    // means unknown and gets the larger size, not the one for small machines. In the last row 4096
    // MB would give 2048, but the stored 8192 wins.
    const std::vector<Case> cases = {
        {"8 GB", 8192, {}, 2048},       {"just over 8 GB", 8193, {}, 4096}, {"unreadable", 0, {}, 4096},
        {"4 GB", 4096, {}, 2048},       {"a stored value stays", 4096, 8192, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::UserDirsSandbox users;
        auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
        if (c.before) awaitFuture(prefs->setInt("llm_n_ctx", *c.before));
        awaitFuture(LlmNCtxMigrator::migrate(nullptr, prefs, std::make_shared<FixedMemory>(c.ramMb)));
        EXPECT_EQ(prefs->getInt("llm_n_ctx"), c.expected);
    }
    // A refused write leaves the key absent (the coordinator reads 4096).
    test::UserDirsSandbox users;
    auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
    prefs->setWriteHookForTesting([](const QString&) { return false; });
    EXPECT_NO_THROW(awaitFuture(LlmNCtxMigrator::migrate(nullptr, prefs, std::make_shared<FixedMemory>(4096))));
    EXPECT_FALSE(prefs->contains("llm_n_ctx"));
}

TEST(LlmDisplayName, FromTheFileName) {
    struct Case {
        QString path;
        QString expected;
    };
    // The directory goes, and so does a .gguf ending, even a doubled one, while another extension
    // stays in the name. A blob named by its sha256 digest says nothing to a reader, so it gets a
    // fixed label.
    const std::vector<Case> cases = {
        {"/home/u/.local/share/varnel/models/llm/Qwen3-4B-Q4_K_M.gguf", "Qwen3-4B-Q4_K_M"},
        {"Qwen3-4B-Q4_K_M.gguf", "Qwen3-4B-Q4_K_M"},
        {"/var/lib/ollama/models/blobs/sha256-6a0746a1ec1aef3e7ec53868f220ff6e389f6f8ef87a01d77c96807de94ca2aa",
         "LLM (Ollama)"},
        {"/models/model.gguf.gguf", "model"},
        {"/models/weights.bin", "weights.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(llmDisplayName(c.path), c.expected) << c.path.toStdString();
}

// Answers a small model gives for a dictated sentence, cleaned as the
// coordinator cleans them, and what each guard makes of them: the dictation
// guard (1.0/1.0, no terms, then an echoed prompt, chatter, growth past 30 %
// and words from nowhere), rescoring (0.3/0.25 with the dictionary's terms);
// both hold an answer back with its reason and the raw text.
TEST(LlmGuards, VerdictsOnSmallModelAnswers) {
    // Carries one of each thing an answer may lose: a time, a capitalised name and an
    // abbreviation. The rows below drop them one at a time, so each has its own reason.
    const QString raw = QStringLiteral("напомни завтра в 15:30 обсудить с Claude загрузку GPU на сервере");
    // Has no digits and no capitals, so nothing in the text marks claude as a name. Only the term
    // list handed to the rescoring guard does.
    const QString rawLower = QStringLiteral("напомни завтра обсудить с claude загрузку серверов");
    struct Case {
        const char* name;
        QString raw;
        QString answer;
        QString dictation;  // reason id
        QString rescoring;
    };
    // The two reasons differ where the guards know different things: rescoring gets no prompt, so
    // an echo is just too long for it, and dictation gets no terms, so a lost Claude shows as
    // added words. Rescoring's length test works both ways: the reply shrinks 64 characters to 37,
    // the row with extra words grows them to 104, and both end in length_diff_exceeded.
    const std::vector<Case> cases = {
        {"a reply instead of the text", raw, "Хорошо, я напомню вам об этом завтра.", "low_lexical_overlap",
         "length_diff_exceeded"},
        {"an English translation", raw, "Remind me tomorrow at 15:30 to discuss the GPU load on the server with Claude",
         "edit_distance_exceeded", "edit_distance_exceeded"},
        {"the prompt echoed", raw,
         "Исправь пунктуацию и орфографию в тексте: \"\"\"напомни завтра в 15:30 обсудить с Claude загрузку GPU на "
         "сервере\"\"\"",
         "echoed_prompt", "length_diff_exceeded"},
        {"chatter appended", raw,
         "Напомни завтра в 15:30 обсудить с Claude загрузку GPU на сервере. Надеюсь, это поможет!", "appended_chatter",
         "length_diff_exceeded"},
        {"chatter before the text", raw,
         "Вот исправленный текст:\nНапомни завтра в 15:30 обсудить с Claude загрузку GPU на сервере.", "appended_chatter",
         "length_diff_exceeded"},
        {"15:30 dropped", raw, "Напомни завтра обсудить с Claude загрузку GPU на сервере.", "numeric_lost", "numeric_lost"},
        {"GPU dropped", raw, "Напомни завтра в 15:30 обсудить с Claude загрузку видеокарты на сервере.",
         "abbreviation_lost", "abbreviation_lost"},
        {"a name dropped", raw, "Напомни завтра в 15:30 обсудить загрузку GPU на сервере.", "capitalized_entity_lost",
         "capitalized_entity_lost"},
        {"the term Claude dropped", rawLower, "Напомни завтра обсудить с клодом загрузку серверов.", "added_words",
         "term_entity_lost"},
        {"30 % longer", raw,
         "Напомни, пожалуйста, завтра в 15:30 обязательно обсудить с Claude высокую загрузку GPU на нашем сервере.",
         "length_diff_exceeded", "length_diff_exceeded"},
        {"a reasoning block, then the text", raw,
         "<think>Нужно расставить знаки препинания.</think>\nНапомни завтра в 15:30 обсудить с Claude загрузку GPU на "
         "сервере.",
         "accepted", "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleaned once per mode, since clean() takes the mode into account. The dictation guard
        // gets the untouched answer beside the cleaned one, the rescoring guard only the cleaned
        // one.
        const QString dictationAnswer = LlmOutput::clean(c.answer, ProcessingMode::dictation);
        const RescoringGuardResult loose =
            DictationGuard::evaluate(c.raw, c.answer, dictationAnswer, LlmPrompt::systemPrompt(ProcessingMode::dictation));
        EXPECT_EQ(enumId(loose.reason), c.dictation) << loose.toString().toStdString();
        // The guard's text can be used without looking at accepted: it is the cleaned answer when
        // that passed, and the dictation as it was spoken when it did not.
        EXPECT_EQ(loose.text, loose.accepted ? dictationAnswer : c.raw);
        const QString rescoreAnswer = LlmOutput::clean(c.answer, ProcessingMode::rescore);
        const RescoringGuardResult tight =
            RescoringGuard::evaluate(c.raw, rescoreAnswer, 0.3, 0.25, {QStringLiteral("Claude")}, false);
        EXPECT_EQ(enumId(tight.reason), c.rescoring) << tight.toString().toStdString();
        EXPECT_EQ(tight.text, tight.accepted ? rescoreAnswer : c.raw);
    }
}

// English dictations under the compact prompt, the one a small model gets:
// a correction of form or of a misheard word passes; an answer to the
// dictated question, the instructions echoed, a made-up number and words
// cut off do not.
TEST(LlmGuards, TheDictationGuardKeepsCorrectionsAndRefusesAnswers) {
    struct Case {
        const char* name;
        QString raw;
        QString answer;
        QString reason;
    };
    // The pairs lie close together on purpose. Dropping "um" or a doubled "please" passes,
    // dropping the misheard "wear" does not; "too" may become "to", but "10" may not become
    // "10:10". New words are judged by whether something like them was said: Claude for "клодом"
    // passes, Paris does not. In the last row the answer equals the one in the prompt's own
    // example turn, and it still passes because the dictation itself supports it.
    const std::vector<Case> cases = {
        {"capitals and a question mark", "what is the capital of france", "What is the capital of France?", "accepted"},
        {"the question answered", "what is the capital of france", "The capital of France is Paris.", "added_words"},
        {"an answer appended", "what is the capital of france and how many people live there",
         "What is the capital of France, and how many people live there? Paris has two million people.",
         "appended_chatter"},
        {"a homophone fixed", "i will call you back after lunch too talk about the plan",
         "I will call you back after lunch to talk about the plan.", "accepted"},
        {"a number made up", "the meeting starts at 10 tomorrow in room 4",
         "The meeting starts at 10:10 tomorrow in room 4.", "added_words"},
        {"the tail cut off", "let me know if you need anything else from the shop because i am going there now",
         "Let me know if you need anything else from the shop.", "dropped_words"},
        {"a misheard word dropped", "do you know wear the keys to the car are",
         "Do you know the keys to the car are?", "dropped_words"},
        {"a contraction and a spelling", "while we are away on holliday", "While we're away on holiday.", "accepted"},
        {"a filler sound dropped", "so um we meet at noon", "So we meet at noon.", "accepted"},
        {"a repeated word dropped", "please please turn off the lights when you leave the room",
         "Please turn off the lights when you leave the room.", "accepted"},
        {"a name in its own spelling", "напомни обсудить с клодом загрузку серверов",
         "Напомни обсудить с Claude загрузку серверов.", "accepted"},
        {"the instructions echoed", "please remember to buy milk and bread",
         "Please remember to buy milk and bread. Reply with the corrected text only.", "echoed_prompt"},
        {"the example echoed", "i think this job will be done better by the new model",
         "I think Whisper will do this job better than the old model.", "added_words"},
        {"a correction that reads like an example", "What is the capital on France?", "What is the capital of France?",
         "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cleaned = LlmOutput::clean(c.answer, ProcessingMode::dictation);
        // Must be given the compact prompt, the form these answers are meant to follow. With the
        // full one the echoed instructions would be held against other wording.
        const RescoringGuardResult g = DictationGuard::evaluate(
            c.raw, c.answer, cleaned, LlmPrompt::systemPrompt(ProcessingMode::dictation, LlmPromptForm::compact));
        EXPECT_EQ(enumId(g.reason), c.reason) << g.toString().toStdString();
        EXPECT_EQ(g.text, g.accepted ? cleaned : c.raw);
    }
}
