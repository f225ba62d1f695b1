#pragma once

#include <QFuture>
#include <functional>
#include <memory>

namespace varnel {

class AppPathsPort;
class PreferencesStore;
class ServiceRows;
class SettingsService;

// The service module's rows of the dictation, each group in its place of the
// module's order.

// The audio session over the registered engine and the device port.
void registerAudioSession(ServiceRows& rows);
// The orchestrator's token stabilizer.
void registerTokenStabilizer(ServiceRows& rows);
// History, voice activity, capture quality, the engine selector and the
// recorder; the stream controller in its own function, after the playback rows.
void registerCaptureServices(ServiceRows& rows, std::shared_ptr<AppPathsPort> paths);
void registerRecordingStreamController(ServiceRows& rows);
void registerStreamingQualityProbe(ServiceRows& rows);

// What the dictation's rows take from the composition root.
struct DictationServiceInputs {
    std::shared_ptr<PreferencesStore> prefs;
    // Tells the tray whether a recording runs (ready at once without a tray).
    std::function<QFuture<void>(bool)> updateTrayRecordingState;
};
// The overlay and its preview, the orchestrator, the language model's
// coordinator, hotkeys, paste and the screens' visual styles. Returns the
// settings service, which it requests (made then) after the overlay's rows.
std::shared_ptr<SettingsService> registerDictationServices(ServiceRows& rows, DictationServiceInputs inputs);

}  // namespace varnel
