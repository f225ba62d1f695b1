/*
 * Carries the capture settings to the worker as a map and reads them back. The two directions are
 * not mirror images: toMap reduces the capture source to applyAgc and isSystemAudio, and fromMap
 * reads neither, so a config that went through the map has mic as its source. copyWith makes a
 * changed copy and leaves the original alone.
 */
#include "audio/AudioEngineConfig.h"

#include "audio/AudioMapCodec.h"
#include "audio/AudioMessageTypeError.h"

namespace varnel {

QVariantMap AudioEngineConfig::toMap() const {
    const bool system = captureSource == CaptureSource::systemAudio;
    QVariantMap m{{QStringLiteral("denoiseEnabled"), denoiseEnabled},
                  {QStringLiteral("vadThreshold"), vadThreshold},
                  {QStringLiteral("useGpu"), useGpu},
                  {QStringLiteral("softPauseMs"), softPauseMs},
                  {QStringLiteral("hardPauseMs"), hardPauseMs},
                  {QStringLiteral("greedyThresholdMs"), greedyThresholdMs},
                  {QStringLiteral("pauseChunkMs"), pauseChunkMs},
                  {QStringLiteral("wholeUtterance"), wholeUtterance},
                  {QStringLiteral("applyAgc"), !system},
                  {QStringLiteral("isSystemAudio"), system}};
    if (deviceId) m.insert(QStringLiteral("deviceId"), *deviceId);
    return m;
}

AudioEngineConfig AudioEngineConfig::fromMap(const QVariantMap& map) {
    AudioEngineConfig c;
    // The fallback passed for each key is the field's own initial value, so the defaults are
    // written in the struct alone.
    c.denoiseEnabled = AudioMapCodec::boolean(map, QStringLiteral("denoiseEnabled"), c.denoiseEnabled);
    c.vadThreshold = AudioMapCodec::number(map, QStringLiteral("vadThreshold"), c.vadThreshold);
    c.useGpu = AudioMapCodec::boolean(map, QStringLiteral("useGpu"), c.useGpu);
    c.softPauseMs = AudioMapCodec::integer(map, QStringLiteral("softPauseMs"), c.softPauseMs);
    c.hardPauseMs = AudioMapCodec::integer(map, QStringLiteral("hardPauseMs"), c.hardPauseMs);
    c.greedyThresholdMs = AudioMapCodec::integer(map, QStringLiteral("greedyThresholdMs"), c.greedyThresholdMs);
    c.pauseChunkMs = AudioMapCodec::integer(map, QStringLiteral("pauseChunkMs"), c.pauseChunkMs);
    c.wholeUtterance = AudioMapCodec::boolean(map, QStringLiteral("wholeUtterance"), c.wholeUtterance);
    const QVariant id = map.value(QStringLiteral("deviceId"));
    // A null value counts as absent, like a missing key, and leaves the default input device.
    if (id.isValid() && !id.isNull()) {
        // Checked by type because toString would quietly turn a number such as 5 into the id "5".
        if (id.metaType().id() != QMetaType::QString) {
            throw AudioMessageTypeError(QStringLiteral("key \"deviceId\": expected a string"));
        }
        c.deviceId = id.toString();
    }
    c.captureSource = CaptureSource::mic;
    return c;
}

AudioEngineConfig AudioEngineConfig::copyWith(std::optional<QString> newDeviceId,
                                              std::optional<CaptureSource> newCaptureSource,
                                              std::optional<bool> newDenoiseEnabled) const {
    AudioEngineConfig c = *this;
    // An absent argument keeps the present value, so a chosen device can be replaced here but not
    // cleared back to the default.
    if (newDeviceId) c.deviceId = std::move(newDeviceId);
    if (newCaptureSource) c.captureSource = *newCaptureSource;
    if (newDenoiseEnabled) c.denoiseEnabled = *newDenoiseEnabled;
    return c;
}

}  // namespace varnel
