/*
 * Builds an orchestrator and the objects it depends on in one call. The audio, voice-state and
 * quality objects come first, go into the stream controller, and the last two are then shared with
 * the orchestrator through its parts.
 */
#pragma once

// The dictation orchestrator over a stream controller that never records:
// for tests and benchmarks that only hand it engines or read its settings.
#include "audio/AudioEngineV3.h"
#include "audio/AudioRecorderService.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "dictation/VadStateTracker.h"
#include "platform/linux/LinuxAudioDevice.h"

#include <memory>

namespace varnel::test {

inline std::shared_ptr<TranscriptionOrchestrator> idleOrchestrator(std::shared_ptr<PreferencesStore> prefs,
                                                                   std::shared_ptr<FileLogger> logger) {
    // The stream controller and its audio session must work on this one engine.
    auto audio = std::make_shared<AudioEngineV3>();
    auto vad = std::make_shared<VadStateTracker>();
    auto quality = std::make_shared<AudioQualityWindow>();
    TranscriptionOrchestratorParts parts;
    parts.streamController = std::make_shared<RecordingStreamController>(
        audio, std::make_shared<AudioSession>(audio, std::make_shared<LinuxAudioDevice>()), vad, quality,
        std::make_shared<AdaptiveVadThreshold>(), std::make_shared<AudioRecorderService>(), logger);
    // The same tracker and window the controller holds; separate ones would split the state
    // between the two.
    parts.vadState = vad;
    parts.qualityWindow = quality;
    parts.prefs = std::move(prefs);
    // Moved only here, because the controller above needed its own copy of the pointer first.
    parts.debugLog = std::move(logger);
    return std::make_shared<TranscriptionOrchestrator>(std::move(parts));
}

}  // namespace varnel::test
