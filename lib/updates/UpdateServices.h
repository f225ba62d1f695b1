#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace varnel {

class PreferencesStore;
class ServiceRows;

// What the update flow asks of the layers above it (the dictation, the
// runtime update service and the main window).
struct UpdateFlowHooks {
    std::function<bool()> dictationBusy;
    std::function<bool()> runtimeUpdateBusy;
    std::function<bool()> windowVisible;
    std::function<QString(const QString& version)> notificationText;
    std::function<void(std::function<void()> listener)> subscribeBusyChanges;
};

// The update check's row: UpdateCheckService over the preferences store,
// the service base URL, the running version, Qt's HTTP client, the update
// apply port, the notification port and the hooks.
void registerUpdateCheckService(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs, UpdateFlowHooks hooks = {});

}  // namespace varnel
