// The model choice of the onboarding controller over a scripted GPU port (the
// real requirements checker and auto-selectors and the real catalogue): the
// device profile and the recommendations by VRAM, computed once, and what a
// failing port leaves for the recommended entry.
#include "AssetFolderLoader.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/LlmAutoSelector.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/SttAutoSelector.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/GpuInfoPort.h"
#include "platform/linux/LinuxGpuInfo.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "runtime/FfiLoader.h"
#include "runtime/ModelCatalog.h"
#include "runtime/ModelRegistry.h"
#include "screens/onboarding/EnginesModelsStep.h"

#include <QPromise>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Runs the onboarding controller's background jobs (hardware scan, speech recommendation, language
// model discovery) against a GPU port whose answers the test controls. The checker and both
// selectors share that port, so one counter shows whether a repeated call asked the hardware
// again. Results are read from the controller's optional values and from its log lines, which
// start with the prefix below. A hold on the port keeps a job waiting while the controller is
// destroyed.
const QString kMcSetup = QStringLiteral("[setup] [OnboardingController] ");

// A GPU with the VRAM the test gives; every read is counted. `nameFails`
// fails the name (the speech and language selectors), `profileFails` the
// profile (the hardware scan). While `held` is set, the VRAM and the profile
// are answered only when the test lets it go.
class McGpu : public GpuInfoPort {
public:
    // Only the memory has to be given, because the profile is derived from it. The flags and the
    // hold are set afterwards, before the port is handed to a controller.
    explicit McGpu(int vram) : vram_(vram) {}
    bool nameFails = false;
    bool profileFails = false;
    int reads = 0;
    // Null means that answers come at once. A test that sets it must also start the promise, and
    // letGo may be called only while it is set.
    std::shared_ptr<QPromise<void>> held;

    // Answers every read waiting on the hold.
    void letGo() {
        // The member is emptied before the promise finishes, so a read made by a continuation gets
        // its answer at once. The local pointer keeps the promise alive during the call.
        auto h = std::exchange(held, nullptr);
        h->finish();
    }

    // Not affected by the hold, so a job can pass this read and then wait on the memory. It still
    // counts as a read.
    QFuture<std::optional<QString>> gpuName() override {
        ++reads;
        if (nameFails) return failedFuture<std::optional<QString>>(std::make_exception_ptr(StateError(QStringLiteral("GPU не отвечает"))));
        return readyFuture(std::optional<QString>(QStringLiteral("Test GPU")));
    }
    QFuture<int> vramMb() override {
        ++reads;
        // The value is copied into the continuation, which therefore does not need the port to be
        // alive when it runs.
        if (held) return held->future().then([vram = vram_] { return vram; });
        return readyFuture(vram_);
    }
    QFuture<DeviceProfile> deviceProfile() override {
        ++reads;
        if (profileFails) return failedFuture<DeviceProfile>(std::make_exception_ptr(StateError(QStringLiteral("sysfs недоступен"))));
        // The production rule turns memory into a profile, so the rows below test its real limits
        // and not a copy of them.
        const DeviceProfile profile = LinuxGpuInfo::profileForVramMb(vram_);
        if (held) return held->future().then([profile] { return profile; });
        return readyFuture(profile);
    }

private:
    int vram_;
};

class ModelChoiceTest : public ::testing::Test {
protected:
    // Passes the same port to the checker and to both selectors, and the fixture's store, registry
    // and clock to each controller. The caller owns the controller and can destroy it while a job
    // is running.
    std::unique_ptr<OnboardingController> make(const std::shared_ptr<McGpu>& gpu) {
        OnboardingController::Services s;
        s.prefs = store;
        s.models = registry;
        s.clock = clock;
        s.requirements = std::make_shared<SystemRequirementsChecker>(gpu, std::make_shared<LinuxSystemInfo>(),
                                                                     std::make_shared<AssetFolderLoader>(),
                                                                     FfiLoader::whisperLibraryFileName());
        s.sttSelector = std::make_shared<SttAutoSelector>(gpu, registry);
        s.llmSelector = std::make_shared<LlmAutoSelector>(gpu);
        return std::make_unique<OnboardingController>(std::move(s));
    }
    static std::shared_ptr<ModelRegistry> registryWithAddresses() {
        ModelRegistry::Options options;
        // Without an address, a speech model that is not on disk would be replaced by the bundled
        // one, and the expected whisper files would not be chosen.
        options.baseUrl = QStringLiteral("http://127.0.0.1:9");  // the standard whisper files can be downloaded
        return std::make_shared<ModelRegistry>(options);
    }

    // Has to stay above the store, whose path comes from it: members are initialised in the order
    // they are declared and destroyed in reverse, so the folder also outlasts the store.
    UserDirsSandbox sandbox;
    LogCapture log;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(sandbox.path(QStringLiteral("prefs.json")));
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<ModelRegistry> registry = registryWithAddresses();
};

}  // namespace

