#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace varnel {

// The reserved device id that selects the system-audio capture instead of an
// input device.
inline const QString kSystemAudioTapDeviceId = QStringLiteral("__macos_system_audio_tap__");

// The capture settings the audio worker runs with.
struct AudioEngineConfig {
    bool denoiseEnabled = true;
    double vadThreshold = 0.5;
    bool useGpu = true;  // carried along; the worker does not act on it
    int softPauseMs = 384;
    int hardPauseMs = 1500;
    int greedyThresholdMs = 800;
    // A non-final chunk also at this much non-speech after speech, once per
    // pause and before the soft pause (0: none), so a recogniser sees that
    // the speaker stopped without waiting for the soft pause.
    int pauseChunkMs = 0;
    // Every sample from the start of capture reaches a chunk: the audio the
    // voice activity calls silence is held (up to 5 s) and leads the next
    // segment, or ends the capture's last chunk, instead of being dropped
    // past the 300 ms pre-roll. The whisper family decodes whole utterances.
    bool wholeUtterance = false;
    std::optional<QString> deviceId;  // absent: the default input device
    CaptureSource captureSource = CaptureSource::mic;

    // The nine keys plus "applyAgc" (false for system audio) and
    // "isSystemAudio"; the capture source itself is not sent. An absent
    // device id is left out.
    QVariantMap toMap() const;
    // Missing keys take their defaults; the capture source is always mic.
    static AudioEngineConfig fromMap(const QVariantMap& map);
    AudioEngineConfig copyWith(std::optional<QString> newDeviceId = std::nullopt,
                               std::optional<CaptureSource> newCaptureSource = std::nullopt,
                               std::optional<bool> newDenoiseEnabled = std::nullopt) const;

    bool operator==(const AudioEngineConfig&) const = default;
};

}  // namespace varnel
