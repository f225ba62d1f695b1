/*
 * Registers the speech recognition services as rows, each with a lambda that builds the object and
 * a name. The prompt builder and the gate need only the logger, while the engine factory also
 * pulls in both of them, the library loader and the term dictionary through ServiceLocator.
 */
#include "stt/SttServices.h"

#include "core/AppPaths.h"
#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "core/l10n/AppLocaleController.h"
#include "runtime/FfiLoader.h"
#include "storage/TermDictionary.h"
#include "stt/DomainPromptBuilder.h"
#include "stt/ExperimentalGate.h"
#include "stt/SttEngineFactory.h"
#include "stt/SttEngineRegistry.h"

namespace varnel {

void registerPromptBuilder(ServiceRows& rows) {
    rows.lazy<DomainPromptBuilder>([] { return std::make_shared<DomainPromptBuilder>(ServiceLocator::get<FileLogger>()); },
                                   QStringLiteral("DomainPromptBuilder"));
}

void registerSttEngineServices(ServiceRows& rows) {
    rows.lazy<ExperimentalGate>([] {
        return std::make_shared<ExperimentalGate>(ServiceLocator::get<FileLogger>(), SttEngineRegistry::kExperimentalRuntimes);
    }, QStringLiteral("ExperimentalGate"));
    rows.lazy<SttEngineFactory>([] {
        // These lookups sit inside the lambda, so every service named here has to be registered by
        // the time it runs.
        auto loader = ServiceLocator::get<FfiLoader>();
        SttEngineFactory::Options options;
        options.termDictionary = ServiceLocator::get<TermDictionary>();
        options.promptBuilder = ServiceLocator::get<DomainPromptBuilder>();
        options.gate = ServiceLocator::get<ExperimentalGate>();
        options.logger = ServiceLocator::get<FileLogger>();
        options.spillDirectory = AppPaths::sessionsCacheDir();
        // Configurations without a language take the interface language.
        options.interfaceLanguage = [] {
            // A callback reads the language at each call instead of fixing it here. Without a
            // registered locale controller it gives an empty string.
            return ServiceLocator::isRegistered<AppLocaleController>()
                       ? ServiceLocator::get<AppLocaleController>()->languageCode()
                       : QString();
        };
        return std::make_shared<SttEngineFactory>(std::move(loader), std::move(options));
    }, QStringLiteral("SttEngineFactory"));
}

}  // namespace varnel
