// The service module on its own: what exists after the run, aliases, and
// the bindings whose libraries are missing on this machine.
#include "core/FileLogger.h"
#include "core/ServiceLocator.h"
#include "core/Async.h"
#include "core/module/V3Module.h"
#include "core/settings/SettingsService.h"
#include "runtime/FfiLoader.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/WhisperBindings.h"
#include "standins/StandinOverlayService.h"
#include "standins/StandinServices.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Runs the real service registration anew for each test, inside a sandboxed home and with the log
// captured from before SetUp.
class V3ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The locator is shared by the whole process, so whatever an earlier test registered has
        // to go first. The logger is put in before the module registers its services.
        ServiceLocator::resetForTesting();
        ServiceLocator::registerInstance<FileLogger>(std::make_shared<FileLogger>());
        awaitFuture(V3Module::registerServices(), 10000);
    }
    // Runs before the fixture's members are destroyed, so the locator is emptied while the sandbox
    // and the log capture still exist.
    void TearDown() override { ServiceLocator::resetForTesting(); }
    UserDirsSandbox sandbox;
    LogCapture log;
};

TEST_F(V3ModuleTest, OverlayAliasesYieldTheOneOverlayService) {
    auto overlay = ServiceLocator::get<StandinOverlayService>();
    // The cast comes before the comparison because a base class subobject can have a different
    // address from the whole object. Equal pointers then prove that the alias leads to the same
    // instance.
    EXPECT_EQ(static_cast<StandinOverlayTranscriptPreviewSink*>(overlay.get()),
              ServiceLocator::get<StandinOverlayTranscriptPreviewSink>().get());
    EXPECT_EQ(static_cast<StandinPasteReplacementPort*>(overlay.get()),
              ServiceLocator::get<StandinPasteReplacementPort>().get());
}

TEST_F(V3ModuleTest, MissingEngineLibrariesDegradeAsDocumented) {
    // Drops the lines from registration, so both warnings must come from the request below.
    log.clear();
    auto stt = ServiceLocator::get<SttEngineBindings>();  // never fails
    ASSERT_TRUE(stt);
    EXPECT_FALSE(stt->isBound());
    EXPECT_TRUE(log.has(QStringLiteral("[di] ВНИМАНИЕ: SttEngineBindings недоступны: ")));
    EXPECT_TRUE(log.has(QStringLiteral("[di] GigaAM STT будет отключён")));
}

// The probe reports the first feature, AVX2, as absent and the other two as present, so one
// missing feature is enough to refuse. It has to be set before the bindings are first requested.
TEST_F(V3ModuleTest, WhisperOnAnOlderProcessorIsDisabledWithoutOpeningAnything) {
    // libheron and its stack are staged in the build tree; a processor
    // without AVX2 must not get to open them.
    ServiceLocator::get<FfiLoader>()->setCpuProbe([] { return CpuFeatures{false, true, true}; });
    log.clear();
    // Whisper fails on every request and prints its two lines each time.
    EXPECT_ANY_THROW(ServiceLocator::get<WhisperBindings>());
    // A failed creation is not remembered: the second request tries again and fails again, which
    // gives the count of 2 below.
    EXPECT_ANY_THROW(ServiceLocator::get<WhisperBindings>());
    EXPECT_EQ(log.count(QStringLiteral("[di] ВНИМАНИЕ: WhisperBindings недоступны: [FfiLoader] whisper.cpp требует "
                                       "процессор с AVX2, FMA и F16C (x86-64-v3): whisper-движки недоступны")),
              2);
    EXPECT_EQ(log.count(QStringLiteral("[di] Whisper STT будет отключён")), 2);
    // Linux lists every file mapped into the process here, so a library that had been opened would
    // show up by name. The list covers the whole process, so a library left mapped by an earlier
    // test would also fail these checks.
    const QString maps = readTextFile(QStringLiteral("/proc/self/maps"));
    EXPECT_FALSE(maps.contains(QStringLiteral("libheron"))) << "libheron mapped";
    EXPECT_FALSE(maps.contains(QStringLiteral("libwhisper"))) << "whisper.cpp mapped";
    EXPECT_FALSE(maps.contains(QStringLiteral("libggml"))) << "ggml mapped";
}

// The counterpart without a replaced probe: the bindings are created, and the line announcing that
// Whisper is disabled must not appear.
TEST_F(V3ModuleTest, WhisperBindingsBindTheStagedLibheron) {
    auto whisper = ServiceLocator::get<WhisperBindings>();
    ASSERT_TRUE(whisper);
    EXPECT_TRUE(whisper->hasStates());
    EXPECT_FALSE(log.has(QStringLiteral("[di] Whisper STT будет отключён")));
}

TEST_F(V3ModuleTest, MeetingCaptureHasEnginesOfItsOwn) {
    auto registered = ServiceLocator::get<StandinAudioEngineV3>();
    auto meeting = ServiceLocator::get<StandinMeetingCaptureController>();
    const auto& parts = meeting->parts();
    // Stops the test on a wrong size, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_NE(parts.front().get(), registered.get());
    EXPECT_NE(parts.back().get(), registered.get());
    EXPECT_NE(parts.front().get(), parts.back().get());
}

// The test never requests the controller itself. Its line, after the log is cleared, shows that
// the settings change alone was enough to reach it.
TEST_F(V3ModuleTest, SettingsChangeCreatesTheTranscriptPreviewController) {
    log.clear();
    awaitFuture(ServiceLocator::get<SettingsService>()->setOverlayTranscriptPreviewLines(7), 2000);
    EXPECT_TRUE(log.has(QStringLiteral("[standin] OverlayTranscriptPreviewController.updateSettings")));
}

}  // namespace
