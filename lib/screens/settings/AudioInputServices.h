#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AudioDevicePort;
class AudioMeterPort;
class AudioVolumePort;
class TranscriptionOrchestrator;
class UiClock;

// What the audio input controls of the settings use: the device list, the
// level meter and the input volume ports, the orchestrator whose recording
// pauses the meter, the UI clock and the random source of the meter bars.
// A port missing from the registry stays none and its step does nothing.
struct AudioInputServices {
    std::shared_ptr<AudioDevicePort> devices;
    std::shared_ptr<AudioMeterPort> meter;
    std::shared_ptr<AudioVolumePort> volume;
    // Read at every refresh of the sensitivity section.
    std::function<std::shared_ptr<TranscriptionOrchestrator>()> orchestrator;
    // The input volume (0..1) of a device (none: the default); the default
    // reads the volume port at once.
    std::function<QFuture<double>(const std::optional<QString>& deviceId)> loadVolume;
    UiClock* clock = nullptr;
    // A number in [0, 1) per call; the default draws from a generator
    // seeded by the system.
    std::function<double()> random;

    // The registry's ports and orchestrator, the system clock.
    static AudioInputServices fromRegistry();
    // The steps left empty filled in from what is set.
    AudioInputServices completed() const;
};

}  // namespace varnel
