/*
 * Registers the factories that build the two model selectors and the onboarding controller.
 * Registration itself constructs none of them: each factory runs when its service is first asked
 * for, and only then fetches its collaborators from ServiceLocator. The controller's factory asks
 * for both selectors, so registerAutoSelectors must have added their rows by the time the
 * controller is first resolved.
 */
#include "onboarding/OnboardingServices.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/ServiceRows.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/SettingsService.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "onboarding/LlmAutoSelector.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/SttAutoSelector.h"
#include "onboarding/SystemRequirementsChecker.h"
#include "platform/GpuInfoPort.h"
#include "platform/PermissionsPort.h"
#include "platform/SystemInfoPort.h"
#include "runtime/ComponentDownloader.h"
#include "runtime/DependencyInstaller.h"
#include "runtime/FfiLoader.h"
#include "runtime/LinuxDistroDetector.h"
#include "runtime/ManifestService.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "runtime/MonolithicInstallMigrator.h"
#include "runtime/RuntimeEndpoints.h"
#include "runtime/RuntimeIntegrityChecker.h"
#include "stt/SttEngineFactory.h"

namespace varnel {

void registerAutoSelectors(ServiceRows& rows) {
    rows.lazy<SttAutoSelector>([] {
        // The registry lets select() test whether the recommended file can be had; with a null one
        // it skips that test and keeps the recommendation as it stands.
        return std::make_shared<SttAutoSelector>(ServiceLocator::get<GpuInfoPort>(), ServiceLocator::get<ModelRegistry>());
    });
    rows.lazy<LlmAutoSelector>([] { return std::make_shared<LlmAutoSelector>(ServiceLocator::get<GpuInfoPort>()); });
}

void registerOnboardingServices(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs) {
    // The store is captured by value, so the factory shares its ownership and can still use it
    // long after registerOnboardingServices has returned.
    rows.lazy<OnboardingController>([prefs] {
        OnboardingController::Services s;
        s.prefs = prefs;
        s.encrypted = ServiceLocator::get<EncryptedPreferences>();
        s.requirements = ServiceLocator::get<SystemRequirementsChecker>();
        s.downloads = ServiceLocator::get<ModelDownloadService>();
        s.installer = ServiceLocator::get<DependencyInstaller>();
        s.distroDetector = ServiceLocator::get<LinuxDistroDetector>();
        s.migrator = ServiceLocator::get<MonolithicInstallMigrator>();
        s.integrity = ServiceLocator::get<RuntimeIntegrityChecker>();
        s.manifests = ServiceLocator::get<ManifestService>();
        s.components = ServiceLocator::get<ComponentDownloader>();
        s.settings = ServiceLocator::get<SettingsService>();
        s.llmSelector = ServiceLocator::get<LlmAutoSelector>();
        s.sttSelector = ServiceLocator::get<SttAutoSelector>();
        s.permissions = ServiceLocator::get<PermissionsPort>();
        s.orchestrator = ServiceLocator::get<TranscriptionOrchestrator>();
        s.engineFactory = ServiceLocator::get<SttEngineFactory>();
        s.loader = ServiceLocator::get<FfiLoader>();
        s.systemInfo = ServiceLocator::get<SystemInfoPort>();
        // The clock is left unset from here on, which makes the controller use the system clock,
        // and runtimeCheckTimeoutMs keeps its default of 30000 ms. A new member of Services must
        // be filled in this block, or the controller gets its default, which is null for a shared
        // pointer.
        s.models = ModelRegistry::instance();
        s.runtimeDir = AppPaths::runtimeDir();
        s.runtimeManifestUrl = RuntimeEndpoints::runtimeManifestUrl();
        return std::make_shared<OnboardingController>(std::move(s));
    });
    AppLog::debugPrint(QStringLiteral("[di] Onboarding зарегистрирован (RUNTIME_MANIFEST_URL=null, резолв ленивый)"));
}

}  // namespace varnel
