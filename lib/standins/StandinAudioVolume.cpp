/*
 * Keeps the last volume set for each device in memory; a device that was never set has none.
 */
#include "standins/StandinAudioVolume.h"

#include "core/Async.h"

namespace varnel {

QFuture<std::optional<double>> StandinAudioVolume::inputVolume(const QString& deviceId) {
    const auto it = lastSeen_.constFind(deviceId);
    return readyFuture(it == lastSeen_.constEnd() ? std::optional<double>() : std::optional<double>(*it));
}

QFuture<bool> StandinAudioVolume::setInputVolume(const QString& deviceId, double volume) {
    lastSeen_.insert(deviceId, volume);
    // False, although the value was stored and inputVolume will return it.
    return readyFuture(false);
}

}  // namespace varnel
