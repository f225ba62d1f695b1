#pragma once

#include <memory>

namespace varnel {

class AudioMeterPort;
class AudioVolumePort;

// The level meter and input volume ports over the registered audio-library
// bindings (made on first request). Without a bindable library the meter
// opens silent probes and the volume reads 0 and ignores writes.
std::shared_ptr<AudioMeterPort> makeLinuxAudioMeter();
std::shared_ptr<AudioVolumePort> makeLinuxAudioVolume();

}  // namespace varnel
