#pragma once

#include <memory>

namespace varnel {

class PreferencesStore;
class ServiceRows;

// The language model's row: LlmCoordinator over the clipboard and front
// window (its context), the app log, the runtime path resolver, the
// preferences store and the interface language.
void registerLlmServices(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs);

}  // namespace varnel
