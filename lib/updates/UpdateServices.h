#pragma once

#include <memory>

namespace varnel {

class PreferencesStore;
class ServiceRows;

// The update check's row: UpdateCheckService over the preferences store,
// the service base URL, the running version and Qt's HTTP client.
void registerUpdateCheckService(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs);

}  // namespace varnel
