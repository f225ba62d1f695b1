/*
 * Wires up the native-runtime services and runs the subsystem's asynchronous start-up.
 * registerFactories only stores lambdas; each asks ServiceLocator for what its service needs when
 * it is run, so the order of the registrations does not matter, but the services asked for must be
 * registered by then. runStartupSteps chains budget initialisation, memory query, folder selection
 * and reservation on one future, where each step waits for the one before.
 */
#include "runtime/RuntimeServices.h"

#include "core/AppPaths.h"
#include "core/ServiceLocator.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/GpuInfoPort.h"
#include "platform/NativeLoaderPort.h"
#include "platform/SystemInfoPort.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeEndpoints.h"
#include "runtime/RuntimeManifest.h"
#include "runtime/RuntimeUpdateCheckService.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/DependencyInstaller.h"
#include "runtime/GpuRuntimeController.h"
#include "runtime/LinuxDistroDetector.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/MonolithicInstallMigrator.h"
#include "runtime/RuntimeIntegrityChecker.h"

namespace varnel {

// A bound belongs to the class above it: 4095 is low-end, 4096 and 10239 are mid-range, 10240 is
// high-end. RuntimeProfile uses the same two values.
DeviceProfile RuntimeServices::deviceProfileFor(int vramMb) {
    if (vramMb < 4096) return DeviceProfile::lowEnd;
    if (vramMb < 10240) return DeviceProfile::midRange;
    return DeviceProfile::highEnd;
}

void RuntimeServices::registerFactories(Inputs in) {
    // A lambda rather than a value, so FfiLoader is asked when a service is built, not during
    // registration.
    auto baseDir = [] { return ServiceLocator::get<FfiLoader>()->baseDir(); };
    auto runtimeDir = [] { return AppPaths::runtimeDir(); };
    // Passed on as a callable; RuntimeUpdateCheckService runs it in its first comparison and keeps
    // the answer.
    auto profileProvider = [] { return ServiceLocator::get<SystemRequirementsChecker>()->deviceProfile(); };
    auto families = [] { return defaultRuntimeEngineFamilies(); };

    ServiceLocator::registerFactory<GpuRuntimeController>([=] {
        return std::make_shared<GpuRuntimeController>(ServiceLocator::get<RuntimeIntegrityChecker>(),
                                                      ServiceLocator::get<ComponentDownloader>(), runtimeDir(),
                                                      RuntimeEndpoints::runtimeManifestUrl(), profileProvider, families);
    });
    // The lambda's copy of the inputs keeps resetRuntimeGate alive for as long as the factory
    // exists.
    ServiceLocator::registerFactory<RuntimeUpdateCheckService>([=] {
        return std::make_shared<RuntimeUpdateCheckService>(
            ServiceLocator::get<ManifestService>(), ServiceLocator::get<PreferencesStore>(),
            RuntimeEndpoints::runtimeManifestUrl(), runtimeDir(), profileProvider, families, in.resetRuntimeGate);
    });
    ServiceLocator::registerFactory<ComponentDownloader>([] { return std::make_shared<ComponentDownloader>(); });
    ServiceLocator::registerFactory<ManifestService>([] { return ManifestService::createDefault(); });
    ServiceLocator::registerFactory<RuntimeIntegrityChecker>(
        [=] { return std::make_shared<RuntimeIntegrityChecker>(runtimeDir(), baseDir()); });
    ServiceLocator::registerFactory<MonolithicInstallMigrator>(
        [=] { return std::make_shared<MonolithicInstallMigrator>(baseDir(), runtimeDir()); });
    ServiceLocator::registerFactory<DependencyInstaller>(
        [] { return std::make_shared<DependencyInstaller>(ServiceLocator::get<LinuxDistroDetector>()); });
    ServiceLocator::registerFactory<LinuxDistroDetector>([] { return std::make_shared<LinuxDistroDetector>(); });
    ServiceLocator::registerFactory<ModelDownloadService>([] { return std::make_shared<ModelDownloadService>(); });
    ServiceLocator::registerFactory<SystemRequirementsChecker>([] {
        return std::make_shared<SystemRequirementsChecker>(ServiceLocator::get<GpuInfoPort>(), ServiceLocator::get<SystemInfoPort>(),
                                                           ServiceLocator::get<NativeLoaderPort>(), FfiLoader::whisperLibraryFileName());
    });
}

QFuture<void> RuntimeServices::runStartupSteps(VramBudget& budget, VramBudget::VramMbSource vramMb, FfiLoader& loader,
                                               std::optional<GpuBackend> chosen) {
    // Plain pointers, because capturing the reference parameters by value would copy the objects.
    // The loader has to outlive the chain.
    VramBudget* b = &budget;
    FfiLoader* l = &loader;
    GpuBackend backend = GpuBackend::cpu;
    if (chosen) {
        backend = *chosen;
    } else {
        // An empty list leaves the cpu fallback in place.
        const QList<GpuBackend> backends = loader.port().availableGpuBackends();
        if (!backends.isEmpty()) backend = backends.first();
    }
    // With the budget as context the steps run in its thread, and destroying it cancels the rest;
    // a step that throws makes the later ones be skipped. Without a memory source the value is 0.
    // unwrap flattens the future of a future, so the last step receives a plain number.
    return budget.initialize()
        .then(b, [vramMb] { return vramMb ? vramMb() : QtFuture::makeReadyFuture(0); })
        .unwrap()
        .then(b, [b, l, backend](int mb) {
            // This runs even when the memory came out as 0.
            LibraryFolders::selectBackend(l->baseDir(), mb, backend);
            b->reportUsage(GpuComponent::stt, kSttReservationBytes);
        });
}

}  // namespace varnel
