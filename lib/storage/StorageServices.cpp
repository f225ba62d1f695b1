#include "storage/StorageServices.h"

#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "platform/AppPathsPort.h"
#include "platform/SystemFontPort.h"
#include "standins/StandinServices.h"
#include "storage/SpellCheckService.h"
#include "storage/TermDictionary.h"
#include "storage/TermRepo.h"

namespace varnel {

void registerTermServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths) {
    rows.lazy<TermRepo>([paths] { return std::make_shared<TermRepo>(paths); }, QStringLiteral("TermRepo"));
    rows.lazy<TermDictionary>([] { return std::make_shared<TermDictionary>(ServiceLocator::get<TermRepo>()); },
                              QStringLiteral("TermDictionary"));
    rows.lazy<SpellCheckService>([] { return std::make_shared<SpellCheckService>(); }, QStringLiteral("SpellCheckService"));
    rows.standin<StandinExportService, SystemFontPort, FileLogger>(QStringLiteral("ExportService"));
}

}  // namespace varnel
