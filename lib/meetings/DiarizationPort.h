#pragma once

#include "meetings/SpeakerSegment.h"

#include <QFuture>
#include <QList>

namespace varnel {

// Tells who spoke when on one channel. Every problem gives no turns, so a
// meeting without diarization is still transcribed.
class DiarizationPort {
public:
    virtual ~DiarizationPort() = default;
    // The raw turns of the whole channel, in time order.
    virtual QFuture<QList<SpeakerSegment>> diarize(const QList<float>& samples, int sampleRate) = 0;
    // Frees the native state; the next call starts afresh.
    virtual void release() = 0;
};

}  // namespace varnel
