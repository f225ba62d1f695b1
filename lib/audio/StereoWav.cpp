#include "audio/StereoWav.h"

namespace varnel {

StereoWav::Channels StereoWav::splitChannels(const QList<float>& interleaved) {
    const qsizetype pairs = interleaved.size() / 2;
    Channels c;
    c.microphone.resize(pairs);
    c.system.resize(pairs);
    const float* in = interleaved.constData();
    for (qsizetype i = 0; i < pairs; ++i) {
        c.microphone[i] = in[2 * i];
        c.system[i] = in[2 * i + 1];
    }
    return c;
}

}  // namespace varnel
