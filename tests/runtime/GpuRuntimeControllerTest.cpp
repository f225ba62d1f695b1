// The GPU components' check over the manifest that onboarding stored in the
// runtime folder, with a real checker over real files.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "runtime/GpuRevealFlag.h"
#include "runtime/GpuRuntimeController.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>

using namespace varnel;
using namespace varnel::test;

namespace {

// Builds the bytes of a stored manifest. The components object is keyed by component id, as in
// cuda-x, and the other fields are the same for each test.
QByteArray grcManifestText(const Json& components) {
    Json doc = {{"schema_version", 2}, {"version", "2026.12.1"}, {"signature", "c2lnbmF0dXJl"}, {"components", components}};
    return QByteArray::fromStdString(doc.dump());
}

// Describes a component whose file no test writes. An on-demand one therefore counts as missing,
// and its size_bytes is what remains to download.
Json grcLib(const char* file, qint64 size, bool onDemand) {
    return Json{{"display_name", file},
                {"kind", "llm_runtime"},
                {"url", std::string("https://example.test/") + file},
                {"sha256", std::string(64, 'a')},
                {"size_bytes", size},
                {"on_demand", onDemand}};
}

class GpuRuntimeControllerTest : public ::testing::Test {
protected:
    // Without a provider of its own a test gets one that counts its calls and answers at once,
    // which shows whether a check got as far as the profile. That lambda captures the fixture, so
    // the controller must not outlive it.
    std::shared_ptr<GpuRuntimeController> controller(GpuRuntimeController::DeviceProfileProvider profile = nullptr) {
        if (!profile) {
            profile = [this] {
                ++profileCalls;
                return readyFuture(DeviceProfile::highEnd);
            };
        }
        // Checker and controller get the same runtime folder. The bundle folder is never created,
        // so no component can be found there.
        return std::make_shared<GpuRuntimeController>(std::make_shared<RuntimeIntegrityChecker>(runtimeDir(), dir.filePath("bundle")),
                                                      nullptr, runtimeDir(), QString(), profile,
                                                      [] { return defaultRuntimeEngineFamilies(); });
    }
    QString runtimeDir() const { return dir.filePath("runtime"); }
    QString manifestFile() const { return runtimeDir() + "/manifest.json"; }

