#pragma once

#include <QList>
#include <QVariantMap>

namespace varnel {

// A filtered block as the worker read it, with the wall-clock time of the
// read in microseconds since the Unix epoch (for the recorder and echo
// cancellation).
struct TimestampedPcm {
    QList<float> samples;
    qint64 captureTimeUs = 0;

    // {"pcmData", "timestampUs"}, without "type".
    QVariantMap toMap() const;
    static TimestampedPcm fromMap(const QVariantMap& map);

    bool operator==(const TimestampedPcm&) const = default;
};

}  // namespace varnel
