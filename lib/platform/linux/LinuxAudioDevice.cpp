#include "platform/linux/LinuxAudioDevice.h"

#include "core/AppLog.h"
#include "core/Async.h"

namespace varnel {

QFuture<QVariantList> LinuxAudioDevice::listInputDevices() { return readyFuture(QVariantList()); }

QFuture<bool> LinuxAudioDevice::selectDevice(const QString&) { return readyFuture(false); }

void LinuxAudioDevice::routeActiveCaptureTo(const QString& deviceId) {
    AppLog::debugPrint(QStringLiteral("[FfiAudioDevice] routeActiveCaptureTo не поддержан: ") + deviceId);
}

}  // namespace varnel
