/*
 * Checks how the runtime services are joined together: the start-up sequence run against a budget
 * and a loader, and the factories that build services out of what the service locator holds. The
 * first test passes its parts in directly and reads the order of steps from the log lines. The
 * second registers the loader, its port, the GPU port and the system port, then asks the locator
 * for services built on them. WiringGpu plays the graphics card, with a VRAM size set by the test.
 */
#include "RuntimeTestSupport.h"

#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"
#include "runtime/RuntimeServices.h"
#include "runtime/GpuRuntimeController.h"
#include "runtime/RuntimeIntegrityChecker.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/GpuInfoPort.h"
#include "platform/SystemInfoPort.h"
#include "platform/linux/LinuxSystemInfo.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class WiringGpu : public GpuInfoPort {
public:
    explicit WiringGpu(int vram) : vram_(vram) {}
    QFuture<std::optional<QString>> gpuName() override { return readyFuture(std::optional<QString>()); }
    QFuture<int> vramMb() override { return readyFuture(vram_); }
    // Uses the production mapping, so the profile agrees with vram_ by construction.
    QFuture<DeviceProfile> deviceProfile() override { return readyFuture(RuntimeServices::deviceProfileFor(vram_)); }

private:
    int vram_;
};

TEST(RuntimeWiringTest, StartupStepsRunInOrder) {
    RuntimeSandbox box;
    LogCapture log;
    auto port = std::make_shared<LinuxNativeLoader>();
    FfiLoader loader(port, RuntimePathResolver::forAppPaths(port->resolveBaseDir()));
    QStringList fileLines;
    VramBudget budget([] { return QtFuture::makeReadyFuture(8192); },
                      [&](const QString& t, const QString& m) { fileLines << "[" + t + "] " + m; });
    awaitFuture(RuntimeServices::runStartupSteps(budget, [] { return QtFuture::makeReadyFuture(8192); }, loader));
    EXPECT_TRUE(log.has("[native-backend] llama=libs-llama whisper=libs stt=libs-stt (backend=cpu, vram=8192MB)"));
    // The stt reservation of 2048 MB must come last; the detection line checked next must come
    // first.
    EXPECT_EQ(fileLines.last(), QStringLiteral("[vram-budget] reportUsage: stt=2048 MB, total=2048 MB/8192 MB"));
    EXPECT_EQ(fileLines.first(), QStringLiteral("[vram-budget] Auto-detect VRAM: 8192 MB (8192 MB)"));
    EXPECT_EQ(budget.snapshot().stt(), RuntimeServices::kSttReservationBytes);
}

TEST(RuntimeWiringTest, FactoriesBuildFromTheRegisteredLoader) {
    RuntimeSandbox box;
    LogCapture log;
    // The locator's registrations are static and outlive a test, so they are dropped here and
    // again at the end.
    ServiceLocator::resetForTesting();
    auto port = std::make_shared<LinuxNativeLoader>();
    ServiceLocator::registerInstance<FfiLoader>(
        std::make_shared<FfiLoader>(port, RuntimePathResolver::forAppPaths(port->resolveBaseDir())));
    ServiceLocator::registerInstance<NativeLoaderPort>(port);
    ServiceLocator::registerInstance<GpuInfoPort>(std::make_shared<WiringGpu>(10240));
    ServiceLocator::registerInstance<SystemInfoPort>(std::make_shared<LinuxSystemInfo>());
    RuntimeServices::registerFactories({});
    auto checker = ServiceLocator::get<RuntimeIntegrityChecker>();
    EXPECT_EQ(checker->bundleBase(), box.bundleBase());
    EXPECT_EQ(checker->runtimeDir(), box.runtimeDir());
    auto gpu = ServiceLocator::get<GpuRuntimeController>();
    // Same pointer: the controller shares the checker the locator already gave out.
    EXPECT_EQ(gpu->checker(), checker);
    EXPECT_FALSE(gpu->isChecked());
    // The first call fetches the provider, the second runs it. 10240 MB is the lowest highEnd
    // value, as 10239 below is still midRange.
    EXPECT_EQ(awaitFuture(gpu->profileProvider()()), DeviceProfile::highEnd);
    EXPECT_TRUE(log.has("[setup] [SystemRequirementsChecker] инициализирован (platform=linux)"));
    EXPECT_EQ(RuntimeServices::deviceProfileFor(4095), DeviceProfile::lowEnd);
    EXPECT_EQ(RuntimeServices::deviceProfileFor(4096), DeviceProfile::midRange);
    EXPECT_EQ(RuntimeServices::deviceProfileFor(10239), DeviceProfile::midRange);
    ServiceLocator::resetForTesting();
}

}  // namespace
