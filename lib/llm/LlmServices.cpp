/*
 * Registers a factory that builds the coordinator from collaborators looked up in the service
 * locator, plus the preferences store handed in by the caller.
 */
#include "llm/LlmServices.h"

#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "core/l10n/AppLocaleController.h"
#include "core/settings/PreferencesStore.h"
#include "llm/ContextAwareness.h"
#include "llm/LlmCoordinator.h"
#include "platform/ActiveWindowPort.h"
#include "platform/ClipboardPort.h"
#include "runtime/RuntimePathResolver.h"

namespace varnel {

void registerLlmServices(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs) {
    // prefs is captured by value, so the factory shares ownership of the store and can still run
    // after this function has returned.
    rows.lazy<LlmCoordinator>([prefs] {
        LlmCoordinator::Collaborators parts;
        parts.context = std::make_shared<ContextAwareness>(ServiceLocator::get<ClipboardPort>(),
                                                           ServiceLocator::get<ActiveWindowPort>());
        parts.log = ServiceLocator::get<FileLogger>();
        parts.prefs = prefs;
        parts.resolver = ServiceLocator::get<RuntimePathResolver>();
        // The locale controller is made after the services; until then the
        // interface language is the default one.
        parts.languageCode = [] {
            // The check is made at each call and not once at construction, so a controller
            // registered after the coordinator was built is picked up.
            return ServiceLocator::isRegistered<AppLocaleController>() ? ServiceLocator::get<AppLocaleController>()->languageCode()
                                                                       : QStringLiteral("en");
        };
        return std::make_shared<LlmCoordinator>(std::move(parts));
    }, QStringLiteral("LlmCoordinator"));
}

}  // namespace varnel
