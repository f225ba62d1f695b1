// The automatic choice of speech and language models over a scripted GPU
// port, with the real model registry over a temporary support folder.
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "onboarding/LlmAutoSelector.h"
#include "onboarding/SttAutoSelector.h"
#include "onboarding/WhisperRecommendation.h"
#include "platform/GpuInfoPort.h"
#include "runtime/ModelRegistry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Checks which speech and language models are chosen for a machine described by a GPU name and an
// amount of memory. A scripted port supplies those two values as finished futures, or fails the
// name; the selectors combine them, and for speech a real registry then decides whether the
// recommended file can be had or the bundled one must replace it. The tests compare the chosen
// model, its reason and the log lines, so the log is cleared between rows where an older line
// could satisfy a check.
class ScriptedGpu : public GpuInfoPort {
public:
    ScriptedGpu(std::optional<QString> name, int vram, bool fails = false) : name_(std::move(name)), vram_(vram), fails_(fails) {}
    QFuture<std::optional<QString>> gpuName() override {
        // Only the name fails; the memory is still answered. One failed read must therefore be
        // enough to fail a whole selection.
        if (fails_) return failedFuture<std::optional<QString>>(std::make_exception_ptr(StateError("gpu probe failed")));
        return readyFuture(name_);
    }
    QFuture<int> vramMb() override { return readyFuture(vram_); }
    // Fixed at low-end whatever the memory is. A selector that took its profile from here instead
    // of from vramMb would fail the mid-range and high-end rows below.
    QFuture<DeviceProfile> deviceProfile() override { return readyFuture(DeviceProfile::lowEnd); }

private:
    std::optional<QString> name_;
    int vram_;
    bool fails_;
};

// An empty base URL means that models absent from disk cannot be downloaded. The folder under
// appData need not exist; a test that wants a model on disk writes it there before the selection.
std::shared_ptr<ModelRegistry> registryWith(const QString& baseUrl, const QString& appData) {
    ModelRegistry::Options options;
    options.baseUrl = baseUrl;
    auto r = std::make_shared<ModelRegistry>(options);
    r->init(std::make_shared<FixedAppPaths>(appData, appData + "/bundle/"));
    return r;
}

QStringList typesOf(const QList<LlmModelRecommendation>& list) {
    QStringList names;
    // The star marks the primary entry, so one string comparison covers both the order and the
    // flag. The same marked names appear in the selector's log line.
    for (const auto& r : list) names << enumName(r.type) + (r.isPrimary ? "★" : "");
    return names;
}

}  // namespace

// Calls the rule directly, without port or registry, so nothing is replaced for lack of a file.
// The GPU name appears in the reason only for the high-end class: the Intel row passes a name and
// expects a text without it.
TEST(WhisperRecommendation, ByMachineClass) {
    struct Case {
        std::optional<QString> gpu;
        DeviceProfile profile;
        const char* file;
        const char* reason;
    };
    for (const Case& c : {Case{"RTX 4090", DeviceProfile::highEnd, "ggml-large-v3-turbo.bin",
                               "Whisper Large-v3 Turbo — лучшее качество для мощного железа (RTX 4090)"},
                          Case{std::nullopt, DeviceProfile::midRange, "ggml-large-v3-turbo.bin",
                               "Whisper Large-v3 Turbo — баланс качества и скорости"},
                          Case{"Intel UHD", DeviceProfile::lowEnd, "ggml-small.bin",
                               "Whisper Small — лёгкая мультиязычная модель, идёт даже на CPU"}}) {
        const SttAutoSelectResult r = whisperRecommendationFor(c.gpu, c.profile);
        EXPECT_EQ(r.engine, SttEngineType::whisper);
        EXPECT_EQ(r.modelFile, c.file);
        EXPECT_EQ(r.reason, QString::fromUtf8(c.reason));
        EXPECT_EQ(r.profile, c.profile);
    }
    EXPECT_EQ(whisperRecommendationFor(std::nullopt, DeviceProfile::lowEnd).toString(),
              "SttAutoSelectResult(SttEngineType.whisper, ggml-small.bin, low-end, \"Whisper Small — лёгкая мультиязычная "
              "модель, идёт даже на CPU\")");
}

