// The welcome page's system check on this machine: SystemRequirementsChecker
// checkAll (the five checks at once) against the same five run one after
// another, and LinuxSystemInfo::collectAll (the feedback report's ten
// entries), over the real GPU port, loader and tools. p50/p95 in ms.
// Usage: system_check_bench [runs]  (default 20)
#include "BenchStats.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/linux/LinuxGpuInfo.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "runtime/FfiLoader.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    AppLog::setDebugPrintFunction([](const QString&) {});
    auto system = std::make_shared<LinuxSystemInfo>();
    SystemRequirementsChecker checker(std::make_shared<LinuxGpuInfo>(), system, std::make_shared<LinuxNativeLoader>(),
                                      FfiLoader::whisperLibraryFileName());
    awaitFuture(checker.checkGpu(), 60000);  // the GPU port probes once per process

    const std::vector<double> together = bench::timesMs(runs, [&] { awaitFuture(checker.checkAll(), 60000); });
    const std::vector<double> oneByOne = bench::timesMs(runs, [&] {
        awaitFuture(checker.checkGpu(), 60000);
        awaitFuture(checker.checkGpuBackend(), 60000);
        awaitFuture(checker.checkNativeLibraries(), 60000);
        awaitFuture(checker.checkDiskSpace(), 60000);
        awaitFuture(checker.checkOs(), 60000);
    });
    const std::vector<double> collect = bench::timesMs(runs, [&] { awaitFuture(system->collectAll(), 60000); });
    std::printf("checkAll          p50=%.1f ms  p95=%.1f ms\n", bench::median(together), bench::percentile(together, 0.95));
    std::printf("five one by one   p50=%.1f ms  p95=%.1f ms\n", bench::median(oneByOne), bench::percentile(oneByOne, 0.95));
    std::printf("collectAll        p50=%.1f ms  p95=%.1f ms\n", bench::median(collect), bench::percentile(collect, 0.95));
    return 0;
}
