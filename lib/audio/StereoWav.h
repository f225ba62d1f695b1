#pragma once

#include <QList>
#include <utility>

namespace varnel {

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
};

}  // namespace varnel
