/*
 * Hands the rows a factory that builds UpdateCheckService from the endpoints, the located ports
 * and the caller's hooks. The lookups sit inside the lambda, so they see what is registered when
 * it runs, not when the row is added. prefs and hooks are captured by value and outlive this call.
 */
#include "updates/UpdateServices.h"

#include "core/AppLog.h"
#include "core/ServiceLocator.h"
#include "core/ServiceRows.h"
#include "core/settings/PreferencesStore.h"
#include "platform/NotificationPort.h"
#include "platform/UpdateApplyPort.h"
#include "runtime/RuntimeEndpoints.h"
#include "updates/UpdateCheckService.h"

namespace varnel {

void registerUpdateCheckService(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs, UpdateFlowHooks hooks) {
    rows.lazy<UpdateCheckService>([prefs, hooks] {
        UpdateCheckService::Inputs in;
        in.prefs = prefs;
        in.baseUrl = RuntimeEndpoints::configured().baseUrl;
        in.currentVersion = RuntimeEndpoints::version();
        // get is reached only after isRegistered; a port that is not registered by then leaves its
        // input null, which the service takes as a missing capability.
        if (ServiceLocator::isRegistered<UpdateApplyPort>()) in.applier = ServiceLocator::get<UpdateApplyPort>();
        if (ServiceLocator::isRegistered<NotificationPort>()) in.notifications = ServiceLocator::get<NotificationPort>();
        in.dictationBusy = hooks.dictationBusy;
        in.runtimeUpdateBusy = hooks.runtimeUpdateBusy;
        in.windowVisible = hooks.windowVisible;
        in.notificationText = hooks.notificationText;
        in.subscribeBusyChanges = hooks.subscribeBusyChanges;
        return std::make_shared<UpdateCheckService>(std::move(in));
    }, QStringLiteral("UpdateCheckService"));
    AppLog::debugPrint(QStringLiteral("[di] UpdateCheckService зарегистрирован"));
}

}  // namespace varnel
