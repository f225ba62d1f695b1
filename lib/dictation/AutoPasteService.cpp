/*
 * Keeps the automatic-paste switch in memory beside its stored value. init() takes the port and
 * the settings and reads the switch once; setEnabled() changes the memory first and the store
 * after it, while options() asks the settings on each call.
 */
#include "dictation/AutoPasteService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"

namespace varnel {

namespace {
const QString kEnabledKey = QStringLiteral("auto_paste_enabled");
}  // namespace

QFuture<void> AutoPasteService::init(std::shared_ptr<PastePort> pastePort, std::shared_ptr<SettingsService> settings) {
    AppLog::debugPrint(QStringLiteral("[auto-paste] Инициализация AutoPasteService"));
    pastePort_ = std::move(pastePort);
    settings_ = std::move(settings);
    // Without settings, or with no stored value, the switch comes out on; before init() it is off.
    enabled_ = settings_ ? settings_->store().getBool(kEnabledKey).value_or(true) : true;
    AppLog::debugPrint(QStringLiteral("[auto-paste] enabled=") + boolText(enabled_) + QStringLiteral(", pastePort=") +
                       (pastePort_ ? QStringLiteral("OK") : QStringLiteral("null")) + QStringLiteral(", settings=") +
                       (settings_ ? QStringLiteral("OK") : QStringLiteral("null")) + QStringLiteral(", isSupported=") +
                       boolText(pastePort_ != nullptr));
    return readyFuture();
}

QFuture<void> AutoPasteService::setEnabled(bool value) {
    enabled_ = value;
    // Settings and value are parameters, not captures: a coroutine keeps its parameters across a
    // suspension, while the captures would go with this temporary lambda.
    return [](std::shared_ptr<SettingsService> settings, bool value) -> CoTask {
        if (settings) {
            QFuture<bool> written = settings->store().setBool(kEnabledKey, value);
            co_await written;
        }
        AppLog::debugPrint(QStringLiteral("[auto-paste] enabled изменён: ") + boolText(value));
    }(settings_, value);
}

PasteOptions AutoPasteService::options() const { return settings_ ? settings_->pasteOptions() : PasteOptions{}; }

}  // namespace varnel
