// The service module on its own: what exists after the run, aliases, and
// the bindings whose libraries are missing on this machine.
#include "audio/AudioEngineV3.h"
#include "core/AppPaths.h"
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/Async.h"
#include "app/V3Module.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "dictation/AudioSession.h"
#include "dictation/EngineSelector.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TokenStabilizer.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "runtime/FfiLoader.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/WhisperBindings.h"
#include "dictation/AutoPasteService.h"
#include "dictation/HotkeyService.h"
#include "dictation/OverlayPresentationPort.h"
#include "dictation/OverlayService.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/PasteReplacementPort.h"
#include "dictation/TranscriptPreviewSink.h"
#include "meetings/LiveMeetingEngineFactory.h"
#include "meetings/LiveMeetingFinalizer.h"
#include "meetings/MeetingCaptureController.h"
#include "meetings/MeetingPipelineBusy.h"
#include "meetings/MeetingScreenController.h"
#include "standins/StandinServices.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"
#include "stt/DomainPromptBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Builds the whole service module in a fresh registry for each test and checks which requests
// yield the same object, who owns it, and what a request does when an engine cannot be loaded. The
// fixture empties the registry, registers a FileLogger, and waits for the module's registration to
// finish; the tests then pull services through ServiceLocator and compare addresses, reference
// counts and captured log lines. The registry is static state shared by the process, so it is
// reset on both sides of each test. A derived fixture runs the same registration over an empty
// asset folder.
class V3ModuleTest : public ::testing::Test {
protected:
    // The order matters: the registry may still hold objects from earlier in the process, so it is
    // emptied first, and the logger goes in before the module so that registration already finds
    // it there.
    void SetUp() override {
        ServiceLocator::resetForTesting();
        ServiceLocator::registerInstance<FileLogger>(std::make_shared<FileLogger>());
        awaitFuture(V3Module::registerServices(), 10000);
    }
    // gtest calls this before the fixture's members are destroyed, so the services go while the
    // sandbox folders and the log capture still exist.
    void TearDown() override { ServiceLocator::resetForTesting(); }
    UserDirsSandbox sandbox;
    // Built with the fixture, before SetUp runs, so it also holds the lines printed during
    // registration. A test that cares about later lines has to call clear() first.
    LogCapture log;
};

TEST_F(V3ModuleTest, OverlayAliasesYieldTheOneOverlayService) {
    auto overlay = ServiceLocator::get<OverlayService>();
    // The cast comes first because a base subobject may lie at another address than the
    // OverlayService itself; comparing interface pointer with interface pointer is what proves
    // both names lead to one object.
    EXPECT_EQ(static_cast<TranscriptPreviewSink*>(overlay.get()), ServiceLocator::get<TranscriptPreviewSink>().get());
    EXPECT_EQ(static_cast<PasteReplacementPort*>(overlay.get()), ServiceLocator::get<PasteReplacementPort>().get());
    EXPECT_EQ(overlay->presentationPort(), ServiceLocator::get<OverlayPresentationPort>());
    EXPECT_TRUE(log.hasLine(
        "[overlay] presentation port attached (transcript=true, nativePaste=true, ownsLifecycle=true)"));
    // Ready, not yet initialised: no port, defaults, switched off.
    auto autoPaste = ServiceLocator::get<AutoPasteService>();
    // Two requests must give one pointer, so this is a shared instance and not a new object per
    // request.
    EXPECT_EQ(autoPaste, ServiceLocator::get<AutoPasteService>());
    EXPECT_FALSE(autoPaste->enabled());
    EXPECT_EQ(autoPaste->options(), PasteOptions{});
    const QStringList lines = log.lines;
    const int hotkey = lines.indexOf("[di] HotkeyService зарегистрирован");
    ASSERT_GE(hotkey, 0);
    EXPECT_EQ(lines.value(hotkey + 1), "[di] AutoPasteService зарегистрирован");
    // The hotkey service is the one ready instance, not started until step 35.
    auto hotkeys = ServiceLocator::get<HotkeyService>();
    EXPECT_EQ(hotkeys, ServiceLocator::get<HotkeyService>());
    EXPECT_FALSE(hotkeys->isInitialized());
}