TEST(SttAutoSelector, TheSmallModelIsRecommendedOnlyWhereItCanBeHad) {
    QTemporaryDir dir;
    LogCapture log;
    struct Case {
        const char* name;
        std::optional<QString> gpu;
        int vram;
        QString baseUrl;
        bool smallOnDisk;
        SttEngineType engine;
        const char* file;
        DeviceProfile profile;
        bool fallbackLine;
    };
    // The rows pair a machine class with a way to get the model. With 6144 MB and no base URL the
    // class is mid-range and the large model is recommended, but it is neither on disk nor
    // downloadable, so the bundled base is chosen and the profile stays mid-range. With 2048 MB
    // the small model on disk is enough without a URL.
    const QList<Case> cases = {
        {"CPU only, no base URL: the bundled base", std::nullopt, 0, "", false, SttEngineType::realtimeWhisper,
         "ggml-base-q8_0.bin", DeviceProfile::lowEnd, true},
        {"CPU only with a base URL: small, downloadable", std::nullopt, 0, "http://127.0.0.1:9/svc", false,
         SttEngineType::whisper, "ggml-small.bin", DeviceProfile::lowEnd, false},
        {"2048 MB with small on disk", QStringLiteral("Intel Arc"), 2048, "", true, SttEngineType::whisper,
         "ggml-small.bin", DeviceProfile::lowEnd, false},
        {"mid-range, no base URL: the bundled base", QStringLiteral("RTX 3060"), 6144, "", false,
         SttEngineType::realtimeWhisper, "ggml-base-q8_0.bin", DeviceProfile::midRange, true},
        {"high-end with a base URL", QStringLiteral("RTX 4090"), 24564, "http://127.0.0.1:9/svc", false,
         SttEngineType::whisper, "ggml-large-v3-turbo.bin", DeviceProfile::highEnd, false},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A folder for each row, so that the small model written for one of them is not found by
        // the rows after it.
        const QString appData = dir.filePath(QString::number(i));
        if (c.smallOnDisk) {
            ASSERT_TRUE(writeModelFile(appData + "/models/ggml-small.bin", 487601967));
        }
        // The checks below count lines and also expect some to be absent, so nothing from the
        // previous row may remain.
        log.clear();
        SttAutoSelector selector(std::make_shared<ScriptedGpu>(c.gpu, c.vram), registryWith(c.baseUrl, appData));
        const SttAutoSelectResult r = awaitFuture(selector.select());
        EXPECT_EQ(r.engine, c.engine);
        EXPECT_EQ(r.modelFile, c.file);
        EXPECT_EQ(r.profile, c.profile);
        EXPECT_TRUE(log.hasLine("[stt] [SttAutoSelector] Определение оптимального STT движка..."));
        // Logged once on the fallback rows too: it names the model recommended for the machine,
        // while the result may name the bundled one.
        EXPECT_EQ(log.count("backend=cpu → профиль=" + deviceProfileText(c.profile) + " → whisper ("), 1) << log.text().toStdString();
        const QString fallback = "[stt] [SttAutoSelector] " + whisperRecommendationFor(c.gpu, c.profile).modelFile +
                                 " недоступна → встроенная ggml-base-q8_0.bin";
        // Comparing with the flag checks both directions: the line must be there when the bundled
        // model steps in and must be missing otherwise.
        EXPECT_EQ(log.hasLine(fallback), c.fallbackLine) << log.text().toStdString();
        if (c.fallbackLine) {
            EXPECT_EQ(r.reason, "Whisper Base Q8 — встроенная мультиязычная модель, работает на CPU без скачивания");
        }
    }
    // The log now holds only the last row, the high-end one, so its full line can be compared with
    // the name and memory given there.
    EXPECT_TRUE(log.hasLine("[stt] [SttAutoSelector] gpu=\"RTX 4090\" vram=24564MB backend=cpu → профиль=high-end → whisper "
                            "(ggml-large-v3-turbo.bin)"))
        << log.text().toStdString();
}

TEST(SttAutoSelector, AFailingPortFailsTheChoice) {
    // The registry may be null because the failed name is expected to end the selection before any
    // model is looked up. The error must reach the caller through the future with its type kept.
    SttAutoSelector selector(std::make_shared<ScriptedGpu>(std::nullopt, 0, true), nullptr);
    EXPECT_THROW(awaitFuture(selector.select()), StateError);
    LlmAutoSelector llm(std::make_shared<ScriptedGpu>(std::nullopt, 0, true));
    EXPECT_THROW(awaitFuture(llm.recommend()), StateError);
}