    QTemporaryDir dir;
    LogCapture log;
    std::atomic<int> profileCalls{0};
};

// A missing manifest does not fail the future: the check counts as done and the error text carries
// the message. That is why ensureChecked() has nothing left to do afterwards, while check() looks
// at the disk again.
TEST_F(GpuRuntimeControllerTest, WithoutAStoredManifestTheErrorTextIsSetOnceAndTheDiskIsNotReadAgain) {
    auto gpu = controller();
    QSignalSpy changed(gpu.get(), &GpuRuntimeController::changed);
    EXPECT_FALSE(gpu->isChecked());
    awaitFuture(gpu->ensureChecked());
    EXPECT_TRUE(gpu->isChecked());
    EXPECT_EQ(gpu->errorText(), QStringLiteral("Не удалось получить список GPU-компонентов. Попробуйте ещё раз позже."));
    EXPECT_FALSE(gpu->lastReport().has_value());
    EXPECT_EQ(changed.count(), 1);
    // The profile is asked for only once a manifest has been read, so this path stops before it.
    EXPECT_EQ(profileCalls, 0);
    const QString line = "[runtime] [GpuRuntimeController] нет закэшированного manifest'а — секция недоступна (онбординг "
                         "ещё не завершал ensureRuntimeStateChecked)";
    EXPECT_EQ(log.count(line), 1);

    // A manifest written now is not seen by ensureChecked, only by check.
    ASSERT_TRUE(writeFile(manifestFile(), grcManifestText(Json{{"cuda-x", grcLib("libcuda-x.so", 10, true)}})));
    awaitFuture(gpu->ensureChecked());
    awaitFuture(gpu->ensureChecked());
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(gpu->lastReport().has_value());
    awaitFuture(gpu->check());
    // A check that succeeds also clears the error text left by the earlier one. The single missing
    // library of 10 bytes then makes up the whole download size.
    EXPECT_EQ(gpu->errorText(), std::nullopt);
    ASSERT_TRUE(gpu->lastReport().has_value());
    EXPECT_EQ(gpu->lastReport()->totalDownloadBytes(), 10);
    EXPECT_EQ(changed.count(), 2);
}

// The base component is not on demand and drops out of the results. The report is present but
// empty, which differs from the absent report of a missing manifest, and the profile is still
// asked for once.
TEST_F(GpuRuntimeControllerTest, AManifestWithoutOnDemandComponentsGivesAnEmptyReport) {
    ASSERT_TRUE(writeFile(manifestFile(), grcManifestText(Json{{"base", grcLib("libbase.so", 10, false)}})));
    auto gpu = controller();
    QSignalSpy changed(gpu.get(), &GpuRuntimeController::changed);
    awaitFuture(gpu->ensureChecked());
    ASSERT_TRUE(gpu->lastReport().has_value());
    EXPECT_TRUE(gpu->lastReport()->results().isEmpty());
    EXPECT_EQ(gpu->lastReport()->totalDownloadBytes(), 0);
    EXPECT_TRUE(gpu->isChecked());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(profileCalls, 1);
    EXPECT_TRUE(log.hasLine("[runtime] [GpuRuntimeController] check: total=0, missing=0, corrupt=0"));
    EXPECT_TRUE(log.has("onlyOnDemand=true, profile=high-end"));
}

TEST_F(GpuRuntimeControllerTest, AnUnreadableManifestCountsAsNone) {
    ASSERT_TRUE(writeFile(manifestFile(), "{\"schema_version\": 2, broken"));
    auto gpu = controller();
    // A file that does not parse gives no value and a log line, not an exception, so check() ends
    // as it does without a file: error text set, flag true.
    EXPECT_FALSE(gpu->readCachedManifest().has_value());
    EXPECT_TRUE(log.has("[runtime] [GpuRuntimeController] не удалось распарсить cached manifest: ")) << log.text().toStdString();
    awaitFuture(gpu->check());
    EXPECT_TRUE(gpu->errorText().has_value());
    EXPECT_TRUE(gpu->isChecked());
}

TEST_F(GpuRuntimeControllerTest, AFailingProfileProviderReachesTheCallerAndLeavesTheFlagFalse) {
    ASSERT_TRUE(writeFile(manifestFile(), grcManifestText(Json{{"cuda-x", grcLib("libcuda-x.so", 10, true)}})));
    // The provider reads this through a reference at each call, so flipping it later changes the
    // behaviour of the same controller.
    bool fail = true;
    auto gpu = controller([&]() -> QFuture<DeviceProfile> {
        if (fail) return failedFuture<DeviceProfile>(std::make_exception_ptr(VarnelError("no GPU information")));
        return readyFuture(DeviceProfile::midRange);
    });
    QSignalSpy changed(gpu.get(), &GpuRuntimeController::changed);
    // Unlike a missing manifest, this failure comes out through the future. The flag stays false
    // and no signal is sent, so the next ensureChecked() tries again instead of returning early.
    EXPECT_THROW(awaitFuture(gpu->ensureChecked()), VarnelError);
    EXPECT_FALSE(gpu->isChecked());
    EXPECT_EQ(changed.count(), 0);
    fail = false;
    awaitFuture(gpu->ensureChecked());
    EXPECT_TRUE(gpu->isChecked());
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(gpu->lastReport().has_value());
    EXPECT_EQ(gpu->lastReport()->missing().size(), 1);
}

// The flag is static and outlives each controller, so the test starts by expecting false and must
// leave it false for whatever runs later in the process.
TEST_F(GpuRuntimeControllerTest, TheRevealFlagIsOneForTheProgramAndNotifiesEverySet) {
    QSignalSpy changed(GpuRuntimeController::revealNotifier(), &GpuRevealFlag::changed);
    EXPECT_FALSE(GpuRuntimeController::revealRequested());
    GpuRuntimeController::setRevealRequested(true);
    EXPECT_TRUE(GpuRuntimeController::revealRequested());
    GpuRuntimeController::setRevealRequested(false);
    GpuRuntimeController::setRevealRequested(false);
    EXPECT_FALSE(GpuRuntimeController::revealRequested());
    // Three sets give three signals, although the last one writes false over false.
    EXPECT_EQ(changed.count(), 3);
}

}  // namespace
