/*
 * Carries signal metrics to and from a string-keyed map, formats them for logs and turns an rms
 * level into decibels. Reading goes through AudioMapCodec, so both directions must use the same
 * key names.
 */
#include "audio/AudioMetricsV3.h"

#include "audio/AudioMapCodec.h"
#include "core/text/TextFormat.h"

#include <cmath>

namespace varnel {

QVariantMap AudioMetricsV3::toMap() const {
    return {{QStringLiteral("rms"), rms},
            {QStringLiteral("peak"), peak},
            {QStringLiteral("db"), db},
            {QStringLiteral("snr"), snr},
            {QStringLiteral("clippingRatio"), clippingRatio},
            {QStringLiteral("isSilent"), isSilent},
            {QStringLiteral("speechRate"), speechRate}};
}

// A null entry counts as missing too. The fallbacks repeat the member defaults, so an empty map
// equals a default-constructed value.
AudioMetricsV3 AudioMetricsV3::fromMap(const QVariantMap& map) {
    AudioMetricsV3 m;
    m.rms = AudioMapCodec::number(map, QStringLiteral("rms"), 0.0);
    m.peak = AudioMapCodec::number(map, QStringLiteral("peak"), 0.0);
    m.db = AudioMapCodec::number(map, QStringLiteral("db"), -60.0);
    m.snr = AudioMapCodec::number(map, QStringLiteral("snr"), 0.0);
    m.clippingRatio = AudioMapCodec::number(map, QStringLiteral("clippingRatio"), 0.0);
    m.isSilent = AudioMapCodec::boolean(map, QStringLiteral("isSilent"), true);
    m.speechRate = AudioMapCodec::number(map, QStringLiteral("speechRate"), 0.0);
    return m;
}

QString AudioMetricsV3::toString() const {
    return QStringLiteral("AudioMetricsV3(rms=") + formatFixed(rms, 3) + QStringLiteral(", snr=") +
           formatFixed(snr, 1) + QStringLiteral("dB, clip=") + formatFixed(clippingRatio * 100.0, 1) +
           QStringLiteral("%)");
}

// The limit and the floor meet, since 20·log10(0.001) is -60, and zero never reaches the
// logarithm. An rms of 0.1 gives -20.
double AudioMetricsV3::dbFromRms(double rms) { return rms > 0.001 ? 20.0 * std::log10(rms) : -60.0; }

}  // namespace varnel