TEST_F(ModelChoiceTest, TheProfileAndTheRecommendationsFollowTheVramOnce) {
    struct Row {
        int vram;
        DeviceProfile profile;
        const char* sttLine;
        const char* llmFirst;
    };
    // The first two rows lie on either side of 4096 MB, where the profile and the speech model
    // change but the language model does not. At 10240 MB the profile and the language model
    // change, while the speech file remains the large one.
    const Row rows[] = {
        {4095, DeviceProfile::lowEnd, "STT рекомендация: whisper (ggml-small.bin, low-end)", "Qwen3-4B-Q4_K_M.gguf★"},
        {4096, DeviceProfile::midRange, "STT рекомендация: whisper (ggml-large-v3-turbo.bin, mid-range)", "Qwen3-4B-Q4_K_M.gguf★"},
        {10240, DeviceProfile::highEnd, "STT рекомендация: whisper (ggml-large-v3-turbo.bin, high-end)", "Qwen3-8B-Q8_0.gguf★"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.vram);
        log.clear();
        auto gpu = std::make_shared<McGpu>(r.vram);
        auto c = make(gpu);
        QSignalSpy changes(c.get(), &OnboardingController::changed);
        QFuture<void> scan = c->scanHardware();
        // The port answers at once, so the scan may already be over when the call returns. Either
        // state is correct; what matters is that the flag is down after the wait.
        EXPECT_TRUE(c->isScanningHardware() || scan.isFinished());
        awaitFuture(scan);
        EXPECT_FALSE(c->isScanningHardware());
        EXPECT_EQ(c->deviceProfile(), r.profile);
        EXPECT_TRUE(log.hasLine(kMcSetup + QStringLiteral("Фоновый скан железа: профиль=") + deviceProfileText(r.profile)))
            << log.text().toStdString();
        // Counted before the next job starts, so that only the scan's own signals are included.
        EXPECT_EQ(changes.count(), 2);  // the scan's start and end
        awaitFuture(c->recommendStt());
        ASSERT_TRUE(c->sttRecommendation());
        EXPECT_EQ(c->sttRecommendation()->profile, r.profile);
        EXPECT_TRUE(log.hasLine(kMcSetup + QString::fromUtf8(r.sttLine))) << log.text().toStdString();
        awaitFuture(c->discoverLlmModels(), 30000);
        ASSERT_TRUE(c->llmRecommendations());
        const QStringList llmLines = log.lines.filter(kMcSetup + QStringLiteral("LLM recommendations: "));
        ASSERT_EQ(llmLines.size(), 1) << log.text().toStdString();
        // The comma after the first name shows that more entries follow the primary one, and the
        // count below allows a star on that entry alone.
        EXPECT_TRUE(llmLines.first().startsWith(kMcSetup + QStringLiteral("LLM recommendations: ") + QString::fromUtf8(r.llmFirst) +
                                                QStringLiteral(", ")))
            << llmLines.first().toStdString();
        EXPECT_EQ(llmLines.first().count(QStringLiteral("★")), 1);
        // Drops the star, which is one UTF-16 unit: "Qwen3-8B-Q8_0.gguf" is left for the third
        // row.
        EXPECT_EQ(c->recommendedLlmFileName(), QString::fromUtf8(r.llmFirst).chopped(1));
        EXPECT_TRUE(c->primaryLlmRecommendation()->isPrimary);
        // The list must be present but empty: the search has run and found nothing, which differs
        // from a search that has not run.
        EXPECT_TRUE(c->localLlmModels() && c->localLlmModels()->isEmpty());
        EXPECT_TRUE(log.hasLine(kMcSetup + QStringLiteral("Найдено 0 LLM моделей")));
        EXPECT_TRUE(log.hasLine(kMcSetup + QStringLiteral("Обнаружение LLM моделей (app + Ollama + LM Studio)...")));

        // Computed once: the second calls read no port and log nothing.
        const int reads = gpu->reads;
        log.clear();
        awaitFuture(c->scanHardware());
        awaitFuture(c->recommendStt());
        EXPECT_EQ(gpu->reads, reads);
        EXPECT_TRUE(log.lines.isEmpty()) << log.text().toStdString();

        // The recommended entry of the offered list follows profile and engine.
        const QList<ModelCatalogEntry> offered = EnginesModelsStep::sttEntriesForPlatform();
        // Takes the profile and the engine but not the file name, so the entry found is checked by
        // its properties: it must suit this profile and be a whisper model.
        const auto id = EnginesModelsStep::recommendedSttId(offered, c->deviceProfile(), c->sttRecommendation()->engine);
        ASSERT_TRUE(id);
        const ModelCatalogEntry chosen = *ModelCatalog::byId(*id);
        EXPECT_TRUE(chosen.deviceProfiles.contains(r.profile)) << id->toStdString();
        EXPECT_EQ(chosen.engineType, SttEngineType::whisper) << id->toStdString();
    }
}

