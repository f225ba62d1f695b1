#pragma once

#include "platform/AudioMeterPort.h"

namespace varnel {

// Level meter port until the audio library is bound: probes never report.
class StandinAudioMeter : public AudioMeterPort {
public:
    AudioMeterProbe* openProbe(const QString& deviceId) override;
};

}  // namespace varnel
