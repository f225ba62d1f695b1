/*
 * Registers two lazily built services: the encrypted preferences over the store, and the settings
 * service on top of them.
 */
#include "core/settings/SettingsServices.h"

#include "core/AppLog.h"
#include "core/ServiceRows.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/settings/TextCipher.h"

namespace varnel {

void registerEncryptedPreferences(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs,
                                  std::function<std::shared_ptr<TextCipher>()> cipher) {
    // The cipher source is called inside the factory, so registration itself needs no cipher.
    rows.lazy<EncryptedPreferences>([prefs, cipher] { return std::make_shared<EncryptedPreferences>(prefs, cipher()); });
    AppLog::debugPrint(QStringLiteral("[di] EncryptedPreferences зарегистрирован"));
}

void registerSettingsService(ServiceRows& rows, std::shared_ptr<PreferencesStore> prefs) {
    // The lookup runs when the factory does, so EncryptedPreferences must be registered by then.
    rows.lazy<SettingsService>([prefs] { return std::make_shared<SettingsService>(prefs, ServiceLocator::get<EncryptedPreferences>()); });
    AppLog::debugPrint(QStringLiteral("[di] SettingsService зарегистрирован (encrypted sensitive keys)"));
}

}  // namespace varnel