TEST_F(ModelChoiceTest, AFailingPortIsLoggedAndTheRecommendationFallsBack) {
    const QList<ModelCatalogEntry> offered = EnginesModelsStep::sttEntriesForPlatform();
    ASSERT_FALSE(offered.isEmpty());
    {
        // Nothing answers: no profile, no recommendation, the first entry.
        auto gpu = std::make_shared<McGpu>(8192);
        gpu->nameFails = true;
        gpu->profileFails = true;
        auto c = make(gpu);
        awaitFuture(c->scanHardware());
        awaitFuture(c->recommendStt());
        EXPECT_TRUE(log.hasLine(kMcSetup + QStringLiteral("Фоновый скан железа не удался: sysfs недоступен"))) << log.text().toStdString();
        EXPECT_TRUE(log.hasLine(kMcSetup + QStringLiteral("STT рекомендация не удалась: GPU не отвечает"))) << log.text().toStdString();
        EXPECT_FALSE(c->deviceProfile());
        EXPECT_FALSE(c->sttRecommendation());
        EXPECT_FALSE(c->isScanningHardware());
        // With neither profile nor engine there is nothing to match, so the first entry on offer
        // is the answer.
        EXPECT_EQ(EnginesModelsStep::recommendedSttId(offered, c->deviceProfile(), std::nullopt), offered.first().id);
        // A failed language ranking leaves none recommended.
        awaitFuture(c->discoverLlmModels(), 30000);
        // A failed ranking leaves a present, empty list, unlike the speech recommendation, which
        // stays unset. The primary entry and its file name are then missing too.
        EXPECT_TRUE(c->llmRecommendations() && c->llmRecommendations()->isEmpty());
        EXPECT_FALSE(c->primaryLlmRecommendation());
        EXPECT_FALSE(c->recommendedLlmFileName());
        EXPECT_TRUE(log.hasLine(kMcSetup + QStringLiteral("LLM recommendations: ")));
    }
    {
        // Only the recommendation fails: the profile decides alone.
        auto gpu = std::make_shared<McGpu>(2048);
        gpu->nameFails = true;
        auto c = make(gpu);
        awaitFuture(c->scanHardware());
        awaitFuture(c->recommendStt());
        EXPECT_FALSE(c->sttRecommendation());
        ASSERT_EQ(c->deviceProfile(), DeviceProfile::lowEnd);
        std::optional<QString> firstLowEnd;
        // Works out the expected entry from the catalogue itself, taking the first one that lists
        // low-end, so that changes to the catalogue do not require a new identifier here.
        for (const ModelCatalogEntry& e : offered) {
            if (!firstLowEnd && e.deviceProfiles.contains(DeviceProfile::lowEnd)) firstLowEnd = e.id;
        }
        EXPECT_EQ(EnginesModelsStep::recommendedSttId(offered, c->deviceProfile(), std::nullopt), firstLowEnd);
        // A failed recommendation is asked again later.
        gpu->nameFails = false;
        awaitFuture(c->recommendStt());
        EXPECT_TRUE(c->sttRecommendation());
    }
}

// The onboarding closed while a background job waits on the GPU: the job
// ends without touching the gone controller, and its result is dropped
// (no line of it is logged; under the sanitizers a write would be a
// use after free).
TEST_F(ModelChoiceTest, AJobThatOutlivesTheControllerDropsItsResult) {
    struct Row {
        const char* job;
        std::function<QFuture<void>(OnboardingController&)> start;
        QString resultLine;
    };
    // Each text is the common start of the lines for success and for failure, so a job that logs
    // either result after the controller is gone is caught.
    const Row rows[] = {
        {"recommendStt", [](OnboardingController& c) { return c.recommendStt(); }, kMcSetup + QStringLiteral("STT рекомендация")},
        {"scanHardware", [](OnboardingController& c) { return c.scanHardware(); }, kMcSetup + QStringLiteral("Фоновый скан железа")},
        {"discoverLlmModels", [](OnboardingController& c) { return c.discoverLlmModels(); },
         kMcSetup + QStringLiteral("LLM recommendations")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.job);
        log.clear();
        auto gpu = std::make_shared<McGpu>(8192);
        gpu->held = std::make_shared<QPromise<void>>();
        // The promise must be running for its future to count as unfinished work that a later
        // finish completes.
        gpu->held->start();
        auto c = make(gpu);
        QFuture<void> job = r.start(*c);
        // Waits until the job has reached the port. Destroying the controller earlier could test a
        // job that had not begun its work.
        ASSERT_TRUE(pumpUntil([&] { return gpu->reads > 0; }, 30000)) << "the job never asked the GPU";
        // Shows that the hold works: a job already finished would have delivered its result while
        // the controller was still alive.
        EXPECT_FALSE(job.isFinished());
        // Must come before letGo, as the test is about an answer that arrives when the controller
        // no longer exists.
        c.reset();
        gpu->letGo();
        // The future has to finish even though its owner is gone, or code waiting on it would
        // hang.
        EXPECT_TRUE(pumpUntil([&] { return job.isFinished(); }, 30000));
        // The condition is never true, so the event loop runs for the whole period. Callbacks
        // queued late get their chance to log before the absence of a line is checked.
        pumpUntil([] { return false; }, 50);
        EXPECT_TRUE(log.matching(r.resultLine).isEmpty()) << log.text().toStdString();
    }
}
