/*
 * Gathers the ports for the audio input controls from the service locator and fills each empty
 * step with a default, so the steps can be called without testing them first.
 */
#include "screens/settings/AudioInputServices.h"

#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "platform/AudioDevicePort.h"
#include "platform/AudioMeterPort.h"
#include "platform/AudioVolumePort.h"
#include "screens/UiClock.h"

#include <random>

namespace varnel {

namespace {

template <typename T>
std::shared_ptr<T> audioInputRegistered() {
    // Asking first turns an absent service into a null pointer.
    return ServiceLocator::isRegistered<T>() ? ServiceLocator::get<T>() : nullptr;
}

}  // namespace

AudioInputServices AudioInputServices::fromRegistry() {
    AudioInputServices s;
    s.devices = audioInputRegistered<AudioDevicePort>();
    s.meter = audioInputRegistered<AudioMeterPort>();
    s.volume = audioInputRegistered<AudioVolumePort>();
    // Looked up again at each call, so an orchestrator registered later is still found.
    s.orchestrator = [] { return audioInputRegistered<TranscriptionOrchestrator>(); };
    return s.completed();
}

AudioInputServices AudioInputServices::completed() const {
    AudioInputServices s = *this;
    if (!s.clock) s.clock = &UiClock::system();
    if (!s.orchestrator) s.orchestrator = [] { return std::shared_ptr<TranscriptionOrchestrator>(); };
    if (!s.loadVolume) {
        // The closure holds its own reference to the port and outlives this struct.
        s.loadVolume = [volume = s.volume](const std::optional<QString>& id) {
            return readyFuture(volume ? volume->getInputVolume(id.value_or(QString())) : 0.0);
        };
    }
    if (!s.random) {
        // Copies of the function share this one generator, so they continue one sequence instead
        // of repeating it.
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        s.random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
    return s;
}

}  // namespace varnel
