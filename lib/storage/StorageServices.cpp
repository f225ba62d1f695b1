/*
 * Tells the service rows how to build the term store, term dictionary, spell checker and exporter.
 * The factories look up what they depend on in ServiceLocator when they run, not when they are
 * registered. Whatever they ask for, the font port and the logger included, must therefore be
 * registered by then.
 */
#include "storage/StorageServices.h"

#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "core/l10n/AppLocaleController.h"
#include "platform/AppPathsPort.h"
#include "platform/SystemFontPort.h"
#include "storage/ExportService.h"
#include "storage/SpellCheckService.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"

namespace varnel {

void registerTermServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    // The factory keeps its own reference to paths, since it can run after this function has
    // returned.
    rows.lazy<TermRepo>([paths] { return std::make_shared<TermRepo>(paths); }, QStringLiteral("TermRepo"));
    rows.lazy<TermDictionary>([] { return std::make_shared<TermDictionary>(ServiceLocator::get<TermRepo>()); },
                              QStringLiteral("TermDictionary"));
    rows.lazy<SpellCheckService>([] { return std::make_shared<SpellCheckService>(); }, QStringLiteral("SpellCheckService"));
    rows.lazy<ExportService>([] {
        // The interface language is read at every export; English until start-up made the controller.
        auto language = [] {
            return ServiceLocator::isRegistered<AppLocaleController>()
                       ? ServiceLocator::get<AppLocaleController>()->languageCode()
                       : QStringLiteral("en");
        };
        // The function itself is passed, not its result, which lets a later language change reach
        // the exporter.
        return std::make_shared<ExportService>(ServiceLocator::get<SystemFontPort>(), ServiceLocator::get<FileLogger>(),
                                               language);
    }, QStringLiteral("ExportService"));
}

}  // namespace varnel
