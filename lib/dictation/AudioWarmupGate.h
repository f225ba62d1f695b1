#pragma once

#include "audio/AudioEngineConfig.h"

#include <QFuture>

#include <optional>

namespace varnel {

class AudioSession;
class PermissionsPort;

// Warms the audio session up at start-up and after onboarding, but only when
// the microphone permission is already granted; it never asks for it.
class AudioWarmupGate {
public:
    // True when the warm-up was started (not awaited), false when the
    // permission is not granted (the session stays as it was). `config` is
    // the next dictation's capture (the chosen microphone).
    static QFuture<bool> armIfMicrophoneGranted(PermissionsPort& permissions, AudioSession& session,
                                                std::optional<AudioEngineConfig> config = std::nullopt);
};

}  // namespace varnel
