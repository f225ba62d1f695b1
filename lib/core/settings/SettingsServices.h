#pragma once

#include <functional>
#include <memory>

namespace varnel {

class PreferencesStore;
class ServiceRows;
class TextCipher;

// The service module's rows of the settings, each in its place of the
// module's order.

// The encrypted preferences over the store, sealing through the cipher that
// `cipher` gives on the first request (the composition root hands it in).
void registerEncryptedPreferences(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs,
                                  std::function<std::shared_ptr<TextCipher>()> cipher);
// The settings service over the store and the encrypted preferences.
void registerSettingsService(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs);

}  // namespace varnel
