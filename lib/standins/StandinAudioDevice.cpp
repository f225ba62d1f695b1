/*
 * Answers through readyFuture without touching hardware: an empty device list and a refused
 * selection.
 */
#include "standins/StandinAudioDevice.h"

#include "core/Async.h"

namespace varnel {

QFuture<QVariantList> StandinAudioDevice::listInputDevices() { return readyFuture(QVariantList()); }

QFuture<bool> StandinAudioDevice::selectDevice(const QString&) { return readyFuture(false); }

}  // namespace varnel
