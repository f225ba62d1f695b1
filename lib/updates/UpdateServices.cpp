#include "updates/UpdateServices.h"

#include "core/AppLog.h"
#include "core/ServiceRows.h"
#include "core/settings/PreferencesStore.h"
#include "runtime/RuntimeEndpoints.h"
#include "updates/UpdateCheckService.h"

namespace varnel {

void registerUpdateCheckService(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs) {
    rows.lazy<UpdateCheckService>([prefs] {
        UpdateCheckService::Inputs in;
        in.prefs = prefs;
        in.baseUrl = RuntimeEndpoints::configured().baseUrl;
        in.currentVersion = RuntimeEndpoints::version();
        return std::make_shared<UpdateCheckService>(std::move(in));
    }, QStringLiteral("UpdateCheckService"));
    AppLog::debugPrint(QStringLiteral("[di] UpdateCheckService зарегистрирован"));
}

}  // namespace varnel
