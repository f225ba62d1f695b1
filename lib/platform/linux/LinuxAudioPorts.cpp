/*
 * Builds the meter and volume ports over the bindings held by the service locator; a failure to
 * get them becomes a log line and a null pointer, which the port is still built with.
 */
#include "platform/linux/LinuxAudioPorts.h"

#include "audio/AudioBindings.h"
#include "audio/FfiAudioMeter.h"
#include "audio/FfiAudioVolume.h"
#include "core/AppLog.h"
#include "core/ServiceLocator.h"

namespace varnel {

namespace {
// The name serves as the log prefix alone, showing which port lacked the library.
std::shared_ptr<AudioBindings> boundOrNone(const char* port) {
    try {
        return ServiceLocator::get<AudioBindings>();
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[%1] аудио-библиотека недоступна: ").arg(QLatin1String(port)) +
                           QString::fromUtf8(e.what()));
        return nullptr;
    }
}
}  // namespace

std::shared_ptr<AudioMeterPort> makeLinuxAudioMeter() { return std::make_shared<FfiAudioMeter>(boundOrNone("FfiAudioMeter")); }

std::shared_ptr<AudioVolumePort> makeLinuxAudioVolume() {
    return std::make_shared<FfiAudioVolume>(boundOrNone("FfiAudioVolume"));
}

}  // namespace varnel
