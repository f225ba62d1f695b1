#pragma once

#include <memory>

namespace varnel {

class PreferencesStore;
class ServiceRows;

// The model auto-selection rows of the service module: SttAutoSelector (over
// the GPU port and the model registry) and LlmAutoSelector (over the GPU port).
void registerAutoSelectors(ServiceRows& rows);

// The one OnboardingController, built lazily from the registry's services
// over the preferences store (its runtime folder AppPaths::runtimeDir).
void registerOnboardingServices(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs);

}  // namespace varnel
