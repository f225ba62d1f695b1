#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QList>
#include <utility>

namespace varnel {

// A meeting WAV that is too short or not two-channel.
class StereoWavFormatError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// The two channels of a meeting recording as the recorder interleaves them:
// microphone left, system audio right.
class StereoWav {
public:
    struct Channels {
        QList<float> microphone;
        QList<float> system;
    };
    // Pairs in order; an odd last value is dropped.
    static Channels splitChannels(const QList<float>& interleaved);
    // The channels of a meeting WAV's plain bytes, read behind the canonical
    // 44-byte header: the channel count at byte 22 must be 2, the data
    // length at byte 40 is cut to the bytes present. Throws
    // StereoWavFormatError for a shorter file or another channel count.
    static Channels parse(const QByteArray& bytes);
};

}  // namespace varnel
