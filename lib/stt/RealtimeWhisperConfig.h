#pragma once

#include "core/enums/Enums.h"

namespace varnel {

// The settings of a realtime whisper engine: constructor defaults, replaced
// by the tuning keys at init.
struct RealtimeWhisperConfig {
    int windowSizeMs = 6000;
    int stepMs = 500;
    int minWindowMs = 3000;
    int nThreads = 4;
    int prePadMs = 200;
    double temperature = 0.0;
    int beamSize = 0;
    int bestOf = 1;
    bool domainPromptEnabled = true;
    bool shortPreviewEnabled = true;
    int shortPreviewIntervalMs = 800;
    WhisperUiMode uiMode = WhisperUiMode::dictation;
    int longTickIntervalMs = 500;

    bool operator==(const RealtimeWhisperConfig&) const = default;
};

}  // namespace varnel