// The module's objects belong to the registry alone: once it is cleared,
// nothing it built stays alive (a copy of the context kept elsewhere used to
// outlive the registry and destroy its services at exit).
TEST_F(V3ModuleTest, ResetReleasesEveryObjectTheModuleBuilt) {
    // Each request makes sure the object exists, and the temporary shared_ptr dies with its
    // statement. The weak_ptr left behind sees the object without keeping it alive; a shared_ptr
    // here would make the checks below fail.
    std::weak_ptr<SettingsService> settings = ServiceLocator::get<SettingsService>();
    std::weak_ptr<EncryptedPreferences> encrypted = ServiceLocator::get<EncryptedPreferences>();
    std::weak_ptr<EncryptionService> encryption = ServiceLocator::get<EncryptionService>();
    std::weak_ptr<PreferencesStore> prefs = ServiceLocator::get<PreferencesStore>();
    std::weak_ptr<FileLogger> logger = ServiceLocator::get<FileLogger>();
    std::weak_ptr<OverlayService> overlay = ServiceLocator::get<OverlayService>();
    std::weak_ptr<V3Module::Context> context = V3Module::context();
    // A context that was already gone would satisfy the expired() check after the reset without
    // proving anything.
    ASSERT_FALSE(context.expired());

    // TearDown resets again afterwards, so a reset has to work on an empty registry too.
    ServiceLocator::resetForTesting();
    EXPECT_TRUE(settings.expired());
    EXPECT_TRUE(encrypted.expired());
    EXPECT_TRUE(encryption.expired());
    EXPECT_TRUE(prefs.expired());
    EXPECT_TRUE(logger.expired());
    EXPECT_TRUE(overlay.expired());
    EXPECT_TRUE(context.expired());
    EXPECT_EQ(V3Module::context(), nullptr);
}

// The audit log is shared by the registry, the integrity sink the module
// hands to the loader, and the cipher; each holder counts once, so a caller
// still holding it after the reset is its one remaining owner.
TEST_F(V3ModuleTest, AServiceHeldAfterTheResetHasExactlyOneOwnerLeft) {
    auto audit = ServiceLocator::get<SecurityAuditLog>();
    // Both results are dropped at once. The requests are there so that the services exist, with
    // whatever they hold, before the reset.
    ServiceLocator::get<EncryptionService>();
    ServiceLocator::get<SettingsService>();
    ServiceLocator::resetForTesting();
    // The one owner is the local audit pointer. A count of 2 would mean that some object survived
    // the reset and still holds the log.
    EXPECT_EQ(audit.use_count(), 1);
}

// The module over a bundle without the engine libraries (the build stages
// libkestrel, so the asset folder is an empty one here).
class V3ModuleWithoutEnginesTest : public V3ModuleTest {
protected:
    // The override is set before the base SetUp so that registration already runs against the
    // empty folder. If mkpath fails, gtest skips the test body but still calls TearDown.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(sandbox.path("bundle")));
        AppPaths::setAssetBaseDirOverride(sandbox.path("bundle") + "/");
        V3ModuleTest::SetUp();
    }
    // Undone in reverse: the services are released while the override still stands. The override
    // is static and would otherwise carry over into later tests of the same process.
    void TearDown() override {
        V3ModuleTest::TearDown();
        AppPaths::setAssetBaseDirOverride(QString());
    }
};

TEST_F(V3ModuleWithoutEnginesTest, MissingEngineLibrariesDegradeAsDocumented) {
    // Drops the registration lines, so the warnings checked below must come from the request
    // itself.
    log.clear();
    auto stt = ServiceLocator::get<SttEngineBindings>();  // never fails
    // Missing libraries still yield an object, just an unbound one; callers have to ask isBound().
    // WhisperBindings differs: its request throws.
    ASSERT_TRUE(stt);
    EXPECT_FALSE(stt->isBound());
    EXPECT_TRUE(log.has(QStringLiteral("[di] ВНИМАНИЕ: SttEngineBindings недоступны: ")));
    EXPECT_TRUE(log.has(QStringLiteral("[di] GigaAM STT будет отключён")));
}

TEST_F(V3ModuleTest, WhisperOnAnOlderProcessorIsDisabledWithoutOpeningAnything) {
    // libheron and its stack are staged in the build tree; a processor
    // without AVX2 must not get to open them.
    ServiceLocator::get<FfiLoader>()->setCpuProbe([] { return CpuFeatures{false, true, true, true}; });
    log.clear();
    // Whisper fails on every request and prints its two lines each time.
    EXPECT_ANY_THROW(ServiceLocator::get<WhisperBindings>());
    // The second request must fail afresh. A remembered failure that stayed silent would leave the
    // counts below at 1.
    EXPECT_ANY_THROW(ServiceLocator::get<WhisperBindings>());
    EXPECT_EQ(log.count(QStringLiteral("[di] ВНИМАНИЕ: WhisperBindings недоступны: [FfiLoader] whisper.cpp требует "
                                       "процессор с AVX2, FMA и F16C (x86-64-v3): whisper-движки недоступны")),
              2);
    EXPECT_EQ(log.count(QStringLiteral("[di] Whisper STT будет отключён")), 2);
    // Linux lists here every file mapped into the process, so this looks at the whole run and not
    // just this test. It holds only while nothing earlier has left these libraries mapped, and the
    // test that binds libheron comes after this one.
    const QString maps = readTextFile(QStringLiteral("/proc/self/maps"));
    EXPECT_FALSE(maps.contains(QStringLiteral("libheron"))) << "libheron mapped";
    EXPECT_FALSE(maps.contains(QStringLiteral("libwhisper"))) << "whisper.cpp mapped";
    EXPECT_FALSE(maps.contains(QStringLiteral("libggml"))) << "ggml mapped";
}