TEST(LlmAutoSelector, PrimaryByMemory) {
    LogCapture log;
    struct Case {
        int vram;
        LlmModelType primary;
        const char* profile;
    };
    // The rows sit on both sides of the two limits. From 4095 to 4096 only the profile changes and
    // the primary stays the same; from 10239 to 10240 both change. The log needs no clearing here,
    // since each expected line contains its own memory value.
    for (const Case& c : {Case{0, LlmModelType::qwen3_4b_q4, "low-end"}, Case{4095, LlmModelType::qwen3_4b_q4, "low-end"},
                          Case{4096, LlmModelType::qwen3_4b_q4, "mid-range"}, Case{10239, LlmModelType::qwen3_4b_q4, "mid-range"},
                          Case{10240, LlmModelType::qwen3_8b_q8, "high-end"}}) {
        EXPECT_EQ(LlmAutoSelector::primaryFor(c.vram), c.primary) << c.vram;
        EXPECT_TRUE(log.hasLine("[llm] [LlmAutoSelector] platform=linux vram=" + QString::number(c.vram) + "MB backend=cpu → профиль=" +
                                c.profile + " → " + enumName(c.primary) + " primary"))
            << log.text().toStdString();
    }
}

TEST(LlmAutoSelector, ReasonsAndRanking) {
    LogCapture log;
    struct Case {
        std::optional<QString> gpu;
        int vram;
        const char* reason;
        QStringList ranked;
    };
    // Both lists keep one common order, with the primary moved to the front: in the second,
    // qwen3_4b_q4 leaves fourth place and the others follow unchanged.
    const QStringList high{"qwen3_8b_q8★", "qwen3_8b_q4", "qwen3_4b_q8", "qwen3_4b_q4", "gemma3_4b"};
    const QStringList other{"qwen3_4b_q4★", "qwen3_8b_q8", "qwen3_8b_q4", "qwen3_4b_q8", "gemma3_4b"};
    // Sizes are in rounded gigabytes: 24564 MB is 23.99 and prints as 24. The Apple row expects 21
    // from 10922 MB, about twice the 10.7 that a plain division gives. The T4 row shows that the
    // vendor is matched in lower case as well and that a memory of 0 prints as a question mark. A
    // known vendor does not always decide the text: the Apple row with 8192 MB gets the default
    // reason.
    const QList<Case> cases = {
        {"Apple M2 Pro", 10922, "Qwen3 8B Q8 — оптимально для Apple M2 Pro с 21GB unified memory (Metal ускорение)", high},
        {std::nullopt, 0,
         "Qwen3 4B Q4 — default LLM; для CPU/iGPU будет медленнее, но требует меньше диска и памяти, чем 8B", other},
        {"NVIDIA GeForce RTX 4090", 24564, "Qwen3 8B Q8 — CUDA ускорение на NVIDIA GeForce RTX 4090, 24GB VRAM", high},
        {"apple m1", 8192,
         "Qwen3 4B Q4 — default LLM; для CPU/iGPU будет медленнее, но требует меньше диска и памяти, чем 8B", other},
        {"nvidia T4", 0, "Qwen3 4B Q4 — CUDA ускорение на nvidia T4, ?GB VRAM", other},
        // A large card without CUDA: the big model, run on the processor.
        {"AMD Radeon RX 7900 XTX", 24560, "Qwen3 8B Q8 — оптимально для 24GB памяти (CPU inference, без CUDA)", high},
        {std::nullopt, 16384, "Qwen3 8B Q8 — оптимально для 16GB памяти (CPU inference, без CUDA)", high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gpu.value_or("none").toStdString());
        log.clear();
        // The temporary selector lives until the end of the full expression, so it is still there
        // while awaitFuture waits.
        const QList<LlmModelRecommendation> list =
            awaitFuture(LlmAutoSelector(std::make_shared<ScriptedGpu>(c.gpu, c.vram)).recommend());
        EXPECT_EQ(typesOf(list), c.ranked);
        EXPECT_EQ(list.first().reason, QString::fromUtf8(c.reason));
        EXPECT_TRUE(log.hasLine("[llm] [LlmAutoSelector] Ranked recommendations: " + c.ranked.join(", "))) << log.text().toStdString();
        EXPECT_EQ(list.last().reason, "Альтернатива: компактная модель для CPU inference (без GPU)")
            << "an alternative carries its note";
    }
}

TEST(LlmAutoSelector, TextForms) {
    // Quotes inside the reason are printed as they are, without escaping. The extra parentheses
    // keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ((LlmModelRecommendation{LlmModelType::qwen3_4b_q4, "Почему \"так\"", true}).toString(),
              "LlmModelRecommendation(qwen3_4b_q4/Qwen3 4B (Q4_K_M), 2.4GB, primary=true, \"Почему \"так\"\")");
    // The bundled choice keeps the profile it is given, here mid-range, although its model and
    // reason are the same for low-end machines in the test above.
    EXPECT_EQ(SttAutoSelector::bundledDefault(DeviceProfile::midRange).toString(),
              "SttAutoSelectResult(SttEngineType.realtimeWhisper, ggml-base-q8_0.bin, mid-range, \"Whisper Base Q8 — встроенная "
              "мультиязычная модель, работает на CPU без скачивания\")");
}
