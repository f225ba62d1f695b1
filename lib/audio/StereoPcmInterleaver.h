#pragma once

#include "audio/TimestampedPcm.h"

#include <QList>
#include <QString>
#include <array>
#include <functional>

namespace varnel {

// Pairs the microphone (left) and system audio (right) blocks of a
// two-channel recording by their capture time: each block lands at the
// sample position its timestamp gives (a gap before it is filled with
// silence), and drain hands out the pairs both channels have.
class StereoPcmInterleaver {
public:
    enum class Channel { left = 0, right = 1 };
    using LogFn = std::function<void(const QString&)>;

    StereoPcmInterleaver(qint64 startEpochUs, LogFn log, int sampleRate = 16000);

    void add(Channel channel, const TimestampedPcm& block);
    // L0, R0, L1, R1 … for as many pairs as both channels hold.
    QList<float> drain();
    // Pads the shorter channel with silence, then drains.
    QList<float> flush();
    // Appends silence to one channel (a source that stopped delivering); a
    // block of that channel stamped inside it later is appended as late.
    void padSilence(Channel channel, qsizetype samples);

    qsizetype pendingLength(Channel channel) const { return pending_[index(channel)].size(); }
    static QString channelName(Channel channel);

private:
    static int index(Channel channel) { return static_cast<int>(channel); }

    qint64 startUs_;
    int sampleRate_;
    LogFn log_;
    std::array<QList<float>, 2> pending_;
    std::array<qint64, 2> consumed_{0, 0};
};

}  // namespace varnel