TEST_F(V3ModuleTest, WhisperBindingsBindTheStagedLibheron) {
    // No processor probe is set here, so the machine running the test needs AVX2, FMA and F16C.
    auto whisper = ServiceLocator::get<WhisperBindings>();
    ASSERT_TRUE(whisper);
    EXPECT_TRUE(whisper->hasStates());
    EXPECT_FALSE(log.has(QStringLiteral("[di] Whisper STT будет отключён")));
}

TEST_F(V3ModuleTest, MeetingCaptureHasEnginesOfItsOwn) {
    auto registered = ServiceLocator::get<AudioEngineV3>();
    auto meeting = ServiceLocator::get<MeetingCaptureController>();
    // The three comparisons cover each pair: the registered engine, the microphone's and the
    // system sound's must be three separate objects.
    EXPECT_NE(meeting->microphoneEngine().get(), registered.get());
    EXPECT_NE(meeting->systemEngine().get(), registered.get());
    EXPECT_NE(meeting->microphoneEngine().get(), meeting->systemEngine().get());
    EXPECT_FALSE(meeting->microphoneEngine()->hasWorker()) << "nothing warms up at registration";
}

TEST_F(V3ModuleTest, TheMeetingScreenControllerIsBuiltAndTheBusyFlagReachesTheOrchestrator) {
    auto screen = ServiceLocator::get<MeetingScreenController>();
    EXPECT_EQ(screen->state(), MeetingScreenState::idle);
    auto busy = ServiceLocator::get<MeetingPipelineBusy>();
    auto orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
    EXPECT_FALSE(orchestrator->isMeetingPipelineBusy());
    // Set after the orchestrator was obtained, so it has to read the shared flag on each question;
    // a value copied at construction would stay false.
    busy->setValue(true);
    EXPECT_TRUE(orchestrator->isMeetingPipelineBusy());
    busy->setValue(false);
    EXPECT_FALSE(orchestrator->isMeetingPipelineBusy());
    // Only the registrations are checked; neither object is requested.
    EXPECT_TRUE(ServiceLocator::isRegistered<LiveMeetingFinalizer>());
    EXPECT_TRUE(ServiceLocator::isRegistered<LiveMeetingEngineFactory>());
}

TEST_F(V3ModuleTest, TheStreamControllerCapturesThroughTheRegisteredSession) {
    auto controller = ServiceLocator::get<RecordingStreamController>();
    auto session = ServiceLocator::get<AudioSession>();
    // The accessors return references, so their addresses are compared. Controller and session
    // must both sit on the registered engine, or one would capture from a device the other knows
    // nothing of.
    EXPECT_EQ(&controller->audioEngine(), ServiceLocator::get<AudioEngineV3>().get());
    EXPECT_EQ(&session->engine(), ServiceLocator::get<AudioEngineV3>().get());
    EXPECT_EQ(session->state(), AudioSessionState::idle) << "nothing warms up at registration";
    EXPECT_FALSE(ServiceLocator::get<AudioEngineV3>()->hasWorker());
}

TEST_F(V3ModuleTest, TheOrchestratorStabilizesWithTheRegisteredStabilizer) {
    auto stabilizer = ServiceLocator::get<TokenStabilizer>();
    auto orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
    EXPECT_EQ(&orchestrator->tokenStabilizer(), stabilizer.get());
    EXPECT_TRUE(ServiceLocator::isRegistered<EngineSelector>());
    EXPECT_TRUE(ServiceLocator::isRegistered<DomainPromptBuilder>());
}

TEST_F(V3ModuleTest, SettingsChangesReachTheTranscriptPreviewControllerOnceItExists) {
    auto settings = ServiceLocator::get<SettingsService>();
    // Both values are stored before the controller is first requested, so it has to pick them up
    // when it is created and cannot count on a change notice.
    awaitFuture(settings->setOverlayPillStyle(OverlayPillStylePreference::compact), 2000);
    awaitFuture(settings->setOverlayTranscriptPreviewLines(2), 2000);
    auto controller = ServiceLocator::get<OverlayTranscriptPreviewController>();
    EXPECT_FALSE(controller->previewEnabled()) << "created with the stored settings";
    EXPECT_EQ(controller->maxLines(), 2);

    // The controller is not requested again: the existing object has to follow. The checks come
    // right after the waits, so the change must have arrived by then.
    awaitFuture(settings->setOverlayPillStyle(OverlayPillStylePreference::transcript), 2000);
    awaitFuture(settings->setOverlayTranscriptPreviewLines(7), 2000);
    EXPECT_TRUE(controller->previewEnabled());
    // Seven lines were asked for and four are reported: the value is capped on its way to the
    // controller, while the 2 above passed unchanged.
    EXPECT_EQ(controller->maxLines(), 4);
}

}  // namespace
